"""Nothing is lost silently: every way a stream can be broken gives a warning naming the packet's index and
byte offset and a flagged packet (or, strict, an exception); and hostile or unsupported XML is refused at
load with a message that says where."""

import warnings

import pytest
from hypothesis import given, settings, strategies as st

import bitrove_xtce
from conftest import ccsds, pack_bits
from test_xtce_features import features
from test_xtce_reference import DEFINITION

GOOD = ccsds(4, b"\x07")                        # container "Low": one byte after the header
INTEGERS = ccsds(10, bytes(23))                 # container "Integers": 23 bytes after the header


def decode_all(data, **options):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        packets = list(features().packets(data, **options))
    return packets, [w.message for w in caught if isinstance(w.message, bitrove_xtce.PacketWarning)]


# stream, index of the broken packet, its offset, its flag, the container it still gets
BROKEN = {
    "truncated last packet": (GOOD + INTEGERS[:15], 1, 7, "truncated", "Integers"),
    "truncated inside the header": (GOOD + GOOD + INTEGERS[:4], 2, 14, "truncated", "Frame"),
    "unmatched (abstract root has no match)": (GOOD + ccsds(50, b"\1"), 1, 7, "too_long", "Frame"),
    "longer than its container": (ccsds(4, b"\x07\x08") + GOOD, 0, 0, "too_long", "Low"),
    "shorter than its container": (GOOD + ccsds(10, bytes(20)) + GOOD, 1, 7, "too_short", "Integers"),
    "length field too small": (GOOD + ccsds(10, bytes(23), length=3)[:10] + GOOD, 1, 7, "too_short", "Integers"),
    "length field swallowing the next packets": (ccsds(4, b"\x07", length=7) + GOOD, 0, 0, "too_long", "Low"),
    "size tag counting more bytes than the packet holds": (ccsds(11, bytes(12) + b"\x0c" + bytes(5)), 0, 0,
                                                           "too_short", "Texts"),
}


@pytest.mark.parametrize("case", BROKEN, ids=list(BROKEN))
def test_broken_streams_are_reported_and_still_yielded(case):
    data, index, offset, flag, container = BROKEN[case]
    packets, caught = decode_all(data)
    assert b"".join(p.data for p in packets) == data          # every byte is in some packet, in order
    broken = packets[index]
    assert broken.flags == (flag,) and broken.container == container and broken.offset == offset
    assert [(w.kind, w.index, w.offset) for w in caught] == [(flag, index, offset)]
    assert f"packet {index} at byte offset {offset}" in broken.problem
    assert all(p.ok for p in packets if p is not broken)
    with pytest.raises(bitrove_xtce.PacketError) as error:
        list(features().packets(data, strict=True))
    assert (error.value.kind, error.value.index, error.value.offset) == (flag, index, offset)


def test_truncated_packet_keeps_the_values_it_holds():
    packets, _ = decode_all(GOOD + INTEGERS[:15])
    assert packets[1].raw["PKT_APID"] == 10 and "ONES" in packets[1].raw and "LE_COUNT" not in packets[1].raw


def test_abstract_container_without_a_match_is_unmatched(tmp_path):
    text = (features.__globals__["FEATURES"]
            .replace(b'<SequenceContainer name="Frame">', b'<SequenceContainer name="Frame" abstract="true">'))
    definition = bitrove_xtce.load(text)
    with pytest.warns(bitrove_xtce.PacketWarning, match="no container's restriction criteria match") as caught:
        (packet,) = definition.packets(ccsds(50, b"\1"))
    assert packet.flags == ("unmatched",) and packet.container == "Frame" and packet.raw["PKT_APID"] == 50
    assert caught[0].message.index == 0 and caught[0].message.offset == 0


def test_prefix_bytes_are_kept_apart_and_offsets_count_them():
    packets, caught = decode_all(b"PP" + GOOD + b"QQ" + GOOD, prefix_bytes=2)
    assert not caught and [(p.prefix, p.offset, p.raw["BYTE"]) for p in packets] == [(b"PP", 2, 7), (b"QQ", 11, 7)]


def test_read_leaves_out_broken_packets_but_says_so():
    with pytest.warns(bitrove_xtce.PacketWarning):
        columns = features().read(GOOD + ccsds(10, bytes(20)) + ccsds(4, b"\x09\x00") + GOOD[:3])
    assert list(columns) == ["Low"] and list(columns["Low"]["BYTE"]) == [7, 9]


HOSTILE = {
    "billion laughs": b"""<?xml version="1.0"?>
<!DOCTYPE lolz [<!ENTITY lol "lol"><!ENTITY lol2 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">
<!ENTITY lol3 "&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;">]>
<SpaceSystem name="&lol3;"/>""",
    "external entity": b"""<?xml version="1.0"?>
<!DOCTYPE s [<!ENTITY secret SYSTEM "file:///etc/passwd">]>
<SpaceSystem name="x"><LongDescription>&secret;</LongDescription></SpaceSystem>""",
    "network DTD": b"""<?xml version="1.0"?>
<!DOCTYPE SpaceSystem SYSTEM "http://127.0.0.1:9/xtce.dtd">
<SpaceSystem name="x"/>""",
    "undeclared entity": b"""<SpaceSystem name="&oops;"/>""",
}


@pytest.mark.parametrize("name", HOSTILE, ids=list(HOSTILE))
def test_hostile_xml_is_refused_without_expanding_or_fetching(name, monkeypatch):
    import socket

    def no_network(*args, **kwargs):
        raise AssertionError("the loader tried to open a network connection")

    monkeypatch.setattr(socket.socket, "connect", no_network)
    with pytest.raises(bitrove_xtce.XtceDefinitionError) as error:
        bitrove_xtce.load(HOSTILE[name])
    assert "root:" not in str(error.value) and "lollol" not in str(error.value)


UNSUPPORTED = [
    (b'<IntegerDataEncoding sizeInBits="16" encoding="unsigned"/></IntegerParameterType>',
     b'<IntegerDataEncoding sizeInBits="16" encoding="zigzag"/></IntegerParameterType>', "integer encoding 'zigzag'"),
    (b'<SplineCalibrator order="0"', b'<SplineCalibrator order="3"', "a spline of order 3 needs at least 4 points"),
    (b'<LocationInContainerInBits referenceLocation="containerStart">',
     b'<LocationInContainerInBits referenceLocation="nextEntry">', "a location from the next entry needs"),
    (b'<ParameterRefEntry parameterRef="STEP"/>', b'<ParameterSegmentRefEntry parameterRef="STEP" sizeInBits="8"/>',
     "ParameterSegmentRefEntry"),
    # generated definitions carry a 0-bit integer type among their sizes: usable as long as nothing places it
    (b'<IntegerDataEncoding sizeInBits="16" encoding="unsigned"/></IntegerParameterType>',
     b'<IntegerDataEncoding sizeInBits="0" encoding="unsigned"/></IntegerParameterType>', "an integer of no bits"),
]


@pytest.mark.parametrize("old, new, message", UNSUPPORTED, ids=[m for _, _, m in UNSUPPORTED])
def test_unsupported_constructs_name_the_element_and_its_line(old, new, message):
    text = features.__globals__["FEATURES"]
    assert old in text
    definition = bitrove_xtce.load(text.replace(old, new, 1))
    line = text[:text.index(old)].count(b"\n") + 1
    apid = 13                       # every case is in container "Placed"
    with pytest.raises(bitrove_xtce.XtceDefinitionError, match=f"{message}.*line {line}"):
        list(definition.packets(ccsds(apid, pack_bits((2, 8), (0, 16)) + bytes(12))))


@pytest.mark.parametrize("old, new, message", UNSUPPORTED, ids=[m for _, _, m in UNSUPPORTED])
def test_what_fails_when_used_is_named_at_load(old, new, message):
    """A definition is never partly usable in silence: the load warns, naming each container that will
    fail and why (here 'Placed', beside 'Arrays', which the document leaves without dimensions)."""
    text = features.__globals__["FEATURES"]
    with pytest.warns(bitrove_xtce.XtceDefinitionWarning, match="use what is not read") as caught:
        bitrove_xtce.load(text)
    assert "'Placed'" not in str(caught[0].message) and "container 'Arrays'" in str(caught[0].message)
    with pytest.warns(bitrove_xtce.XtceDefinitionWarning,
                      match=f"containers or commands use what is not read and fail when used: .*"
                            f"container 'Placed' \\(line \\d+\\) cannot be decoded: [^;]*{message}"):
        definition = bitrove_xtce.load(text.replace(old, new, 1))
    assert "Placed" in [name for name, c in definition.containers.items() if c.deferred_error]


def test_structural_errors_fail_at_load():
    text = features.__globals__["FEATURES"]
    with pytest.raises(bitrove_xtce.XtceDefinitionError, match="'Frame' .*derives from itself"):
        bitrove_xtce.load(text.replace(b'<SequenceContainer name="Frame">', b'<SequenceContainer name="Frame">'
                                       b'<BaseContainer containerRef="Low"/>'))
    with pytest.raises(bitrove_xtce.XtceDefinitionError, match="'Low' .*contains itself through 'Low'"):
        bitrove_xtce.load(text.replace(b'<EntryList><ParameterRefEntry parameterRef="BYTE"/></EntryList>',
                                       b'<EntryList><ContainerRefEntry containerRef="Low"/></EntryList>', 1))
    with pytest.raises(bitrove_xtce.XtceDefinitionError, match="unknown type 'NOPE'.*line"):
        bitrove_xtce.load(text.replace(b'parameterTypeRef="U8"/>', b'parameterTypeRef="NOPE"/>', 1))
    with pytest.raises(bitrove_xtce.XtceDefinitionError, match="unknown XTCE namespace"):
        bitrove_xtce.load(b'<SpaceSystem xmlns="urn:other" name="x"/>')
    with pytest.raises(bitrove_xtce.XtceDefinitionError, match="not well-formed"):
        bitrove_xtce.load(b"<SpaceSystem")


@settings(max_examples=60)
@given(data=st.binary(max_size=600), prefix=st.integers(0, 3))
def test_any_bytes_give_packets_that_hold_every_byte(data, prefix):
    """Random streams never stop the reader: every byte lands in a packet (or its prefix), in order."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        packets = list(DEFINITION.packets(data, prefix_bytes=prefix))
        DEFINITION.read(data, prefix_bytes=prefix)
        DEFINITION.read(data, prefix_bytes=prefix, raw=True)
    assert b"".join(p.prefix + p.data for p in packets) == data
    assert [p.index for p in packets] == list(range(len(packets)))


@pytest.mark.parametrize("element, leaves_out", [
    ('<MessageSet><Message name="M"><MatchCriteria><Comparison parameterRef="PKT_APID" value="5"/></MatchCriteria>'
     '<ContainerRef containerRef="CCSDSPacket"/></Message></MessageSet>', "identification of containers"),
    ('<AlgorithmSet><CustomAlgorithm name="A"><AlgorithmText language="python">y = x</AlgorithmText>'
     '</CustomAlgorithm></AlgorithmSet>', "output parameters, which are not computed"),
    ('<StreamSet><FixedFrameStream name="S" syncAproachCriteria="3" syncVerifyCriteria="3" syncLockCriteria="3">'
     '</FixedFrameStream></StreamSet>', "frame streams"),
])
def test_sets_that_are_not_read_are_named_at_load(element, leaves_out):
    """A set that bears on packets but is not read is named, with what that leaves out; the rest loads."""
    from conftest import one_container_xtce

    document = one_container_xtce("", [("X", "U8")]).replace(b"</ContainerSet>", f"</ContainerSet>{element}".encode())
    tag = element[1:element.index(">")]
    with pytest.warns(bitrove_xtce.XtceDefinitionWarning, match=f"1 sets are not read: <{tag}> at line 1: .*{leaves_out}"):
        definition = bitrove_xtce.load(document)
    (packet,) = definition.packets(ccsds(5, b"\x2a"))
    assert packet.values["X"] == 42


def test_command_verifiers_are_named_at_load_as_not_run_and_the_command_is_built():
    from conftest import one_container_xtce, with_commands

    document = with_commands(one_container_xtce("", [("X", "U8")]), (
        '<MetaCommandSet><MetaCommand name="PING"><CommandContainer name="PING_C"><EntryList>'
        '<FixedValueEntry binaryValue="2A" sizeInBits="8"/></EntryList></CommandContainer>\n<VerifierSet>'
        '<CompleteVerifier><ContainerRef containerRef="CCSDSPacket"/><CheckWindow timeToStopChecking="PT5S"/>'
        '</CompleteVerifier></VerifierSet></MetaCommand></MetaCommandSet>'))
    with pytest.warns(bitrove_xtce.XtceDefinitionWarning,
                      match="1 sets are not read: <VerifierSet> at line 2: its command verifiers, which are not run"):
        definition = bitrove_xtce.load(document)
    assert definition.encode_command("PING") == b"\x2a"
