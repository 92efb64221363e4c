"""The bit-exact field reader and writer against plain integer arithmetic (conftest.pack_bits)."""

from hypothesis import given, strategies as st

from bitrove_xtce.decoding.field_codec import read_bits, write_bits
from conftest import pack_bits

fields = st.lists(st.integers(1, 80).flatmap(lambda bits: st.tuples(st.integers(0, (1 << bits) - 1), st.just(bits))),
                  min_size=1, max_size=12)


@given(fields)
def test_fields_read_and_written_at_any_bit(layout):
    packet = pack_bits(*layout)
    written = bytearray(len(packet))
    start = 0
    for value, bits in layout:
        assert read_bits(packet, start, bits) == value
        write_bits(written, start, bits, value)
        start += bits
    assert bytes(written) == packet


@given(fields, st.integers(0, 255))
def test_writing_leaves_the_other_bits_alone(layout, fill):
    packet = bytearray(pack_bits(*layout))
    start = sum(bits for _, bits in layout[:-1])
    value, bits = layout[-1]
    before = bytes(packet)
    write_bits(packet, start, bits, ((1 << bits) - 1) ^ value)
    write_bits(packet, start, bits, value)
    assert bytes(packet) == before
    assert read_bits(bytes([fill]) * 3 + before, 24 + start, bits) == value
