"""Malformed values in a document are refused at load, naming the element and its line; whatever sizes,
counts and locations a document gives, loading and decoding raise only the documented errors."""

import warnings

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

import bitrove_xtce
from conftest import ccsds, one_container_xtce

STRING = '<StringParameterType name="S"><StringDataEncoding><SizeInBits>{}</SizeInBits></StringDataEncoding>' \
         '</StringParameterType>'
POLY = '<FloatParameterType name="P"><IntegerDataEncoding sizeInBits="8"><DefaultCalibrator><PolynomialCalibrator>' \
       '{}</PolynomialCalibrator></DefaultCalibrator></IntegerDataEncoding></FloatParameterType>'
SPLINE = '<FloatParameterType name="P"><IntegerDataEncoding sizeInBits="8"><DefaultCalibrator><SplineCalibrator>' \
         '{}</SplineCalibrator></DefaultCalibrator></IntegerDataEncoding></FloatParameterType>'
BINARY = '<BinaryParameterType name="B"><BinaryDataEncoding><SizeInBits>{}</SizeInBits></BinaryDataEncoding>' \
         '</BinaryParameterType>'


@pytest.mark.parametrize("bad_type, message", [
    (STRING.format("<TerminationChar>0</TerminationChar>"), "TerminationChar is not whole bytes in hexadecimal: '0': "
                                                             "<TerminationChar>"),
    (STRING.format("<TerminationChar>0x</TerminationChar><Fixed><FixedValue>8</FixedValue></Fixed>"),
     "an empty TerminationChar: <TerminationChar>"),
    (STRING.format("<Fixed><FixedValue>-8</FixedValue></Fixed>"), "FixedValue is negative: -8: <FixedValue>"),
    (STRING.format('<LeadingSize sizeInBitsOfSizeTag="0"/>'), "a size tag of 0 bits.*<LeadingSize>"),
    (SPLINE.format('<SplinePoint calibrated="1"/><SplinePoint raw="2" calibrated="3"/>'),
     "raw is not a number: None: <SplinePoint>"),
    (POLY.format('<Term exponent="1" coefficient="one"/>'), "coefficient is not a number: 'one': <Term>"),
    (POLY.format('<Term exponent="1" coefficient="nan"/>'), "coefficient is not a finite number: 'nan': <Term>"),
    (POLY.format('<Term exponent="1000000000" coefficient="1"/>'), "exponent of 1000000000 .*<Term>"),
    (POLY.format('<Term exponent="-1" coefficient="1"/>'), "exponent is negative: -1: <Term>"),
    (BINARY.format("<FixedValue>-1</FixedValue>"), "FixedValue is negative: -1: <FixedValue>"),
    (BINARY.format("<FixedValue>-1.5</FixedValue>"), "FixedValue is not a whole number: '-1.5': <FixedValue>"),
    (BINARY.format(f"<FixedValue>{10 ** 30}</FixedValue>"), "FixedValue of 1000000000000000000000000000000 is beyond the 4294967296 bits"),
    (BINARY.format('<DynamicValue><ParameterInstanceRef parameterRef="NOPE"/></DynamicValue>'),
     "DynamicValue names an unknown parameter 'NOPE': <ParameterInstanceRef>"),
    (BINARY.format('<DynamicValue><ParameterInstanceRef parameterRef="PKT_LEN"/><LinearAdjustment slope="x"/>'
                   '</DynamicValue>'), "slope is not a number: 'x': <LinearAdjustment>"),
    ('<IntegerParameterType name="I"><IntegerDataEncoding sizeInBits="-8"/></IntegerParameterType>',
     "sizeInBits is negative: -8: <IntegerDataEncoding>"),
    ('<IntegerParameterType name="I"><IntegerDataEncoding sizeInBits="eight"/></IntegerParameterType>',
     "sizeInBits is not a whole number: 'eight': <IntegerDataEncoding>"),
    ('<EnumeratedParameterType name="E"><IntegerDataEncoding sizeInBits="8"/><EnumerationList>'
     '<Enumeration value="one" label="ONE"/></EnumerationList></EnumeratedParameterType>',
     "enumeration value is not a whole number: 'one': <Enumeration>"),
    ('<EnumeratedParameterType name="E"><IntegerDataEncoding sizeInBits="8"/><EnumerationList>'
     '<Enumeration value="9" maxValue="3" label="LOW"/></EnumerationList></EnumeratedParameterType>',
     "maxValue 3 is below value 9: <Enumeration>"),
    ('<AbsoluteTimeParameterType name="T"><Encoding scale="fast"><IntegerDataEncoding sizeInBits="32"/>'
     '</Encoding></AbsoluteTimeParameterType>', "scale is not a number: 'fast': <Encoding>"),
])
def test_malformed_values_are_refused_at_load_with_element_and_line(bad_type, message):
    document = one_container_xtce("\n" + bad_type, [])           # the bad type starts on line 2
    with pytest.raises(bitrove_xtce.XtceDefinitionError,
                       match=message + ".* at line 2"):
        bitrove_xtce.load(document)


@pytest.mark.parametrize("location, message", [
    ('<LocationInContainerInBits referenceLocation="previousEntry"><FixedValue>-1099511627776</FixedValue>'
     '</LocationInContainerInBits>', "FixedValue of -1099511627776 is beyond the 4294967296 bits read"),
    ('<LocationInContainerInBits><FixedValue>3.5</FixedValue></LocationInContainerInBits>',
     "FixedValue is not a whole number: '3.5'"),
])
def test_malformed_locations_are_refused_at_load(location, message):
    document = one_container_xtce("", [("X", "U8")]).replace(
        b'<ParameterRefEntry parameterRef="X"/>', f'<ParameterRefEntry parameterRef="X">{location}'
                                                  '</ParameterRefEntry>'.encode())
    with pytest.raises(bitrove_xtce.XtceDefinitionError, match=message + ": <FixedValue> at line 1"):
        bitrove_xtce.load(document)


SIZES = st.integers(-3, 80) | st.sampled_from([0, 1 << 20, 1 << 40, 10 ** 30, -(1 << 63)])
FIELD = st.one_of(
    st.builds(lambda n: f'<IntegerDataEncoding sizeInBits="{n}"/>', SIZES),
    st.builds(lambda n, e: f'<FloatDataEncoding sizeInBits="{n}" encoding="{e}"/>', SIZES,
              st.sampled_from(["IEEE754_1985", "MILSTD_1750A", "IBM"])),
    st.builds(lambda n: f'<BinaryDataEncoding><SizeInBits><FixedValue>{n}</FixedValue></SizeInBits>'
                        '</BinaryDataEncoding>', SIZES),
    st.builds(lambda n: f'<StringDataEncoding><SizeInBits><Fixed><FixedValue>{n}</FixedValue></Fixed>'
                        '</SizeInBits></StringDataEncoding>', SIZES),
    st.builds(lambda n: f'<StringDataEncoding><SizeInBits><LeadingSize sizeInBitsOfSizeTag="{n}"/></SizeInBits>'
                        '</StringDataEncoding>', SIZES),
    st.builds(lambda slope, intercept: '<BinaryDataEncoding><SizeInBits><DynamicValue><ParameterInstanceRef '
              f'parameterRef="PKT_LEN"/><LinearAdjustment slope="{slope}" intercept="{intercept}"/></DynamicValue>'
              '</SizeInBits></BinaryDataEncoding>', st.sampled_from([8, 0, -8, 1e300, 0.5]), SIZES),
    st.builds(lambda exponent, coefficient: '<IntegerDataEncoding sizeInBits="16"><DefaultCalibrator>'
              f'<PolynomialCalibrator><Term exponent="{exponent}" coefficient="{coefficient}"/></PolynomialCalibrator>'
              '</DefaultCalibrator></IntegerDataEncoding>', st.integers(0, 70), st.sampled_from([1, -1e308, 1e308, 0])),
)
KIND = {"Integer": "IntegerParameterType", "Float": "FloatParameterType", "Binary": "BinaryParameterType",
        "String": "StringParameterType"}
LOCATION = st.none() | st.builds(
    lambda where, n: f'<LocationInContainerInBits referenceLocation="{where}"><FixedValue>{n}</FixedValue>'
                     '</LocationInContainerInBits>', st.sampled_from(["previousEntry", "containerStart"]), SIZES)


def field_type(name, encoding):
    kind = next(tag for prefix, tag in KIND.items() if encoding.startswith("<" + prefix))
    return f'<{kind} name="{name}">{encoding}</{kind}>'


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(fields=st.lists(st.tuples(FIELD, LOCATION), min_size=1, max_size=5),
       bodies=st.lists(st.binary(max_size=40), min_size=1, max_size=4))
def test_any_sizes_and_locations_load_or_are_refused_and_decode_raises_only_documented_errors(fields, bodies):
    types = "".join(field_type(f"T{i}", encoding) for i, (encoding, _) in enumerate(fields))
    document = one_container_xtce(types, [(f"F{i}", f"T{i}") for i in range(len(fields))])
    for i, (_, location) in enumerate(fields):
        if location:
            document = document.replace(f'<ParameterRefEntry parameterRef="F{i}"/>'.encode(),
                                        f'<ParameterRefEntry parameterRef="F{i}">{location}</ParameterRefEntry>'.encode())
    try:
        definition = bitrove_xtce.load(document)
    except bitrove_xtce.XtceDefinitionError:
        return
    stream = b"".join(ccsds(3, body) if body else ccsds(3, b"\0") for body in bodies)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")               # flagged packets are warned about: errors are the point
        for decode in (lambda: [p.values for p in definition.packets(stream)], lambda: definition.read(stream),
                       lambda: definition.read(stream, raw=True)):
            try:
                decode()
            except bitrove_xtce.XtceDefinitionError:
                pass
        header = {"VERSION": 0, "TYPE": 0, "SEC_HDR_FLG": 0, "PKT_APID": 3, "SEQ_FLGS": 3, "SRC_SEQ_CTR": 0}
        for values in ({f"F{i}": 1 for i in range(len(fields))}, {f"F{i}": b"\1" for i in range(len(fields))}):
            try:
                definition.encode("CCSDSPacket", values, raw=header)
            except (bitrove_xtce.XtceEncodeError, bitrove_xtce.XtceDefinitionError):
                pass
