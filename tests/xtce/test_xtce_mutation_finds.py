"""Regressions found by mutating public XTCE documents (attribute values, elements removed or doubled) and
loading and decoding the results: each case once raised a bare Python error."""

import pytest

import bitrove_xtce
from conftest import ccsds, one_container_xtce, pack_bits, quietly

PAIR = ('<AggregateParameterType name="Pair"><MemberList><Member name="a" typeRef="U8"/><Member name="b" typeRef="U8"/>'
        '</MemberList></AggregateParameterType>')


@pytest.mark.parametrize("criteria, message", [
    ("<BooleanExpression/>", "empty BooleanExpression: <BooleanExpression>"),
    ("<BooleanExpression><ANDedConditions/></BooleanExpression>", "empty ANDedConditions: <ANDedConditions>"),
    ("<BooleanExpression><ORedConditions/></BooleanExpression>", "empty ORedConditions: <ORedConditions>"),
])
def test_empty_boolean_expressions_fail_their_container_naming_the_element(criteria, message):
    derived = ('<SequenceContainer name="D"><EntryList/><BaseContainer containerRef="CCSDSPacket">'
               f'<RestrictionCriteria>{criteria}</RestrictionCriteria></BaseContainer></SequenceContainer>')
    with pytest.warns(bitrove_xtce.XtceDefinitionWarning, match="container 'D'.*" + message + " at line"):
        definition = bitrove_xtce.load(one_container_xtce("", [("X", "U8")], derived))
    with pytest.raises(bitrove_xtce.XtceDefinitionError, match=message):
        definition.decode(ccsds(1, b"\x00"), container="D")


def test_an_aggregate_placed_twice_dispatches_on_its_latest_members():
    derived = ('<SequenceContainer name="HIGH"><EntryList/><BaseContainer containerRef="CCSDSPacket"><RestrictionCriteria>'
               '<Comparison parameterRef="P.b" value="9"/></RestrictionCriteria></BaseContainer></SequenceContainer>')
    twice = ['<ParameterRefEntry parameterRef="P"/>'] * 2
    definition = bitrove_xtce.load(one_container_xtce(PAIR, [("P", "Pair")], derived, entries=twice))
    data = ccsds(1, pack_bits((1, 8), (2, 8), (3, 8), (9, 8)))
    (packet,) = definition.packets(data)
    assert packet.ok and packet.container == "HIGH" and packet.values["P"] == {"a": 3, "b": 9}
    assert definition.read(data)["HIGH"]["P.b"].tolist() == [9]


ARRAY = ('<ArrayParameterType name="Arr" arrayTypeRef="U8">{}</ArrayParameterType>'
         '<AggregateParameterType name="Holder"><MemberList><Member name="values" typeRef="Arr"/></MemberList>'
         '</AggregateParameterType>')
DIMENSION = ('<DimensionList><Dimension><StartingIndex><FixedValue>0</FixedValue></StartingIndex><EndingIndex>'
             '<FixedValue>1</FixedValue></EndingIndex></Dimension></DimensionList>')


def test_an_array_type_without_dimensions_inside_a_type_fails_only_its_containers():
    with_holder = ('<SequenceContainer name="WITH_H"><EntryList><ParameterRefEntry parameterRef="H"/></EntryList>'
                   '<BaseContainer containerRef="CCSDSPacket"><RestrictionCriteria><Comparison parameterRef="PKT_APID" '
                   'value="2"/></RestrictionCriteria></BaseContainer></SequenceContainer>')
    document = one_container_xtce(ARRAY.format(""), [("A", "Arr"), ("H", "Holder")], with_holder, entries=[
        '<ArrayParameterRefEntry parameterRef="A">' + DIMENSION + '</ArrayParameterRefEntry>'])
    with pytest.warns(bitrove_xtce.XtceDefinitionWarning,
                      match="container 'WITH_H'.*array type 'Arr' has no DimensionList, so it has no size inside "
                            "type 'Holder': <Member> at line"):
        definition = bitrove_xtce.load(document)
    # Placed by an entry that gives its dimensions (as XTCE 1.1 writes it), the array is read.
    (packet,), _ = quietly(definition.packets, ccsds(1, b"\x05\x06"))      # (APID 1 matches no derived one)
    assert packet.ok and packet.values["A"] == [5, 6]


MODE = ('<EnumeratedParameterType name="ModeT"><IntegerDataEncoding sizeInBits="8"/><EnumerationList>'
        '<Enumeration value="1" label="ON"/></EnumerationList></EnumeratedParameterType>')


def test_a_raw_value_without_a_label_fails_the_criteria_by_name_and_leaves_out_what_it_includes():
    # A comparison of engineering values cannot hold for a raw value no label has: encode refuses the
    # container naming the value (it raised the internal OutOfCalibration), and an include condition on it is
    # false when writing as when reading.
    derived = ('<SequenceContainer name="D"><EntryList/><BaseContainer containerRef="CCSDSPacket"><RestrictionCriteria>'
               '<Comparison parameterRef="MODE" value="ON"/></RestrictionCriteria></BaseContainer></SequenceContainer>')
    header = {"VERSION": 0, "TYPE": 0, "SEC_HDR_FLG": 0, "PKT_APID": 1, "SEQ_FLGS": 3, "SRC_SEQ_CTR": 0}
    definition = bitrove_xtce.load(one_container_xtce(MODE, [("MODE", "ModeT"), ("X", "U8")], derived,
                                                      entries=['<ParameterRefEntry parameterRef="MODE"/>']))
    with pytest.raises(bitrove_xtce.XtceEncodeError, match=r"parameter 'MODE': a raw value with no engineering value "
                                                           r"\(raw value 7 is not in the enumeration .*needs MODE == 'ON'"):
        definition.encode("D", header, raw={"MODE": 7})
    included = ('<ParameterRefEntry parameterRef="X"><IncludeCondition><Comparison parameterRef="MODE" value="ON"/>'
                '</IncludeCondition></ParameterRefEntry>')
    definition = bitrove_xtce.load(one_container_xtce(MODE, [("MODE", "ModeT"), ("X", "U8")],
                                                      entries=['<ParameterRefEntry parameterRef="MODE"/>', included]))
    data = definition.encode("CCSDSPacket", header, raw={"MODE": 7})
    assert data == ccsds(1, b"\x07") and definition.decode(data).raw["MODE"] == 7


EMPTY = ('<ArrayParameterType name="None3" arrayTypeRef="U8"><DimensionList><Dimension><StartingIndex><FixedValue>3'
         '</FixedValue></StartingIndex><EndingIndex><FixedValue>2</FixedValue></EndingIndex></Dimension></DimensionList>'
         '</ArrayParameterType>')


@pytest.mark.parametrize("raw", [False, True])
def test_an_empty_array_beside_other_fields_has_its_column(raw):
    # A container of fixed shape holding an array of no elements: read() raised IndexError building it
    # again from its (no) Layout columns; it now has an empty row per packet, as packets() gives.
    definition = bitrove_xtce.load(one_container_xtce(EMPTY, [("E", "None3"), ("X", "U8")]))
    data = ccsds(1, b"\x2a") + ccsds(1, b"\x07")
    packets = list(definition.packets(data))
    assert [p.raw["E"] for p in packets] == [[], []] and [p.raw["X"] for p in packets] == [42, 7]
    table = definition.read(data, raw=raw)["CCSDSPacket"]
    assert table["E"].shape == (2, 0) and table["X"].tolist() == [42, 7]
    assert definition.encode("CCSDSPacket", packets[0].values) == ccsds(1, b"\x2a")
