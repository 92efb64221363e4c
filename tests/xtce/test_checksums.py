"""The error-detecting codes of packets: CRCs of any width against published check values and a
bit-by-bit reference, and the arithmetic checksums against zlib and plain sums."""

import binascii
import zlib

import pytest
from hypothesis import given, strategies as st

from bitrove_xtce import _native
from conftest import VALID, fletcher_pieces

CHECK = b"123456789"

# Published catalogue entries: (name, width, polynomial, initial, reflect in, reflect out, final XOR, check).
CATALOGUE = [
    ("CRC-16/CCITT-FALSE", 16, 0x1021, 0xFFFF, False, False, 0x0000, 0x29B1),
    ("CRC-16/XMODEM", 16, 0x1021, 0x0000, False, False, 0x0000, 0x31C3),
    ("CRC-16/KERMIT", 16, 0x1021, 0x0000, True, True, 0x0000, 0x2189),
    ("CRC-16/ARC", 16, 0x8005, 0x0000, True, True, 0x0000, 0xBB3D),
    ("CRC-16/X-25", 16, 0x1021, 0xFFFF, True, True, 0xFFFF, 0x906E),
    ("CRC-32/ISO-HDLC", 32, 0x04C11DB7, 0xFFFFFFFF, True, True, 0xFFFFFFFF, 0xCBF43926),
    ("CRC-32/BZIP2", 32, 0x04C11DB7, 0xFFFFFFFF, False, False, 0xFFFFFFFF, 0xFC891918),
    ("CRC-32C", 32, 0x1EDC6F41, 0xFFFFFFFF, True, True, 0xFFFFFFFF, 0xE3069283),
    ("CRC-8/SMBUS", 8, 0x07, 0x00, False, False, 0x00, 0xF4),
    ("CRC-8/MAXIM-DOW", 8, 0x31, 0x00, True, True, 0x00, 0xA1),
    ("CRC-3/GSM", 3, 0x3, 0x0, False, False, 0x7, 0x4),
    ("CRC-5/USB", 5, 0x05, 0x1F, True, True, 0x1F, 0x19),
    ("CRC-7/MMC", 7, 0x09, 0x00, False, False, 0x00, 0x75),
    ("CRC-24/OPENPGP", 24, 0x864CFB, 0xB704CE, False, False, 0x000000, 0x21CF02),
    ("CRC-64/XZ", 64, 0x42F0E1EBA9EA3693, 0xFFFFFFFFFFFFFFFF, True, True, 0xFFFFFFFFFFFFFFFF, 0x995DC9BBDF1939FA),
    ("CRC-64/ECMA-182", 64, 0x42F0E1EBA9EA3693, 0, False, False, 0, 0x6C40DF5F0B497347),
]


@pytest.mark.parametrize("name, width, poly, init, refin, refout, xorout, check", CATALOGUE, ids=[c[0] for c in CATALOGUE])
def test_crc_check_values(name, width, poly, init, refin, refout, xorout, check):
    assert _native.crc(CHECK, width, poly, init, refin, refout, xorout) == check
    assert _native.crc(CHECK, width=width, polynomial=poly, initial=init, reflect_data=refin,
                       reflect_remainder=refout, final_xor=xorout) == check


def reflected(value, width):
    return int(format(value, f"0{width}b")[::-1], 2)


def crc_bitwise(data, width, poly, init, refin, refout, xorout):
    """The textbook CRC, one bit at a time with Python integers."""
    remainder, top, mask = init, 1 << (width - 1), (1 << width) - 1
    for byte in data:
        for bit in range(8):
            incoming = (byte >> (bit if refin else 7 - bit)) & 1
            outgoing = 1 if remainder & top else 0
            remainder = (remainder << 1) & mask
            if incoming != outgoing:
                remainder ^= poly
    if refout:
        remainder = reflected(remainder, width)
    return remainder ^ xorout


@st.composite
def crc_cases(draw):
    width = draw(st.integers(1, 64))
    value = st.integers(0, (1 << width) - 1)
    return (draw(st.binary(max_size=40)), width, draw(value), draw(value), draw(st.booleans()), draw(st.booleans()),
            draw(value))


@given(crc_cases())
def test_crc_equals_bitwise_reference(case):
    assert _native.crc(*case) == crc_bitwise(*case)


@given(st.binary(max_size=300))
def test_crc_agrees_with_zlib_and_binascii(data):
    assert _native.crc(data, 32, 0x04C11DB7, 0xFFFFFFFF, True, True, 0xFFFFFFFF) == zlib.crc32(data)
    assert _native.crc(data, 16, 0x1021, 0, False, False, 0) == binascii.crc_hqx(data, 0)
    assert _native.crc(data, 16, 0x1021, 0xFFFF) == binascii.crc_hqx(data, 0xFFFF)


@pytest.mark.parametrize("arguments, error, message", [
    ((0, 0x7), ValueError, "width must be 1 to 64 bits, got 0"),
    ((65, 0x7), ValueError, "width must be 1 to 64 bits, got 65"),
    ((8, 0x107), ValueError, "must fit 8 bits"),
    ((8, 0x07, 0x100), ValueError, "must fit 8 bits"),
    ((8, -1), ValueError, "polynomial must be in 0..2**64-1"),
    ((8, 0x07, 0, 1), TypeError, "reflect_data must be a bool, not int"),
    ((8.0, 0x07), TypeError, "width must be an int, not float"),
])
def test_crc_refuses_bad_parameters(arguments, error, message):
    with pytest.raises(error, match=message.replace("*", r"\*").replace(".", r"\.")):
        _native.crc(CHECK, *arguments)


def fletcher16(data):
    low = high = 0
    for byte in data:
        low = (low + byte) % 255
        high = (high + low) % 255
    return high << 8 | low


def fletcher32(data):
    padded = data + b"\0" * (len(data) % 2)
    low = high = 0
    for i in range(0, len(padded), 2):
        low = (low + int.from_bytes(padded[i:i + 2], "big")) % 65535
        high = (high + low) % 65535
    return high << 16 | low


def bsd_sum(data):
    total = 0
    for byte in data:
        total = ((total >> 1) | ((total & 1) << 15)) + byte & 0xFFFF
    return total


@given(st.binary(max_size=300))
def test_sums_equal_plain_arithmetic(data):
    ones = sum(bin(b).count("1") for b in data)
    expected = {"sum8": sum(data) % 2 ** 8, "sum16": sum(data) % 2 ** 16, "sum24": sum(data) % 2 ** 24,
                "sum32": sum(data) % 2 ** 32, "adler32": zlib.adler32(data), "fletcher16": fletcher16(data),
                "fletcher32": fletcher32(data), "unix_sum": bsd_sum(data), "parity_even": ones % 2,
                "parity_odd": (ones + 1) % 2}
    assert {kind: _native.checksum(data, kind) for kind in expected} == expected


@pytest.mark.parametrize("kind, check", [("fletcher16", 0x1EDE), ("adler32", 0x091E01DE), ("sum8", 0xDD)])
def test_sum_check_values(kind, check):
    assert _native.checksum(CHECK, kind) == check


def test_unknown_checksum_kind_is_refused():
    with pytest.raises(ValueError, match="unknown checksum kind 'custom'"):
        _native.checksum(CHECK, "custom")


@given(st.binary(max_size=200))
def test_short_fletcher_sums_equal_their_pieces(data):
    assert _native.checksum(data, "fletcher4") == fletcher_pieces(data, 2)
    assert _native.checksum(data, "fletcher8") == fletcher_pieces(data, 4)
    assert _native.checksum(data, "fletcher16") == fletcher_pieces(data, 8) == fletcher16(data)


# Hand-checked: "1" is 0x31, in 2-bit pieces 0,3,0,1 and in nibbles 3,1.
@pytest.mark.parametrize("kind, data, value", [
    ("fletcher4", b"1", 0b01_01),          # modulo 3: low 0,0,0,1; high 0,0,0,1
    ("fletcher8", b"1", 0x74),             # modulo 15: low 3,4; high 3,7
    ("fletcher8", b"\xff\xff", 0x00),                           # every piece 15 = 0 modulo 15
    ("fletcher16", b"abcde", 0xC8F0),                            # the published values of Fletcher-16
    ("fletcher16", b"abcdef", 0x2057),
])
def test_fletcher_values(kind, data, value):
    assert _native.checksum(data, kind) == value




@pytest.mark.parametrize("kind, text, digit", [
    ("luhn", b"7992739871", 3), ("luhn", b"", 0), ("luhn", b"0", 0), ("luhn", b"1", 8),
    ("verhoeff", b"236", 3), ("verhoeff", b"12345", 1), ("verhoeff", b"", 0),
    ("damm", b"572", 4), ("damm", b"", 0),
])
def test_check_digit_values(kind, text, digit):
    assert _native.checksum(text, kind) == digit


@pytest.mark.parametrize("kind", VALID)
@given(text=st.text("0123456789", max_size=30))
def test_a_check_digit_is_the_one_digit_that_validates(kind, text):
    digits = [int(c) for c in text]
    assert [d for d in range(10) if VALID[kind](digits + [d])] == [_native.checksum(text.encode(), kind)]


@pytest.mark.parametrize("kind", VALID)
@pytest.mark.parametrize("text, offset, byte", [(b"12a4", 2, 0x61), (b" 1", 0, 0x20), (b"9/", 1, 0x2F),
                                                (b"1:", 1, 0x3A)])
def test_a_check_digit_of_anything_but_digits_is_refused(kind, text, offset, byte):
    with pytest.raises(ValueError, match=f"{kind} covers decimal digits, but byte {offset} is {byte:#04x}"):
        _native.checksum(text, kind)
