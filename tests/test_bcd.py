"""Packed and unpacked (zoned) BCD: encoders and decoders against references built from
decimal and hexadecimal digit strings, exact error texts, and round trips over every width."""

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import bitrove
from conftest import outcome

U64 = 2**64
SETTINGS = settings(max_examples=300, deadline=None)
PACKED_SIGNS = {0xA: 1, 0xB: -1, 0xC: 1, 0xD: -1, 0xE: 1, 0xF: 1}
SIGNED_BYTE_ZONES = {0xC: 1, 0xD: -1, 0xF: 1, 0x3: 1}


def error(text):
    """The outcome of a call that raises ValueError(text)."""
    return ValueError, (text,)


def expected(reference):
    """The outcome that a reference's result stands for: an error outcome as it is, a value as a result."""
    return reference if isinstance(reference, tuple) else ("ok", reference)


# ---------------------------------------------------------------- references

def too_many_digits(value, count):
    if abs(value) >= 10**count:
        return error(f"Value {value} has too many digits for {count} BCD digits")
    return None


def encode_packed(value, bits, signed):
    if bits > 64:
        return error("bits must be <= 64 for packed BCD")
    if bits < 4:
        return error("bits must be >= 4 for packed BCD")
    if value < 0 and not signed:
        return error("Cannot encode negative value in unsigned BCD")
    count = bits // 4 - (1 if signed else 0)
    failure = too_many_digits(value, count)
    if failure:
        return failure
    digits = str(abs(value))  # the decimal digits, read back as hexadecimal, are packed BCD
    return int(digits + ("D" if value < 0 else "C"), 16) if signed else int(digits, 16)


def encode_unpacked(value, bits, signed):
    if bits > 64:
        return error("bits must be <= 64 for unpacked BCD")
    if bits < 8:
        return error("bits must be >= 8 for unpacked BCD")
    if value < 0 and not signed:
        return error("Cannot encode negative value in unsigned BCD")
    failure = too_many_digits(value, bits // 8)
    if failure:
        return failure
    digits = [int(c) for c in str(abs(value)).zfill(bits // 8)]  # every byte of the field holds a digit
    if signed:
        digits = [0xF0 + d for d in digits[:-1]] + [(0xD0 if value < 0 else 0xC0) + digits[-1]]
    return int.from_bytes(bytes(digits), "big")


def decode_packed(pattern, bits, signed):
    count = min(bits // 4, 16)
    if count == 0:
        return 0
    nibbles = format(pattern % 16**count, f"0{count}X")  # most significant first
    sign = 1
    if signed:
        if nibbles[-1] in "0123456789":
            return error("Invalid BCD sign nibble: expected 0xA-0xF for signed packed BCD")
        sign, nibbles = PACKED_SIGNS[int(nibbles[-1], 16)], nibbles[:-1]
    for nibble in reversed(nibbles):
        if nibble not in "0123456789":
            return error(f"Invalid BCD digit: {int(nibble, 16)} (must be 0-9)")
    return sign * int(nibbles or "0")


def decode_unpacked(pattern, bits, signed):
    count = bits // 8
    if count == 0:
        return 0
    units = list((pattern % 256 ** min(count, 8)).to_bytes(min(count, 8), "little"))
    if count > 8:
        units.append(0x00)  # the field's bytes beyond the 64-bit pattern
    if not signed:
        for byte in units:
            if byte > 9:
                return error(f"Invalid BCD digit: {byte} (must be 0-9)")
        return sum(byte * 10**j for j, byte in enumerate(units))
    zone, digit = divmod(units[0], 16)
    if zone not in SIGNED_BYTE_ZONES or digit > 9:
        return error(f"Invalid zoned decimal signed byte: 0x{units[0]:02X} "
                     "(expected 0x30-0x39, 0xC0-0xC9, 0xD0-0xD9, or 0xF0-0xF9)")
    digits = [digit]
    for byte in units[1:]:
        if byte >> 4 not in (0x3, 0xF) or byte & 0xF > 9:
            return error(f"Invalid zoned decimal byte: 0x{byte:02X} (expected ASCII 0x30-0x39 or EBCDIC 0xF0-0xF9)")
        digits.append(byte & 0xF)
    return SIGNED_BYTE_ZONES[zone] * sum(d * 10**j for j, d in enumerate(digits))


# ---------------------------------------------------------------- strategies

values = st.one_of(
    st.integers(-(2**63), 2**63 - 1),
    st.integers(0, 19).flatmap(lambda k: st.sampled_from([10**k, 10**k - 1, -(10**k), 1 - 10**k])),
).filter(lambda v: -(2**63) <= v < 2**63)
widths = st.one_of(st.integers(0, 80), st.sampled_from([2**32 - 1, 2**31, 1000]))


@st.composite
def packed_patterns(draw):
    """Mostly valid nibbles, some of them spoilt, and any sign nibble."""
    nibbles = draw(st.lists(st.integers(0, 9), min_size=16, max_size=16))
    for position in draw(st.lists(st.integers(0, 15), max_size=2)):
        nibbles[position] = draw(st.integers(10, 15))
    nibbles[0] = draw(st.integers(0, 15))
    return sum(n << (4 * j) for j, n in enumerate(nibbles))


@st.composite
def unpacked_patterns(draw):
    """Digit bytes in the three forms, some of them spoilt, and any byte 0."""
    form = draw(st.sampled_from([0x00, 0x30, 0xF0]))
    units = [form + d for d in draw(st.lists(st.integers(0, 9), min_size=8, max_size=8))]
    for position in draw(st.lists(st.integers(0, 7), max_size=2)):
        units[position] = draw(st.integers(0, 255))
    units[0] = draw(st.one_of(st.integers(0, 255), st.sampled_from([0xC0, 0xD9, 0xF5, 0x37])))
    return int.from_bytes(bytes(units), "little")


# ---------------------------------------------------------------- encoders

@pytest.mark.parametrize("function, reference", [(bitrove.encode_packed_bcd, encode_packed),
                                                 (bitrove.encode_unpacked_bcd, encode_unpacked)])
@SETTINGS
@given(value=values, bits=widths, signed=st.booleans())
def test_encoders_against_digit_strings(function, reference, value, bits, signed):
    assert outcome(function, value, bits, signed) == expected(reference(value, bits, signed))


@pytest.mark.parametrize("function, args, expected", [
    (bitrove.encode_packed_bcd, (1234, 16), 0x1234),
    (bitrove.encode_packed_bcd, (123, 16, True), 0x123C),
    (bitrove.encode_packed_bcd, (-123, 16, True), 0x123D),
    (bitrove.encode_packed_bcd, (0, 4, True), 0xC),
    (bitrove.encode_packed_bcd, (0, 4), 0x0),
    (bitrove.encode_packed_bcd, (99, 10), 0x99),
    (bitrove.encode_packed_bcd, (9999999999999999, 64), 0x9999999999999999),
    (bitrove.encode_packed_bcd, (-999999999999999, 64, True), 0x999999999999999D),
    (bitrove.encode_unpacked_bcd, (123, 24), 0x010203),
    (bitrove.encode_unpacked_bcd, (123, 24, True), 0xF1F2C3),
    (bitrove.encode_unpacked_bcd, (-123, 24, True), 0xF1F2D3),
    (bitrove.encode_unpacked_bcd, (0, 8, True), 0xC0),
    (bitrove.encode_unpacked_bcd, (-1, 24, True), 0xF0F0D1),
    (bitrove.encode_unpacked_bcd, (99, 20), 0x0909),
    (bitrove.encode_unpacked_bcd, (12345678, 64), 0x0102030405060708),
    (bitrove.encode_unpacked_bcd, (-12345678, 64, True), 0xF1F2F3F4F5F6F7D8),
])
def test_encoder_examples(function, args, expected):
    assert function(*args) == expected


@pytest.mark.parametrize("function, args, message", [
    (bitrove.encode_packed_bcd, (1234, 16, True), "Value 1234 has too many digits for 3 BCD digits"),
    (bitrove.encode_packed_bcd, (5, 4, True), "Value 5 has too many digits for 0 BCD digits"),
    (bitrove.encode_packed_bcd, (-5, 7, True), "Value -5 has too many digits for 0 BCD digits"),
    (bitrove.encode_packed_bcd, (100, 10), "Value 100 has too many digits for 2 BCD digits"),
    (bitrove.encode_packed_bcd, (-(2**63), 64, True), "Value -9223372036854775808 has too many digits for 15 BCD digits"),
    (bitrove.encode_packed_bcd, (-1, 8), "Cannot encode negative value in unsigned BCD"),
    (bitrove.encode_packed_bcd, (-1234, 8), "Cannot encode negative value in unsigned BCD"),
    (bitrove.encode_packed_bcd, (-1, 3), "bits must be >= 4 for packed BCD"),
    (bitrove.encode_packed_bcd, (0, 0, True), "bits must be >= 4 for packed BCD"),
    (bitrove.encode_packed_bcd, (-1, 65), "bits must be <= 64 for packed BCD"),
    (bitrove.encode_packed_bcd, (1, 68), "bits must be <= 64 for packed BCD"),
    (bitrove.encode_packed_bcd, (0, 2**32 - 1, True), "bits must be <= 64 for packed BCD"),
    (bitrove.encode_unpacked_bcd, (1234, 24), "Value 1234 has too many digits for 3 BCD digits"),
    (bitrove.encode_unpacked_bcd, (-1234, 24, True), "Value -1234 has too many digits for 3 BCD digits"),
    (bitrove.encode_unpacked_bcd, (123456789, 64), "Value 123456789 has too many digits for 8 BCD digits"),
    (bitrove.encode_unpacked_bcd, (-123, 24), "Cannot encode negative value in unsigned BCD"),
    (bitrove.encode_unpacked_bcd, (-1234, 24), "Cannot encode negative value in unsigned BCD"),
    (bitrove.encode_unpacked_bcd, (-(2**63), 64), "Cannot encode negative value in unsigned BCD"),
    (bitrove.encode_unpacked_bcd, (-1, 7), "bits must be >= 8 for unpacked BCD"),
    (bitrove.encode_unpacked_bcd, (1, 0, True), "bits must be >= 8 for unpacked BCD"),
    (bitrove.encode_unpacked_bcd, (-1, 65), "bits must be <= 64 for unpacked BCD"),
    (bitrove.encode_unpacked_bcd, (1, 72, True), "bits must be <= 64 for unpacked BCD"),
    (bitrove.encode_unpacked_bcd, (0, 2**32 - 1), "bits must be <= 64 for unpacked BCD"),
])
def test_encoder_errors_in_their_order(function, args, message):
    assert outcome(function, *args) == error(message)


# ---------------------------------------------------------------- decoders

@SETTINGS
@given(pattern=st.one_of(packed_patterns(), st.integers(0, U64 - 1)), bits=widths, signed=st.booleans())
def test_packed_decoder_against_hex_digits(pattern, bits, signed):
    assert outcome(bitrove.decode_packed_bcd, pattern, bits, signed) == expected(decode_packed(pattern, bits, signed))


@SETTINGS
@given(pattern=st.one_of(unpacked_patterns(), st.integers(0, U64 - 1)), bits=widths, signed=st.booleans())
def test_unpacked_decoder_against_digit_bytes(pattern, bits, signed):
    expected_outcome = expected(decode_unpacked(pattern, bits, signed))
    assert outcome(bitrove.decode_unpacked_bcd, pattern, bits, signed) == expected_outcome


@pytest.mark.parametrize("function, args, expected", [
    (bitrove.decode_packed_bcd, (0x1234, 16), 1234),
    (bitrove.decode_packed_bcd, (0x123D, 16, True), -123),
    (bitrove.decode_packed_bcd, (0x123B, 16, True), -123),
    (bitrove.decode_packed_bcd, (0x123A, 16, True), 123),
    (bitrove.decode_packed_bcd, (0x123C, 16, True), 123),
    (bitrove.decode_packed_bcd, (0x123E, 16, True), 123),
    (bitrove.decode_packed_bcd, (0x123F, 16, True), 123),
    (bitrove.decode_packed_bcd, (0xFFFF, 3), 0),
    (bitrove.decode_packed_bcd, (0xD, 4, True), 0),
    (bitrove.decode_packed_bcd, (0x125, 4), 5),
    (bitrove.decode_packed_bcd, (0xF99, 10), 99),
    (bitrove.decode_packed_bcd, (0x9999999999999999, 64), 9999999999999999),
    (bitrove.decode_packed_bcd, (0x9999999999999999, 2**32 - 1), 9999999999999999),
    (bitrove.decode_packed_bcd, (0x999999999999999D, 2**32 - 1, True), -999999999999999),
    (bitrove.decode_unpacked_bcd, (0x010203, 24), 123),
    (bitrove.decode_unpacked_bcd, (0xF1F2D3, 24, True), -123),
    (bitrove.decode_unpacked_bcd, (0xF1F2C3, 24, True), 123),
    (bitrove.decode_unpacked_bcd, (0xF1F2F3, 24, True), 123),
    (bitrove.decode_unpacked_bcd, (0x313233, 24, True), 123),
    (bitrove.decode_unpacked_bcd, (0xFF, 7), 0),
    (bitrove.decode_unpacked_bcd, (0x0909, 20), 99),
    (bitrove.decode_unpacked_bcd, (0x0102030405060708, 2**32 - 1), 12345678),
])
def test_decoder_examples(function, args, expected):
    assert function(*args) == expected


ZONED_BYTE = "Invalid zoned decimal byte: 0x{:02X} (expected ASCII 0x30-0x39 or EBCDIC 0xF0-0xF9)"
SIGNED_BYTE = ("Invalid zoned decimal signed byte: 0x{:02X} "
               "(expected 0x30-0x39, 0xC0-0xC9, 0xD0-0xD9, or 0xF0-0xF9)")


@pytest.mark.parametrize("function, args, message", [
    (bitrove.decode_packed_bcd, (0x1239, 16, True), "Invalid BCD sign nibble: expected 0xA-0xF for signed packed BCD"),
    (bitrove.decode_packed_bcd, (0xFFF0, 16, True), "Invalid BCD sign nibble: expected 0xA-0xF for signed packed BCD"),
    (bitrove.decode_packed_bcd, (0x5, 4, True), "Invalid BCD sign nibble: expected 0xA-0xF for signed packed BCD"),
    (bitrove.decode_packed_bcd, (0xF1A4, 16), "Invalid BCD digit: 10 (must be 0-9)"),
    (bitrove.decode_packed_bcd, (0xF1AC, 16, True), "Invalid BCD digit: 10 (must be 0-9)"),
    (bitrove.decode_packed_bcd, (0xF << 60, 2**32 - 1), "Invalid BCD digit: 15 (must be 0-9)"),
    (bitrove.decode_unpacked_bcd, (0x313233, 24), "Invalid BCD digit: 51 (must be 0-9)"),
    (bitrove.decode_unpacked_bcd, (0xFF << 56, 2**32 - 1), "Invalid BCD digit: 255 (must be 0-9)"),
    (bitrove.decode_unpacked_bcd, (0x0A, 8, True), SIGNED_BYTE.format(0x0A)),
    (bitrove.decode_unpacked_bcd, (0xF1F2B3, 24, True), SIGNED_BYTE.format(0xB3)),
    (bitrove.decode_unpacked_bcd, (0xF1F2CA, 24, True), SIGNED_BYTE.format(0xCA)),
    (bitrove.decode_unpacked_bcd, (0xF1C2C3, 24, True), ZONED_BYTE.format(0xC2)),
    (bitrove.decode_unpacked_bcd, (0xF1F2C3, 32, True), ZONED_BYTE.format(0x00)),
    (bitrove.decode_unpacked_bcd, (0xF1F2F3F4F5F6F7C8, 72, True), ZONED_BYTE.format(0x00)),
    (bitrove.decode_unpacked_bcd, (0xF1F2F3F4F5F6F7C8, 2**32 - 1, True), ZONED_BYTE.format(0x00)),
    (bitrove.decode_unpacked_bcd, (0xF1F2F3F4F5F6FAC8, 2**32 - 1, True), ZONED_BYTE.format(0xFA)),
])
def test_decoder_errors_report_the_first_offender(function, args, message):
    assert outcome(function, *args) == error(message)


# ---------------------------------------------------------------- round trips

@st.composite
def width_signed_value(draw, unit, low_width):
    bits = draw(st.integers(low_width, 64))
    signed = draw(st.booleans())
    count = bits // unit - (1 if signed and unit == 4 else 0)
    limit = 10**count - 1
    value = draw(st.one_of(st.integers(-limit if signed else 0, limit), st.sampled_from([0, limit])))
    return value, bits, signed


@pytest.mark.parametrize("encode, decode, unit, low_width", [
    (bitrove.encode_packed_bcd, bitrove.decode_packed_bcd, 4, 4),
    (bitrove.encode_unpacked_bcd, bitrove.decode_unpacked_bcd, 8, 8),
])
@SETTINGS
@given(data=st.data())
def test_round_trip_over_the_whole_range(encode, decode, unit, low_width, data):
    value, bits, signed = data.draw(width_signed_value(unit, low_width))
    pattern = encode(value, bits, signed)
    assert 0 <= pattern < 2**bits
    assert decode(pattern, bits, signed) == value
