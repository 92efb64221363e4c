"""Sign-magnitude, ones' and two's complement: encoders and decoders against plain integer
arithmetic, exact error texts, and round trips over every width."""

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import bitrove
from conftest import raised

U64 = 2**64
SETTINGS = settings(max_examples=300, deadline=None)


def check_error(call, args, message):
    error = raised(call, *args)
    assert type(error) is ValueError
    assert str(error) == message


# ---------------------------------------------------------------- references

def sign_magnitude(value, bits):
    if not 2 <= bits <= 64:
        return "bits must be between 2 and 64 for sign-magnitude encoding"
    if abs(value) >= 2 ** (bits - 1):
        return f"Magnitude of {value} is too large for {bits} bits"
    return value if value >= 0 else abs(value) + 2 ** (bits - 1)


def ones_complement(value, bits):
    if bits == 0:
        return "bits must be between 1 and 64 for ones' complement encoding"
    if bits > 64:
        return "bits must be <= 64 for ones' complement encoding"
    if value >= 2 ** (bits - 1):
        return f"Value {value} is too large for {bits} bits"
    if value <= -(2 ** (bits - 1)):
        return f"Value {value} is too large (magnitude) for {bits} bits"
    return value if value >= 0 else (2**bits - 1) - abs(value)


def twos_complement(value, bits):
    if bits == 0:
        return "bits must be between 1 and 64 for two's complement encoding"
    if bits > 64:
        return "bits must be <= 64 for two's complement encoding"
    low, high = -(2 ** (bits - 1)), 2 ** (bits - 1) - 1
    if bits < 64 and not low <= value <= high:
        return f"Value {value} out of range for {bits} bits (range: {low} to {high})"
    return value % 2**bits


def field(pattern, bits):
    """The pattern's low `bits` bits (widths above 64 read as 64), and the field's sign bit."""
    bits = min(bits, 64)
    low = pattern % 2**bits
    return low, bits, bits > 0 and low >= 2 ** (bits - 1)


def decode_sign_magnitude(pattern, bits):
    low, bits, negative = field(pattern, bits)
    magnitude = low % 2 ** max(bits - 1, 0)
    return -magnitude if negative else magnitude


def decode_ones_complement(pattern, bits):
    low, bits, negative = field(pattern, bits)
    return low - (2**bits - 1) if negative else low


def decode_twos_complement(pattern, bits):
    low, bits, negative = field(pattern, bits)
    return low - 2**bits if negative else low


ENCODERS = [
    (bitrove.encode_sign_magnitude, sign_magnitude),
    (bitrove.encode_ones_complement, ones_complement),
    (bitrove.encode_twos_complement, twos_complement),
]
DECODERS = [
    (bitrove.decode_sign_magnitude, decode_sign_magnitude),
    (bitrove.decode_ones_complement, decode_ones_complement),
    (bitrove.decode_twos_complement, decode_twos_complement),
]
PAIRS = [
    (bitrove.encode_sign_magnitude, bitrove.decode_sign_magnitude, 2, 1),
    (bitrove.encode_ones_complement, bitrove.decode_ones_complement, 1, 1),
    (bitrove.encode_twos_complement, bitrove.decode_twos_complement, 1, 0),
]

powers = st.integers(0, 63).flatmap(
    lambda k: st.sampled_from([2**k, 2**k - 1, -(2**k), 1 - 2**k])).filter(lambda v: v < 2**63)
values = st.one_of(st.integers(-(2**63), 2**63 - 1), powers)
widths = st.one_of(st.integers(0, 66), st.sampled_from([2**32 - 1, 2**31, 128]))


def check_against(function, reference, *args):
    expected = reference(*args)
    if isinstance(expected, str):
        check_error(function, args, expected)
    else:
        assert function(*args) == expected


# ---------------------------------------------------------------- encoders

@pytest.mark.parametrize("function, reference", ENCODERS)
@SETTINGS
@given(value=values, bits=widths)
def test_encoders_against_integer_arithmetic(function, reference, value, bits):
    check_against(function, reference, value, bits)


@pytest.mark.parametrize("function, value, bits, expected", [
    (bitrove.encode_sign_magnitude, -5, 8, 0x85),
    (bitrove.encode_sign_magnitude, 127, 8, 127),
    (bitrove.encode_sign_magnitude, 0, 2, 0),
    (bitrove.encode_sign_magnitude, -1, 2, 3),
    (bitrove.encode_sign_magnitude, -(2**63) + 1, 64, U64 - 1),
    (bitrove.encode_ones_complement, -5, 8, 0xFA),
    (bitrove.encode_ones_complement, -127, 8, 128),
    (bitrove.encode_ones_complement, 127, 8, 127),
    (bitrove.encode_ones_complement, -1, 64, U64 - 2),
    (bitrove.encode_ones_complement, 0, 1, 0),
    (bitrove.encode_twos_complement, -1, 8, 255),
    (bitrove.encode_twos_complement, -128, 8, 128),
    (bitrove.encode_twos_complement, -1, 64, U64 - 1),
    (bitrove.encode_twos_complement, -(2**63), 64, 2**63),
    (bitrove.encode_twos_complement, -1, 1, 1),
    (bitrove.encode_twos_complement, 0, 1, 0),
])
def test_encoder_examples(function, value, bits, expected):
    assert function(value, bits) == expected


@pytest.mark.parametrize("function, value, bits, message", [
    (bitrove.encode_sign_magnitude, 128, 8, "Magnitude of 128 is too large for 8 bits"),
    (bitrove.encode_sign_magnitude, -128, 8, "Magnitude of -128 is too large for 8 bits"),
    (bitrove.encode_sign_magnitude, -(2**63), 64, "Magnitude of -9223372036854775808 is too large for 64 bits"),
    (bitrove.encode_sign_magnitude, 2, 2, "Magnitude of 2 is too large for 2 bits"),
    (bitrove.encode_ones_complement, 128, 8, "Value 128 is too large for 8 bits"),
    (bitrove.encode_ones_complement, -128, 8, "Value -128 is too large (magnitude) for 8 bits"),
    (bitrove.encode_ones_complement, 1, 1, "Value 1 is too large for 1 bits"),
    (bitrove.encode_ones_complement, -1, 1, "Value -1 is too large (magnitude) for 1 bits"),
    (bitrove.encode_ones_complement, -(2**63), 64, "Value -9223372036854775808 is too large (magnitude) for 64 bits"),
    (bitrove.encode_twos_complement, 128, 8, "Value 128 out of range for 8 bits (range: -128 to 127)"),
    (bitrove.encode_twos_complement, 1, 1, "Value 1 out of range for 1 bits (range: -1 to 0)"),
    (bitrove.encode_twos_complement, -(2**63), 63,
     "Value -9223372036854775808 out of range for 63 bits (range: -4611686018427387904 to 4611686018427387903)"),
])
def test_encoder_range_errors(function, value, bits, message):
    check_error(function, (value, bits), message)


@pytest.mark.parametrize("function, bits, message", [
    (bitrove.encode_sign_magnitude, 0, "bits must be between 2 and 64 for sign-magnitude encoding"),
    (bitrove.encode_sign_magnitude, 1, "bits must be between 2 and 64 for sign-magnitude encoding"),
    (bitrove.encode_sign_magnitude, 65, "bits must be between 2 and 64 for sign-magnitude encoding"),
    (bitrove.encode_ones_complement, 0, "bits must be between 1 and 64 for ones' complement encoding"),
    (bitrove.encode_ones_complement, 65, "bits must be <= 64 for ones' complement encoding"),
    (bitrove.encode_ones_complement, 2**32 - 1, "bits must be <= 64 for ones' complement encoding"),
    (bitrove.encode_twos_complement, 0, "bits must be between 1 and 64 for two's complement encoding"),
    (bitrove.encode_twos_complement, 65, "bits must be <= 64 for two's complement encoding"),
    (bitrove.encode_twos_complement, 2**32 - 1, "bits must be <= 64 for two's complement encoding"),
])
@pytest.mark.parametrize("value", [0, 1, -1, -(2**63)])
def test_width_is_tested_before_the_value(function, bits, message, value):
    check_error(function, (value, bits), message)


@pytest.mark.parametrize("function", [f for f, _ in ENCODERS])
def test_zero_encodes_as_all_zeros_at_every_width(function):
    low = 2 if function is bitrove.encode_sign_magnitude else 1
    assert {function(0, bits) for bits in range(low, 65)} == {0}


# ---------------------------------------------------------------- decoders

@pytest.mark.parametrize("function, reference", DECODERS)
@SETTINGS
@given(pattern=st.integers(0, U64 - 1), bits=widths)
def test_decoders_against_integer_arithmetic(function, reference, pattern, bits):
    assert function(pattern, bits) == reference(pattern, bits)


@pytest.mark.parametrize("function, pattern, bits, expected", [
    (bitrove.decode_sign_magnitude, 0x85, 8, -5),
    (bitrove.decode_sign_magnitude, 0x80, 8, 0),
    (bitrove.decode_sign_magnitude, 0x1FF, 8, -127),
    (bitrove.decode_sign_magnitude, U64 - 1, 64, -(2**63) + 1),
    (bitrove.decode_sign_magnitude, 2**63, 64, 0),
    (bitrove.decode_sign_magnitude, U64 - 1, 65, -(2**63) + 1),
    (bitrove.decode_sign_magnitude, U64 - 1, 2**32 - 1, -(2**63) + 1),
    (bitrove.decode_sign_magnitude, 1, 1, 0),
    (bitrove.decode_ones_complement, 0xFA, 8, -5),
    (bitrove.decode_ones_complement, 0xFF, 8, 0),
    (bitrove.decode_ones_complement, 0x7F, 8, 127),
    (bitrove.decode_ones_complement, 0x1FA, 8, -5),
    (bitrove.decode_ones_complement, 0x17F, 8, 127),
    (bitrove.decode_ones_complement, U64 - 1, 64, 0),
    (bitrove.decode_ones_complement, 2**63, 64, -(2**63) + 1),
    (bitrove.decode_ones_complement, 2**63, 100, -(2**63) + 1),
    (bitrove.decode_ones_complement, 2**63 + 0x7F, 8, 127),
    (bitrove.decode_ones_complement, 1, 1, 0),
    (bitrove.decode_twos_complement, 0xFF, 8, -1),
    (bitrove.decode_twos_complement, 0x80, 8, -128),
    (bitrove.decode_twos_complement, 0x7F, 8, 127),
    (bitrove.decode_twos_complement, 0x1FF, 8, -1),
    (bitrove.decode_twos_complement, 0x17F, 8, 127),
    (bitrove.decode_twos_complement, 2**63 + 0x7F, 8, 127),
    (bitrove.decode_twos_complement, U64 - 1, 64, -1),
    (bitrove.decode_twos_complement, U64 - 1, 65, -1),
    (bitrove.decode_twos_complement, 2**63, 2**32 - 1, -(2**63)),
    (bitrove.decode_twos_complement, 1, 1, -1),
])
def test_decoder_examples(function, pattern, bits, expected):
    assert function(pattern, bits) == expected


@pytest.mark.parametrize("function", [f for f, _ in DECODERS])
@pytest.mark.parametrize("pattern", [0, 1, 0xFF, 2**63, U64 - 1])
def test_decoders_at_width_zero_give_zero(function, pattern):
    assert function(pattern, 0) == 0


# ---------------------------------------------------------------- round trips

@st.composite
def width_and_value(draw, low_width, magnitude_slack):
    bits = draw(st.integers(low_width, 64))
    limit = 2 ** (bits - 1)
    low = -(limit - magnitude_slack)
    value = draw(st.one_of(st.integers(low, limit - 1), st.sampled_from([low, limit - 1, 0])))
    return bits, value


@pytest.mark.parametrize("encode, decode, low_width, slack", PAIRS)
@SETTINGS
@given(data=st.data())
def test_round_trip_over_the_whole_range(encode, decode, low_width, slack, data):
    bits, value = data.draw(width_and_value(low_width, slack))
    pattern = encode(value, bits)
    assert 0 <= pattern < 2**bits
    assert decode(pattern, bits) == value


@pytest.mark.parametrize("encode, decode, low_width, slack", PAIRS)
def test_round_trip_at_the_extremes_of_every_width(encode, decode, low_width, slack):
    for bits in range(low_width, 65):
        limit = 2 ** (bits - 1)
        for value in {-(limit - slack), -1 if bits > 1 or slack == 0 else 0, 0, limit - 1}:
            assert decode(encode(value, bits), bits) == value, (value, bits)
