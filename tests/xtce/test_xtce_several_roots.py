"""Definitions with several root containers, and containers only placed by others: each decodes and
encodes from the top of its own chain, and the load says that packets() and read() need root=."""

import pytest

import bitrove_xtce
from conftest import one_container_xtce


SEVERAL_ROOTS = (
    '<SpaceSystem xmlns="http://www.omg.org/spec/XTCE/20180204" name="S"><TelemetryMetaData><ParameterTypeSet>'
    '<IntegerParameterType name="U8"><IntegerDataEncoding sizeInBits="8"/></IntegerParameterType>'
    '<IntegerParameterType name="U16"><IntegerDataEncoding sizeInBits="16"/></IntegerParameterType>'
    '</ParameterTypeSet><ParameterSet><Parameter name="A" parameterTypeRef="U8"/>'
    '<Parameter name="B" parameterTypeRef="U16"/><Parameter name="C" parameterTypeRef="U8"/></ParameterSet>'
    '<ContainerSet>'
    '<SequenceContainer name="ONE"><EntryList><ParameterRefEntry parameterRef="A"/></EntryList></SequenceContainer>'
    '<SequenceContainer name="TWO"><EntryList><ParameterRefEntry parameterRef="B"/>'
    '<ContainerRefEntry containerRef="INNER"/></EntryList></SequenceContainer>'
    '<SequenceContainer name="INNER"><EntryList><ParameterRefEntry parameterRef="C"/></EntryList></SequenceContainer>'
    '</ContainerSet></TelemetryMetaData></SpaceSystem>').encode()


@pytest.mark.parametrize("container, data, expected", [
    ("ONE", b"\x07", {"A": 7}),
    ("TWO", b"\x01\x02\x03", {"B": 0x102, "C": 3}),
    ("INNER", b"\x09", {"C": 9}),          # placed only by TWO: read from the top of its own chain
])
def test_every_container_of_several_roots_decodes_and_encodes(container, data, expected):
    with pytest.warns(bitrove_xtce.XtceDefinitionWarning, match=r"2 containers could each be the root \('ONE', 'TWO'\)"):
        definition = bitrove_xtce.load(SEVERAL_ROOTS)
    packet = definition.decode(data, container=container)
    assert packet.ok and packet.container == container and packet.raw == expected
    assert definition.encode(container, raw=expected) == data
    with pytest.raises(bitrove_xtce.XtceDefinitionError, match="several root containers"):
        list(definition.packets(data, framing=len(data)))
    chosen = bitrove_xtce.load(SEVERAL_ROOTS, root="TWO")
    assert chosen.decode(b"\x07", container="ONE").raw == {"A": 7}
    with pytest.raises(bitrove_xtce.XtceDefinitionError, match="does not derive from the root container 'TWO'"):
        chosen.read(b"\x07", framing=1, containers=["ONE"])


def test_a_container_outside_the_root_tree_is_built_without_the_roots_length_field():
    piece = ('<SequenceContainer name="PIECE"><EntryList><ParameterRefEntry parameterRef="P1"/>'
             '<ParameterRefEntry parameterRef="P2"/><ParameterRefEntry parameterRef="P3"/></EntryList></SequenceContainer>')
    definition = bitrove_xtce.load(one_container_xtce(
        "", [("P1", "U16"), ("P2", "U16"), ("P3", "U16")], containers=piece,
        entries=['<ContainerRefEntry containerRef="PIECE"/>']))
    assert definition.length_parameter == "PKT_LEN"
    values = {"P1": 1, "P2": 2, "P3": 0xFFFF}
    assert definition.encode("PIECE", raw=values) == bytes.fromhex("00010002ffff")
    assert definition.decode(bytes.fromhex("00010002ffff"), container="PIECE").raw == values
    header = dict.fromkeys(["VERSION", "TYPE", "SEC_HDR_FLG", "PKT_APID", "SEQ_FLGS", "SRC_SEQ_CTR"], 0)
    packet = definition.encode("CCSDSPacket", raw={**header, **values})      # placed in the root: counted there
    assert packet[4:6] == (len(packet) - 7).to_bytes(2, "big") and packet[6:] == bytes.fromhex("00010002ffff")
