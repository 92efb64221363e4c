"""Types that take their parts from a baseType, and types without a data encoding."""

import warnings

import pytest

import bitrove_xtce
from bitrove_xtce.tools.describe import describe
from conftest import ccsds, one_container_xtce, pack_bits

# Deriving types defined before their bases; a chain of three; overrides of the encoding, the
# enumeration list and an attribute; a base in a nested SpaceSystem named by path.
TYPES = """
<IntegerParameterType name="Offset3" baseType="Offset2"/>
<IntegerParameterType name="Offset2" baseType="Offset1"><UnitSet/></IntegerParameterType>
<IntegerParameterType name="Offset1"><IntegerDataEncoding sizeInBits="12" encoding="twosComplement">
  <DefaultCalibrator><PolynomialCalibrator><Term exponent="0" coefficient="100"/><Term exponent="1" coefficient="1"/>
  </PolynomialCalibrator></DefaultCalibrator></IntegerDataEncoding></IntegerParameterType>
<IntegerParameterType name="Wide" baseType="Offset1"><IntegerDataEncoding sizeInBits="16"/></IntegerParameterType>
<EnumeratedParameterType name="Mode"><IntegerDataEncoding sizeInBits="4"/>
  <EnumerationList><Enumeration value="1" label="SAFE"/></EnumerationList></EnumeratedParameterType>
<EnumeratedParameterType name="Mode2" baseType="Mode">
  <EnumerationList><Enumeration value="1" label="IDLE"/><Enumeration value="2" label="SCIENCE"/></EnumerationList>
</EnumeratedParameterType>
<BooleanParameterType name="Flag" oneStringValue="ON" zeroStringValue="OFF"><IntegerDataEncoding sizeInBits="4"/>
</BooleanParameterType>
<BooleanParameterType name="Flag2" baseType="Flag" oneStringValue="YES"/>
<FloatParameterType name="Ground"><UnitSet/></FloatParameterType>
"""
FIELDS = [("A", "Offset3"), ("B", "Wide"), ("C", "Mode2"), ("D", "Flag2")]
DOCUMENT = one_container_xtce(TYPES, FIELDS)
# (raw field values written by hand, raw values, engineering values). Wide's own encoding replaces its
# base's whole, calibrator included.
CASES = [
    (pack_bits((0xFFB, 12), (0x8001, 16), (2, 4), (1, 4)), {"A": -5, "B": 0x8001, "C": 2, "D": 1},
     {"A": 95.0, "B": 0x8001, "C": "SCIENCE", "D": "YES"}),
    (pack_bits((0x005, 12), (7, 16), (1, 4), (0, 4)), {"A": 5, "B": 7, "C": 1, "D": 0},
     {"A": 105.0, "B": 7, "C": "IDLE", "D": "OFF"}),
]


@pytest.fixture(scope="module")
def derived():
    return bitrove_xtce.load(DOCUMENT)


@pytest.mark.parametrize("body, raw, values", CASES)
def test_derived_types_take_what_they_do_not_override(derived, body, raw, values):
    [packet] = derived.packets(ccsds(9, body))
    assert not packet.flags
    assert {name: packet.raw[name] for name in raw} == raw
    assert {name: packet.values[name] for name in values} == values
    assert derived.encode("CCSDSPacket", raw=dict(packet.raw)) == ccsds(9, body)
    columns = derived.read(ccsds(9, body))["CCSDSPacket"]
    assert {name: columns[name][0] for name in values} == values


def test_a_base_in_another_scope_is_named_by_path():
    document = DOCUMENT.replace(b'<IntegerParameterType name="Offset1">',
                                b'<IntegerParameterType name="Offset1" baseType="/TEST/Bases/Twelve">', 1)
    document = document.replace(b"</TelemetryMetaData>", b'</TelemetryMetaData><SpaceSystem name="Bases">'
                                b'<TelemetryMetaData><ParameterTypeSet><IntegerParameterType name="Twelve">'
                                b'<IntegerDataEncoding sizeInBits="8"/></IntegerParameterType></ParameterTypeSet>'
                                b'</TelemetryMetaData></SpaceSystem>', 1)
    # Offset1 keeps its own 12-bit encoding; the 8 bits of /TEST/Bases/Twelve are overridden.
    definition = bitrove_xtce.load(document)
    assert definition.parameters["A"].type.encoding.bits == 12


@pytest.mark.parametrize("old, new, message", [
    (b'name="Offset1">', b'name="Offset1" baseType="Offset3">', r"type '/TEST/Offset\d' derives from itself"),
    (b'name="Mode2" baseType="Mode"', b'name="Mode2" baseType="Nope"',
     r"the baseType of type 'Mode2' names an unknown type 'Nope'"),
])
def test_cycles_and_unknown_bases_are_refused(old, new, message):
    assert old in DOCUMENT
    with pytest.raises(bitrove_xtce.XtceDefinitionError, match=message):
        bitrove_xtce.load(DOCUMENT.replace(old, new, 1))


def test_a_chain_of_many_types_in_reverse_order_loads():
    count = 3000
    types = "".join(f'<IntegerParameterType name="T{i}" baseType="T{i + 1}"/>' for i in range(count)) + \
        f'<IntegerParameterType name="T{count}"><IntegerDataEncoding sizeInBits="16"/></IntegerParameterType>'
    definition = bitrove_xtce.load(one_container_xtce(types, [("X", "T0")]))
    [packet] = definition.packets(ccsds(1, pack_bits((0xBEEF, 16))))
    assert packet.values["X"] == 0xBEEF


GROUND = DOCUMENT.replace(b"</ParameterSet>", b'<Parameter name="G" parameterTypeRef="Ground"/></ParameterSet>', 1)
GROUND = GROUND.replace(b"</ContainerSet>", b'<SequenceContainer name="Computed"><EntryList>'
                        b'<ParameterRefEntry parameterRef="G"/></EntryList><BaseContainer containerRef="CCSDSPacket">'
                        b'<RestrictionCriteria><Comparison parameterRef="PKT_APID" value="77"/></RestrictionCriteria>'
                        b'</BaseContainer></SequenceContainer></ContainerSet>', 1)


def test_a_type_without_encoding_loads_and_only_a_container_placing_it_is_refused():
    definition = bitrove_xtce.load(GROUND)
    body = CASES[0][0]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")                         # APID 9: the root, no derived container
        [packet] = definition.packets(ccsds(9, body))             # the root places no ground parameter
    assert packet.container == "CCSDSPacket" and packet.values["D"] == "YES"
    assert any("Computed" in line for line in describe(definition))
    with pytest.raises(bitrove_xtce.XtceDefinitionError,
                       match=r"'Ground' has no data encoding.*<FloatParameterType> at line"):
        list(definition.packets(ccsds(77, body + b"\0\0\0\0")))


def test_names_in_an_inherited_part_resolve_where_it_was_written():
    # /TEST/Bases/Blob's size is /TEST/Bases/LEN bytes; /TEST/Blob2 inherits that size, and /TEST has a
    # LEN of its own, which must not be the one read.
    bases = (b'<SpaceSystem name="Bases"><TelemetryMetaData><ParameterTypeSet><BinaryParameterType name="Blob">'
             b'<BinaryDataEncoding><SizeInBits><DynamicValue><ParameterInstanceRef parameterRef="LEN"/>'
             b'<LinearAdjustment slope="8"/></DynamicValue></SizeInBits></BinaryDataEncoding></BinaryParameterType>'
             b'</ParameterTypeSet><ParameterSet><Parameter name="LEN" parameterTypeRef="../U8"/></ParameterSet>'
             b'</TelemetryMetaData></SpaceSystem>')
    document = one_container_xtce('<BinaryParameterType name="Blob2" baseType="Bases/Blob"/>',
                                  [("Bases/LEN", "U8"), ("LEN", "U8"), ("B", "Blob2")])
    document = document.replace(b'<Parameter name="Bases/LEN" parameterTypeRef="U8"/>', b"", 1)
    document = document.replace(b"</TelemetryMetaData>", b"</TelemetryMetaData>" + bases, 1)
    definition = bitrove_xtce.load(document)
    body = pack_bits((2, 8), (5, 8), (0xABCD, 16))
    [packet] = definition.packets(ccsds(4, body))
    assert not packet.flags
    assert (packet.raw["/TEST/Bases/LEN"], packet.raw["/TEST/LEN"], packet.raw["B"]) == (2, 5, b"\xab\xcd")
    assert definition.encode("CCSDSPacket", raw=dict(packet.raw)) == ccsds(4, body)
