"""Reading command logs: decode_commands() over a stream reads every packet as decode_command() reads one,
in order with its place in the stream, and counts what it met in the read summary."""

import gzip
import warnings

import pytest
from hypothesis import given, settings, strategies as st

import bitrove_xtce
from command_documents import DOCUMENT
from conftest import ccsds


@pytest.fixture
def definition():
    return bitrove_xtce.load(DOCUMENT)


def test_a_log_reads_back_command_by_command(definition, tmp_path):
    sent = [("SET_MODE", {"MODE": "SCIENCE", "LEVEL": 3}), ("NOOP", {}), ("SET_MODE", {"MODE": "SAFE"})]
    packets = [definition.encode_command(name, arguments) for name, arguments in sent]
    log = b"".join(packets)
    path = tmp_path / "commands.bin.gz"
    path.write_bytes(gzip.compress(log))
    for source in (log, str(path)):
        commands = list(definition.decode_commands(source))
        assert [(c.name, c.arguments, c.ok) for c in commands] == [
            ("SET_MODE", {"FUNCTION": 1, "MODE": "SCIENCE", "LEVEL": 3}, True), ("NOOP", {"FUNCTION": 0}, True),
            ("SET_MODE", {"FUNCTION": 1, "MODE": "SAFE", "LEVEL": 10}, True)]
        assert [(c.index, c.offset) for c in commands] == [(0, 0), (1, len(packets[0])),
                                                           (2, len(packets[0]) + len(packets[1]))]
        summary = definition.last_summary
        assert (summary.packets, summary.decoded, summary.containers, summary.apids) == \
            (3, 3, {"SET_MODE": 2, "NOOP": 1}, {100: 3})
        assert summary.sequence_gaps == {}                         # counted 0, 1, 2


def test_what_a_log_meets_is_flagged_and_counted(definition):
    good = definition.encode_command("SET_MODE", {"MODE": "SAFE"}, SRC_SEQ_CTR=0)
    damaged = good[:-1] + bytes([good[-1] ^ 1])                    # the CRC no longer matches
    stranger = ccsds(7, b"\x01\x02", packet_type=1, sequence=0)    # APID 7: no command
    skipped = definition.encode_command("NOOP", SRC_SEQ_CTR=5)
    log = good + damaged + stranger + skipped + good[:7]           # the log ends inside a packet
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        commands = list(definition.decode_commands(log))
    assert [type(w.message) for w in caught] == [bitrove_xtce.PacketWarning] * 3 + [bitrove_xtce.ReadWarning]
    assert "1 packets of APIDs no container matches: 7 (1)" in str(caught[-1].message)
    assert [(c.name, c.flags) for c in commands] == [          # a failing CRC keeps the command, flagged
        ("SET_MODE", ()), ("SET_MODE", ("checksum",)), (None, ("unmatched",)), ("NOOP", ()), (None, ("truncated",))]
    assert commands[4].offset == len(log) - 7 and "packet 4 at byte offset" in commands[4].problem
    summary = definition.last_summary
    assert summary.packets == 5 and summary.decoded == 2 and summary.containers == {"SET_MODE": 2, "NOOP": 1}
    assert {kind: tally.count for kind, tally in summary.problems.items()} == \
        {"checksum": 1, "unmatched": 1, "truncated": 1}
    # APID 100 counts 0, 0 (the damaged copy), 5, 0 (the truncated copy): three breaks
    assert summary.unmatched_apids == {7: 1} and summary.sequence_gaps == {100: 3}
    with pytest.raises(bitrove_xtce.PacketError, match="packet 1 at byte offset 12: .*error-detecting code"):
        list(definition.decode_commands(good + damaged, strict=True))


@settings(max_examples=30)
@given(st.lists(st.tuples(st.sampled_from(["SAFE", "NOMINAL", "SCIENCE"]), st.integers(0, 1000)), max_size=20))
def test_a_log_gives_back_every_command_sent(sent):
    definition = bitrove_xtce.load(DOCUMENT)
    log = b"".join(definition.encode_command("SET_MODE", {"MODE": mode, "LEVEL": level}) for mode, level in sent)
    read = [(c.arguments["MODE"], c.arguments["LEVEL"]) for c in definition.decode_commands(log)]
    assert read == sent and definition.last_summary.decoded == len(sent)


def test_a_definition_without_commands_reads_no_log():
    from conftest import one_container_xtce
    definition = bitrove_xtce.load(one_container_xtce("", []))
    with pytest.raises(bitrove_xtce.XtceDefinitionError, match="the definition has no commands"):
        definition.decode_commands(b"")
