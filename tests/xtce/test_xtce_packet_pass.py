"""packets() works out values that need the packet's other values (context calibrators, among them
ones whose match reads another context-calibrated value, and times counted from another time) after
the native pass: each packet must hold what the general formula gives one by one, flags included."""

import warnings

from hypothesis import given, settings, strategies as st

import bitrove_xtce
from conftest import by_the_formula, ccsds, one_container_xtce, pack_bits


def polynomial(*coefficients):
    terms = "".join(f'<Term exponent="{n}" coefficient="{c}"/>' for n, c in enumerate(coefficients))
    return f"<PolynomialCalibrator>{terms}</PolynomialCalibrator>"


def context(match, calibrator):
    return (f"<ContextCalibrator><ContextMatch>{match}</ContextMatch><Calibrator>{calibrator}</Calibrator>"
            "</ContextCalibrator>")


# MODE 3 has no label, so a packet holding it has a value without an engineering value.
# A: 0.5 x, or x + 100 when MODE is ON; B: raw, or 2 x when A's engineering value is 150 or more (then a
# raw B above 200 has no engineering value);
# FINE: 2^-16 s after COARSE (TAI); V: 0.25 x.
DOUBLED_TO_200 = ('<SplineCalibrator order="1"><SplinePoint raw="0" calibrated="0"/>'
                  '<SplinePoint raw="200" calibrated="400"/></SplineCalibrator>')
TYPES = f"""
  <EnumeratedParameterType name="MODE_T"><IntegerDataEncoding sizeInBits="2"/><EnumerationList>
    <Enumeration value="0" label="OFF"/><Enumeration value="1" label="ON"/><Enumeration value="2" label="SAFE"/>
  </EnumerationList></EnumeratedParameterType>
  <FloatParameterType name="A_T"><IntegerDataEncoding sizeInBits="8">
    <DefaultCalibrator>{polynomial(0, 0.5)}</DefaultCalibrator><ContextCalibratorList>
    {context('<Comparison parameterRef="MODE" value="ON"/>', polynomial(100, 1))}</ContextCalibratorList>
  </IntegerDataEncoding></FloatParameterType>
  <FloatParameterType name="B_T"><IntegerDataEncoding sizeInBits="8"><ContextCalibratorList>
    {context('<Comparison parameterRef="A" value="150" comparisonOperator="&gt;="/>', DOUBLED_TO_200)}
  </ContextCalibratorList></IntegerDataEncoding></FloatParameterType>
  <AbsoluteTimeParameterType name="COARSE_T"><Encoding><IntegerDataEncoding sizeInBits="32"/></Encoding>
    <ReferenceTime><Epoch>TAI</Epoch></ReferenceTime></AbsoluteTimeParameterType>
  <AbsoluteTimeParameterType name="FINE_T"><Encoding scale="0.0000152587890625">
    <IntegerDataEncoding sizeInBits="16"/></Encoding>
    <ReferenceTime><OffsetFrom parameterRef="COARSE"/></ReferenceTime></AbsoluteTimeParameterType>
  <FloatParameterType name="V_T"><IntegerDataEncoding sizeInBits="6">
    <DefaultCalibrator>{polynomial(0, 0.25)}</DefaultCalibrator></IntegerDataEncoding></FloatParameterType>"""
FIELDS = [("MODE", "MODE_T"), ("B", "B_T"), ("A", "A_T"), ("COARSE", "COARSE_T"), ("FINE", "FINE_T"), ("V", "V_T")]
DEFINITION = bitrove_xtce.load(one_container_xtce(TYPES, FIELDS))

FIELD_VALUES = st.tuples(st.integers(0, 3), st.integers(0, 255), st.integers(0, 255),
                         st.integers(1_800_000_000, 1_900_000_000), st.integers(0, 65535), st.integers(0, 63))


@settings(max_examples=100, deadline=None)
@given(st.lists(FIELD_VALUES, min_size=1, max_size=20))
def test_packets_hold_what_the_general_formula_gives(rows):
    data = b"".join(ccsds(9, pack_bits((mode, 2), (b, 8), (a, 8), (coarse, 32), (fine, 16), (v, 6)), sequence=n)
                    for n, (mode, b, a, coarse, fine, v) in enumerate(rows))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")          # the packets holding MODE 3 are flagged
        packets = list(DEFINITION.packets(data))
        assert len(packets) == len(rows)
        for packet, row in zip(packets, rows):
            values = packet.values
            assert values == by_the_formula(DEFINITION, packet.raw)
            mode, b, a = row[:3]
            doubled = mode == 1 and a >= 50          # A is a + 100 when ON, at most 127.5 otherwise
            assert packet.ok == (mode != 3 and not (doubled and b > 200))
            if packet.ok:
                assert values["B"] == (2.0 * b if doubled else b)
