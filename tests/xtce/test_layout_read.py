"""Layout.read over many packets: the same values as unpack packet by packet, numeric columns
with their natural buffer item types, whole-call failures that name the packet and the field,
split_ccsds on a recorded stream, and reads on two threads at once."""

import math
import mmap
import struct
import threading

import bitrove
import pytest
from hypothesis import given, settings, strategies as st

from bitrove_xtce import Layout, _native

from test_layout import recipes  # noqa: E402  (the random recipes of the round-trip test)


def packed(recipe, values):
    return bitrove.pack_parameters([dict(item, value=v, byte_order="big", reverse_bits=False)
                                    for item, v in zip(recipe, values)])


def columns_as_lists(columns):
    return {name: list(column) if isinstance(column, list) else column.tolist() for name, column in columns.items()}


def same_rows(columns, rows):
    for name, column in columns_as_lists(columns).items():
        want = [row[name] for row in rows]
        assert len(column) == len(want)
        for got, exp in zip(column, want):
            assert got == exp or (isinstance(got, float) and math.isnan(got) and math.isnan(exp)), (name, got, exp)


@settings(max_examples=200)
@given(recipes(), st.lists(st.binary(min_size=64, max_size=64), max_size=4), st.integers(0, 3))
def test_read_equals_unpack_of_each_packet(recipe, noise, gap):
    """The packed packet and random packets of its size: read() gives unpack()'s values, or,
    when some packet does not convert, unpack()'s first failure with that packet's index."""
    layout = Layout(recipe)
    first = bitrove.pack_parameters(recipe)
    size = max(len(first), 1)
    packets = [first.ljust(size, b"\0")] + [(n * (size // 64 + 1))[:size] for n in noise]
    data = b"".join(p + b"\xa5" * gap for p in packets)
    rows, failure = [], None
    for i, p in enumerate(packets):
        try:
            rows.append(layout.unpack(p))
        except ValueError as e:
            failure = failure or f"packet {i}, {e}"
    offsets = [i * (size + gap) for i in range(len(packets))]
    calls = [lambda: layout.read(data, stride=size + gap),
             lambda: layout.read(bytearray(data), offsets=offsets, lengths=[size] * len(packets)),
             lambda: layout.read(memoryview(data), offsets=memoryview(struct.pack(f"{len(offsets)}q", *offsets)).cast("q"))]
    for call in calls:
        if failure:
            with pytest.raises(ValueError) as raised:
                call()
            assert str(raised.value) == failure
        else:
            same_rows(call(), rows)


def test_read_without_offsets_or_stride_takes_packets_of_layout_size():
    layout = Layout([{"name": "a", "encoding": "unsigned", "bits": 4}, {"name": "b", "encoding": "unsigned", "bits": 12}])
    columns = layout.read(bytes.fromhex("1234 5678 9abc"))
    assert columns["a"].tolist() == [1, 5, 9] and columns["b"].tolist() == [0x234, 0x678, 0xABC]
    with pytest.raises(ValueError, match="data of 5 bytes is not a whole number of 2-byte packets: 1 bytes are left after 2 packets"):
        layout.read(bytes(5))
    assert layout.read(b"")["a"].tolist() == []


@pytest.mark.parametrize("encoding, bits, fmt", [
    ("unsigned", 1, "B"), ("unsigned", 8, "B"), ("unsigned", 9, "H"), ("unsigned", 17, "I"), ("unsigned", 33, "Q"),
    ("twos_complement", 8, "b"), ("ones_complement", 16, "h"), ("sign_magnitude", 32, "i"), ("twos_complement", 64, "q"),
    ("packed_bcd", 8, "B"), ("packed_bcd", 12, "H"), ("packed_bcd_signed", 12, "b"), ("bcd", 24, "H"),
    ("bcd_signed", 64, "i"), ("packed_bcd", 64, "Q"),
    ("ieee754", 16, "f"), ("ieee754_f32", 32, "f"), ("ieee754", 64, "d"), ("ieee754_f128", 128, "d"),
    ("mil_std_1750a", 48, "d"), ("ibm_f32", 32, "d"), ("dec_g", 64, "d"), ("ti_f40", 40, "d"),
])
def test_numeric_columns_have_their_natural_item_type(encoding, bits, fmt):
    layout = Layout([{"name": "x", "encoding": encoding, "bits": bits}])
    packet = {"packed_bcd_signed": b"\x00\xc0", "bcd_signed": b"\xf0" * 8}.get(encoding, bytes(layout.size))
    column = layout.read(packet * 3)["x"]
    view = memoryview(column)
    assert (column.format, view.format, view.itemsize, view.shape, len(column)) == (fmt, fmt, struct.calcsize(fmt), (3,), 3)
    assert column[0] == column[-1] == column.tolist()[1]
    assert type(column[0]) is (float if fmt in "fd" else int)
    with pytest.raises(IndexError):
        column[3]


def test_text_and_binary_columns_are_lists():
    layout = Layout([{"name": "t", "encoding": "us-ascii", "bits": 16}, {"name": "b", "encoding": "binary", "bits": 12}])
    assert layout.read(b"hi\x01\x23ok\x04\x56") == {"t": ["hi", "ok"], "b": [b"\x00\x12", b"\x00\x45"]}


@settings(max_examples=100)
@given(st.lists(st.tuples(st.sampled_from([b"AB", b"AC", b"\xc3\xa9", b"\xff\xfe"]), st.integers(0, (1 << 64) - 1)),
                min_size=1, max_size=12),
       st.integers(0, 7), st.sampled_from([2, 3]))
def test_repeated_text_and_binary_fields_read_as_each_packet_holds(values, shift, stride_extra):
    """Runs of equal and differing field bits at any bit offset, with any bits around the fields:
    each row is what unpack gives, and a field whose own bits repeat the previous packet's shares
    its object however the bits beside it differ."""
    recipe = [dict(name="text", encoding="utf8", bits=16, offset_bits=shift),
              dict(name="raw", encoding="binary", bits=13, offset_bits=shift + 16)]
    layout = Layout(recipe)
    stride = layout.size + stride_extra
    packets = []
    for value, noise in values:
        span = stride * 8
        fields = ((1 << 29) - 1) << (span - 29 - shift)
        word = int.from_bytes(value, "big") << (span - 16 - shift)
        word |= (int.from_bytes(value, "big") >> 3) << (span - 29 - shift)
        word |= (noise * 0x9E3779B97F4A7C15 << span // 2 | noise) & ((1 << span) - 1) & ~fields
        packets.append(word.to_bytes(stride, "big"))
    data = b"".join(packets)
    rows = []
    for packet in packets:
        try:
            rows.append(layout.unpack(packet))
        except ValueError:
            rows = None
            break
    if rows is None:
        with pytest.raises(ValueError):
            layout.read(data, stride=stride)
        return
    columns = layout.read(data, stride=stride)
    same_rows(columns, rows)
    for name in ("text", "raw"):
        for before, after, a, b in zip(rows, rows[1:], columns[name], columns[name][1:]):
            assert (a is b) == (before[name] == after[name])


def test_numpy_wraps_columns_without_a_copy():
    np = pytest.importorskip("numpy")
    layout = Layout([{"name": "a", "encoding": "twos_complement", "bits": 16, "byte_order": "little"},
                     {"name": "f", "encoding": "ieee754", "bits": 64}])
    data = b"".join(struct.pack("<h", v) + struct.pack(">d", v / 4) for v in range(-3, 4))
    columns = layout.read(data)
    a = np.asarray(columns["a"])
    assert a.dtype == np.int16 and a.tolist() == list(range(-3, 4))
    assert np.asarray(columns["f"]).tolist() == [v / 4 for v in range(-3, 4)]
    memoryview(columns["a"])[0] = 99  # the same memory, seen through numpy
    assert a[0] == 99
    # Offsets as a NumPy array, and mmap'ed data.
    offsets = np.arange(0, len(data), 10, dtype=np.int64)
    assert layout.read(data, offsets=offsets)["a"].tolist() == list(range(-3, 4))


def test_mmap_data(tmp_path):
    path = tmp_path / "packets.bin"
    path.write_bytes(bytes(range(12)))
    layout = Layout([{"name": "w", "encoding": "unsigned", "bits": 16}])
    with open(path, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as m:
        assert layout.read(m, stride=4)["w"].tolist() == [0x0001, 0x0405, 0x0809]
        assert layout.unpack(m) == {"w": 1}


LAYOUT = [{"name": "a", "encoding": "unsigned", "bits": 8}, {"name": "b", "encoding": "unsigned", "bits": 8},
          {"name": "c", "encoding": "bcd", "bits": 8}]


@pytest.mark.parametrize("data, keys, text", [
    (bytes(9), {"offsets": [0, 7]}, "packet 1 (2 bytes at byte 7) is too short for field 'c' (item 2), which needs 3 bytes"),
    (bytes(9), {"offsets": [0, 3, 6], "lengths": [3, 2, 3]},
     "packet 1 (2 bytes at byte 3) is too short for field 'c' (item 2), which needs 3 bytes"),
    (bytes(9), {"offsets": [0, 10]}, "packet 1 starts at byte 10, beyond the end of the data (9 bytes)"),
    (bytes(9), {"offsets": [0, 5], "lengths": [3, 5]}, "packet 1 (5 bytes from byte 5) runs past the end of the data (9 bytes)"),
    (bytes(9), {"offsets": [0, 4, 2], "stride": 3}, "read() takes offsets or stride, not both"),
    (bytes(9), {"offsets": [0, -3]}, "offsets[1] is negative (-3)"),
    (bytes(9), {"offsets": [0, 2.0]}, "offsets[1] must be an int, not float"),
    (bytes(9), {"offsets": memoryview(struct.pack("2d", 0, 1)).cast("d")}, "offsets must hold integers: got a buffer of format 'd'"),
    (bytes(9), {"offsets": [0, 3], "lengths": [3]}, "lengths has 1 entries for 2 packets"),
    (bytes(9), {"stride": 2}, "data of 9 bytes is not a whole number of 2-byte packets"),
    (bytes(8), {"stride": 2}, "packet 0 (2 bytes at byte 0) is too short for field 'c' (item 2)"),
    (bytes(9), {"stride": 0}, "stride must be positive, not 0"),
    (bytes([0, 0, 0, 0, 0, 10, 0, 0, 12]), {}, "packet 1, field 'c' (item 2): Invalid BCD digit: 10 (must be 0-9)"),
])
def test_read_failures_name_the_packet_and_the_field(data, keys, text):
    with pytest.raises((ValueError, TypeError)) as raised:
        Layout(LAYOUT).read(data, **keys)
    assert str(raised.value).startswith(text)


def test_the_earliest_failing_packet_is_reported_whatever_the_field():
    layout = Layout([{"name": "n", "encoding": "bcd", "bits": 8}, {"name": "t", "encoding": "us-ascii", "bits": 8}])
    with pytest.raises(ValueError, match=r"^packet 1, field 't' \(item 1\): Invalid US-ASCII byte: 0x80"):
        layout.read(bytes([1, 0x41, 2, 0x80, 0x0B, 0x41]))


def ccsds(apid, payload, seq):
    return struct.pack(">HHH", 0x0800 | apid, 0xC000 | seq, len(payload) - 1) + payload


def test_split_ccsds_finds_complete_packets_and_stops_at_a_truncated_tail():
    packets = [ccsds(5, b"\x01\x02\x03", 0), ccsds(6, b"\x04", 1), ccsds(5, bytes(300), 2)]
    prefix = b"SYNC"
    stream = b"".join(prefix + p for p in packets)
    tail = prefix + packets[0][:7]
    offsets, lengths, end = _native.split_ccsds(stream + tail, prefix_bytes=4)
    assert offsets.tolist() == [4, 4 + 9 + 4, 4 + 9 + 4 + 7 + 4] and offsets.format == lengths.format == "Q"
    assert lengths.tolist() == [9, 7, 306] and end == len(stream)
    assert _native.split_ccsds(b"".join(packets)) [2] == sum(map(len, packets))
    assert _native.split_ccsds(stream, 4)[2] == len(stream)
    assert _native.split_ccsds(b"\x08\x05\xc0", 0)[0].tolist() == []
    # The Columns feed read() directly, lengths guarding each packet.
    header = Layout([{"name": "version", "encoding": "unsigned", "bits": 3}, {"name": "type", "encoding": "unsigned", "bits": 1},
                     {"name": "sec", "encoding": "unsigned", "bits": 1}, {"name": "apid", "encoding": "unsigned", "bits": 11},
                     {"name": "flags", "encoding": "unsigned", "bits": 2}, {"name": "seq", "encoding": "unsigned", "bits": 14},
                     {"name": "length", "encoding": "unsigned", "bits": 16}, {"name": "first", "encoding": "unsigned", "bits": 8}])
    columns = header.read(stream + tail, offsets=offsets, lengths=lengths)
    assert columns["apid"].tolist() == [5, 6, 5] and columns["seq"].tolist() == [0, 1, 2]
    assert columns["flags"].tolist() == [3, 3, 3] and columns["first"].tolist() == [1, 4, 0]


def tally_by_hand(data, offsets):
    """split_ccsds's header tally worked packet by packet from the bytes, with plain integers."""
    tally = {}
    for offset in offsets:
        apid = (data[offset] & 7) << 8 | data[offset + 1]
        count = (data[offset + 2] & 0x3F) << 8 | data[offset + 3]
        if apid not in tally:
            tally[apid] = [apid, 1, 0, 0, count, count]
            continue
        entry = tally[apid]
        step = (count - entry[5]) % 16384
        if step != 1:
            entry[2] += 1
            entry[3] += (step - 1) % 16384
        entry[1] += 1
        entry[5] = count
    return tuple(tuple(tally[apid]) for apid in sorted(tally))


@settings(max_examples=200, deadline=None)
@given(packets=st.lists(st.tuples(st.sampled_from([0, 1, 5, 2047, 0x7FF | 0xF800]), st.integers(0, 0xFFFF),
                                  st.integers(1, 40)), max_size=60),
       prefix=st.integers(0, 3), tail=st.binary(max_size=9))
def test_split_ccsds_counts_every_apid_and_sequence_break(packets, prefix, tail):
    # Counts that repeat, run backwards and wrap around; high header bits set; a truncated tail not counted.
    data = b"".join(bytes(range(prefix)) + struct.pack(">HHH", word, sequence, size - 1) + bytes(size)
                    for word, sequence, size in packets) + tail
    offsets, lengths, end, tally = _native.split_ccsds(data, prefix, headers=True)
    assert (offsets.tolist(), lengths.tolist(), end) == tuple(
        (x.tolist() if hasattr(x, "tolist") else x) for x in _native.split_ccsds(data, prefix))
    assert tally == tally_by_hand(data, offsets.tolist())


def test_reads_on_two_threads_give_the_single_thread_result():
    recipe = [{"name": f"f{i}", "encoding": enc, "bits": bits} for i, (enc, bits) in enumerate(
        [("unsigned", 3), ("twos_complement", 13), ("ieee754", 32), ("unsigned", 64), ("ieee754", 64), ("bcd", 8)] * 4)]
    layout = Layout(recipe)
    packet = packed(recipe, [5, -1000, 1.5, 2**63, -2.25, 7] * 4)
    data = packet * 20000
    expected = columns_as_lists(layout.read(data))
    results = [None, None]

    def work(slot):
        results[slot] = columns_as_lists(layout.read(data))

    threads = [threading.Thread(target=work, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results[0] == expected and results[1] == expected
