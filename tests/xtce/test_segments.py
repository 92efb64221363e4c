"""join_segments=True: the segments of a CCSDS segmented packet (sequence flags first, continuation, last)
come as one packet, per APID, when their sequence counts follow; any other segment comes as it is, flagged
unjoined, so that nothing is lost."""

import warnings

import pytest
from hypothesis import given, settings, strategies as st

import bitrove_xtce
from conftest import ccsds, one_container_xtce

TYPES = '<BinaryParameterType name="REST"><BinaryDataEncoding><SizeInBits><DynamicValue>' \
        '<ParameterInstanceRef parameterRef="PKT_LEN"/><LinearAdjustment slope="8" intercept="8"/>' \
        '</DynamicValue></SizeInBits></BinaryDataEncoding></BinaryParameterType>'


@pytest.fixture(scope="module")
def blobs():
    """A definition whose one container holds the header and then every byte of the data field."""
    return bitrove_xtce.load(one_container_xtce(TYPES, [("DATA", "REST")]))


def segmented(apid, payload, cuts, first_count):
    """The segments of `payload` cut at `cuts`, with consecutive sequence counts from first_count."""
    bounds = [0] + sorted(cuts) + [len(payload)]
    pieces = [payload[a:b] for a, b in zip(bounds, bounds[1:])]
    flags = [1] + [0] * (len(pieces) - 2) + [2]
    return [ccsds(apid, piece, flags=flag, sequence=(first_count + n) % 16384)
            for n, (piece, flag) in enumerate(zip(pieces, flags))]


def quiet_packets(definition, data, **options):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return list(definition.packets(data, **options))


@settings(max_examples=40, deadline=None)
@given(payload=st.binary(min_size=3, max_size=200), data=st.data(), first_count=st.integers(0, 16383))
def test_segments_join_into_the_packet_they_were_cut_from(blobs, payload, data, first_count):
    cuts = data.draw(st.sets(st.integers(1, len(payload) - 1), min_size=1, max_size=min(6, len(payload) - 1)))
    segments = segmented(7, payload, cuts, first_count)
    others = [ccsds(9, bytes([n]), sequence=n) for n in range(len(segments))]
    stream = b"".join(s + o for s, o in zip(segments, others))         # another APID between the segments
    packets = quiet_packets(blobs, stream, join_segments=True)
    whole = ccsds(7, payload, sequence=first_count)
    assert [p.data for p in packets] == others[:-1] + [whole] + others[-1:]
    joined = packets[-2]
    assert joined.ok and joined.raw["DATA"] == payload and joined.offset == 0 and joined.index == 0
    assert blobs.last_summary.sequence_gaps == {} and blobs.last_summary.apids == {7: len(segments), 9: len(others)}
    columns = blobs.read(stream, join_segments=True)
    assert columns["CCSDSPacket"]["DATA"] == [p.raw["DATA"] for p in packets]


BROKEN = {
    "no first segment": ([(0, 5), (2, 6)], [(0, "unjoined"), (2, "unjoined")]),
    "a count that skips": ([(1, 5), (0, 7), (2, 8)], [(1, "unjoined"), (0, "unjoined"), (2, "unjoined")]),
    "never ended": ([(1, 5), (0, 6)], [(1, "unjoined"), (0, "unjoined")]),
    "a new first before the last": ([(1, 5), (1, 6), (2, 7)], [(1, "unjoined"), (None, None)]),
    "an unsegmented packet between": ([(1, 5), (3, 6), (2, 7)], [(1, "unjoined"), (3, None), (2, "unjoined")]),
}


@pytest.mark.parametrize("case", BROKEN, ids=list(BROKEN))
def test_segments_that_cannot_be_joined_come_flagged(blobs, case):
    made, expected = BROKEN[case]
    stream = b"".join(ccsds(7, bytes([count]) * 3, flags=flag, sequence=count) for flag, count in made)
    packets = quiet_packets(blobs, stream, join_segments=True)
    assert [("unjoined" in p.flags) and "unjoined" for p in packets] == [e or False for _, e in expected]
    assert sum(len(p.raw["DATA"]) for p in packets) == 3 * len(made)        # every byte is in some packet
    if case == "a new first before the last":
        assert packets[1].raw["DATA"] == bytes([6]) * 3 + bytes([7]) * 3
    assert blobs.last_summary.problems.get("unjoined", None) is not None


def test_join_needs_ccsds_framing(blobs):
    with pytest.raises(ValueError, match="join_segments"):
        blobs.packets(b"", join_segments=True, framing=10)
