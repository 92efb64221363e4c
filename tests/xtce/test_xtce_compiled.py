"""The compiled path (Layouts per fixed-shape container, packets sent to containers by a dispatch key)
against the per-packet decoder: the same containers, raw values, flags and warnings for every packet,
and the same columns, on whole and on damaged streams."""

import random
import warnings

import pytest
from hypothesis import given, settings, strategies as st

import bitrove_xtce
from bitrove_xtce.decoding.compiled import Compiled
from conftest import ccsds
from test_xtce_features import FEATURES
from test_xtce_reference import LAYERED_TEXT, demosat

COMPILED = hasattr(bitrove_xtce, "Layout")
pytestmark = pytest.mark.skipif(not COMPILED, reason="this build has no compiled Layout")


def both(source):
    """The definition compiled, and the same definition held to the per-packet path."""
    compiled, per_packet = bitrove_xtce.load(source), bitrove_xtce.load(source)
    per_packet._compiled = Compiled(per_packet._decoder, None)
    assert compiled._compile().usable
    return compiled, per_packet


DEMOSAT = both(demosat.DEFINITION) if COMPILED else None
FEATURED = both(FEATURES) if COMPILED else None
LAYERED = both(LAYERED_TEXT.encode()) if COMPILED else None


def damaged(packets, rng):
    """A stream of `packets` with some cut, lengthened, shortened, given an unknown APID or a bad byte."""
    out = []
    for packet in packets:
        damage = rng.randrange(8)
        if damage == 0:                                  # one byte more, length field to match
            packet = packet[:4] + (len(packet) - 6).to_bytes(2, "big") + packet[6:] + b"\x5a"
        elif damage == 1 and len(packet) > 8:            # one byte less
            packet = packet[:4] + (len(packet) - 8).to_bytes(2, "big") + packet[6:-1]
        elif damage == 2:                                # unknown APID
            packet = bytes([packet[0] & 0xF8 | 0x07, 0xFF]) + packet[2:]
        elif damage == 3 and len(packet) > 6:            # a body byte inverted: sizes, labels, text
            at = rng.randrange(6, len(packet))
            packet = packet[:at] + bytes([packet[at] ^ 0xFF]) + packet[at + 1:]
        out.append(packet)
    data = b"".join(out)
    return data[:len(data) - rng.randrange(3) * 5]       # sometimes cut inside the last packet


def observed(definition, data, **options):
    """Everything packets() and read() give, and the warnings they raise."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        packets = [(p.container, p.raw, p.values, p.flags, p.index, p.offset, p.data)
                   for p in definition.packets(data, **options)]
        read_warnings = len(caught)
        columns = {raw: {c: {n: [getattr(v, "item", lambda v=v: v)() for v in col] for n, col in cols.items()}
                         for c, cols in
                         definition.read(data, raw=raw, **options).items()} for raw in (True, False)}
    told = [(w.message.kind, w.message.index, w.message.offset) for w in caught]
    # read() warns in its own order: by kind of problem, then by packet
    return packets, columns, told[:read_warnings], sorted(told[read_warnings:])


def feature_packets(rng, count):
    # APIDs 4 ("Low") and 5 (no match: "Frame") differ in their last bit only.
    made = [ccsds(4, b"\x07"), ccsds(5, b"\x07"), ccsds(2000, b"\x08"), ccsds(10, bytes(23)), ccsds(13, bytes([2]) + bytes(13)),
            ccsds(11, bytes(12) + b"\x08A" + b"x\x00\x07"), ccsds(50, b"\x01"),
            ccsds(14, bytes.fromhex("50000004 500000040000 C276A000 C276A00000000000 40800000 4080000000000000"
                                    "FF800000 0000000000"))]
    return [rng.choice(made) for _ in range(count)]


@settings(max_examples=30)
@given(seed=st.integers(0, 2**32 - 1), count=st.integers(1, 30))
def test_compiled_and_per_packet_paths_agree(seed, count):
    rng = random.Random(seed)
    for (compiled, per_packet), packets in [(DEMOSAT, demosat.packets(DEMOSAT[0], count, seed)),
                                            (LAYERED, demosat.packets(LAYERED[0], count, seed)),
                                            (FEATURED, feature_packets(rng, count))]:
        data = damaged(packets, rng)
        assert repr(observed(compiled, data)) == repr(observed(per_packet, data))     # NaN reads as NaN


def test_prefixed_streams_agree():
    compiled, per_packet = DEMOSAT
    packets = demosat.packets(compiled, 40, 9)
    data = b"".join(b"\xee\xee\xee" + p for p in packets)
    assert observed(compiled, data, prefix_bytes=3) == observed(per_packet, data, prefix_bytes=3)


def test_read_without_numpy_gives_the_same_values(monkeypatch):
    import sys

    from bitrove_xtce.decoding import column_reader, column_values

    compiled, _ = DEMOSAT
    data = damaged(demosat.packets(compiled, 60, 4), random.Random(4))
    expected = observed(compiled, data)
    monkeypatch.setitem(sys.modules, "numpy", None)
    monkeypatch.setattr(column_reader, "numpy", None)
    monkeypatch.setattr(column_values, "numpy", None)
    assert observed(compiled, data) == expected
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        columns = compiled.read(data)["HK"]
    assert isinstance(columns["MODE"], list) and hasattr(columns["SHCOARSE"], "tolist")
