"""What dictionary generators write that the schema's own examples do not: a Variable string whose
DynamicValue names a placeholder parameter while its size tag or terminator says where the text ends, and
an aggregate's member referred to as a path step (`PARAM/member`) rather than with a dot."""

import warnings

import pytest

import bitrove_xtce
from conftest import ccsds, one_container_xtce

HEADER = {"VERSION": 0, "TYPE": 0, "SEC_HDR_FLG": 0, "PKT_APID": 7, "SEQ_FLGS": 3, "SRC_SEQ_CTR": 0}


def variable_string(ends, reference="_yamcs_ignore"):
    """A string type `S` in a Variable buffer of at most 64 bits whose DynamicValue names `reference`."""
    return (f'<StringParameterType name="S"><StringDataEncoding><Variable maxSizeInBits="64"><DynamicValue>'
            f'<ParameterInstanceRef parameterRef="{reference}"/></DynamicValue>{ends}</Variable>'
            f'</StringDataEncoding></StringParameterType>')


@pytest.mark.parametrize("ends, body", [
    ('<LeadingSize sizeInBitsOfSizeTag="8"/>', b"\x03abc\x2a"),
    ("<TerminationChar>00</TerminationChar>", b"abc\x00\x2a"),
])
def test_a_placeholder_buffer_size_is_left_out_with_a_warning(ends, body):
    """The text is read from its size tag or up to its terminator; the load names what it left out."""
    document = one_container_xtce(variable_string(ends), [("TEXT", "S"), ("AFTER", "U8")])
    with pytest.warns(bitrove_xtce.XtceDefinitionWarning,
                      match=r"line 1: the string's buffer size names '_yamcs_ignore', which the definition does "
                            r"not have; its text is read up to its (LeadingSize|TerminationChar) alone"):
        definition = bitrove_xtce.load(document)
    data = ccsds(7, body)
    (packet,) = definition.packets(data)
    assert (packet.values["TEXT"], packet.values["AFTER"], packet.flags) == ("abc", 42, ())
    assert definition.read(data)["CCSDSPacket"]["TEXT"] == ["abc"]
    assert definition.encode("CCSDSPacket", {**HEADER, "TEXT": "abc", "AFTER": 42}) == data


def test_an_unknown_buffer_size_without_an_end_is_still_refused():
    """Without a size tag or terminator the DynamicValue is the size: an unknown name stays an error."""
    with warnings.catch_warnings():
        warnings.simplefilter("error", bitrove_xtce.XtceDefinitionWarning)
        with pytest.raises(bitrove_xtce.XtceDefinitionError, match="names an unknown parameter '_yamcs_ignore'"):
            bitrove_xtce.load(one_container_xtce(variable_string(""), [("TEXT", "S")]))


def test_a_known_buffer_size_is_not_a_placeholder():
    """A DynamicValue naming a parameter the definition has keeps setting the buffer, with no warning."""
    types = ('<StringParameterType name="S"><StringDataEncoding><Variable maxSizeInBits="64"><DynamicValue>'
             '<ParameterInstanceRef parameterRef="BYTES"/><LinearAdjustment slope="8"/></DynamicValue>'
             '<TerminationChar>00</TerminationChar></Variable></StringDataEncoding></StringParameterType>')
    with warnings.catch_warnings():
        warnings.simplefilter("error", bitrove_xtce.XtceDefinitionWarning)
        definition = bitrove_xtce.load(one_container_xtce(types, [("BYTES", "U8"), ("TEXT", "S"), ("AFTER", "U8")]))
    (packet,) = definition.packets(ccsds(7, b"\x04ab\x00\x00\x2a"))
    assert (packet.values["TEXT"], packet.values["AFTER"], packet.flags) == ("ab", 42, ())


ID_TYPE = ('<AggregateParameterType name="ID_T"><MemberList><Member name="Version" typeRef="U4"/>'
           '<Member name="Apid" typeRef="U12"/></MemberList></AggregateParameterType>')


def member_document(reference, criterion_reference=None):
    """ID (an aggregate of Version and Apid) after the header; container BY_APID derives from the root when
    the member that `criterion_reference` names is 9; VALUE is laid out from ID's Apid by `reference`."""
    derived = (f'<SequenceContainer name="BY_APID"><EntryList><ParameterRefEntry parameterRef="VALUE"/></EntryList>'
               f'<BaseContainer containerRef="CCSDSPacket"><RestrictionCriteria><Comparison '
               f'parameterRef="{criterion_reference or reference}" value="9"/></RestrictionCriteria></BaseContainer>'
               f'</SequenceContainer>')
    return one_container_xtce(ID_TYPE, [("ID", "ID_T"), ("VALUE", "U8")], derived,
                              entries=['<ParameterRefEntry parameterRef="ID"/>'])


@pytest.mark.parametrize("reference", ["ID/Apid", "ID.Apid", "/TEST/ID/Apid", "/TEST/ID.Apid"])
def test_a_member_written_as_a_path_step_is_the_member(reference):
    definition = bitrove_xtce.load(member_document(reference))
    data = ccsds(7, bytes([0x10, 0x09, 0x2a]))           # Version 1, Apid 9, then VALUE
    (packet,) = definition.packets(data)
    assert (packet.container, packet.values["ID"], packet.values["VALUE"]) == ("BY_APID", {"Version": 1, "Apid": 9}, 42)
    assert definition.encode("BY_APID", {**HEADER, "ID": {"Version": 1}, "VALUE": 42}) == data


@pytest.mark.parametrize("reference, message", [
    ("ID/Nope", r"unknown parameter 'ID/Nope'"),
    ("ID/Apid/More", r"unknown parameter 'ID/Apid/More'"),
    ("NOPE/Apid", r"unknown parameter 'NOPE/Apid'"),
    ("ID/../Apid", r"unknown parameter 'ID/\.\./Apid'"),
])
def test_a_path_step_that_is_no_member_is_refused(reference, message):
    with pytest.raises(bitrove_xtce.XtceDefinitionError, match=message):
        bitrove_xtce.load(member_document(reference))
