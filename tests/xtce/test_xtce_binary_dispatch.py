"""Restriction criteria on binary fields (a sync pattern written as hexBinary): read() chooses the
containers as packets() does, a trailing zero byte included."""

import pytest

import bitrove_xtce
from conftest import ccsds, one_container_xtce

SYNC = ('<BinaryParameterType name="SYNC_T"><BinaryDataEncoding><SizeInBits><FixedValue>16</FixedValue>'
        '</SizeInBits></BinaryDataEncoding></BinaryParameterType>')


def derived(name, sync, field):
    return (f'<SequenceContainer name="{name}"><EntryList><ParameterRefEntry parameterRef="{field}"/></EntryList>'
            f'<BaseContainer containerRef="CCSDSPacket"><RestrictionCriteria>'
            f'<Comparison parameterRef="SYNC" value="{sync}"/></RestrictionCriteria></BaseContainer></SequenceContainer>')


DOCUMENT = one_container_xtce(
    SYNC, [("SYNC", "SYNC_T"), ("A", "U8"), ("B", "U16")],
    containers=derived("FULL", "A7F3", "A") + derived("ZERO_TAIL", "A700", "B"),
    entries=['<ParameterRefEntry parameterRef="SYNC"/>'])


@pytest.mark.parametrize("packets, expected", [
    ([b"\xa7\xf3\x05"] * 3, {"FULL": {"A": [5, 5, 5]}}),                           # one key: the whole file
    ([b"\xa7\x00\x01\x02", b"\xa7\xf3\x09"], {"ZERO_TAIL": {"B": [0x102]}, "FULL": {"A": [9]}}),
])
def test_read_dispatches_on_binary_fields_as_packets_does(packets, expected):
    definition = bitrove_xtce.load(DOCUMENT)
    data = b"".join(ccsds(7, body) for body in packets)
    got, syncs = {}, {}
    for packet in definition.packets(data):
        assert packet.ok
        field = "A" if packet.container == "FULL" else "B"
        got.setdefault(packet.container, {field: []})[field].append(packet.raw[field])
        syncs.setdefault(packet.container, []).append(packet.raw["SYNC"])
    assert got == expected
    columns = definition.read(data, raw=True)
    assert {c: {k: list(columns[c][k]) for k in table} for c, table in expected.items()} == expected
    assert {c: list(columns[c]["SYNC"]) for c in expected} == syncs
