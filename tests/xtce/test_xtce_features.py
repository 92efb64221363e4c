"""Every encoding, string form, criterion and entry option of tests/xtce/data/features.xml, checked on
packets built by hand with plain integer arithmetic, in every XTCE namespace."""

import datetime
import pathlib
import struct
import warnings

import pytest
from hypothesis import given, strategies as st

import bitrove_xtce
from conftest import as_lists, ccsds, columns_of, one_container_xtce, pack_bits, with_commands

DATA = pathlib.Path(__file__).resolve().parent / "data"
FEATURES = (DATA / "features.xml").read_bytes()
NAMESPACES = ["http://www.omg.org/space/xtce", "http://www.omg.org/spec/XTCE/20180204", None]


def features(namespace="http://www.omg.org/space/xtce"):
    """features.xml in the given namespace (None: no namespace)."""
    text = FEATURES.replace(b' xmlns="http://www.omg.org/space/xtce"',
                            b"" if namespace is None else f' xmlns="{namespace}"'.encode())
    return bitrove_xtce.load(text)


def only(definition, data):
    """The one packet of `data`."""
    (packet,) = list(definition.packets(data))
    return packet


def integers_body(ones, signmag, twos, bcd, pbcd, le_count, le_rate, half):
    return (pack_bits((ones, 8), (signmag, 12), (twos, 24), (bcd, 16), (pbcd, 12))
            + struct.pack("<Id", le_count, le_rate) + struct.pack(">e", half))


@pytest.mark.parametrize("namespace", NAMESPACES, ids=["1.0-1.1", "1.2", "none"])
def test_integer_encodings_and_byte_orders(namespace):
    definition = features(namespace)
    body = integers_body(0xFA, 0x805, 0xFFFFFE, 0x0307, 0x129, 0x01020304, -2.5, 1.5)
    packet = only(definition, ccsds(10, body))
    assert packet.ok and packet.container == "Integers"
    assert {k: packet.raw[k] for k in ["ONES", "SIGNMAG", "TWOS", "BCD_VALUE", "PBCD_VALUE", "LE_COUNT",
                                       "LE_RATE", "HALF"]} == {
        "ONES": -5, "SIGNMAG": -5, "TWOS": -2, "BCD_VALUE": 37, "PBCD_VALUE": 129, "LE_COUNT": 0x01020304,
        "LE_RATE": -2.5, "HALF": 1.5}
    assert definition.encode("Integers", raw=packet.raw) == packet.data


def test_strings_terminated_sized_and_open():
    definition = features()
    name = "Ab€".encode("utf-16-be") + b"\0\0" + b"\xaa" * 4          # 96-bit buffer, text ends at 0000
    body = name + bytes([5]) + b"HELLO" + "é!".encode() + b"\0" + bytes([7])      # the size tag counts bytes
    packet = only(definition, ccsds(11, body))
    assert packet.ok and packet.container == "Texts"
    assert packet.raw["NAME"] == name and packet.raw["LABEL"] == b"\x05HELLO"
    assert packet.raw["COMMENT"] == "é!".encode() + b"\0"
    assert {k: packet.values[k] for k in ["NAME", "LABEL", "COMMENT", "TAIL"]} == {
        "NAME": "Ab€", "LABEL": "HELLO", "COMMENT": "é!", "TAIL": 7}
    assert definition.encode("Texts", raw=packet.raw) == packet.data
    rebuilt = definition.encode("Texts", {"NAME": "Ab€", "LABEL": "HELLO", "COMMENT": "é!", "TAIL": 7},
                                raw={"PKT_APID": 11, "VERSION": 0, "TYPE": 0, "SEC_HDR_FLG": 0, "SEQ_FLGS": 3,
                                     "SRC_SEQ_CTR": 0})
    assert rebuilt == ccsds(11, "Ab€".encode("utf-16-be") + bytes(6) + body[12:])


# The published example patterns of each format, in container "Floats" order.
FLOAT_EXAMPLES = [("M1750_32", 0x50000004, 32, 10.0), ("M1750_48", 0x500000040000, 48, 10.0),
                  ("IBM_32", 0xC276A000, 32, -118.625), ("IBM_64", 0xC276A00000000000, 64, -118.625),
                  ("DEC_32", 0x40800000, 32, 1.0), ("DEC_64", 0x4080000000000000, 64, 1.0),
                  ("TI_32", 0xFF800000, 32, -1.0), ("TI_40", 0x0000000000, 40, 1.0)]


def test_mil_std_1750a_ibm_dec_and_ti_floats():
    definition = features()
    packet = only(definition, ccsds(14, pack_bits(*[(pattern, bits) for _, pattern, bits, _ in FLOAT_EXAMPLES])))
    assert packet.ok and {name: packet.raw[name] for name, *_ in FLOAT_EXAMPLES} == {
        name: value for name, _, _, value in FLOAT_EXAMPLES}
    assert definition.encode("Floats", raw=packet.raw) == packet.data


@pytest.mark.parametrize("apid, seq_flags, container", [
    (11, 3, "Texts"), (12, 3, "Texts"), (12, 0, "Frame"), (10, 3, "Integers"), (4, 3, "Low"), (5, 3, "Frame"),
    (2000, 3, "High"), (1999, 3, "Frame")])
def test_criteria_pick_the_container(apid, seq_flags, container):
    """ComparisonList, BooleanExpression (or, and, parameter against parameter), escaped operators."""
    definition = features()
    body = bytes(40)
    with pytest.warns(bitrove_xtce.PacketWarning):    # the short or long packets say so; the container is the point
        packet = only(definition, ccsds(apid, body, flags=seq_flags))
    assert packet.container == container


# TIME counts 0.5 s from the TAI epoch (1958-01-01, when TAI - UTC is taken as 10 s) plus 100 s.
TIME_VALUES = {"AbsoluteTimeParameterType": datetime.datetime(1958, 1, 1, 0, 1, 33, 500000, datetime.timezone.utc),
               "RelativeTimeParameterType": datetime.timedelta(seconds=103.5)}


@pytest.mark.parametrize("time_type", ["AbsoluteTimeParameterType", "RelativeTimeParameterType"])
@pytest.mark.parametrize("mode, optional", [(2, [(0xBEEF, 16)]), (1, [])], ids=["included", "left-out"])
def test_include_condition_locations_spline_steps_and_time(mode, optional, time_type):
    definition = bitrove_xtce.load(FEATURES.replace(b"AbsoluteTimeParameterType", time_type.encode()))
    head = pack_bits((mode, 8), *optional)
    # PLACED sits at bit 96 of the packet (byte 12); AFTER_GAP one byte after it ends.
    body = head + bytes(12 - 6 - len(head)) + bytes([0x42, 0x00, 0x43, 10]) + (7).to_bytes(4, "big")
    packet = only(definition, ccsds(13, body))
    assert packet.ok, packet.problem
    assert packet.raw["PLACED"] == 0x42 and packet.raw["AFTER_GAP"] == 0x43
    assert ("OPTIONAL" in packet.raw) == bool(optional)
    assert packet.values["MODE"] == ("FULL" if mode == 2 else "BRIEF")
    assert packet.values["STEP"] == 1.5 and packet.values["TIME"] == TIME_VALUES[time_type]
    assert definition.encode("Placed", raw=packet.raw) == packet.data


@pytest.mark.parametrize("raw, value", [(0, 0.5), (9, 0.5), (10, 1.5), (19, 1.5), (20, 2.5), (11, 1.5)])
def test_zero_order_spline_takes_the_point_below(raw, value):
    definition = features()
    body = pack_bits((1, 8)) + bytes(5) + bytes([0, 0, 0, raw]) + bytes(4)
    assert only(definition, ccsds(13, body)).values["STEP"] == value


def test_enumeration_ranges_and_out_of_calibration_values_are_flagged():
    definition = features()
    assert only(definition, ccsds(13, pack_bits((11, 8)) + bytes(13))).values["MODE"] == "TEST"
    packet = only(definition, ccsds(13, pack_bits((13, 8)) + bytes(5) + bytes([0, 0, 0, 21]) + bytes(4)))
    with pytest.warns(bitrove_xtce.PacketWarning, match="calibration") as caught:
        values = packet.values
    assert values["MODE"] is None and values["STEP"] is None and packet.flags == ("calibration", "calibration")
    assert caught[0].message.index == 0


def test_unsupported_type_fails_when_its_container_is_first_needed():
    definition = features()                     # ArrayParameterType is unused by every other container
    with pytest.raises(bitrove_xtce.XtceDefinitionError, match=r"'Arrays' \(line \d+\).*ArrayParameterType"):
        list(definition.packets(ccsds(99, b"\0")))


HEADER = {"VERSION": 0, "TYPE": 0, "SEC_HDR_FLG": 0, "SEQ_FLGS": 3, "SRC_SEQ_CTR": 0}
PLACES_NOTHING = ('<SequenceContainer name="X"><EntryList><ContainerRefEntry containerRef="NOPE"/></EntryList>'
                  '<BaseContainer containerRef="CCSDSPacket"><RestrictionCriteria><Comparison parameterRef="PKT_APID" '
                  'value="9"/></RestrictionCriteria></BaseContainer></SequenceContainer>')
COMMAND_PLACES_NOTHING = ('<MetaCommandSet><MetaCommand name="C"><CommandContainer name="C_C"><EntryList>'
                          '<ContainerRefEntry containerRef="NOPE"/></EntryList><BaseContainer containerRef="CCSDSPacket"/>'
                          '</CommandContainer></MetaCommand></MetaCommandSet>')


@pytest.mark.parametrize("document, named, use", [
    (one_container_xtce("", [("A", "U8")], PLACES_NOTHING), "container 'X' (line 1)",
     lambda definition: definition.decode(ccsds(9, b"\x01"))),
    (with_commands(one_container_xtce("", [("A", "U8")]), COMMAND_PLACES_NOTHING), "container '/TEST/C/C_C' (line 1)",
     lambda definition: definition.encode_command("C", {}, **HEADER, PKT_APID=9, A=1)),
], ids=["container", "command"])
def test_a_container_placing_a_container_the_definition_lacks_is_named_at_load(document, named, use):
    """Only the container that places it fails, when used; the load names it, and the rest reads and builds."""
    with pytest.warns(bitrove_xtce.XtceDefinitionWarning) as caught:
        definition = bitrove_xtce.load(document)
    (message,) = [str(w.message) for w in caught if "use what is not read" in str(w.message)]
    assert message.startswith("1 containers or commands use what is not read")
    assert message.endswith(f"{named} cannot be decoded: no container named 'NOPE'")
    data = ccsds(7, b"\x2a")
    (packet,) = definition.packets(data)
    assert packet.container == "CCSDSPacket" and packet.values["A"] == 42
    assert as_lists(definition.read(data)) == columns_of([packet])
    assert definition.encode("CCSDSPacket", packet.values) == data
    with pytest.raises(bitrove_xtce.XtceDefinitionError, match="no container named 'NOPE'"):
        use(definition)




def sized_block(bits):
    """Container BLOCK (two bytes, placed by container SIZED of APID 9) that says its size is `bits`."""
    return ('<SequenceContainer name="BLOCK"><BinaryEncoding><SizeInBits><FixedValue>' + str(bits) + '</FixedValue>'
            '</SizeInBits></BinaryEncoding><EntryList><ParameterRefEntry parameterRef="B1"/><ParameterRefEntry '
            'parameterRef="B2"/></EntryList></SequenceContainer><SequenceContainer name="SIZED"><EntryList>'
            '<ContainerRefEntry containerRef="BLOCK"/><ParameterRefEntry parameterRef="AFTER"/></EntryList>'
            '<BaseContainer containerRef="CCSDSPacket"><RestrictionCriteria><Comparison parameterRef="PKT_APID" '
            'value="9"/></RestrictionCriteria></BaseContainer></SequenceContainer>')


@pytest.mark.parametrize("bits, whole", [(16, True), (24, False), (8, False)])
def test_a_containers_binary_encoding_is_read_only_where_it_repeats_its_entries_size(bits, whole):
    """A SequenceContainer's BinaryEncoding sizes the whole container (padding it, or checking it): not read,
    so the containers it would change fail when used, named at load; a size its entries add up to is no change."""
    byte = ('<BinaryParameterType name="BYTE"><BinaryDataEncoding><SizeInBits><FixedValue>8</FixedValue></SizeInBits>'
            '</BinaryDataEncoding></BinaryParameterType>')
    document = one_container_xtce(byte, [("A", "U8"), ("B1", "U8"), ("B2", "BYTE"), ("AFTER", "U8")], sized_block(bits),
                                  entries=['<ParameterRefEntry parameterRef="A"/>'])
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        definition = bitrove_xtce.load(document)
    named = [str(w.message) for w in caught if "use what is not read" in str(w.message)]
    data = ccsds(9, b"\x00\x01\x02\x03")      # A, then BLOCK's two bytes, then AFTER
    if whole:
        assert named == []
        (packet,) = definition.packets(data)
        assert (packet.container, packet.values["B1"], packet.values["B2"], packet.values["AFTER"]) == \
            ("SIZED", 1, b"\x02", 3)
        assert as_lists(definition.read(data)) == columns_of([packet])
        assert definition.encode("SIZED", packet.values) == data
    else:
        (message,) = named
        assert "container 'BLOCK' (line 1) cannot be decoded: a container's BinaryEncoding (its size, error check " \
               "or byte order) is not supported: <BinaryEncoding> at line 1" in message
        with pytest.raises(bitrove_xtce.XtceDefinitionError, match="'BLOCK'.*BinaryEncoding"):
            definition.decode(data)
    other = ccsds(7, b"\x2a")          # the root alone is read and built as ever
    (packet,) = definition.packets(other)
    assert packet.values["A"] == 42 and definition.encode("CCSDSPacket", packet.values) == other


@pytest.mark.parametrize("container, values, raw, message", [
    ("Placed", {"MODE": "BRIEF", "PLACED": 1, "AFTER_GAP": 2, "STEP": 1.5, "TIME": 100.0}, {},
     "parameter 'STEP': the calibration of type 'STEP_TYPE' cannot be inverted; give its raw value in raw="),
    ("Placed", {"MODE": "FULL", "PLACED": 1, "AFTER_GAP": 2, "TIME": 100.0}, {"STEP": 0},
     "no value given for parameter 'OPTIONAL'"),
    ("Placed", {"MODE": "LONG"}, {}, "parameter 'MODE': 'LONG' is not a label of enumeration 'MODE_TYPE'"),
    ("Integers", {"ONES": 200}, {}, "parameter 'ONES': "),
    ("Frame", {}, {"PKT_APID": 2048}, "parameter 'PKT_APID': Value 2048 out of range for 11 unsigned bits"),
    ("Nope", {}, {}, "no container named 'Nope'"),
])
def test_encode_refuses_what_it_cannot_build(container, values, raw, message):
    with pytest.raises((bitrove_xtce.XtceEncodeError, bitrove_xtce.XtceDefinitionError)) as error:
        features().encode(container, {**HEADER, **values}, raw=raw)
    assert str(error.value).startswith(message)


def test_encode_fills_criteria_and_length_but_keeps_what_is_given():
    definition = features()
    packet = definition.encode("Placed", {**HEADER, "MODE": "BRIEF", "PLACED": 1, "AFTER_GAP": 2, "TIME": 103.5},
                               raw={"STEP": 10})
    assert packet == ccsds(13, bytes([1]) + bytes(5) + bytes([1, 0, 2, 10]) + (7).to_bytes(4, "big"))
    given = definition.encode("Low", {**HEADER, "BYTE": 1}, raw={"PKT_APID": 3, "PKT_LEN": 0})
    assert given == ccsds(3, b"\x01", length=0)
    # A length that does not count the packet built is refused, unless the bytes past the container are given.
    with pytest.raises(bitrove_xtce.XtceEncodeError, match="'PKT_LEN': 9 given, but the packet built is 7 bytes"):
        definition.encode("Low", {**HEADER, "BYTE": 1}, raw={"PKT_APID": 3, "PKT_LEN": 9})
    longer = definition.encode("Low", {**HEADER, "BYTE": 1}, raw={"PKT_APID": 3, "PKT_LEN": 9}, trailing=bytes(9))
    assert longer == ccsds(3, b"\x01" + bytes(9), length=9)


@pytest.mark.parametrize("value", ["ON", "true", "1"])
def test_boolean_comparisons_accept_the_usual_spellings(value):
    text = FEATURES.replace(b'<IntegerParameterType name="U1"><IntegerDataEncoding sizeInBits="1"/></IntegerParameterType>',
                            b'<BooleanParameterType name="U1" oneStringValue="ON" zeroStringValue="OFF">'
                            b'<IntegerDataEncoding sizeInBits="1"/></BooleanParameterType>')
    text = text.replace(b'<Comparison parameterRef="TYPE" value="0" comparisonOperator="=="/>',
                        f'<Comparison parameterRef="TYPE" value="{value}"/>'.encode())
    definition = bitrove_xtce.load(text)
    body = integers_body(0, 0, 0, 0, 0, 0, 0.0, 0.0)
    assert only(definition, ccsds(10, body, packet_type=1)).container == "Integers"
    with pytest.warns(bitrove_xtce.PacketWarning):
        assert only(definition, ccsds(10, body, packet_type=0)).container == "Frame"


@given(raw=st.one_of(st.integers(-2**40, 2**40), st.floats(-1e12, 1e12)),
       coefficients=st.lists(st.floats(-1e6, 1e6), min_size=1, max_size=4),
       points=st.lists(st.tuples(st.integers(-1000, 1000), st.floats(-1e6, 1e6)), min_size=2, max_size=6,
                       unique_by=lambda p: p[0]),
       extrapolate=st.booleans())
def test_calibration_functions_compute_what_calibrate_computes(raw, coefficients, points, extrapolate):
    """The per-packet fast functions give the very floats (or the very refusal) of the plain rules."""
    from bitrove_xtce.model.calibrations import OutOfCalibration, Polynomial, Spline

    polynomial = Polynomial(tuple(coefficients))
    assert repr(polynomial.function()(raw)) == repr(polynomial.calibrate(raw))
    points.sort()
    spline = Spline(tuple(float(r) for r, _ in points), tuple(c for _, c in points), 1, extrapolate)
    try:
        expected = repr(spline.calibrate(raw))
    except OutOfCalibration:
        expected = "refused"
    try:
        got = repr(spline.function()(raw))
    except OutOfCalibration:
        got = "refused"
    assert got == expected


@given(data=st.data(), order=st.sampled_from([0, 1]), extrapolate=st.booleans(), integers=st.booleans(),
       points=st.lists(st.tuples(st.integers(-1000, 1000), st.floats(-1e6, 1e6)), min_size=2, max_size=20,
                       unique_by=lambda p: p[0]))
def test_column_calibrations_compute_what_each_value_computes(data, order, extrapolate, integers, points):
    """read()'s column conversions give, value by value, the very floats, labels and refusals of the
    per-packet rules: splines of few and many points, values on, between and beyond the points, NaN."""
    numpy = pytest.importorskip("numpy")
    from bitrove_xtce.model.calibrations import Spline
    from bitrove_xtce.decoding.column_values import engineering_column
    from bitrove_xtce.decoding.engineering import OutOfCalibration, engineering
    from bitrove_xtce.model.parts import FloatEncoding, IntegerEncoding, ParameterType

    points.sort()
    near = st.sampled_from([r + d for r, _ in points for d in (-1, 0, 1)])
    if integers:
        raws = data.draw(st.lists(st.one_of(near, st.integers(-2000, 2000)), min_size=1, max_size=30))
        column = numpy.array(raws, dtype=numpy.int32)
        encoding = IntegerEncoding(32, "twosComplement")
    else:
        raws = data.draw(st.lists(st.one_of(near.map(float), st.floats(-2000, 2000), st.just(float("nan"))),
                                  min_size=1, max_size=30))
        column = numpy.array(raws, dtype=numpy.float64)
        encoding = FloatEncoding(64, "IEEE754")
    spline = Spline(tuple(float(r) for r, _ in points), tuple(c for _, c in points), order, extrapolate)
    ptype = ParameterType("T", "integer" if integers else "float", encoding, spline)
    refused = []
    got = engineering_column(ptype, column, lambda row, detail: refused.append(row))
    expected = []
    for row, raw in enumerate(column.tolist()):
        try:
            expected.append(repr(engineering(ptype, raw)))
        except OutOfCalibration:
            expected.append(None)
    assert [None if row in refused else repr(float(v)) for row, v in enumerate(got)] == expected


@pytest.mark.parametrize("order, encoded", [("leastSignificantByteFirst", "Ab".encode("utf-16-le")),
                                            ("mostSignificantByteFirst", "Ab".encode("utf-16-be"))])
def test_utf16_strings_take_their_order_from_byte_order(order, encoded):
    text = FEATURES.replace(b'<StringDataEncoding encoding="UTF-16BE">',
                            f'<StringDataEncoding encoding="UTF-16" byteOrder="{order}">'.encode())
    body = encoded + b"\0\0" + bytes(6) + bytes([8]) + b"x" + b"\0" + bytes([1])
    assert only(bitrove_xtce.load(text), ccsds(11, body)).values["NAME"] == "Ab"
