"""What a read met, in Definition.last_summary: packets per container, problems per kind and where they
began, the APIDs seen and those no container matches, sequence-count gaps; the same from packets() and
read() and from the compiled and per-packet paths; and per-packet warnings that stop after a few of each
kind, so that a stream of another mission is one warning naming its APIDs."""

import random
import warnings

import pytest
from hypothesis import given, settings, strategies as st

import bitrove_xtce
from bitrove_xtce.decoding.summary import WARNED_PER_KIND
from conftest import ccsds, one_container_xtce
from test_xtce_compiled import DEMOSAT, FEATURED, damaged, feature_packets
from test_xtce_reference import demosat as demosat_module


def caught(call):
    """What `call` returns, its PacketWarnings and its ReadWarnings."""
    with warnings.catch_warnings(record=True) as found:
        warnings.simplefilter("always")
        result = call()
    return (result, [w.message for w in found if isinstance(w.message, bitrove_xtce.PacketWarning)],
            [w.message for w in found if isinstance(w.message, bitrove_xtce.ReadWarning)])


def facts(summary):
    """Everything a summary counts, as plain values."""
    return (summary.packets, summary.decoded, summary.undecoded, summary.containers, summary.skipped,
            {k: (p.count, [(w.index, w.offset) for w in p.first]) for k, p in sorted(summary.problems.items())},
            summary.apids, summary.unmatched_apids, summary.sequence_gaps, summary.missing_packets)


def packets_summary(definition, data, **options):
    def run():
        for packet in definition.packets(data, **options):
            packet.values                 # engineering values, whose problems count too
        return definition.last_summary
    return caught(run)


def read_summary(definition, data, **options):
    return caught(lambda: (definition.read(data, **options), definition.last_summary)[1])


@pytest.mark.parametrize("count", [10, 40])
def test_a_stream_of_another_mission_is_one_warning_naming_its_apids(demosat, count):
    other = b"".join(ccsds(apid, bytes(30), sequence=n) for n in range(count) for apid in (1500, 1501))
    for run in (packets_summary, read_summary):
        summary, per_packet, ending = run(demosat, other)
        assert summary.unmatched_apids == {1500: count, 1501: count} and summary.decoded == 0
        assert summary.packets == 2 * count and summary.undecoded == 2 * count
        assert len(per_packet) == WARNED_PER_KIND            # the same few, however long the stream
        (warning,) = ending
        assert "1500 (%d), 1501 (%d)" % (count, count) in str(warning) and "another mission" in str(warning)
        assert warning.summary is summary and summary.held_back == 2 * count - WARNED_PER_KIND


def test_a_clean_stream_gives_no_warning_and_counts_every_container(demosat, packet_files):
    data = packet_files[0].read_bytes()
    expected = {}
    for packet in demosat.packets(data):
        expected[packet.container] = expected.get(packet.container, 0) + 1
    for run in (packets_summary, read_summary):
        summary, per_packet, ending = run(demosat, data)
        assert not per_packet and not ending
        assert summary.containers == expected and summary.decoded == summary.packets == sum(expected.values())
        assert set(summary.apids) == {100, 300, 512} and not summary.unmatched_apids


@settings(max_examples=25, deadline=None)
@given(seed=st.integers(0, 2**32 - 1), count=st.integers(1, 40))
def test_packets_and_read_and_both_paths_count_the_same(seed, count):
    rng = random.Random(seed)
    for (compiled, per_packet), packets in [(DEMOSAT, demosat_module.packets(DEMOSAT[0], count, seed)),
                                            (FEATURED, feature_packets(rng, count))]:
        data = damaged(packets, rng)
        found = [facts(run(definition, data)[0]) for definition in (compiled, per_packet)
                 for run in (packets_summary, read_summary)]
        assert all(f == found[0] for f in found), found


def counted_stream(plan):
    """A stream of one-byte packets from {apid: [(skipped packets before it)]}, interleaved by position,
    and the gaps and missing packets each APID should show (worked from the plan, not from the stream)."""
    packets, gaps, missing = [], {}, {}
    longest = max(len(steps) for steps in plan.values())
    counts = {apid: 16380 for apid in plan}            # near the wrap-around at 16384
    for position in range(longest):
        for apid, steps in plan.items():
            if position < len(steps):
                skipped = steps[position] if position else 0
                counts[apid] = (counts[apid] + skipped + (1 if position else 0)) % 16384
                if skipped:
                    gaps[apid] = gaps.get(apid, 0) + 1
                    missing[apid] = missing.get(apid, 0) + skipped
                packets.append(ccsds(apid, b"\x00", sequence=counts[apid]))
    return b"".join(packets), gaps, missing


@settings(max_examples=40, deadline=None)
@given(plan=st.dictionaries(st.integers(0, 2047), st.lists(st.sampled_from([0, 0, 0, 1, 2, 5, 300, 16382]),
                                                           min_size=1, max_size=12), min_size=1, max_size=12))
def test_sequence_count_gaps_per_apid(plan):
    definition = bitrove_xtce.load(one_container_xtce("", [("BYTE", "U8")]))
    data, gaps, missing = counted_stream(plan)
    for run in (packets_summary, read_summary):
        summary = run(definition, data)[0]
        assert summary.sequence_gaps == gaps and summary.missing_packets == missing
        assert summary.apids == {apid: len(steps) for apid, steps in plan.items()}


def test_each_file_starts_its_own_sequence(tmp_path):
    definition = bitrove_xtce.load(one_container_xtce("", [("BYTE", "U8")]))
    first, second = tmp_path / "a.bin", tmp_path / "b.bin"
    first.write_bytes(ccsds(7, b"\0", sequence=1) + ccsds(7, b"\0", sequence=2))
    second.write_bytes(ccsds(7, b"\0", sequence=90) + ccsds(7, b"\0", sequence=91))
    for run in (packets_summary, read_summary):
        assert run(definition, [first, second])[0].sequence_gaps == {}
        assert run(definition, first.read_bytes() + second.read_bytes())[0].sequence_gaps == {7: 1}


def test_problems_keep_their_first_places_and_the_file(demosat, tmp_path):
    stream = b"".join(ccsds(100, bytes(3), sequence=n) for n in range(12))      # every one too short for HK
    path = tmp_path / "short.bin"
    path.write_bytes(stream)
    summary, per_packet, ending = packets_summary(demosat, str(path))
    tally = summary.problems["too_short"]
    assert tally.count == 12 and [(w.source, w.index, w.offset) for w in tally.first] == \
        [(str(path), n, 9 * n) for n in range(5)]
    assert all(str(w).startswith(f"{path}: packet ") for w in per_packet)
    assert "12 too_short (first at byte offsets 0, 9, 18, 27, 36)" in str(ending[0])


def test_a_summary_passed_in_gathers_several_reads(demosat, packet_files):
    summary = bitrove_xtce.ReadSummary()
    for path in packet_files:
        demosat.read(path, summary=summary)
    assert demosat.last_summary is summary
    together = read_summary(demosat, list(packet_files))[0]
    assert facts(summary) == facts(together)


@pytest.mark.parametrize("limit, told", [(None, 30), (0, 0), (2, 2)])
def test_the_per_packet_warnings_a_summary_allows(demosat, limit, told):
    other = b"".join(ccsds(1500, bytes(30), sequence=n) for n in range(30))
    for run in (packets_summary, read_summary):
        summary, per_packet, ending = run(demosat, other, summary=bitrove_xtce.ReadSummary(warned_per_kind=limit))
        assert len(per_packet) == told and summary.held_back == 30 - told and len(ending) == 1
        assert [w.index for w in per_packet] == list(range(told))        # the first ones, in stream order


def test_summaries_read_apart_merge_into_the_summary_of_one_read(demosat, packet_files, tmp_path):
    damaged = tmp_path / "damaged.bin"
    damaged.write_bytes(packet_files[2].read_bytes()[:-3] + ccsds(1999, bytes(4)))
    paths = [packet_files[0], damaged]
    merged = bitrove_xtce.ReadSummary()
    for path in paths:
        merged.merge(read_summary(demosat, path)[0])
    assert facts(merged) == facts(read_summary(demosat, paths)[0])
