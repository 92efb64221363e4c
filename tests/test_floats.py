"""IEEE 754 binary16/32/64/128 against Python's struct and exact fractions, and the float
formats that are named but refused."""

import math
import struct
import sys
from fractions import Fraction

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import bitrove
from conftest import raised

SETTINGS = settings(max_examples=300, deadline=None)
POSITIVE_QUIET_NAN = 0x7FF8000000000000


def double_bits(x):
    return int.from_bytes(struct.pack("<d", x), "little")


def double_from_bits(bits):
    return struct.unpack("<d", bits.to_bytes(8, "little"))[0]


# ---------------------------------------------------------------- references

def to_binary32(x):
    """x rounded to binary32 (ties to even); beyond the binary32 range, an infinity."""
    x = float(x)
    try:
        return struct.unpack("<f", struct.pack("<f", x))[0]
    except OverflowError:
        return math.copysign(math.inf, x)


def binary32_pattern(x):
    return int.from_bytes(struct.pack("<f", to_binary32(x)), "little")


def binary16_pattern(x):
    """binary16 pattern of x after the binary32 pre-rounding (two roundings, as specified)."""
    y = to_binary32(x)
    try:
        return int.from_bytes(struct.pack("<e", y), "little")
    except OverflowError:
        return 0xFC00 if y < 0 else 0x7C00


def binary16_value(pattern):
    return struct.unpack("<e", (pattern & 0xFFFF).to_bytes(2, "little"))[0]


def binary128_value(pattern):
    """binary128 to binary64 by exact arithmetic, truncated towards zero (specified ranges)."""
    sign = -1.0 if pattern >> 127 else 1.0
    exponent = (pattern >> 112) & 0x7FFF
    fraction = pattern & (2**112 - 1)
    if exponent == 0x7FFF:
        return double_from_bits(POSITIVE_QUIET_NAN) if fraction else sign * math.inf
    if exponent > 17406:
        return sign * math.inf
    if exponent < 15361:
        return math.copysign(0.0, sign)
    exact = Fraction(2**112 + fraction, 2**112) * Fraction(2) ** (exponent - 16383)
    try:
        nearest = float(exact)
    except OverflowError:  # rounds up to 2^1024; towards zero it is the largest double
        nearest = sys.float_info.max
    if nearest > exact:
        nearest = math.nextafter(nearest, 0.0)
    return sign * nearest


# ---------------------------------------------------------------- strategies

@st.composite
def doubles_near_binary16(draw):
    """Doubles whose magnitude lies around binary16's range, with any fraction bits."""
    exponent = draw(st.integers(-27, 17))
    fraction = draw(st.one_of(st.integers(0, 2**52 - 1),
                              st.integers(0, 2**10 - 1).map(lambda f: (f << 42) | (1 << 41))))
    return draw(st.sampled_from([1.0, -1.0])) * math.ldexp(1 + fraction / 2**52, exponent)


@st.composite
def binary16_midpoints(draw):
    """Values at and next to the midpoint of two neighbouring binary16 values."""
    low = binary16_value(draw(st.integers(0, 0x7BFE)))
    high = binary16_value(binary16_pattern(low) + 1)
    offset = draw(st.sampled_from([0.0, 2**-24, -(2**-24), 2**-30, -(2**-30), 2**-50, -(2**-50)]))
    return draw(st.sampled_from([1.0, -1.0])) * (low + high) / 2 * (1 + offset)


any_double = st.floats(allow_nan=False)
f16_inputs = st.one_of(any_double, doubles_near_binary16(), binary16_midpoints())
f32_inputs = st.one_of(any_double, st.floats(width=32, allow_nan=False),
                       st.integers(-(2**200), 2**200),
                       st.integers(0, 2**64 - 1).map(double_from_bits).filter(lambda x: not math.isnan(x)))


# ---------------------------------------------------------------- binary16

@SETTINGS
@given(x=f16_inputs)
def test_f16_encoder_against_struct_after_binary32_rounding(x):
    assert bitrove.encode_ieee754_f16(x) == binary16_pattern(x)


@pytest.mark.parametrize("x, pattern", [
    (1.0, 0x3C00), (-2.0, 0xC000), (65504.0, 0x7BFF), (65519.99, 0x7BFF), (65520.0, 0x7C00),
    (-65520.0, 0xFC00), (1e39, 0x7C00), (math.inf, 0x7C00), (-math.inf, 0xFC00),
    (2**-24, 0x0001), (2**-25, 0x0000), (-(2**-25), 0x8000), (3 * 2**-26, 0x0001), (1e-08, 0x0000),
    (2**-14, 0x0400), (2**-14 - 2**-25, 0x0400), (-0.0, 0x8000), (1e-300, 0x0000),
    # 1 + 2^-11 + 2^-30: rounded to binary32 first it lies halfway and ties to even.
    (1 + 2**-11 + 2**-30, 0x3C00),
    (1 + 2**-11 + 2**-20, 0x3C01),
])
def test_f16_encoder_examples(x, pattern):
    assert bitrove.encode_ieee754_f16(x) == pattern


@pytest.mark.parametrize("double_pattern, pattern", [
    (double_bits(math.nan), 0x7E00),
    (double_bits(-math.nan), 0xFE00),
    (0x7FF0000000000001, 0x7E00),  # signalling, payload below the bits binary16 keeps
    (0x7FF4000000000000, 0x7F00),  # signalling, payload bit kept, quiet bit set
    (0xFFFFFFFFFFFFFFFF, 0xFFFF),
])
def test_f16_encoder_nans_keep_sign_and_top_fraction_bits(double_pattern, pattern):
    assert bitrove.encode_ieee754_f16(double_from_bits(double_pattern)) == pattern


def test_f16_decoder_on_every_pattern():
    for pattern in range(0x10000):
        value = bitrove.decode_ieee754_f16(pattern)
        if (pattern & 0x7C00) == 0x7C00 and pattern & 0x3FF:
            # NaN: sign and fraction kept, quiet bit set.
            fraction = (pattern & 0x3FF) | 0x200
            assert double_bits(value) == ((pattern & 0x8000) << 48) | (0x7FF << 52) | (fraction << 42)
        else:
            assert double_bits(value) == double_bits(binary16_value(pattern)), hex(pattern)


def test_f16_round_trip_on_every_pattern():
    for pattern in range(0x10000):
        is_nan = (pattern & 0x7C00) == 0x7C00 and pattern & 0x3FF
        expected = pattern | 0x200 if is_nan else pattern
        assert bitrove.encode_ieee754_f16(bitrove.decode_ieee754_f16(pattern)) == expected


@pytest.mark.parametrize("pattern, value", [
    (15360, 1.0), (1, 5.960464477539063e-08), (31744, math.inf), (64512, -math.inf),
    (97280, math.inf), (2**64 - 1 - 0xFFFF + 0x3C00, 1.0), (0x8000, -0.0),
])
def test_f16_decoder_ignores_bits_above_the_field(pattern, value):
    assert double_bits(bitrove.decode_ieee754_f16(pattern)) == double_bits(value)


# ---------------------------------------------------------------- binary32

@SETTINGS
@given(x=f32_inputs)
def test_f32_encoder_against_struct(x):
    try:
        float(x)
    except OverflowError:
        return
    assert bitrove.encode_ieee754_f32(x) == binary32_pattern(x)


FLT_MAX = float.fromhex("0x1.FFFFFEp127")


@pytest.mark.parametrize("x, pattern", [
    (1.0, 0x3F800000), (0.1, 0x3DCCCCCD), (-2.5, 0xC0200000), (1, 0x3F800000),
    (1e39, 0x7F800000), (-1e39, 0xFF800000), (1e300, 0x7F800000),
    (FLT_MAX, 0x7F7FFFFF), (float.fromhex("0x1.FFFFFEFFFFFFFp127"), 0x7F7FFFFF), (float.fromhex("-0x1.FFFFFEFFFFFFFp127"), 0xFF7FFFFF),
    (float.fromhex("0x1.FFFFFFp127"), 0x7F800000),  # halfway to 2^128 ties to even: infinity
    (2**-149, 0x00000001), (2**-150, 0x00000000), (3 * 2**-151, 0x00000001), (-1e-300, 0x80000000),
    (math.nan, 0x7FC00000), (-math.inf, 0xFF800000),
])
def test_f32_encoder_examples(x, pattern):
    assert bitrove.encode_ieee754_f32(x) == pattern


@SETTINGS
@given(pattern=st.integers(0, 2**64 - 1))
def test_f32_decoder_against_struct(pattern):
    value = bitrove.decode_ieee754_f32(pattern)
    expected = struct.unpack("<f", (pattern & 0xFFFFFFFF).to_bytes(4, "little"))[0]
    assert double_bits(value) == double_bits(expected)


@SETTINGS
@given(pattern=st.integers(0, 2**32 - 1))
def test_f32_round_trip(pattern):
    is_nan = (pattern & 0x7F800000) == 0x7F800000 and pattern & 0x7FFFFF
    expected = pattern | 0x400000 if is_nan else pattern  # a signalling NaN comes back quiet
    assert bitrove.encode_ieee754_f32(bitrove.decode_ieee754_f32(pattern)) == expected


@pytest.mark.parametrize("pattern, value", [
    (1036831949, 0.10000000149011612), (0x13F800000, 1.0), (0xFFFFFFFF00000000, 0.0), (0x80000000, -0.0),
])
def test_f32_decoder_examples(pattern, value):
    assert double_bits(bitrove.decode_ieee754_f32(pattern)) == double_bits(value)


# ---------------------------------------------------------------- binary64

@SETTINGS
@given(x=st.one_of(st.floats(), st.integers(0, 2**64 - 1).map(double_from_bits)))
def test_f64_encoder_is_the_doubles_bits(x):
    assert bitrove.encode_ieee754_f64(x) == double_bits(x)


@SETTINGS
@given(pattern=st.integers(0, 2**64 - 1))
def test_f64_round_trip(pattern):
    value = bitrove.decode_ieee754_f64(pattern)
    assert double_bits(value) == pattern
    assert bitrove.encode_ieee754_f64(value) == pattern


@pytest.mark.parametrize("x, pattern", [
    (1.0, 4607182418800017408), (0.1, 4591870180066957722), (-2.5, 13836183955189006336),
    (math.nan, POSITIVE_QUIET_NAN), (2**1023, 0x7FE0000000000000), (-0.0, 2**63),
])
def test_f64_examples(x, pattern):
    assert bitrove.encode_ieee754_f64(x) == pattern
    assert double_bits(bitrove.decode_ieee754_f64(pattern)) == double_bits(x)


# ---------------------------------------------------------------- binary128

@st.composite
def binary128_patterns(draw):
    sign = draw(st.integers(0, 1))
    exponent = draw(st.one_of(st.integers(0, 0x7FFF),
                              st.sampled_from([0, 1, 15360, 15361, 16383, 17406, 17407, 0x7FFE, 0x7FFF])))
    fraction = draw(st.one_of(st.integers(0, 2**112 - 1),
                              st.sampled_from([0, 1, 2**60 - 1, 2**60, 2**60 + 1, 2**112 - 1])))
    return (sign << 127) | (exponent << 112) | fraction


@SETTINGS
@given(pattern=binary128_patterns())
def test_f128_decoder_against_exact_fractions(pattern):
    assert double_bits(bitrove.decode_ieee754_f128(pattern)) == double_bits(binary128_value(pattern))


def f128(exponent, fraction=0, sign=0):
    return (sign << 127) | (exponent << 112) | fraction


@pytest.mark.parametrize("pattern, value", [
    (f128(16383), 1.0),
    (f128(16383, sign=1), -1.0),
    (f128(16383, (1 << 59) | 1), 1.0),
    (f128(16383, 1 << 60), 1 + 2**-52),
    (f128(15361), 2.2250738585072014e-308),
    (f128(15360), 0.0),
    (f128(15360, 2**112 - 1, sign=1), -0.0),
    (f128(0, 2**112 - 1), 0.0),
    (f128(0, 1, sign=1), -0.0),
    (f128(17406, 2**112 - 1), 1.7976931348623157e308),
    (f128(17407), math.inf),
    (f128(17407, sign=1), -math.inf),
    (f128(0x7FFF), math.inf),
    (f128(0x7FFF, sign=1), -math.inf),
    (f128(0x7FFF, 1, sign=1), double_from_bits(POSITIVE_QUIET_NAN)),
    (f128(0x7FFF, 2**111), double_from_bits(POSITIVE_QUIET_NAN)),
])
def test_f128_decoder_examples(pattern, value):
    assert double_bits(bitrove.decode_ieee754_f128(pattern)) == double_bits(value)


def test_f128_encoder_refuses_after_conversion():
    for call in (lambda: bitrove.encode_ieee754_f128(1.0), lambda: bitrove.encode_ieee754_f128(_value=3)):
        error = raised(call)
        assert type(error) is NotImplementedError
        assert error.args == ("IEEE 754 f128 encoding not yet implemented",)
    error = raised(bitrove.encode_ieee754_f128, "x")
    assert type(error) is TypeError
    assert str(error).startswith("argument '_value': ")


# ---------------------------------------------------------------- refused formats

REFUSED = [
    # name, argument kind, encode message stem
    ("ieee754_1985_f32", "f32", "IEEE 754-1985 f32"),
    ("ieee754_1985_f64", "f64", "IEEE 754-1985 f64"),
    ("ieee754_1985_f80", "f64", "IEEE 754-1985 f80"),
    ("mil_std_1750a_f32", "f32", "MIL-STD-1750A f32"),
    ("mil_std_1750a_f48", "f64", "MIL-STD-1750A f48"),
    ("ti_f32", "f32", "TI f32"),
    ("ti_f40", "f64", "TI f40"),
    ("dec_f32", "f32", "DEC f32"),
    ("dec_f64", "f64", "DEC f64"),
    ("ibm_f32", "f32", "IBM f32"),
    ("ibm_f64", "f64", "IBM f64"),
]


def check_refusal(call, message):
    error = raised(call)
    assert type(error) is NotImplementedError
    assert error.args == (message,)
    assert error.__cause__ is None


@pytest.mark.parametrize("name, kind, stem", REFUSED)
def test_refused_encoders(name, kind, stem):
    function = getattr(bitrove, f"encode_{name}")
    message = f"{stem} encoding not yet implemented"
    # 1e300 still converts as binary32: it rounds to infinity rather than failing.
    for value in (1.5, -0.0, 3, True, math.nan, math.inf, 1e300):
        check_refusal(lambda: function(value), message)
    check_refusal(lambda: function(_value=1.5), message)
    for value in ("x", None, b"1"):
        error = raised(function, value)
        assert type(error) is TypeError
        assert str(error).startswith("argument '_value': ")
    assert type(raised(function, 2**1024)) is OverflowError
    assert str(raised(function)) == f"encode_{name}() missing 1 required positional argument: '_value'"


@pytest.mark.parametrize("name, kind, stem", REFUSED)
def test_refused_decoders(name, kind, stem):
    function = getattr(bitrove, f"decode_{name}")
    message = f"{stem} format not yet implemented"
    for value in (0, 2**64 - 1, True):
        check_refusal(lambda: function(value), message)
    check_refusal(lambda: function(_value=7), message)
    for value in (-1, 2**64):
        error = raised(function, value)
        assert type(error) is OverflowError
        assert not str(error).startswith("argument")
    for value in (1.0, "0", None):
        error = raised(function, value)
        assert type(error) is TypeError
        assert str(error).startswith("argument '_value': ")
    assert str(raised(function)) == f"decode_{name}() missing 1 required positional argument: '_value'"
