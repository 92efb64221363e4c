"""Layout reads bit-exactly what bitrove.pack_parameters writes, agrees with a plain big-integer
bit reader on random packets, and refuses bad recipes once, naming the item and the key."""

import math
import re
import struct

import bitrove
import bitrove_xtce
import pytest
from hypothesis import given, settings, strategies as st

from bitrove_xtce import Layout


# ----------------------------------------------------------------------------- recipes

def finite_from_pattern(fmt, bits):
    """Floats that a binary16/32 field holds exactly: decoded from random non-NaN patterns."""
    def decode(p):
        return struct.unpack(">" + fmt, p.to_bytes(bits // 8, "big"))[0]
    return st.integers(0, 2**bits - 1).map(decode).filter(lambda v: not math.isnan(v))


def text_of(encoding, alphabet):
    def item(text):
        data = {"utf8": bitrove.encode_utf8, "utf-16": bitrove.encode_utf16, "utf16le": bitrove.encode_utf16le,
                "utf_16_be": bitrove.encode_utf16be, "utf32": bitrove.encode_utf32, "utf-32le": bitrove.encode_utf32le,
                "utf32be": bitrove.encode_utf32be, "us-ascii": bitrove.encode_us_ascii,
                "iso_8859_1": bitrove.encode_iso_8859_1, "windows-1252": bitrove.encode_windows_1252}[encoding](text)
        return {"encoding": encoding, "bits": 8 * len(data), "value": text}
    return st.text(alphabet, max_size=6).map(item)


# Windows-1252 text that does not begin like a byte order mark (the decoder sniffs those).
CP1252 = st.sampled_from([bytes([b]).decode("cp1252") for b in range(256) if b not in (0x81, 0x8D, 0x8F, 0x90, 0x9D)])


def numeric(encoding, low_bits, high_bits, values):
    return st.integers(low_bits, high_bits).flatmap(
        lambda bits: values(bits).map(lambda v: {"encoding": encoding, "bits": bits, "value": v}))


def bcd_digits(bits, unit, signed):
    digits = min(bits // unit, 16) - (1 if signed and unit == 4 else 0)
    top = 10**digits - 1
    return st.integers(-top if signed else 0, top)


FIELDS = st.one_of(
    numeric("unsigned", 0, 64, lambda b: st.integers(0, 2**b - 1)),
    numeric("twos_complement", 1, 64, lambda b: st.integers(-(2 ** (b - 1)), 2 ** (b - 1) - 1)),
    numeric("ones-complement", 1, 64, lambda b: st.integers(-(2 ** (b - 1)) + 1, 2 ** (b - 1) - 1)),
    numeric("signmagnitude", 2, 64, lambda b: st.integers(-(2 ** (b - 1)) + 1, 2 ** (b - 1) - 1)),
    numeric("packed_bcd", 4, 64, lambda b: bcd_digits(b, 4, False)),
    numeric("packed-bcd-signed", 4, 64, lambda b: bcd_digits(b, 4, True)),
    numeric("bcd", 8, 64, lambda b: bcd_digits(b, 8, False)),
    numeric("bcd_signed", 8, 64, lambda b: bcd_digits(b, 8, True)),
    finite_from_pattern("e", 16).map(lambda v: {"encoding": "ieee754", "bits": 16, "value": v}),
    finite_from_pattern("f", 32).map(lambda v: {"encoding": "IEEE_754", "bits": 32, "value": v}),
    st.floats(allow_nan=False).map(lambda v: {"encoding": "ieee-754", "bits": 64, "value": v}),
    text_of("utf8", st.characters(exclude_categories=["Cs"])),
    text_of("utf-16", st.characters(exclude_categories=["Cs"])),
    text_of("utf16le", st.characters(exclude_categories=["Cs"])),
    text_of("utf_16_be", st.characters(exclude_categories=["Cs"])),
    text_of("utf32", st.characters(exclude_categories=["Cs"])),
    text_of("utf-32le", st.characters(exclude_categories=["Cs"])),
    text_of("utf32be", st.characters(exclude_categories=["Cs"])),
    text_of("us-ascii", st.characters(max_codepoint=0x7F)),
    text_of("iso_8859_1", st.characters(max_codepoint=0xFF)),
    text_of("windows-1252", CP1252).filter(lambda i: not i["value"].startswith(("\u00ef\u00bb\u00bf", "\u00fe\u00ff",
                                                                                  "\u00ff\u00fe"))),
    st.integers(0, 200).flatmap(lambda bits: st.binary(min_size=(bits + 7) // 8, max_size=(bits + 7) // 8).map(
        lambda data: {"encoding": "binary", "bits": bits,
                      "value": bytes([data[0] & (0xFF >> ((8 - bits % 8) % 8))]) + data[1:] if data else data})),
)


@st.composite
def recipes(draw, fields=FIELDS):
    """Items placed anywhere: mostly one after another, some at a chosen offset_bits (which may
    move the cursor back); fields never overlap, so each keeps the bits it was packed with."""
    items, taken, cursor = [], [], 0
    for index in range(draw(st.integers(1, 8))):
        item = dict(draw(fields))
        item["name"] = f"f{index}"
        item["byte_order"] = draw(st.sampled_from(["big", "little", "Little", "BIG"])) if item["bits"] % 8 == 0 else "big"
        item["reverse_bits"] = draw(st.booleans())
        start = cursor
        if draw(st.integers(0, 3)) == 0:
            start = draw(st.integers(0, cursor + 40))
            item["offset_bits"] = start
        end = start + item["bits"]
        if any(start < e and s < end for s, e in taken):
            continue
        taken.append((start, end))
        items.append(item)
        cursor = end
    return items


def same(a, b):
    if isinstance(a, float) and math.isnan(a):
        return isinstance(b, float) and math.isnan(b)
    return type(a) is type(b) and a == b and (not isinstance(a, float) or math.copysign(1, a) == math.copysign(1, b))


def expected_value(item):
    value = item["value"]
    if item["encoding"].lower() in ("ieee754", "ieee_754", "ieee-754"):
        return float(value)
    return value


@settings(max_examples=400)
@given(recipes())
def test_every_packed_packet_reads_back_as_built(recipe):
    packet = bitrove.pack_parameters(recipe)
    layout = Layout(recipe)
    assert layout.size <= len(packet)
    got = layout.unpack(packet)
    assert list(got) == [item["name"] for item in recipe]
    for item in recipe:
        assert same(got[item["name"]], expected_value(item)), (item, got[item["name"]])
    # Every bytes-like object reads the same, in place.
    assert layout.unpack(memoryview(bytearray(packet))) == got or any(
        isinstance(v, float) and math.isnan(v) for v in got.values())


# ----------------------------------------------------------------------------- reference reader

def reference_read(packet, start, bits, encoding, little, reverse):
    """The field's value computed from the packet as one big integer, bit by bit."""
    whole = int.from_bytes(packet, "big")
    pattern = (whole >> (8 * len(packet) - start - bits)) & ((1 << bits) - 1)
    if little:
        pattern = int.from_bytes(pattern.to_bytes(bits // 8, "big"), "little")
    if reverse:
        pattern = int(format(pattern, f"0{bits}b")[::-1], 2) if bits else 0
    sign = bits and pattern >> (bits - 1)
    if encoding == "unsigned":
        return pattern
    if encoding == "twos_complement":
        return pattern - (sign << bits)
    if encoding == "ones_complement":
        return pattern - sign * ((1 << bits) - 1)
    if encoding == "sign_magnitude":
        return -(pattern & ((1 << (bits - 1)) - 1)) if sign else pattern
    if encoding.startswith("ieee754_f"):
        return struct.unpack({16: ">e", 32: ">f", 64: ">d"}[bits], pattern.to_bytes(bits // 8, "big"))[0]
    return pattern.to_bytes((bits + 7) // 8, "big")  # binary


@st.composite
def reader_items(draw):
    encoding = draw(st.sampled_from(["unsigned", "twos_complement", "ones_complement", "sign_magnitude",
                                     "ieee754_f16", "ieee754_f32", "ieee754_f64", "binary"]))
    if encoding.startswith("ieee754_f"):
        bits = int(encoding[9:])
    else:
        bits = draw(st.integers(2 if encoding == "sign_magnitude" else 1, 64 if encoding != "binary" else 150))
    little = bits % 8 == 0 and draw(st.booleans())
    item = {"encoding": encoding, "bits": bits, "byte_order": "little" if little else "big",
            "reverse_bits": draw(st.booleans())}
    if draw(st.booleans()):
        item["offset_bits"] = draw(st.integers(0, 300))
    return item


@settings(max_examples=400)
@given(st.lists(reader_items(), min_size=1, max_size=10), st.randoms(use_true_random=False))
def test_layout_agrees_with_a_big_integer_bit_reader(items, rng):
    recipe = [dict(item, name=f"f{i}") for i, item in enumerate(items)]
    layout = Layout(recipe)
    packet = bytes(rng.getrandbits(8) for _ in range(layout.size + rng.randrange(3)))
    got = layout.unpack(packet)
    cursor = 0
    for item in recipe:
        start = item.get("offset_bits", cursor)
        cursor = start + item["bits"]
        want = reference_read(packet, start, item["bits"], item["encoding"], item["byte_order"] == "little",
                              item["reverse_bits"])
        assert same(got[item["name"]], want), (item, got[item["name"]], want)


# ----------------------------------------------------------------------------- named examples

def one(encoding, bits, **keys):
    return [dict({"name": "x", "encoding": encoding, "bits": bits}, **keys)]


@pytest.mark.parametrize("recipe, packet, value", [
    # Fields off the byte grid, where bitrove's reader takes whole-byte windows.
    ([{"name": "x", "encoding": "unsigned", "bits": 16, "offset_bits": 123}], bytes.fromhex("00" * 15 + "03ace0"), 7527),
    (one("unsigned", 12, offset_bits=4), bytes.fromhex("07e6"), 2022),
    # The float formats, under builder and reader names alike.
    (one("mil_std_1750a", 32), bytes.fromhex("50000004"), 10.0),
    (one("mil-std-1750a-f32", 32), bytes.fromhex("50000004"), 10.0),
    (one("ibm", 32), bytes.fromhex("c276a000"), -118.625),
    (one("dec_f32", 32), bytes.fromhex("40800000"), 1.0),
    (one("ti", 32), bytes.fromhex("ff800000"), -1.0),
    (one("ti_f32", 32), bytes.fromhex("80000000"), 0.0),
    (one("ti", 40), bytes.fromhex("0000000000"), 1.0),
    (one("ieee754_f128", 128), bytes.fromhex("3fff" + "00" * 14), 1.0),
    (one("ieee754", 128, byte_order="little"), bytes.fromhex("00" * 14 + "ffbf"), -1.0),
    (one("utf-8", 16, offset_bits=4), bytes.fromhex("068690"), "hi"),
    (one("utf16le", 32, byte_order="little"), "AB".encode("utf-16-be"), "BA"),
    (one("binary", 12, reverse_bits=True), bytes.fromhex("3d50"), bytes.fromhex("0abc")),
])
def test_named_fields(recipe, packet, value):
    assert same(Layout(recipe).unpack(packet)["x"], value)


FLOAT_FORMATS = [("mil_std_1750a", "mil_std_1750a_f32", 32), ("mil_std_1750a", "mil_std_1750a_f48", 48),
                 ("ibm", "ibm_f32", 32), ("ibm", "ibm_f64", 64), ("dec", "dec_f32", 32), ("dec", "dec_f64", 64),
                 ("dec_g", "dec_g_f64", 64), ("ti", "ti_f32", 32), ("ti", "ti_f40", 40)]


@pytest.mark.parametrize("builder, reader, bits", FLOAT_FORMATS)
@settings(max_examples=60)
@given(data=st.data())
def test_float_formats_read_as_their_decoders_give(builder, reader, bits, data):
    """A float field reads as bitrove_xtce.decode_<format> of its pattern, at any start bit and in
    either byte order, under the builder's and the reader's name alike."""
    decode = getattr(bitrove_xtce, f"decode_{reader}")
    pattern = data.draw(st.integers(0, 2**bits - 1))
    start = data.draw(st.integers(0, 15))
    little = data.draw(st.booleans())
    stored = int.from_bytes(pattern.to_bytes(bits // 8, "big")[::-1], "big") if little else pattern
    packet = (stored << (8 * ((start + bits + 7) // 8) - start - bits)).to_bytes((start + bits + 7) // 8, "big")
    try:
        want = decode(pattern)
    except ValueError as e:
        want = e
    for name in (builder, reader):
        layout = Layout([{"name": "x", "encoding": name, "bits": bits, "offset_bits": start,
                          "byte_order": "little" if little else "big"}])
        if isinstance(want, ValueError):
            with pytest.raises(ValueError, match=re.escape(f"field 'x' (item 0): {want}")):
                layout.unpack(packet)
        else:
            assert same(layout.unpack(packet)["x"], want)
            assert same(layout.read(packet)["x"][0], want)


def test_dec_reserved_operand_names_the_field():
    with pytest.raises(ValueError, match=r"^field 'x' \(item 0\): .*reserved"):
        Layout(one("dec", 32)).unpack(bytes.fromhex("80000000"))


def test_attributes_and_repr():
    layout = Layout([{"name": "a", "encoding": "unsigned", "bits": 3},
                     {"name": "b", "encoding": "utf8", "bits": 16, "offset_bits": 20},
                     {"name": "c", "encoding": "unsigned", "bits": 1, "value": 1}])
    assert layout.size == 5 and layout.names == ("a", "b", "c")
    assert repr(layout) == "Layout(3 fields in 5 bytes: 'a', 'b', 'c')"
    assert Layout([]).unpack(b"") == {} and Layout([]).size == 0


# ----------------------------------------------------------------------------- compile errors

@pytest.mark.parametrize("item, error, text", [
    (5, TypeError, "recipe item 1: expected a dict, got int"),
    ({"encoding": "unsigned", "bits": 8}, ValueError, "recipe item 1, key 'name': missing"),
    ({"name": 3, "encoding": "unsigned", "bits": 8}, TypeError, "recipe item 1, key 'name': expected a str, got int"),
    ({"name": "b", "bits": 8}, ValueError, "recipe item 1 ('b'), key 'encoding': missing"),
    ({"name": "b", "encoding": "ieee", "bits": 8}, ValueError, "recipe item 1 ('b'), key 'encoding': unknown encoding 'ieee'"),
    ({"name": "b", "encoding": "ieee754_1985", "bits": 32}, ValueError, "key 'encoding': 'ieee754_1985' (IEEE 754-1985) is not converted"),
    ({"name": "b", "encoding": "unsigned"}, ValueError, "recipe item 1 ('b'), key 'bits': missing"),
    ({"name": "b", "encoding": "unsigned", "bits": -1}, ValueError, "key 'bits': must be from 0 to 4294967295"),
    ({"name": "b", "encoding": "unsigned", "bits": 8.0}, TypeError, "key 'bits': expected an int, got float"),
    ({"name": "b", "encoding": "unsigned", "bits": 65}, ValueError, "key 'bits': 'unsigned' reads at most 64 bits, not 65"),
    ({"name": "b", "encoding": "ieee754", "bits": 24}, ValueError,
     "key 'bits': Unsupported IEEE 754 bit width: 24 (supported: 16, 32, 64, 128)"),
    ({"name": "b", "encoding": "ieee754_f32", "bits": 64}, ValueError, "key 'bits': 'ieee754_f32' reads 32 bits, not 64"),
    ({"name": "b", "encoding": "TI", "bits": 64}, ValueError, "key 'bits': Unsupported TI float bit width: 64 (supported: 32, 40)"),
    ({"name": "b", "encoding": "dec_g", "bits": 32}, ValueError, "key 'bits': Unsupported DEC G float bit width: 32"),
    ({"name": "b", "encoding": "ibm_f64", "bits": 32}, ValueError, "key 'bits': 'ibm_f64' reads 64 bits, not 32"),
    ({"name": "b", "encoding": "utf8", "bits": 12}, ValueError, "key 'bits': 'utf8' is text: its width is whole bytes"),
    ({"name": "b", "encoding": "unsigned", "bits": 12, "byte_order": "little"}, ValueError,
     "key 'byte_order': little byte order needs a whole number of bytes; the field has 12 bits"),
    ({"name": "b", "encoding": "unsigned", "bits": 8, "byte_order": "middle"}, ValueError,
     "key 'byte_order': must be 'big' or 'little', got 'middle'"),
    ({"name": "b", "encoding": "unsigned", "bits": 8, "reverse_bits": 1}, TypeError,
     "key 'reverse_bits': expected True or False, got int"),
    ({"name": "b", "encoding": "unsigned", "bits": 8, "offset_bits": -8}, ValueError, "key 'offset_bits': must be from 0"),
    ({"name": "b", "encoding": "unsigned", "bits": 8, "offset_bits": 2**64 - 4}, ValueError,
     "key 'offset_bits': the field would end at bit"),
    ({"name": "a", "encoding": "unsigned", "bits": 8}, ValueError, "recipe item 1 ('a'), key 'name': the name is already used by item 0"),
])
def test_compile_errors_name_the_item_and_the_key(item, error, text):
    with pytest.raises(error) as raised:
        Layout([{"name": "a", "encoding": "unsigned", "bits": 8}, item])
    expected = text if text.startswith("recipe") else "recipe item 1 ('b'), " + text
    assert str(raised.value).startswith(expected)


def test_recipe_must_be_a_sequence_of_dicts():
    with pytest.raises(TypeError, match="recipe must be a sequence of item dicts, got str"):
        Layout("name")


def test_short_packet_names_the_field():
    layout = Layout([{"name": "a", "encoding": "unsigned", "bits": 8}, {"name": "b", "encoding": "unsigned", "bits": 12}])
    with pytest.raises(ValueError, match=re.escape("packet of 2 bytes is too short for field 'b' (item 1), which needs 3 bytes")):
        layout.unpack(b"\x01\x02")
