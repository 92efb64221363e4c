"""The definition model and its loader: an XTCE document read into plain objects. Imports nothing from
the layers above it (decoding, encoding, tools)."""
