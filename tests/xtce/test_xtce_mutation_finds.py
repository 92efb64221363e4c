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
