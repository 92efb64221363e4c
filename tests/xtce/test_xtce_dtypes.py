"""One dtype per parameter, from its type and encoding: the same in a container read by a compiled
Layout and in one read packet by packet, in every file, raw and engineering."""

import numpy
import pytest

import bitrove_xtce
from conftest import ccsds, one_container_xtce, pack_bits

# (type, raw dtype, engineering dtype or None for a list)
ENCODINGS = [
    ('<IntegerParameterType name="T"><IntegerDataEncoding sizeInBits="11"/></IntegerParameterType>', "u2", "u2"),
    ('<IntegerParameterType name="T"><IntegerDataEncoding sizeInBits="16" encoding="twosComplement"/>'
     '</IntegerParameterType>', "i2", "i2"),
    ('<IntegerParameterType name="T"><IntegerDataEncoding sizeInBits="16" encoding="BCD"/></IntegerParameterType>',
     "u1", "u1"),
    ('<FloatParameterType name="T"><IntegerDataEncoding sizeInBits="16"><DefaultCalibrator><PolynomialCalibrator>'
     '<Term exponent="1" coefficient="0.5"/></PolynomialCalibrator></DefaultCalibrator></IntegerDataEncoding>'
     '</FloatParameterType>', "u2", "f8"),
    ('<FloatParameterType name="T"><FloatDataEncoding sizeInBits="16"/></FloatParameterType>', "f4", "f8"),
    ('<EnumeratedParameterType name="T"><IntegerDataEncoding sizeInBits="16"/><EnumerationList>'
     '<Enumeration value="0" label="OFF"/></EnumerationList></EnumeratedParameterType>', "u2", None),
    ('<AbsoluteTimeParameterType name="T"><Encoding><IntegerDataEncoding sizeInBits="16"/></Encoding>'
     '<ReferenceTime><Epoch>GPS</Epoch></ReferenceTime></AbsoluteTimeParameterType>', "u2", "M8[ns]"),
    ('<RelativeTimeParameterType name="T"><Encoding scale="0.5"><IntegerDataEncoding sizeInBits="16"/></Encoding>'
     '</RelativeTimeParameterType>', "u2", "m8[ns]"),
]

# FIXED holds VALUE at a fixed place (read by a compiled Layout); OPTIONAL holds it after a field that
# an IncludeCondition may leave out (read packet by packet).
CONTAINERS = """
  <SequenceContainer name="FIXED"><BaseContainer containerRef="CCSDSPacket"><RestrictionCriteria>
    <Comparison parameterRef="PKT_APID" value="1" useCalibratedValue="false"/></RestrictionCriteria></BaseContainer>
    <EntryList><ParameterRefEntry parameterRef="VALUE"/></EntryList></SequenceContainer>
  <SequenceContainer name="OPTIONAL"><BaseContainer containerRef="CCSDSPacket"><RestrictionCriteria>
    <Comparison parameterRef="PKT_APID" value="2" useCalibratedValue="false"/></RestrictionCriteria></BaseContainer>
    <EntryList><ParameterRefEntry parameterRef="FLAG"/>
      <ParameterRefEntry parameterRef="EXTRA"><IncludeCondition>
        <Comparison parameterRef="FLAG" value="1" useCalibratedValue="false"/></IncludeCondition></ParameterRefEntry>
      <ParameterRefEntry parameterRef="VALUE"/></EntryList></SequenceContainer>"""


def two_container_definition(value_type):
    document = one_container_xtce(value_type, [], CONTAINERS).replace(
        b"</ParameterSet>", b'<Parameter name="VALUE" parameterTypeRef="T"/><Parameter name="FLAG" '
                            b'parameterTypeRef="U8"/><Parameter name="EXTRA" parameterTypeRef="U8"/></ParameterSet>')
    return bitrove_xtce.load(document)


STREAM = (ccsds(1, pack_bits((0, 16))) + ccsds(2, pack_bits((0, 8), (0, 16)))
          + ccsds(2, pack_bits((1, 8), (7, 8), (0, 16))))


@pytest.mark.parametrize("value_type, raw_dtype, engineering_dtype", ENCODINGS)
def test_a_parameter_has_one_dtype_in_every_container(value_type, raw_dtype, engineering_dtype, tmp_path):
    definition = two_container_definition(value_type)
    for raw, expected in ((True, raw_dtype), (False, engineering_dtype)):
        tables = definition.read(STREAM, raw=raw)
        assert set(tables) == {"FIXED", "OPTIONAL"}
        for table in tables.values():
            if expected is None:
                assert isinstance(table["VALUE"], list)
            else:
                assert table["VALUE"].dtype == numpy.dtype(expected), (raw, table["VALUE"])
    # The header's 16-bit unsigned length is uint16 in both containers too.
    assert {table["PKT_LEN"].dtype for table in definition.read(STREAM).values()} == {numpy.dtype("u2")}


@pytest.mark.parametrize("value_type, raw_dtype, engineering_dtype", ENCODINGS)
def test_a_parameter_has_one_dtype_across_files(value_type, raw_dtype, engineering_dtype, tmp_path):
    """A file whose packets are all read by a compiled Layout and one whose packets are read one by one
    give one column of the parameter's dtype."""
    definition = two_container_definition(value_type)
    fixed, optional = tmp_path / "fixed.bin", tmp_path / "optional.bin"
    fixed.write_bytes(STREAM[:8] * 3)
    optional.write_bytes(STREAM[8:])
    for raw, expected in ((True, raw_dtype), (False, engineering_dtype)):
        tables = definition.read([str(fixed), str(optional)], raw=raw)
        if expected is not None:
            assert {table["PKT_LEN"].dtype for table in tables.values()} == {numpy.dtype("u2")}
            assert {table["VALUE"].dtype for table in tables.values()} == {numpy.dtype(expected)}


def test_a_value_outside_its_calibration_is_none_not_a_nan_the_packet_could_hold():
    spline = ('<FloatParameterType name="T"><IntegerDataEncoding sizeInBits="16"><DefaultCalibrator>'
              '<SplineCalibrator><SplinePoint raw="0" calibrated="0"/><SplinePoint raw="10" calibrated="1"/>'
              '</SplineCalibrator></DefaultCalibrator></IntegerDataEncoding></FloatParameterType>')
    definition = two_container_definition(spline)
    data = ccsds(2, pack_bits((0, 8), (5, 16))) + ccsds(2, pack_bits((0, 8), (11, 16)))
    with pytest.warns(bitrove_xtce.PacketWarning, match="calibration"):
        column = definition.read(data)["OPTIONAL"]["VALUE"]
    assert list(column) == [0.5, None]
