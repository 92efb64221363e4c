"""unpack_parameters: the whole-byte window, the decode rules, every reader failure, and
packets that read back as they were packed."""

import pytest
from hypothesis import given, settings, strategies as st

import bitrove
from conftest import OMITTED, item

MAX_U64 = 2**64 - 1


def field(encoding, bits, byte_order="big", reverse_bits=False, name="a", **extra):
    """An item to read (no value): the recipe item with byte_order third, as most reads give it."""
    return item(encoding, bits, OMITTED, byte_order, reverse_bits, name, **extra)


def unpack_error(packet, offset, recipe):
    """The text of the ValueError that unpack_parameters raises."""
    with pytest.raises(ValueError) as caught:
        bitrove.unpack_parameters(packet, offset, recipe)
    assert caught.value.__cause__ is None
    return str(caught.value)


@pytest.mark.parametrize(
    "packet, offset, recipe, expected",
    [
        ("", 0, [], {}),
        ("1234", 0, [field("unsigned", 16)], {"a": 0x1234}),
        ("1234", 0, [field("UNSIGNED", 16, "little")], {"a": 0x3412}),
        ("1234", 0, [field("unsigned", 16, "BIG")], {"a": 0x1234}),
        ("abcd", 0, [field("unsigned", 12)], {"a": 0xBCD}),
        # Fields are read from whole bytes: neither of these reads back as packed.
        ("abc5", 0, [field("unsigned", 12), field("unsigned", 4, name="b")], {"a": 0xBC5, "b": 5}),
        ("ab", 0, [field("unsigned", 4), field("unsigned", 4, name="b")], {"a": 11, "b": 11}),
        ("01", 0, [field("unsigned", 8, reverse_bits=True)], {"a": 128}),
        ("01", 0, [field("unsigned", 4, reverse_bits=True)], {"a": 8}),
        ("0102", 0, [field("unsigned", 12, "little", True)], {"a": 0x804}),
        ("ffffffffffffffff", 0, [field("unsigned", 64)], {"a": MAX_U64}),
        ("ff", 0, [field("twos_complement", 8)], {"a": -1}),
        ("fffe", 0, [field("twoscomplement", 16)], {"a": -2}),
        ("85", 0, [field("sign_magnitude", 8)], {"a": -5}),
        ("fa", 0, [field("onescomplement", 8)], {"a": -5}),
        ("0402", 0, [field("bcd", 16)], {"a": 42}),
        ("f4d2", 0, [field("bcd-signed", 16)], {"a": -42}),
        ("0987", 0, [field("packed-bcd", 16)], {"a": 987}),
        ("123d", 0, [field("packed_bcd_signed", 16)], {"a": -123}),
        ("3f800000", 0, [field("ieee754_f32", 32)], {"a": 1.0}),
        ("0000803f", 0, [field("ieee754-f32", 32, "little")], {"a": 1.0}),
        ("3c00", 0, [field("ieee754_f16", 16)], {"a": 1.0}),
        ("400921fb54442d18", 0, [field("ieee754_f64", 64)], {"a": 3.141592653589793}),
        ("0012", 8, [field("unsigned", 8)], {"a": 0x12}),
        ("000012", 8, [field("unsigned", 8, offset_bits=8)], {"a": 0x12}),
        # An item's start is the two offsets' sum modulo 2^64.
        ("12", 8, [field("unsigned", 8, offset_bits=2**64 - 8)], {"a": 0x12}),
        ("1234", 0, [field("unsigned", 0), field("unsigned", 8, name="b")], {"a": 0, "b": 0x12}),
        ("1234", 0, [field("unsigned", 8), field("unsigned", 8, name="a", offset_bits=8)], {"a": 0x34}),
        ("6869", 0, [field("utf8", 16)], {"a": "hi"}),
        ("6869", 0, [field("utf-8", 12)], {"a": "hi"}),
        ("6869", 0, [field("utf8", 0)], {"a": ""}),
        ("6968", 0, [field("utf8", 16, "little")], {"a": "hi"}),
        ("0041", 0, [field("utf16be", 16)], {"a": "A"}),
        ("4100", 0, [field("utf-16be", 16, "little")], {"a": "A"}),
        ("fffe4100", 0, [field("utf16", 32)], {"a": "A"}),
        ("00000041", 0, [field("utf32be", 32)], {"a": "A"}),
        ("41000000", 0, [field("utf32le", 32)], {"a": "A"}),
        ("417e", 0, [field("us-ascii", 16)], {"a": "A~"}),
        ("e9ff", 0, [field("latin1", 16)], {"a": "\u00e9\u00ff"}),
        ("809f", 0, [field("windows-1252", 16)], {"a": "\u20ac\u0178"}),
    ],
)
def test_reads(packet, offset, recipe, expected):
    result = bitrove.unpack_parameters(bytes.fromhex(packet), offset, recipe)
    assert result == expected
    assert list(result) == list(expected)


def test_later_item_of_the_same_name_wins_but_keeps_the_first_position():
    recipe = [field("unsigned", 8, name="x"), field("unsigned", 8, name="y"), field("unsigned", 8, name="x")]
    result = bitrove.unpack_parameters(b"\x01\x02\x03", 0, recipe)
    assert list(result.items()) == [("x", 3), ("y", 2)]


def test_ieee754_f128_refuses_every_width():
    assert unpack_error(bytes(16), 0, [field("ieee754_f128", 128)]) == (
        "ValueError: IEEE 754 f128 requires special handling for >64 bits (not yet implemented in process_recipe)"
    )
    for bits in (0, 64):
        assert unpack_error(bytes(16), 0, [field("ieee754-f128", bits)]) == (
            f"ValueError: IEEE 754 f128 requires a 128-bit field, got {bits} bits"
        )


@pytest.mark.parametrize(
    "encoding",
    [
        "unsigned", "sign_magnitude", "ones_complement", "twos_complement",
        "bcd", "bcd_signed", "packed_bcd", "packed_bcd_signed",
        "ieee754_f16", "ieee754_f32", "ieee754_f64",
    ],
)
def test_numeric_fields_wider_than_64_bits_are_refused(encoding):
    packet = bytes(range(1, 10))
    assert unpack_error(packet, 0, [field(encoding, 72)]) == "ValueError: Cannot decode 72 bits into a 64-bit value"


def test_text_fields_wider_than_64_bits_are_read():
    assert bitrove.unpack_parameters(b"abcdefghi", 0, [field("utf8", 72)]) == {"a": "abcdefghi"}


@pytest.mark.parametrize(
    "encoding, message",
    [
        ("ti_f32", "TI f32 format not yet implemented"),
        ("dec-f32", "DEC f32 format not yet implemented"),
        ("ieee754_1985_f32", "IEEE 754-1985 f32 format not yet implemented"),
        ("ieee754-1985-f64", "IEEE 754-1985 f64 format not yet implemented"),
        ("ieee754_1985_f80", "IEEE 754-1985 f80 format not yet implemented"),
        ("mil_std_1750a_f32", "MIL-STD-1750A f32 format not yet implemented"),
        ("mil-std-1750a-f48", "MIL-STD-1750A f48 format not yet implemented"),
        ("ti-f40", "TI f40 format not yet implemented"),
        ("dec_f64", "DEC f64 format not yet implemented"),
        ("ibm_f32", "IBM f32 format not yet implemented"),
        ("IBM-F64", "IBM f64 format not yet implemented"),
    ],
)
def test_refused_float_formats(encoding, message):
    assert unpack_error(bytes(8), 0, [field(encoding, 32)]) == "NotImplementedError: " + message


@pytest.mark.parametrize(
    "packet, recipe, message",
    [
        ("00", [5], "TypeError: 'int' object cannot be cast as 'dict'"),
        ("00", [None], "TypeError: 'NoneType' object cannot be cast as 'dict'"),
        ("00", [field("binary", 8)], "ValueError: Unsupported encoding type: binary"),
        ("00", [field("utf_16_le", 8)], "ValueError: Unsupported encoding type: utf_16_le"),
        ("00", [field("UTF_8", 8)], "ValueError: Unsupported encoding type: UTF_8"),
        ("00", [field("ieee754", 8)], "ValueError: Unsupported encoding type: ieee754"),
        ("00", [field("ones-complement", 8)], "ValueError: Unsupported encoding type: ones-complement"),
        ("00", [field("unsigned", 8, "middle")], "ValueError: Invalid byte_order 'middle': must be 'big' or 'little'"),
        ("00", [field("unsigned", 8, "b\u00efg")], "ValueError: Invalid byte_order 'b\u00efg': must be 'big' or 'little'"),
        ("00", [field("unsigned", -1)], "OverflowError: out of range integral type conversion attempted"),
        ("00", [field("unsigned", 8, reverse_bits=0)], "TypeError: 'int' object cannot be cast as 'bool'"),
        ("00", [field("unsigned", 8, name=1)], "TypeError: 'int' object cannot be cast as 'str'"),
        ("00", [field("unsigned", 8, offset_bits=None)], "TypeError: 'NoneType' object cannot be interpreted as an integer"),
        ("0a", [field("bcd", 8)], "ValueError: Invalid BCD digit: 10 (must be 0-9)"),
        ("ff", [field("utf8", 8)], "ValueError: Invalid UTF-8 bytes: invalid utf-8 sequence of 1 bytes from index 0"),
        ("80", [field("us_ascii", 8)], "ValueError: Invalid US-ASCII byte: 0x80 (must be <= 0x7F)"),
        ("12", [field("unsigned", 16)], "ValueError: range end index 2 out of range for slice of length 1"),
        ("12", [field("unsigned", 8, offset_bits=16)], "ValueError: range start index 2 out of range for slice of length 1"),
        ("", [field("unsigned", 1)], "ValueError: range end index 1 out of range for slice of length 0"),
        ("12", [field("unsigned", 2**32 - 1)], "ValueError: range end index 536870912 out of range for slice of length 1"),
    ],
)
def test_failures_are_wrapped_as_value_error(packet, recipe, message):
    assert unpack_error(bytes.fromhex(packet), 0, recipe) == message


def test_zero_width_field_at_the_packet_end_is_in_bounds():
    assert bitrove.unpack_parameters(b"\x12", 0, [field("unsigned", 0, offset_bits=8)]) == {"a": 0}
    assert unpack_error(b"\x12", 0, [field("unsigned", 0, offset_bits=16)]) == (
        "ValueError: range start index 2 out of range for slice of length 1"
    )


@pytest.mark.parametrize("missing", ["name", "encoding", "bits", "byte_order", "reverse_bits"])
def test_missing_required_key(missing):
    entry = field("unsigned", 8)
    del entry[missing]
    assert unpack_error(b"\x00", 0, [entry]) == f"KeyError: \"Recipe missing required field: '{missing}'\""


def test_value_key_is_not_read():
    assert bitrove.unpack_parameters(b"\x07", 0, [item("unsigned", 8, "ignored", name="a")]) == {"a": 7}


class TestCheckOrder:
    def test_keys_come_first_in_order(self):
        assert unpack_error(b"", 0, [{}]) == "KeyError: \"Recipe missing required field: 'name'\""
        entry = {"name": "a", "encoding": "bogus", "bits": 64, "byte_order": "middle", "offset_bits": "x"}
        assert unpack_error(b"", 0, [entry]) == "KeyError: \"Recipe missing required field: 'reverse_bits'\""
        entry["reverse_bits"] = False
        assert unpack_error(b"", 0, [entry]).startswith("TypeError: ")

    def test_window_bounds_come_before_byte_order_and_encoding(self):
        assert unpack_error(b"\x12", 0, [field("bogus", 16, "middle")]) == (
            "ValueError: range end index 2 out of range for slice of length 1"
        )

    def test_byte_order_comes_before_encoding(self):
        assert unpack_error(b"\x12", 0, [field("bogus", 8, "middle")]) == (
            "ValueError: Invalid byte_order 'middle': must be 'big' or 'little'"
        )

    def test_encoding_name_comes_before_the_width_refusal(self):
        assert unpack_error(bytes(9), 0, [field("bogus", 72)]) == "ValueError: Unsupported encoding type: bogus"

    def test_first_failing_item_wins(self):
        recipe = [field("unsigned", 8), field("ti_f32", 8, name="b"), field("bogus", 8, name="c")]
        assert unpack_error(b"\x01\x02\x03", 0, recipe) == "NotImplementedError: TI f32 format not yet implemented"


# --- The field value against a reference computed with plain integers -------------------


def reverse_field(value, bits):
    return int(format(value, f"0{bits}b")[::-1], 2) if bits else 0


def reference_field(packet, start, bits, little, reverse):
    first, n = start // 8, (bits + 7) // 8
    window = packet[first:first + n]
    if little:
        window = window[::-1]
    acc = int.from_bytes(window[:8], "big")
    return reverse_field(acc % (1 << bits), bits) if reverse else acc % (1 << bits)


def signed_reference(encoding, v, bits):
    sign = (v >> (bits - 1)) & 1
    if encoding == "twos_complement":
        return v - (1 << bits) if sign else v
    if encoding == "ones_complement":
        return v - ((1 << bits) - 1) if sign else v
    magnitude = v % (1 << (bits - 1))
    return -magnitude if sign else magnitude


@settings(max_examples=300, deadline=None)
@given(
    st.binary(min_size=1, max_size=12),
    st.integers(0, 100),
    st.integers(1, 64),
    st.booleans(),
    st.booleans(),
    st.sampled_from(["unsigned", "twos_complement", "ones_complement", "sign_magnitude"]),
)
def test_integer_fields_match_reference(packet, start, bits, little, reverse, encoding):
    recipe = [field(encoding, bits, "little" if little else "big", reverse, offset_bits=start)]
    first, end = start // 8, start // 8 + (bits + 7) // 8
    if end > len(packet):
        kind = "start" if first > len(packet) else "end"
        index = first if first > len(packet) else end
        assert unpack_error(packet, 0, recipe) == (
            f"ValueError: range {kind} index {index} out of range for slice of length {len(packet)}"
        )
        return
    v = reference_field(packet, start, bits, little, reverse)
    expected = v if encoding == "unsigned" else signed_reference(encoding, v, bits)
    assert bitrove.unpack_parameters(packet, 0, recipe) == {"a": expected}


# --- Round trips: byte-aligned, whole-byte fields read back as packed ----------------------


def int_range(low, high):
    return st.integers(low, high)


@st.composite
def numeric_fields(draw):
    """(builder name, reader name, bits, value) for every numeric family."""
    family = draw(st.sampled_from(
        ["unsigned", "twos", "ones", "sign", "bcd", "bcd_signed", "packed", "packed_signed", "f16", "f32", "f64"]
    ))
    if family.startswith("f"):
        bits = int(family[1:])
        value = draw(st.floats(width=min(bits, 64), allow_nan=False))
        return "ieee754", f"ieee754_f{bits}", bits, value
    bits = 8 * draw(st.integers(1, 8))
    if family == "unsigned":
        return "unsigned", "unsigned", bits, draw(int_range(0, 2**bits - 1))
    if family == "twos":
        return "twos-complement", "twos_complement", bits, draw(int_range(-(2 ** (bits - 1)), 2 ** (bits - 1) - 1))
    top = 2 ** (bits - 1) - 1
    if family == "ones":
        return "onescomplement", "onescomplement", bits, draw(int_range(-top, top))
    if family == "sign":
        return "sign-magnitude", "signmagnitude", bits, draw(int_range(-top, top))
    if family == "bcd":
        return "bcd", "bcd", bits, draw(int_range(0, 10 ** (bits // 8) - 1))
    if family == "bcd_signed":
        largest = 10 ** (bits // 8) - 1
        return "bcdsigned", "bcd_signed", bits, draw(int_range(-largest, largest))
    if family == "packed":
        return "packedbcd", "packed_bcd", bits, draw(int_range(0, 10 ** (bits // 4) - 1))
    largest = 10 ** (bits // 4 - 1) - 1
    return "packed-bcd-signed", "packed-bcd-signed", bits, draw(int_range(-largest, largest))


def windows_1252_alphabet():
    # Python's cp1252 leaves five bytes undefined; they map to the C1 control of the same number.
    characters = []
    for byte in range(256):
        try:
            characters.append(bytes([byte]).decode("cp1252"))
        except UnicodeDecodeError:
            characters.append(chr(byte))
    return "".join(characters)


# (builder name, reader name, Python codec for the length, alphabet)
TEXT_ENCODINGS = [
    ("utf8", "utf-8", "utf-8", None),
    ("utf16", "utf16", "utf-16-be", None),
    ("utf_16_le", "utf16le", "utf-16-le", None),
    ("utf-16be", "utf-16be", "utf-16-be", None),
    ("utf32", "utf-32", "utf-32-be", None),
    ("utf32le", "utf32le", "utf-32-le", None),
    ("utf_32_be", "utf32be", "utf-32-be", None),
    ("us-ascii", "us_ascii", "ascii", st.characters(max_codepoint=0x7F)),
    ("iso8859_1", "latin1", "latin-1", st.characters(max_codepoint=0xFF)),
    ("windows1252", "windows_1252", None, st.sampled_from(windows_1252_alphabet())),
]


@st.composite
def text_fields(draw):
    builder, reader, codec, alphabet = draw(st.sampled_from(TEXT_ENCODINGS))
    text = draw(st.text(alphabet, max_size=8) if alphabet is not None else st.text(max_size=8))
    if reader == "windows_1252":
        # A leading byte order mark would be sniffed on the way back.
        if text.startswith(("\u00ef\u00bb\u00bf", "\u00ff\u00fe", "\u00fe\u00ff")):
            text = "x" + text
        size = len(text)
    else:
        size = len(text.encode(codec)) + (builder in ("utf16", "utf32")) * (2 if builder == "utf16" else 4)
    return builder, reader, 8 * size, text


@settings(max_examples=300, deadline=None)
@given(st.lists(st.tuples(numeric_fields() | text_fields(), st.booleans(), st.booleans()), max_size=6), st.integers(0, 3))
def test_packed_packets_read_back(fields, lead_bytes):
    pack_recipe = [{"name": "lead", "encoding": "binary", "bits": 8 * lead_bytes, "byte_order": "big",
                    "reverse_bits": False, "value": b"\xa5" * lead_bytes}]
    read_recipe = []
    expected = {}
    for i, ((builder, reader, bits, value), little, reverse) in enumerate(fields):
        common = {"name": f"f{i}", "bits": bits, "byte_order": "little" if little else "big", "reverse_bits": reverse}
        pack_recipe.append({**common, "encoding": builder, "value": value})
        read_recipe.append({**common, "encoding": reader})
        expected[f"f{i}"] = value
    packet = bitrove.pack_parameters(pack_recipe)
    assert bitrove.unpack_parameters(packet, 8 * lead_bytes, read_recipe) == expected
