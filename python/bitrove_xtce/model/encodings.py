"""The data encodings a definition may use: what the loader accepts, named here so that the model does
not depend on the routines that convert them (decoding/field_codec.py has one routine row per name)."""

from __future__ import annotations

# IntegerDataEncoding's `encoding` values.
INTEGER_ENCODINGS = ("unsigned", "twosComplement", "onesComplement", "signMagnitude", "BCD", "packedBCD")

# One row per (FloatDataEncoding, width): the module and names of its decoder and encoder.
FLOAT_FORMATS: dict[tuple[str, int], tuple[str, str, str]] = {
    ("IEEE754", 16): ("bitrove", "decode_ieee754_f16", "encode_ieee754_f16"),
    ("IEEE754", 32): ("bitrove", "decode_ieee754_f32", "encode_ieee754_f32"),
    ("IEEE754", 64): ("bitrove", "decode_ieee754_f64", "encode_ieee754_f64"),
    ("IEEE754", 128): ("bitrove", "decode_ieee754_f128", "encode_ieee754_f128"),
    ("MILSTD_1750A", 32): ("bitrove_xtce._native", "decode_mil_std_1750a_f32", "encode_mil_std_1750a_f32"),
    ("MILSTD_1750A", 48): ("bitrove_xtce._native", "decode_mil_std_1750a_f48", "encode_mil_std_1750a_f48"),
    ("IBM", 32): ("bitrove_xtce._native", "decode_ibm_f32", "encode_ibm_f32"),
    ("IBM", 64): ("bitrove_xtce._native", "decode_ibm_f64", "encode_ibm_f64"),
    ("DEC", 32): ("bitrove_xtce._native", "decode_dec_f32", "encode_dec_f32"),
    ("DEC", 64): ("bitrove_xtce._native", "decode_dec_f64", "encode_dec_f64"),
    ("TI", 32): ("bitrove_xtce._native", "decode_ti_f32", "encode_ti_f32"),
    ("TI", 40): ("bitrove_xtce._native", "decode_ti_f40", "encode_ti_f40"),
}

# StringDataEncoding's charsets, with the width of one code unit in bytes.
CHARSET_UNITS: dict[str, int] = {
    "US-ASCII": 1, "ISO-8859-1": 1, "WINDOWS-1252": 1, "UTF-8": 1,
    "UTF-16": 2, "UTF-16LE": 2, "UTF-16BE": 2, "UTF-32": 4, "UTF-32LE": 4, "UTF-32BE": 4,
}

# The named checksums of ErrorDetectCorrect, with their width in bits. luhn, verhoeff and damm give the
# check digit (0 to 9) of covered bytes that are ASCII decimal digits. A custom checksum names an algorithm of
# its own, which cannot be run: it is refused when a packet needs it.
CHECKSUM_WIDTHS: dict[str, int] = {
    "sum8": 8, "sum16": 16, "sum24": 24, "sum32": 32, "fletcher4": 4, "fletcher8": 8, "fletcher16": 16,
    "fletcher32": 32, "adler32": 32, "unix_sum": 16, "luhn": 4, "verhoeff": 4, "damm": 4,
}
DIGIT_CHECKS = frozenset({"luhn", "verhoeff", "damm"})
