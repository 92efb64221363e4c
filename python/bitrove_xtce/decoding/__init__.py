"""From packet bytes to raw and engineering values: fields, packets, streams, compiled layouts and
columns. Builds on the model alone."""
