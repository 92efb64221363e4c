"""Context calibrators: the first ContextCalibrator whose match holds for a packet's other values
applies, else the default calibrator. Checked against space_packet_parser, between packets() and
read(), and through encode()."""

import math
import re

import pytest
from hypothesis import given, settings, strategies as st

import bitrove_xtce
from conftest import ccsds, one_container_xtce, pack_bits

# VOLT: 0.1 x - 5 in range HIGH; a spline in range MID at gain 4 or more (its raw gain); else 0.01 x.
# LEVEL: no default; x - 256 when its own raw value is 128 or more.
CONTEXT_TYPES = """
  <EnumeratedParameterType name="RANGE_TYPE"><IntegerDataEncoding sizeInBits="2"/><EnumerationList>
    <Enumeration value="0" label="LOW"/><Enumeration value="1" label="MID"/><Enumeration value="2" label="HIGH"/>
  </EnumerationList></EnumeratedParameterType>
  <FloatParameterType name="VOLT_TYPE"><IntegerDataEncoding sizeInBits="12">
    <DefaultCalibrator><PolynomialCalibrator><Term exponent="1" coefficient="0.01"/></PolynomialCalibrator>
    </DefaultCalibrator>
    <ContextCalibratorList>
      <ContextCalibrator>
        <ContextMatch><Comparison parameterRef="RANGE" value="HIGH"/></ContextMatch>
        <Calibrator><PolynomialCalibrator><Term exponent="0" coefficient="-5"/><Term exponent="1" coefficient="0.1"/>
        </PolynomialCalibrator></Calibrator>
      </ContextCalibrator>
      <ContextCalibrator>
        <ContextMatch><ComparisonList>
          <Comparison parameterRef="RANGE" value="MID"/>
          <Comparison parameterRef="GAIN" value="4" comparisonOperator="&gt;=" useCalibratedValue="false"/>
        </ComparisonList></ContextMatch>
        <Calibrator><SplineCalibrator order="1"><SplinePoint raw="0" calibrated="0"/>
          <SplinePoint raw="2048" calibrated="10"/><SplinePoint raw="4095" calibrated="30"/></SplineCalibrator>
        </Calibrator>
      </ContextCalibrator>
    </ContextCalibratorList>
  </IntegerDataEncoding></FloatParameterType>
  <FloatParameterType name="LEVEL_TYPE"><IntegerDataEncoding sizeInBits="8">
    <ContextCalibratorList><ContextCalibrator>
      <ContextMatch><Comparison parameterRef="LEVEL" value="128" comparisonOperator="&gt;="
        useCalibratedValue="false"/></ContextMatch>
      <Calibrator><PolynomialCalibrator><Term exponent="0" coefficient="-256"/><Term exponent="1" coefficient="1"/>
      </PolynomialCalibrator></Calibrator>
    </ContextCalibrator></ContextCalibratorList>
  </IntegerDataEncoding></FloatParameterType>"""
CONTEXT_FIELDS = [("RANGE", "RANGE_TYPE"), ("GAIN", "U3"), ("SPARE", "U3"), ("VOLT", "VOLT_TYPE"), ("SPARE4", "U4"),
                  ("LEVEL", "LEVEL_TYPE")]
CONTEXT_DEFINITION = one_container_xtce(CONTEXT_TYPES, CONTEXT_FIELDS)
DEFINITION = bitrove_xtce.load(CONTEXT_DEFINITION)


def packet(range_, gain, volt, level, sequence=0):
    """A CTX packet of these raw values."""
    return ccsds(7, pack_bits((range_, 2), (gain, 3), (0, 3), (volt, 12), (0, 4), (level, 8)), sequence=sequence)


def expected_volt(range_, gain, volt):
    """VOLT's engineering value by plain arithmetic."""
    if range_ == 2:
        return -5 + 0.1 * volt
    if range_ == 1 and gain >= 4:
        return 0 + (volt - 0) * 10 / 2048 if volt <= 2048 else 10 + (volt - 2048) * 20 / 2047
    return 0.01 * volt


fields = st.tuples(st.integers(0, 2), st.integers(0, 7), st.integers(0, 4095), st.integers(0, 255))


@settings(max_examples=50)
@given(st.lists(fields, min_size=1, max_size=30))
def test_the_first_matching_context_applies_in_packets_and_columns(rows):
    """packets() picks each packet's calibrator from its own values (a label, a raw value, the
    parameter's own raw value); read() gives the same columns."""
    data = b"".join(packet(*row, sequence=i) for i, row in enumerate(rows))
    packets = list(DEFINITION.packets(data))
    assert all(p.ok for p in packets)
    for p, (range_, gain, volt, level) in zip(packets, rows):
        assert math.isclose(p.values["VOLT"], expected_volt(range_, gain, volt), rel_tol=1e-12, abs_tol=1e-12)
        assert p.values["LEVEL"] == float(level - 256 if level >= 128 else level)
    columns = DEFINITION.read(data)["CCSDSPacket"]
    for name in ("VOLT", "LEVEL", "RANGE"):
        assert [float(v) if name != "RANGE" else v for v in columns[name]] == [p.values[name] for p in packets]


def test_values_match_space_packet_parser(tmp_path):
    spp = pytest.importorskip("space_packet_parser")
    (tmp_path / "ctx.xml").write_bytes(CONTEXT_DEFINITION)
    reference = spp.load_xtce(tmp_path / "ctx.xml")
    # Not the spline's last point, 4095: space_packet_parser 6.2 fails there ("True is not in list").
    rows = [(r, g, v, lv) for r in range(3) for g in (0, 3, 4, 7) for v in (0, 1, 2047, 2048, 2049, 4094)
            for lv in (0, 127, 128, 255)]
    data = b"".join(packet(*row) for row in rows)
    for ours, theirs in zip(DEFINITION.packets(data), spp.ccsds_generator(data)):
        parsed = reference.parse_bytes(theirs)
        assert ours.values["RANGE"] == str(parsed["RANGE"])
        for name in ("VOLT", "LEVEL"):
            assert ours.values[name] == pytest.approx(float(parsed[name]), rel=1e-12, abs=1e-12), name


def test_a_context_value_without_an_engineering_value_matches_nothing():
    """RANGE 3 has no label: it is flagged, and VOLT falls back to the default calibrator."""
    (p,) = DEFINITION.packets(packet(3, 7, 1000, 0))
    with pytest.warns(bitrove_xtce.PacketWarning, match="RANGE"):
        values = p.values
    assert values["RANGE"] is None and values["VOLT"] == 0.01 * 1000 and p.flags == ("calibration",)
    with pytest.warns(bitrove_xtce.PacketWarning, match="RANGE"):
        columns = DEFINITION.read(packet(3, 7, 1000, 0) + packet(2, 0, 1000, 0))["CCSDSPacket"]
    assert list(columns["RANGE"]) == [None, "HIGH"] and list(columns["VOLT"]) == [0.01 * 1000, -5 + 0.1 * 1000]


@pytest.mark.parametrize("range_, gain, volt", [(0, 7, 1234), (1, 3, 1234), (1, 4, 1234), (2, 0, 1234), (1, 5, 4095)])
def test_encode_inverts_the_calibrator_that_applies(range_, gain, volt):
    original = packet(range_, gain, volt, 200)
    (decoded,) = DEFINITION.packets(original)
    values = {name: value for name, value in decoded.values.items() if name != "LEVEL"}
    assert DEFINITION.encode("CCSDSPacket", values, raw={"LEVEL": 200}) == original


def test_encode_asks_for_the_raw_value_when_the_context_needs_it():
    """LEVEL's calibrator depends on its own raw value, which its engineering value alone cannot tell."""
    (decoded,) = DEFINITION.packets(packet(0, 0, 0, 200))
    with pytest.raises(bitrove_xtce.XtceEncodeError, match=r"'LEVEL'.*raw="):
        DEFINITION.encode("CCSDSPacket", decoded.values)


def test_an_unsupported_calibrator_in_a_context_fails_where_it_is_used():
    text = re.sub(rb"<Calibrator><SplineCalibrator.*?</Calibrator>",
                  b"<Calibrator><MathOperationCalibrator><InputAlgorithm/></MathOperationCalibrator></Calibrator>", CONTEXT_DEFINITION, flags=re.S)
    definition = bitrove_xtce.load(text)
    with pytest.raises(bitrove_xtce.XtceDefinitionError, match=r"MathOperationCalibrator> at line \d+"):
        list(definition.packets(packet(0, 0, 0, 0)))


def test_criteria_on_a_context_calibrated_value():
    """A derived container chosen by VOLT's engineering value: the packet-by-packet path picks the
    calibrator before comparing, in packets() and read()."""
    hot = ('<SequenceContainer name="HOT"><BaseContainer containerRef="CCSDSPacket"><RestrictionCriteria>'
           '<Comparison parameterRef="VOLT" value="100" comparisonOperator="&gt;"/></RestrictionCriteria>'
           '</BaseContainer><EntryList/></SequenceContainer>')
    definition = bitrove_xtce.load(one_container_xtce(CONTEXT_TYPES, CONTEXT_FIELDS, hot))
    data = packet(2, 0, 2000, 0) + packet(0, 0, 2000, 0) + packet(2, 0, 1000, 0)     # 195, 20 and 95
    assert [p.container for p in definition.packets(data)] == ["HOT", "CCSDSPacket", "CCSDSPacket"]
    columns = definition.read(data)
    assert list(columns["HOT"]["VOLT"]) == [195.0] and list(columns["CCSDSPacket"]["VOLT"]) == [20.0, 95.0]
