"""bitOrder="leastSignificantBitFirst" with both byte orders, against a reader written here bit by bit: bit k
of a packet is bit k % 8 of byte k // 8 counted from the least significant, and a field's first bit is its
value's least significant; a field of several whole bytes that is most significant byte first then has its
bytes reversed."""

import struct

import pytest
from hypothesis import given, strategies as st

import bitrove_xtce
from conftest import as_lists, ccsds, columns_of, one_container_xtce, quietly


def lsb_read(data, start, bits):
    """The value of the field of `bits` bits at bit `start`, least significant bit first, bit by bit."""
    return sum(((data[(start + i) // 8] >> ((start + i) % 8)) & 1) << i for i in range(bits))


def lsb_write(buffer, start, bits, value):
    """Write a value as lsb_read reads it, bit by bit."""
    for i in range(bits):
        byte, bit = divmod(start + i, 8)
        buffer[byte] = (buffer[byte] & ~(1 << bit)) | (((value >> i) & 1) << bit)


def reverse_bytes(value, bits):
    return int.from_bytes(value.to_bytes(bits // 8, "big"), "little")


def definition(widths, little=()):
    """One field per width after the CCSDS header, least significant bit first; those whose index is in
    `little` least significant byte first."""
    types = "".join(
        f'<IntegerParameterType name="T{i}"><IntegerDataEncoding sizeInBits="{bits}" bitOrder="leastSignificantBitFirst"'
        + (' byteOrder="leastSignificantByteFirst"' if i in little else "") + '/></IntegerParameterType>'
        for i, bits in enumerate(widths))
    return bitrove_xtce.load(one_container_xtce(types, [(f"F{i}", f"T{i}") for i in range(len(widths))]))


def body(fields, little=()):
    """The packet body holding (value, bits) fields as the reference lays them out."""
    total = sum(bits for _, bits in fields)
    buffer = bytearray((total + 7) // 8)
    start = 0
    for i, (value, bits) in enumerate(fields):
        wire = value if i in little or bits % 8 or bits <= 8 else reverse_bytes(value, bits)
        lsb_write(buffer, start, bits, wire)
        start += bits
    return bytes(buffer)


# The README's worked example: one byte 0xB4 = 1011 0100 holding a 3-bit and then a 5-bit field.
@pytest.mark.parametrize("order, first, second", [("leastSignificantBitFirst", 0b100, 0b10110),
                                                  ("mostSignificantBitFirst", 0b101, 0b10100)])
def test_the_worked_example(order, first, second):
    types = "".join(f'<IntegerParameterType name="B{n}"><IntegerDataEncoding sizeInBits="{n}" bitOrder="{order}"/>'
                    f'</IntegerParameterType>' for n in (3, 5))
    text = one_container_xtce(types, [("FIRST", "B3"), ("SECOND", "B5")])
    (packet,) = bitrove_xtce.load(text).packets(ccsds(1, b"\xb4"))
    assert (packet.raw["FIRST"], packet.raw["SECOND"]) == (first, second)


@pytest.mark.parametrize("data, expected", [
    (b"\x34\x12\x78\x56\x34\x12", {"F0": 0x3412, "F1": 0x12345678}),        # 16 bits big, 32 bits little
    (b"\x01\x80\xff\x00\x00\x00", {"F0": 0x0180, "F1": 0xFF}),
])
def test_whole_bytes_read_as_their_byte_order_says(data, expected):
    defined = definition([16, 32], little={1})
    packets, caught = quietly(defined.packets, ccsds(1, data) * 3)
    assert not caught and {k: packets[0].raw[k] for k in expected} == expected
    assert as_lists(defined.read(ccsds(1, data) * 3, raw=True)) == columns_of(packets, raw=True)


fields = st.lists(st.integers(1, 40).flatmap(lambda bits: st.tuples(st.integers(0, (1 << bits) - 1), st.just(bits))),
                  min_size=1, max_size=10)


@given(fields, st.data())
def test_fields_at_any_bit_match_the_bit_by_bit_reader(layout, data):
    little = {i for i, (_, bits) in enumerate(layout) if bits % 8 == 0 and data.draw(st.booleans())}
    defined = definition([bits for _, bits in layout], little)
    packet_bytes = ccsds(1, body(layout, little))
    (packet,) = defined.packets(packet_bytes)
    assert packet.ok, packet.problem
    assert [packet.raw[f"F{i}"] for i in range(len(layout))] == [value for value, _ in layout]
    assert defined.encode("CCSDSPacket", raw=packet.raw) == packet_bytes
    assert as_lists(defined.read(packet_bytes * 2, raw=True)) == columns_of([packet, packet], raw=True)


def test_floats_strings_and_binary_least_significant_bit_first():
    """Whole bytes at a byte boundary read the same under both bit orders; a 4-bit field before them
    shifts them off the byte, where the bits of each byte are laid out from its least significant one."""
    lsb = 'bitOrder="leastSignificantBitFirst"'
    types = (f'<FloatParameterType name="F"><FloatDataEncoding sizeInBits="32" {lsb} '
             f'byteOrder="leastSignificantByteFirst"/></FloatParameterType>'
             f'<StringParameterType name="S"><StringDataEncoding encoding="US-ASCII" {lsb}><SizeInBits><Fixed>'
             f'<FixedValue>16</FixedValue></Fixed></SizeInBits></StringDataEncoding></StringParameterType>'
             f'<BinaryParameterType name="B"><BinaryDataEncoding {lsb}><SizeInBits><FixedValue>8</FixedValue>'
             f'</SizeInBits></BinaryDataEncoding></BinaryParameterType>'
             f'<IntegerParameterType name="N"><IntegerDataEncoding sizeInBits="4" {lsb}/></IntegerParameterType>')
    aligned = bitrove_xtce.load(one_container_xtce(types, [("RATE", "F"), ("NAME", "S"), ("BLOB", "B")]))
    shifted = bitrove_xtce.load(one_container_xtce(types, [("NIB", "N"), ("RATE", "F"), ("NAME", "S"),
                                                           ("BLOB", "B")]))
    plain = struct.pack("<f", -2.5) + b"OK" + b"\x5a"
    (packet,) = aligned.packets(ccsds(1, plain))
    assert (packet.raw["RATE"], packet.values["NAME"], packet.raw["BLOB"]) == (-2.5, "OK", b"\x5a")
    value = int.from_bytes(plain, "little") << 4 | 0x9          # every byte four bits up, the nibble below
    data = ccsds(1, value.to_bytes(len(plain) + 1, "little"))
    (packet,) = shifted.packets(data)
    assert packet.ok and (packet.raw["NIB"], packet.raw["RATE"], packet.values["NAME"], packet.raw["BLOB"]) == (
        9, -2.5, "OK", b"\x5a")
    assert shifted.encode("CCSDSPacket", packet.values) == data


# The schema's example value 0x0A0B0C0D under byte order lists: each list gives the significance of the
# bytes in memory order (3 the most significant).
@pytest.mark.parametrize("byte_order, memory", [
    ("3,2,1,0", b"\x0a\x0b\x0c\x0d"), ("0,1,2,3", b"\x0d\x0c\x0b\x0a"), ("2,3,0,1", b"\x0b\x0a\x0d\x0c"),
    ("1,0,3,2", b"\x0c\x0d\x0a\x0b"), ("mostSignificantByteFirst", b"\x0a\x0b\x0c\x0d"),
    ("leastSignificantByteFirst", b"\x0d\x0c\x0b\x0a"),
])
@pytest.mark.parametrize("bit_order", ["mostSignificantBitFirst", "leastSignificantBitFirst"])
def test_byte_order_lists_give_each_bytes_significance(byte_order, memory, bit_order):
    types = (f'<IntegerParameterType name="W"><IntegerDataEncoding sizeInBits="32" byteOrder="{byte_order}" '
             f'bitOrder="{bit_order}"/></IntegerParameterType>')
    defined = bitrove_xtce.load(one_container_xtce(types, [("WORD", "W")]))
    data = ccsds(1, memory) * 2
    packets = list(defined.packets(data))
    assert [p.raw["WORD"] for p in packets] == [0x0A0B0C0D] * 2
    assert as_lists(defined.read(data, raw=True)) == columns_of(packets, raw=True)
    assert defined.encode("CCSDSPacket", raw=packets[0].raw) == ccsds(1, memory)


@pytest.mark.parametrize("byte_order, message", [("0,1", "does not name every byte"),
                                                 ("0,0,1,2", "each byte's significance once")])
def test_byte_order_lists_must_name_every_byte_once(byte_order, message):
    types = (f'<IntegerParameterType name="W"><IntegerDataEncoding sizeInBits="32" byteOrder="{byte_order}"/>'
             f'</IntegerParameterType>')
    with pytest.raises(bitrove_xtce.XtceDefinitionError, match=f"{message}.*line"):
        defined = bitrove_xtce.load(one_container_xtce(types, [("WORD", "W")]))
        list(defined.packets(ccsds(1, bytes(4))))
