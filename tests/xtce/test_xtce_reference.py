"""DEMOSAT (examples/demosat.xml) streams against space_packet_parser: the same raw value for every
parameter of every packet, the same engineering values, and encode() gives back the original bytes."""

import importlib.util
import math
import pathlib
import random

import pytest
from hypothesis import given, settings, strategies as st

import bitrove_xtce

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"
spec = importlib.util.spec_from_file_location("demosat_packets", EXAMPLES / "demosat_packets.py")
demosat = importlib.util.module_from_spec(spec)
spec.loader.exec_module(demosat)

spp = pytest.importorskip("space_packet_parser")
DEFINITION = bitrove_xtce.load(demosat.DEFINITION)
REFERENCE = spp.load_xtce(demosat.DEFINITION)

# DEMOSAT laid out as some missions do: an abstract telemetry layer with an empty entry list between the
# header and the packets, and an abstract secondary header used only through ContainerRefEntry.
TELEMETRY_LAYER = """      <xtce:SequenceContainer name="CCSDSTelemetryPacket" abstract="true">
        <xtce:EntryList/>
        <xtce:BaseContainer containerRef="CCSDSPacket">
          <xtce:RestrictionCriteria>
            <xtce:ComparisonList>
              <xtce:Comparison parameterRef="VERSION" value="0" useCalibratedValue="false"/>
              <xtce:Comparison parameterRef="TYPE" value="0" useCalibratedValue="false"/>
            </xtce:ComparisonList>
          </xtce:RestrictionCriteria>
        </xtce:BaseContainer>
      </xtce:SequenceContainer>
"""
LAYERED_TEXT = (demosat.DEFINITION.read_text()
                .replace('<xtce:BaseContainer containerRef="CCSDSPacket">',
                         '<xtce:BaseContainer containerRef="CCSDSTelemetryPacket">')
                .replace('<xtce:SequenceContainer name="SecondaryHeader">',
                         TELEMETRY_LAYER + '<xtce:SequenceContainer name="SecondaryHeader" abstract="true">'))


def reference_packets(data, reference=REFERENCE):
    """space_packet_parser's packets of a stream: {name: (raw, engineering)}."""
    return [{k: (v.raw_value, v) for k, v in reference.parse_bytes(p).items()} for p in spp.ccsds_generator(data)]


def same_value(ours, theirs):
    """Equal, floats within a few units in the last place (the two compute calibrations differently)."""
    if isinstance(ours, float) or isinstance(theirs, float):
        return math.isclose(ours, theirs, rel_tol=1e-12, abs_tol=1e-12)
    return ours == theirs


@pytest.fixture(scope="module", params=["demosat", "layered"])
def definitions(request, tmp_path_factory):
    """(bitrove_xtce definition, space_packet_parser definition) of DEMOSAT and its layered form."""
    if request.param == "demosat":
        return DEFINITION, REFERENCE
    path = tmp_path_factory.mktemp("layered") / "demosat_layered.xml"
    path.write_text(LAYERED_TEXT)
    definition = bitrove_xtce.load(path)
    assert definition.containers["HK"].base == "CCSDSTelemetryPacket"
    return definition, spp.load_xtce(path)


@settings(max_examples=25)
@given(seed=st.integers(0, 2**32 - 1), count=st.integers(1, 40))
def test_raw_and_engineering_values_match_space_packet_parser(definitions, seed, count):
    definition, reference = definitions
    data = b"".join(demosat.packets(definition, count, seed))
    ours = list(definition.packets(data))
    theirs = reference_packets(data, reference)
    assert len(ours) == len(theirs) == count
    for packet, reference in zip(ours, theirs):
        assert packet.ok, packet.problem
        assert packet.raw == {name: raw for name, (raw, _) in reference.items()}
        for name, (_, value) in reference.items():
            ours_value = packet.values[name]
            if definition.parameters[name].type.kind == "boolean":      # theirs: bool; ours: its text
                value = {True: "ON", False: "OFF"}[bool(value)]
            assert same_value(ours_value, value), (name, ours_value, value)


@settings(max_examples=25)
@given(seed=st.integers(0, 2**32 - 1))
def test_encode_of_decoded_values_gives_back_the_bytes(seed):
    for original in demosat.packets(DEFINITION, 10, seed):
        (packet,) = DEFINITION.packets(original)
        assert DEFINITION.encode(packet.container, raw=packet.raw) == original
        # The APID, the packet length and the event data length are filled in from the definition.
        values = {k: v for k, v in packet.values.items() if k not in ("PKT_APID", "PKT_LEN", "EVENT_LEN")}
        assert DEFINITION.encode(packet.container, values) == original         # calibrations inverted


def test_read_columns_equal_the_packets_values():
    numpy = pytest.importorskip("numpy")
    data = b"".join(demosat.packets(DEFINITION, 200, 7))
    for raw in (False, True):
        columns = DEFINITION.read(data, raw=raw)
        expected = {}
        for packet in DEFINITION.packets(data):
            for name, value in (packet.raw if raw else packet.values).items():
                expected.setdefault(packet.container, {}).setdefault(name, []).append(value)
        assert columns.keys() == expected.keys()
        for container, by_name in expected.items():
            assert columns[container].keys() == by_name.keys()
            for name, values in by_name.items():
                column = columns[container][name]
                assert list(column) == values, (container, name)
                if isinstance(values[0], (int, float)):
                    assert numpy.asarray(column).dtype.kind in "iuf", (container, name)


def test_sources_give_the_same_packets(tmp_path, monkeypatch):
    """A path, bytes, a file object read in small chunks, and a pipe and a socket fed by a thread all frame
    alike."""
    import os
    import threading

    from bitrove_xtce.decoding import framing

    data = b"".join(demosat.packets(DEFINITION, 50, 3))
    path = tmp_path / "pass.bin"
    path.write_bytes(data)
    expected = [(p.offset, p.data) for p in DEFINITION.packets(data)]
    monkeypatch.setattr(framing, "CHUNK", 37)
    with open(path, "rb") as f:
        assert [(p.offset, p.data) for p in DEFINITION.packets(f)] == expected
    assert [(p.offset, p.data) for p in DEFINITION.packets(str(path))] == expected
    read_end, write_end = os.pipe()

    def feed():
        rng = random.Random(0)
        position = 0
        while position < len(data):
            step = rng.randrange(1, 200)
            os.write(write_end, data[position:position + step])
            position += step
        os.close(write_end)

    writer = threading.Thread(target=feed)
    writer.start()
    with os.fdopen(read_end, "rb", buffering=0) as pipe:
        assert [(p.offset, p.data) for p in DEFINITION.packets(pipe)] == expected
    writer.join()
    import socket

    ours, theirs = socket.socketpair()

    def send():
        theirs.sendall(data)
        theirs.close()

    writer = threading.Thread(target=send)
    writer.start()
    with ours:
        assert [(p.offset, p.data) for p in DEFINITION.packets(ours)] == expected
    writer.join()
