"""pack_parameters: field placement, the encoding families, and every builder failure."""

import struct

import pytest
from hypothesis import given, settings, strategies as st

import bitrove
from conftest import item

MAX_U64 = 2**64 - 1


def pack_error(recipe):
    """The text of the ValueError that pack_parameters raises for `recipe`."""
    with pytest.raises(ValueError) as caught:
        bitrove.pack_parameters(recipe)
    assert caught.value.__cause__ is None
    return str(caught.value)


@pytest.mark.parametrize(
    "recipe, expected",
    [
        ([], ""),
        ([item("unsigned", 12, 0xABC), item("unsigned", 4, 5)], "abc5"),
        ([item("unsigned", 16, 0x1234, "little")], "3412"),
        ([item("unsigned", 12, 0xABC, reverse_bits=True)], "3d50"),
        ([item("unsigned", 3, 1, reverse_bits=True), item("unsigned", 5, 0)], "80"),
        ([item("unsigned", 8, 0xAA, offset_bits=4)], "0aa0"),
        ([item("unsigned", 64, MAX_U64)], "ff" * 8),
        ([item("unsigned", 0, 0), item("unsigned", 8, 7)], "07"),
        # A later field overwrites the bits it shares with an earlier one; an offset that
        # moves backwards leaves the packet longer than the bits written.
        (
            [
                item("unsigned", 16, 0xFFFF, offset_bits=0),
                item("unsigned", 8, 0x11, offset_bits=0),
                item("unsigned", 8, 0x22),
            ],
            "112200",
        ),
        ([item("unsigned", 16, 0xFFFF), item("unsigned", 4, 0, offset_bits=6)], "fc3f"),
        ([item("twos_complement", 4, -1), item("twos_complement", 4, 3)], "f3"),
        ([item("TwosComplement", 8, -128)], "80"),
        ([item("ones-complement", 8, -5)], "fa"),
        ([item("sign_magnitude", 8, -5)], "85"),
        ([item("Packed-BCD-Signed", 16, -123)], "123d"),
        ([item("packedbcd", 12, 987)], "9870"),
        ([item("bcd", 16, 42)], "0402"),
        ([item("bcd_signed", 16, -42)], "f4d2"),
        ([item("ieee754", 32, 1.0)], "3f800000"),
        ([item("ieee754", 32, 1.0, "little")], "0000803f"),
        ([item("IEEE-754", 16, 1.0)], "3c00"),
        ([item("ieee_754", 64, -2.5)], "c004000000000000"),
        ([item("ieee754", 32, 1)], "3f800000"),
        # binary16 is reached through binary32, so this rounds to 1.0 (ties to even).
        ([item("ieee754", 16, 1 + 2**-11 + 2**-30)], "3c00"),
        ([item("binary", 12, b"\x12\x34\x56")], "4560"),
        ([item("binary", 12, [0x0A, 0xBC], reverse_bits=True)], "3d50"),
        ([item("binary", 24, bytearray(b"\x01\x02"))], "000102"),
        ([item("binary", 16, (1, 2), "little")], "0201"),
        ([item("binary", 16, memoryview(b"\x01\x02"), "little", True)], "8040"),
        ([item("binary", 0, b"\xff"), item("unsigned", 8, 1)], "01"),
        ([item("binary", 4, b"")], "00"),
        ([item("unsigned", 8, 1, "BIG"), item("unsigned", 8, 2, "Little")], "0102"),
    ],
)
def test_packet_layout(recipe, expected):
    assert bitrove.pack_parameters(recipe).hex() == expected


def test_recipe_may_be_any_sequence_of_items():
    fields = [item("unsigned", 8, 1), item("unsigned", 8, 2)]
    assert bitrove.pack_parameters(tuple(fields)) == bitrove.pack_parameters(fields) == b"\x01\x02"
    assert bitrove.pack_parameters(recipe=fields) == b"\x01\x02"


@pytest.mark.parametrize(
    "name", ["UNSIGNED", "Unsigned", "pac\u212aed_bcd", "PACKED_BCD"]
)
def test_encoding_names_are_compared_after_unicode_lower_casing(name):
    # U+212A KELVIN SIGN lower-cases to "k".
    value = 12 if "bcd" in name.lower() else 0x12
    assert bitrove.pack_parameters([item(name, 8, value)]) == b"\x12"


@pytest.mark.parametrize(
    "recipe, message",
    [
        ([5], "TypeError: 'int' object cannot be cast as 'dict'"),
        ([[("name", "p")]], "TypeError: 'list' object cannot be cast as 'dict'"),
        ([item("utf-16-le", 8, "a")], "ValueError: Unsupported encoding type: utf-16-le"),
        ([item("IEEE-754-1985", 32, 1.0)], "ValueError: Unsupported encoding type: IEEE-754-1985"),
        ([item("Ascii", 8, "a")], "ValueError: Unsupported encoding type: Ascii"),
        ([item("unsigned", 8, 256)], "ValueError: Value 256 is too large for 8 bits"),
        ([item("unsigned", 0, 5)], "ValueError: Value 5 is too large for 0 bits"),
        ([item("unsigned", 63, 2**63)], "ValueError: Value 9223372036854775808 is too large for 63 bits"),
        ([item("unsigned", 65, 1)], "ValueError: Cannot encode 65 bits from a 64-bit value"),
        ([item("unsigned", 8, -1)], "OverflowError: can't convert negative int to unsigned"),
        ([item("unsigned", 8, "1")], "TypeError: 'str' object cannot be interpreted as an integer"),
        ([item("twos_complement", 8, 128)], "ValueError: Value 128 out of range for 8 bits (range: -128 to 127)"),
        ([item("ones_complement", 65, 0)], "ValueError: bits must be <= 64 for ones' complement encoding"),
        ([item("sign_magnitude", 1, 0)], "ValueError: bits must be between 2 and 64 for sign-magnitude encoding"),
        ([item("bcd", 8, -1)], "ValueError: Cannot encode negative value in unsigned BCD"),
        ([item("packed_bcd", 8, -1)], "ValueError: Cannot encode negative value in unsigned BCD"),
        ([item("ieee754", 24, "not a float")], "ValueError: Unsupported IEEE 754 bit width: 24 (supported: 16, 32, 64, 128)"),
        ([item("ieee754", 32, "1.0")], "TypeError: must be real number, not str"),
        ([item("ieee754", 128, 1.0)], "NotImplementedError: IEEE 754 f128 encoding not yet implemented"),
        ([item("ti", 33, "x")], "ValueError: Unsupported TI float bit width: 33 (supported: 32, 40)"),
        ([item("dec", 40, 1.0)], "ValueError: Unsupported DEC float bit width: 40 (supported: 32, 64)"),
        ([item("ibm", 16, 1.0)], "ValueError: Unsupported IBM float bit width: 16 (supported: 32, 64)"),
        ([item("mil-std-1750a", 64, 1.0)], "ValueError: Unsupported MIL-STD-1750A bit width: 64 (supported: 32, 48)"),
        ([item("ieee754_1985", 128, 1.0)], "ValueError: Unsupported IEEE 754-1985 bit width: 128 (supported: 32, 64, 80)"),
        ([item("ti", 32, None)], "TypeError: must be real number, not NoneType"),
        ([item("binary", 8, [256])], "OverflowError: out of range integral type conversion attempted"),
        ([item("binary", 8, [-1])], "OverflowError: out of range integral type conversion attempted"),
        ([item("binary", 8, [1.5])], "TypeError: 'float' object cannot be interpreted as an integer"),
        ([item("binary", 8, "ab")], "TypeError: a str is not taken as a sequence of recipe items or bytes"),
        ([item("binary", 8, 7)], "TypeError: 'int' object cannot be cast as 'Sequence'"),
        ([item("binary", 8, {1: 2})], "TypeError: 'dict' object cannot be cast as 'Sequence'"),
        ([item("utf8", 8, 5)], "TypeError: 'int' object cannot be cast as 'str'"),
        ([item("unsigned", 8, 1, "middle")], "ValueError: Invalid byte_order 'middle': must be 'big' or 'little'"),
        ([item("unsigned", 8, 1, "Big-endian")], "ValueError: Invalid byte_order 'Big-endian': must be 'big' or 'little'"),
        ([item("unsigned", 12, 1, "little")], "ValueError: byte_order 'little' needs a whole number of bytes, got 12 bits"),
        ([item("binary", 4, b"\x01", "Little")], "ValueError: byte_order 'little' needs a whole number of bytes, got 4 bits"),
        ([item("unsigned", 8, 1, reverse_bits=1)], "TypeError: 'int' object cannot be cast as 'bool'"),
        ([item("unsigned", 8, 1, offset_bits=None)], "TypeError: 'NoneType' object cannot be interpreted as an integer"),
        ([item("unsigned", 8, 1, name=None)], "TypeError: 'NoneType' object cannot be cast as 'str'"),
        ([item(b"unsigned", 8, 1)], "TypeError: 'bytes' object cannot be cast as 'str'"),
        ([item("unsigned", -1, 1)], "OverflowError: out of range integral type conversion attempted"),
        ([item("unsigned", 2**32, 1)], "OverflowError: out of range integral type conversion attempted"),
        ([item("unsigned", 8, 1, offset_bits=2**64 - 1)],
         "ValueError: Field of 8 bits at bit 18446744073709551615 ends beyond the last bit position 18446744073709551615"),
    ],
)
def test_failures_are_wrapped_as_value_error(recipe, message):
    assert pack_error(recipe) == message


@pytest.mark.parametrize(
    "encoding, bits, message",
    [
        ("ti", 32, "TI f32 encoding not yet implemented"),
        ("ti", 40, "TI f40 encoding not yet implemented"),
        ("dec", 32, "DEC f32 encoding not yet implemented"),
        ("dec", 64, "DEC f64 encoding not yet implemented"),
        ("ibm", 32, "IBM f32 encoding not yet implemented"),
        ("ibm", 64, "IBM f64 encoding not yet implemented"),
        ("mil_std_1750a", 32, "MIL-STD-1750A f32 encoding not yet implemented"),
        ("mil_std-1750a", 48, "MIL-STD-1750A f48 encoding not yet implemented"),
        ("ieee754-1985", 32, "IEEE 754-1985 f32 encoding not yet implemented"),
        ("ieee_754_1985", 64, "IEEE 754-1985 f64 encoding not yet implemented"),
        ("ieee_754-1985", 80, "IEEE 754-1985 f80 encoding not yet implemented"),
    ],
)
def test_refused_float_formats(encoding, bits, message):
    assert pack_error([item(encoding, bits, 1.5)]) == "NotImplementedError: " + message


@pytest.mark.parametrize(
    "missing", ["name", "encoding", "bits", "byte_order", "reverse_bits"]
)
def test_missing_required_key(missing):
    entry = item("unsigned", 8, 1)
    del entry[missing]
    assert pack_error([entry]) == f"KeyError: \"Recipe missing required field: '{missing}'\""


def test_missing_value_names_the_item():
    entry = item("unsigned", 8, 1, name="voltage")
    del entry["value"]
    assert pack_error([entry]) == "KeyError: \"Recipe item 'voltage' missing required field: 'value'\""


class TestCheckOrder:
    def test_sizing_pass_checks_bits_of_every_item_first(self):
        no_name = item("unsigned", 8, 1)
        del no_name["name"]
        no_bits = item("unsigned", 8, 1)
        del no_bits["bits"]
        assert pack_error([no_name, no_bits]) == "KeyError: \"Recipe missing required field: 'bits'\""
        bad_offset = item("unsigned", 8, 1, offset_bits=-1)
        assert pack_error([no_name, bad_offset]).startswith("OverflowError: ")

    def test_sizing_pass_reads_no_other_key(self):
        # Only `bits` and `offset_bits` are read before the packet exists.
        later_bad = item("bogus", 8, 1, byte_order="middle")
        assert pack_error([later_bad, 5]) == "TypeError: 'int' object cannot be cast as 'dict'"

    def test_keys_are_read_in_order(self):
        assert pack_error([{"bits": 8}]) == "KeyError: \"Recipe missing required field: 'name'\""
        entry = {"name": "p", "bits": 8, "byte_order": 3, "value": 1}
        assert pack_error([entry]) == "KeyError: \"Recipe missing required field: 'encoding'\""
        entry["encoding"] = "bogus"
        assert pack_error([entry]) == "TypeError: 'int' object cannot be cast as 'str'"
        entry["byte_order"] = "middle"
        assert pack_error([entry]) == "KeyError: \"Recipe missing required field: 'reverse_bits'\""
        entry["reverse_bits"] = False
        entry["offset_bits"] = "x"
        assert pack_error([entry]).startswith("TypeError: ")
        del entry["offset_bits"]
        del entry["value"]
        assert pack_error([entry]) == "KeyError: \"Recipe item 'p' missing required field: 'value'\""
        entry["value"] = 1
        assert pack_error([entry]) == "ValueError: Unsupported encoding type: bogus"

    def test_value_failure_comes_before_a_bad_byte_order(self):
        assert pack_error([item("unsigned", 8, 256, "middle")]) == "ValueError: Value 256 is too large for 8 bits"
        assert pack_error([item("unsigned", 12, 4096, "little")]) == "ValueError: Value 4096 is too large for 12 bits"
        assert pack_error([item("utf8", 8, 1, "middle")]) == "TypeError: 'int' object cannot be cast as 'str'"

    def test_a_bad_byte_order_comes_before_the_whole_byte_rule(self):
        assert pack_error([item("unsigned", 12, 1, "middle")]) == (
            "ValueError: Invalid byte_order 'middle': must be 'big' or 'little'"
        )

    def test_width_is_tested_before_the_value(self):
        assert pack_error([item("ti", 16, "x")]).startswith("ValueError: Unsupported TI float bit width: 16")
        assert pack_error([item("sign_magnitude", 70, 2**70)]).startswith("OverflowError: ")
        assert pack_error([item("twos_complement", 8, 2**63)]).startswith("OverflowError: ")
        assert pack_error([item("ti", 32, "x")]).startswith("TypeError: ")

    def test_first_failing_item_wins(self):
        assert pack_error([item("unsigned", 8, 1), item("unsigned", 8, 300), item("bogus", 8, 1)]) == (
            "ValueError: Value 300 is too large for 8 bits"
        )


# --- Placement against a reference: the packet as one big Python integer -----------------


def reverse_field(value, bits):
    return int(format(value, f"0{bits}b")[::-1], 2) if bits else 0


def reference_packet(fields):
    """The packet as the builder's rules define it, computed with plain integers."""
    extent = 0
    for bits, offset, _ in fields:
        extent = max(extent, (extent if offset is None else offset) + bits)
    total = (extent + 7) // 8 * 8
    packet = 0
    cursor = 0
    for bits, offset, field_bits in fields:
        start = cursor if offset is None else offset
        shift = total - start - bits
        mask = ((1 << bits) - 1) << shift
        packet = (packet & ~mask) | (field_bits << shift)
        cursor = start + bits
    return packet.to_bytes(total // 8, "big")


@st.composite
def placed_fields(draw):
    """One random field: its recipe item, and its width, offset and bits as placed."""
    kind = draw(st.sampled_from(["unsigned", "binary", "utf8"]))
    bits = draw(st.integers(0, 64 if kind == "unsigned" else 80))
    offset = draw(st.none() | st.integers(0, 70))
    reverse = draw(st.booleans())
    little = bits % 8 == 0 and draw(st.booleans())
    width = (bits + 7) // 8
    if kind == "unsigned":
        value = draw(st.integers(0, 2**bits - 1))
        raw, value_bytes = value, value.to_bytes(width, "big")
    elif kind == "binary":
        value = draw(st.binary(max_size=12))
        value_bytes = value[-width:] if width else b""
        value_bytes = bytes(width - len(value_bytes)) + value_bytes
        raw = int.from_bytes(value_bytes, "big") % (1 << bits)
    else:
        value = draw(st.text(max_size=6))
        value_bytes = value.encode("utf-8")
    if kind != "utf8":
        field = reverse_field(raw, bits) if reverse else raw
        if little:
            field = int.from_bytes(field.to_bytes(width, "big")[::-1], "big")
    else:  # the drawn reverse_bits goes into the item too: text must not be affected by it
        if little:
            value_bytes = value_bytes[::-1]
        held = len(value_bytes) * 8
        as_int = int.from_bytes(value_bytes, "big")
        field = as_int % (1 << bits) if held >= bits else as_int << (bits - held)
    extra = {} if offset is None else {"offset_bits": offset}
    entry = item(kind, bits, value, "little" if little else "big", reverse, **extra)
    return entry, (bits, offset, field)


@settings(max_examples=300, deadline=None)
@given(st.lists(placed_fields(), max_size=8))
def test_placement_matches_integer_reference(fields):
    recipe = [entry for entry, _ in fields]
    expected = reference_packet([placed for _, placed in fields])
    assert bitrove.pack_parameters(recipe) == expected


@settings(max_examples=200, deadline=None)
@given(st.integers(-(2**31), 2**31 - 1), st.floats(width=32), st.integers(0, 7))
def test_numeric_fields_match_struct(number, real, lead):
    # Behind a `lead`-bit unsigned field, so the fields are not byte-aligned.
    recipe = [
        item("unsigned", lead, 0),
        item("twos_complement", 32, number),
        item("ieee754", 32, real),
        item("unsigned", 8 - lead, 0),
    ]
    expected = int.from_bytes(struct.pack(">if", number, real) + b"\0", "big") >> lead
    assert bitrove.pack_parameters(recipe) == expected.to_bytes(9, "big")


# --- Text fields (need the text encoders) ----------------------------------------------


@pytest.mark.parametrize(
    "entry, expected",
    [
        (item("utf8", 32, "AB"), "41420000"),
        (item("utf8", 16, "hello"), "6c6f"),
        (item("UTF-8", 16, "AB", "little"), "4241"),
        (item("utf8", 12, "AB"), "1420"),
        (item("utf8", 16, "AB", reverse_bits=True), "4142"),
        (item("utf8", 0, "AB"), ""),
        (item("utf-16be", 32, "A\u00e9"), "004100e9"),
        (item("utf_16_le", 32, "A\u00e9"), "4100e900"),
        (item("utf16", 32, "A"), "feff0041"),
        (item("utf32be", 32, "\U0001F600"), "0001f600"),
        (item("utf32", 64, "A"), "0000feff00000041"),
        (item("utf-32le", 32, "A"), "41000000"),
        (item("us-ascii", 16, "A~"), "417e"),
        (item("iso_8859_1", 8, "\u00e9"), "e9"),
        (item("windows-1252", 16, "\u20ac\u0081"), "8081"),
    ],
)
def test_text_fields(entry, expected):
    assert bitrove.pack_parameters([entry]).hex() == expected


@pytest.mark.parametrize(
    "entry, message",
    [
        (item("us_ascii", 8, "caf\u00e9"), "ValueError: Character '\u00e9' (U+00E9) is not valid US-ASCII"),
        (item("iso-8859-1", 8, "\u20ac"), "ValueError: Character '\u20ac' (U+20AC) is not valid ISO-8859-1"),
        (item("windows1252", 8, "\u0080"), "ValueError: Failed to encode to Windows-1252"),
        (item("utf8", 12, "AB", "little"), "ValueError: byte_order 'little' needs a whole number of bytes, got 12 bits"),
    ],
)
def test_text_failures(entry, message):
    assert pack_error([entry]) == message


def test_text_with_a_lone_surrogate_fails_in_conversion():
    assert pack_error([item("utf8", 8, "\ud800")]).startswith("UnicodeEncodeError: ")
