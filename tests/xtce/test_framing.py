"""Packets that are not CCSDS space packets: framing= a fixed length or a function that cuts the stream,
decode() of one packet's bytes; every byte of a stream ends in some packet, in order."""

import io
import warnings

import pytest
from hypothesis import given, settings, strategies as st

import bitrove_xtce
from bitrove_xtce.decoding import framing as framing_module

# A protocol of its own: KIND (8 bits), SIZE (8 bits: the bytes that follow), then a body by KIND.
MESSAGES = b"""<SpaceSystem xmlns="http://www.omg.org/spec/XTCE/20180204" name="LINK"><TelemetryMetaData>
<ParameterTypeSet>
  <IntegerParameterType name="U8"><IntegerDataEncoding sizeInBits="8"/></IntegerParameterType>
  <IntegerParameterType name="S16"><IntegerDataEncoding sizeInBits="16" encoding="twosComplement"/>
  </IntegerParameterType>
</ParameterTypeSet>
<ParameterSet>
  <Parameter name="KIND" parameterTypeRef="U8"/><Parameter name="SIZE" parameterTypeRef="U8"/>
  <Parameter name="TEMP" parameterTypeRef="S16"/><Parameter name="VOLT" parameterTypeRef="U8"/>
</ParameterSet>
<ContainerSet>
  <SequenceContainer name="Message" abstract="true"><EntryList>
    <ParameterRefEntry parameterRef="KIND"/><ParameterRefEntry parameterRef="SIZE"/></EntryList>
  </SequenceContainer>
  <SequenceContainer name="Thermal"><EntryList><ParameterRefEntry parameterRef="TEMP"/></EntryList>
    <BaseContainer containerRef="Message"><RestrictionCriteria>
      <Comparison parameterRef="KIND" value="1"/></RestrictionCriteria></BaseContainer>
  </SequenceContainer>
  <SequenceContainer name="Power"><EntryList><ParameterRefEntry parameterRef="VOLT"/></EntryList>
    <BaseContainer containerRef="Message"><RestrictionCriteria>
      <Comparison parameterRef="KIND" value="2"/></RestrictionCriteria></BaseContainer>
  </SequenceContainer>
</ContainerSet></TelemetryMetaData></SpaceSystem>"""


def by_size(view):
    """The framing of MESSAGES: two header bytes and SIZE more."""
    return 2 + view[1] if len(view) >= 2 else None


def message(kind, value):
    body = value.to_bytes(2, "big", signed=True) if kind == 1 else bytes([value])
    return bytes([kind, len(body)]) + body


@pytest.fixture(scope="module")
def link():
    return bitrove_xtce.load(MESSAGES)


def quiet(call):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return call()


messages = st.lists(st.one_of(st.tuples(st.just(1), st.integers(-32768, 32767)),
                              st.tuples(st.just(2), st.integers(0, 255))), max_size=30)


@settings(max_examples=40, deadline=None)
@given(items=messages, cut=st.integers(0, 3))
def test_a_function_cuts_the_stream_into_packets(link, items, cut):
    data = b"".join(message(k, v) for k, v in items)
    data = data[:len(data) - cut] if cut and data else data
    for source in (data, io.BytesIO(data)):
        packets = quiet(lambda: list(link.packets(source, framing=by_size)))
        assert b"".join(p.data for p in packets) == data                 # nothing dropped, nothing cut again
        whole = [p for p in packets if p.ok]
        expected = [("Thermal" if k == 1 else "Power", "TEMP" if k == 1 else "VOLT", v) for k, v in items]
        assert [(p.container, *[(n, p.raw[n]) for n in ("TEMP", "VOLT") if n in p.raw][0]) for p in whole] == \
            expected[:len(whole)]
        assert len(whole) >= len(items) - 1 and all(p.flags == ("truncated",) for p in packets if not p.ok)
    columns = quiet(lambda: link.read(data, framing=by_size))
    for container, name, kind in (("Thermal", "TEMP", 1), ("Power", "VOLT", 2)):
        values = [v for k, v in items if k == kind][:len(columns.get(container, {}).get(name, []))]
        assert list(columns.get(container, {}).get(name, [])) == values
    assert link.last_summary.apids == {}                 # not a CCSDS stream: no APIDs are read from it


def test_a_function_is_called_a_linear_number_of_times(link, monkeypatch):
    monkeypatch.setattr(framing_module, "CHUNK", 64)      # many chunk boundaries
    calls = []

    def counting(view):
        calls.append(1)
        return by_size(view)
    for count in (100, 400):
        calls.clear()
        data = b"".join(message(1, n) for n in range(count))
        assert quiet(lambda: sum(1 for _ in link.packets(io.BytesIO(data), framing=counting))) == count
        assert calls and len(calls) <= count + len(data) // 64 + 2


@pytest.mark.parametrize("size", [4, 3])
def test_a_fixed_length_with_a_prefix(link, size):
    body = message(1, -2) if size == 4 else message(2, 7)
    data = (b"PP" + body) * 3 + b"PP" + body[:2]
    packets = quiet(lambda: list(link.packets(data, framing=size, prefix_bytes=2)))
    assert [(p.prefix, p.offset, p.container, p.flags) for p in packets][:3] == \
        [(b"PP", 2 + n * (size + 2), "Thermal" if size == 4 else "Power", ()) for n in range(3)]
    assert packets[3].flags == ("truncated",) and packets[3].data == body[:2]
    assert b"".join(p.prefix + p.data for p in packets) == data


def test_a_fixed_length_longer_than_its_container_is_flagged(link):
    with pytest.warns(bitrove_xtce.PacketWarning, match="longer than its container"):
        (packet,) = link.packets(message(2, 9) + b"\0", framing=4)
    assert packet.flags == ("too_long",) and packet.raw["VOLT"] == 9


@pytest.mark.parametrize("framing, error", [(0, ValueError), (-4, ValueError), ("udp", ValueError),
                                            (True, ValueError), (2.5, TypeError), (b"ccsds", TypeError)])
def test_a_framing_that_is_none_is_refused(link, framing, error):
    with pytest.raises(error, match="framing|packet length"):
        link.packets(b"\1\2\0\0", framing=framing)


@pytest.mark.parametrize("answer", [0, -3, "4", 2.0, True])
def test_a_function_giving_no_length_is_an_error_naming_the_offset(link, answer):
    data = message(1, 5) + message(1, 6)
    calls = iter([4, answer])
    with pytest.raises(ValueError, match=r"framing function gave .* at byte offset 4"):
        list(link.packets(data, framing=lambda view: next(calls)))


def test_decode_one_packet_of_any_protocol(link):
    packet = link.decode(message(1, -300))
    assert (packet.container, packet.raw["TEMP"], packet.ok) == ("Thermal", -300, True)
    assert link.last_summary.decoded == 1 and link.last_summary.apids == {}
    with pytest.warns(bitrove_xtce.PacketWarning, match="shorter than its container"):
        short = link.decode(message(1, 5)[:3])
    assert short.flags == ("too_short",)
    with pytest.raises(bitrove_xtce.PacketError):
        link.decode(message(1, 5) + b"\0", strict=True)


def test_decode_as_a_named_container(link, demosat, packet_files):
    forced = link.decode(message(1, 0x0102)[:2] + b"\x07", container="Power")   # KIND says Thermal
    assert (forced.container, forced.raw["VOLT"]) == ("Power", 7)
    for packet in quiet(lambda: list(demosat.packets(packet_files[1]))):
        again = demosat.decode(packet.data)
        assert (again.container, again.raw, again.flags) == (packet.container, packet.raw, packet.flags)
        assert demosat.decode(packet.data, container="CCSDSPacket").container == packet.container
    with pytest.raises(bitrove_xtce.XtceDefinitionError, match="no container named"):
        link.decode(b"\1\2\0\0", container="Nothing")


@pytest.mark.parametrize("data", [21, "packet.bin", [b"\1"], None])
def test_decode_takes_bytes_only(link, data):
    with pytest.raises(TypeError, match="one packet's bytes"):
        link.decode(data)
