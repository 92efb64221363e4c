"""The packet length field encode() fills: the last field of a CCSDS primary header that opens the root
container, or the field load(length_parameter=...) names; never a 16-bit field that only happens to sit at
bit 32 of another protocol's header."""

import pickle

import pytest

import bitrove_xtce
from conftest import CCSDS_HEADER, ccsds, pack_bits

UNSIGNED = "".join(f'<IntegerParameterType name="U{n}"><IntegerDataEncoding sizeInBits="{n}"/></IntegerParameterType>'
                   for n in (1, 2, 3, 8, 11, 14, 16, 32))


def root_of(fields, *, header_container=False):
    """A document whose root holds (name, bits) fields and then a byte BODY; with `header_container` the
    fields sit in a container of their own that the root names first."""
    parameters = "".join(f'<Parameter name="{name}" parameterTypeRef="U{bits}"/>' for name, bits in fields)
    entries = "".join(f'<ParameterRefEntry parameterRef="{name}"/>' for name, _ in fields)
    if header_container:
        containers = (f'<SequenceContainer name="Header"><EntryList>{entries}</EntryList></SequenceContainer>'
                      '<SequenceContainer name="Packet"><EntryList><ContainerRefEntry containerRef="Header"/>'
                      '<ParameterRefEntry parameterRef="BODY"/></EntryList></SequenceContainer>')
    else:
        containers = (f'<SequenceContainer name="Packet"><EntryList>{entries}<ParameterRefEntry parameterRef="BODY"/>'
                      '</EntryList></SequenceContainer>')
    return (f'<SpaceSystem xmlns="http://www.omg.org/spec/XTCE/20180204" name="T"><TelemetryMetaData><ParameterTypeSet>'
            f'{UNSIGNED}</ParameterTypeSet><ParameterSet>{parameters}<Parameter name="BODY" parameterTypeRef="U8"/>'
            f'</ParameterSet><ContainerSet>{containers}</ContainerSet></TelemetryMetaData></SpaceSystem>').encode()


UDP = [("SRC_PORT", 16), ("DST_PORT", 16), ("UDP_LENGTH", 16), ("CHECKSUM", 16)]
CCSDS = [(name, bits) for name, bits in CCSDS_HEADER]
CCSDS_VALUES = {"VERSION": 0, "TYPE": 0, "SEC_HDR_FLG": 0, "PKT_APID": 5, "SEQ_FLGS": 3, "SRC_SEQ_CTR": 0,
                "BODY": 1}


@pytest.mark.parametrize("header_container", [False, True], ids=["in-root", "in-a-header-container"])
def test_a_ccsds_primary_header_gives_the_length_field(header_container):
    definition = bitrove_xtce.load(root_of(CCSDS, header_container=header_container))
    assert definition.length_parameter == "PKT_LEN"
    assert definition.encode("Packet", CCSDS_VALUES) == ccsds(5, b"\x01")


@pytest.mark.parametrize("fields", [
    UDP,                                                                         # UDP_LENGTH at bit 32
    [("A", 32), ("LEN", 16)],                                                    # 16 bits at bit 32, no header
    [("VERSION", 3), ("TYPE", 1), ("SEC_HDR_FLG", 1), ("PKT_APID", 11), ("SEQ", 16), ("PKT_LEN", 16)],
    [("VERSION", 3), ("TYPE", 1), ("SEC_HDR_FLG", 1), ("PKT_APID", 11), ("SEQ_FLGS", 2), ("SRC_SEQ_CTR", 14)],
], ids=["udp", "plain-32-16", "sequence-as-one-field", "no-length"])
def test_other_headers_have_no_length_field(fields):
    definition = bitrove_xtce.load(root_of(fields))
    assert definition.length_parameter is None
    values = {name: 0 for name, _ in fields} | {"BODY": 1}
    assert definition.encode("Packet", values) == pack_bits(*[(0, bits) for _, bits in fields], (1, 8))


def test_the_caller_may_name_the_length_field():
    definition = bitrove_xtce.load(root_of(UDP), length_parameter="UDP_LENGTH")
    assert definition.length_parameter == "UDP_LENGTH"
    expected = pack_bits((1, 16), (2, 16), (9 - 7, 16), (0, 16), (1, 8))
    assert definition.encode("Packet", {"SRC_PORT": 1, "DST_PORT": 2, "CHECKSUM": 0, "BODY": 1}) == expected
    with pytest.raises(bitrove_xtce.XtceEncodeError, match="'UDP_LENGTH': 77 given, but the packet built is 9 bytes"):
        definition.encode("Packet", {"SRC_PORT": 1, "DST_PORT": 2, "CHECKSUM": 0, "BODY": 1}, raw={"UDP_LENGTH": 77})
    again = pickle.loads(pickle.dumps(definition))
    assert again.length_parameter == "UDP_LENGTH"


def test_a_named_length_field_must_be_a_field_of_the_root():
    with pytest.raises(bitrove_xtce.XtceDefinitionError, match="'NOPE' is not a field at a fixed place"):
        bitrove_xtce.load(root_of(UDP), length_parameter="NOPE")


def aggregate_header(length_as_member=False):
    """The primary header as generated dictionaries write it: words as aggregates whose flags are booleans
    and whose sequence flags an enumeration; with `length_as_member` the length is a member too."""
    flags = '<IntegerDataEncoding sizeInBits="1"/>'
    types = (f'{UNSIGNED}<BooleanParameterType name="FLAG">{flags}</BooleanParameterType>'
             '<EnumeratedParameterType name="GROUPING"><IntegerDataEncoding sizeInBits="2"/><EnumerationList>'
             '<Enumeration value="3" label="Standalone"/></EnumerationList></EnumeratedParameterType>'
             '<AggregateParameterType name="ID_T"><MemberList><Member name="Version" typeRef="U3"/>'
             '<Member name="Type" typeRef="FLAG"/><Member name="SecHdr" typeRef="FLAG"/>'
             '<Member name="APID" typeRef="U11"/></MemberList></AggregateParameterType>'
             '<AggregateParameterType name="SEQ_T"><MemberList><Member name="Flags" typeRef="GROUPING"/>'
             '<Member name="Count" typeRef="U14"/>'
             + ('<Member name="Length" typeRef="U16"/>' if length_as_member else '')
             + '</MemberList></AggregateParameterType>')
    entries = '<ParameterRefEntry parameterRef="ID"/><ParameterRefEntry parameterRef="SEQ"/>' + (
        '' if length_as_member else '<ParameterRefEntry parameterRef="PKT_LEN"/>')
    return (f'<SpaceSystem xmlns="http://www.omg.org/spec/XTCE/20180204" name="T"><TelemetryMetaData><ParameterTypeSet>'
            f'{types}</ParameterTypeSet><ParameterSet><Parameter name="ID" parameterTypeRef="ID_T"/>'
            '<Parameter name="SEQ" parameterTypeRef="SEQ_T"/><Parameter name="PKT_LEN" parameterTypeRef="U16"/>'
            '<Parameter name="BODY" parameterTypeRef="U8"/></ParameterSet><ContainerSet><SequenceContainer name="Packet">'
            f'<EntryList>{entries}<ParameterRefEntry parameterRef="BODY"/></EntryList></SequenceContainer>'
            '</ContainerSet></TelemetryMetaData></SpaceSystem>').encode()


def test_a_primary_header_written_as_aggregates_gives_the_length_field():
    definition = bitrove_xtce.load(aggregate_header())
    assert definition.length_parameter == "PKT_LEN"
    values = {"ID": {"Version": 0, "Type": False, "SecHdr": False, "APID": 5},
              "SEQ": {"Flags": "Standalone", "Count": 0}, "BODY": 1}
    data = definition.encode("Packet", values)
    assert data == ccsds(5, b"\x01")
    (packet,) = definition.packets(data)
    assert packet.ok and packet.raw["PKT_LEN"] == 0 and packet.values["SEQ"] == values["SEQ"]
    # A length inside an aggregate is not a field encode() could fill by its name.
    assert bitrove_xtce.load(aggregate_header(length_as_member=True)).length_parameter is None


def test_a_root_opening_with_an_indirect_entry_loads_without_a_length_field():
    document = ('<SpaceSystem xmlns="http://www.omg.org/spec/XTCE/20180204" name="T"><TelemetryMetaData>'
                f'<ParameterTypeSet>{UNSIGNED}<StringParameterType name="NAME"><StringDataEncoding><SizeInBits>'
                '<Fixed><FixedValue>8</FixedValue></Fixed></SizeInBits></StringDataEncoding></StringParameterType>'
                '</ParameterTypeSet><ParameterSet><Parameter name="SEL" parameterTypeRef="NAME"/>'
                '<Parameter name="A" parameterTypeRef="U8"/></ParameterSet><ContainerSet>'
                '<SequenceContainer name="Packet"><EntryList><IndirectParameterRefEntry><ParameterInstance '
                'parameterRef="SEL"/></IndirectParameterRefEntry></EntryList></SequenceContainer></ContainerSet>'
                '</TelemetryMetaData></SpaceSystem>').encode()
    definition = bitrove_xtce.load(document)
    assert definition.length_parameter is None
