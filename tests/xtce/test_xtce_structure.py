"""Structured values: aggregates, arrays, repeated entries, entries placed from the end or before the next
entry, and indirect entries, in packets(), read(), encode(), criteria and sizes."""

import copy
import warnings

import pytest
from hypothesis import given, settings, strategies as st

import bitrove_xtce
from conftest import ccsds, one_container_xtce, pack_bits


def fixed(value):
    return f"<FixedValue>{value}</FixedValue>"


def dynamic(parameter, intercept=0):
    adjust = f'<LinearAdjustment intercept="{intercept}"/>' if intercept else ""
    return f'<DynamicValue><ParameterInstanceRef parameterRef="{parameter}"/>{adjust}</DynamicValue>'


def dimension(start, end):
    return f"<Dimension><StartingIndex>{start}</StartingIndex><EndingIndex>{end}</EndingIndex></Dimension>"


def array_type(name, element, *dimensions):
    listing = f"<DimensionList>{''.join(dimensions)}</DimensionList>" if dimensions else ""
    return f'<ArrayParameterType name="{name}" arrayTypeRef="{element}">{listing}</ArrayParameterType>'


def aggregate_type(name, *members):
    listing = "".join(f'<Member name="{m}" typeRef="{t}"/>' for m, t in members)
    return f'<AggregateParameterType name="{name}"><MemberList>{listing}</MemberList></AggregateParameterType>'


def ref(name, inner=""):
    return f'<ParameterRefEntry parameterRef="{name}">{inner}</ParameterRefEntry>'


def repeat(count, offset=None):
    extra = f"<Offset>{fixed(offset)}</Offset>" if offset is not None else ""
    return f"<RepeatEntry><Count>{count}</Count>{extra}</RepeatEntry>"


def located(reference, bits):
    return f'<LocationInContainerInBits referenceLocation="{reference}">{fixed(bits)}</LocationInContainerInBits>'


TYPES = "".join([
    '<IntegerParameterType name="S8"><IntegerDataEncoding sizeInBits="8" encoding="twosComplement"/>'
    '</IntegerParameterType>',
    '<EnumeratedParameterType name="Sel"><IntegerDataEncoding sizeInBits="8"/><EnumerationList>'
    '<Enumeration value="1" label="A8"/><Enumeration value="2" label="B16"/><Enumeration value="3" label="NOPE"/>'
    '</EnumerationList></EnumeratedParameterType>',
    '<IntegerParameterType name="Volts"><IntegerDataEncoding sizeInBits="8"><DefaultCalibrator>'
    '<PolynomialCalibrator><Term exponent="1" coefficient="0.5"/></PolynomialCalibrator></DefaultCalibrator>'
    '</IntegerDataEncoding></IntegerParameterType>',
    aggregate_type("Vec", ("x", "U8"), ("y", "S8")),
    aggregate_type("Nested", ("id", "U4"), ("pos", "Vec"), ("flag", "U4")),
    array_type("Arr4", "U4", dimension(fixed(0), fixed(3))),
    array_type("Grid", "U4", dimension(fixed(0), fixed(1)), dimension(fixed(0), fixed(2))),
    array_type("Sub", "U8", dimension(fixed(2), fixed(4))),
    array_type("VecArr", "Vec", dimension(fixed(0), fixed(1))),
    '<ArrayParameterType name="Open" arrayTypeRef="U8" numberOfDimensions="1"/>',
    aggregate_type("Power", ("mode", "Sel"), ("volts", "Volts")),
])

# Types whose sizes name a parameter: in a document only with that parameter.
SIZED_TYPES = {
    "N": array_type("ArrN", "U4", dimension(fixed(0), dynamic("N", -1))),
    "WL": array_type("Bytes", "U8", dimension(fixed(0), dynamic("WL.n", -1)))
    + aggregate_type("WithLen", ("n", "U8"), ("data", "Bytes")),
    "VN": '<BinaryParameterType name="BinV"><BinaryDataEncoding><SizeInBits><DynamicValue><ParameterInstanceRef '
          'parameterRef="VN"/><LinearAdjustment slope="8"/></DynamicValue></SizeInBits></BinaryDataEncoding>'
          '</BinaryParameterType>',
}


def document(parameters, containers="", entries=None, types=""):
    """one_container_xtce with TYPES, and the sized types whose size parameter is among `parameters`."""
    names = {name for name, _ in parameters}
    sized = "".join(xml for needs, xml in SIZED_TYPES.items() if needs in names)
    return one_container_xtce(TYPES + sized + types, parameters, containers, entries)


PAIR = ('<SequenceContainer name="Pair"><EntryList><ParameterRefEntry parameterRef="P1"/>'
        '<ParameterRefEntry parameterRef="P2"/></EntryList></SequenceContainer>')

# id: (parameters, entries, extra containers, fields of the packet body, values expected)
CASES = {
    "aggregate": ([("V", "Vec")], None, "", [(7, 8), (0xFE, 8)], {"V": {"x": 7, "y": -2}}),
    "nested aggregate": ([("T", "Nested")], None, "", [(3, 4), (9, 8), (0x80, 8), (5, 4)],
                         {"T": {"id": 3, "pos": {"x": 9, "y": -128}, "flag": 5}}),
    "fixed array": ([("A", "Arr4")], None, "", [(1, 4), (2, 4), (3, 4), (15, 4)], {"A": [1, 2, 3, 15]}),
    "array sized by a parameter": ([("N", "U8"), ("A", "ArrN")], None, "", [(3, 8), (1, 4), (2, 4), (3, 4)],
                                   {"N": 3, "A": [1, 2, 3]}),
    "two dimensions, the last fastest": ([("G", "Grid")], None, "", [(v, 4) for v in range(1, 7)],
                                         {"G": [[1, 2, 3], [4, 5, 6]]}),
    "index range": ([("S", "Sub")], None, "", [(10, 8), (20, 8), (30, 8)], {"S": [10, 20, 30]}),
    "array of aggregates": ([("W", "VecArr")], None, "", [(1, 8), (0xFF, 8), (2, 8), (1, 8)],
                            {"W": [{"x": 1, "y": -1}, {"x": 2, "y": 1}]}),
    "member sizes a member": ([("WL", "WithLen")], None, "", [(2, 8), (5, 8), (6, 8)],
                              {"WL": {"n": 2, "data": [5, 6]}}),
    "dimensions on the entry": ([("O", "Open")],
                                [f'<ArrayParameterRefEntry parameterRef="O"><DimensionList>'
                                 f'{dimension(fixed(0), fixed(2))}</DimensionList></ArrayParameterRefEntry>'], "",
                                [(1, 8), (2, 8), (3, 8)], {"O": [1, 2, 3]}),
    "repeated parameter with an offset": ([("R", "U8")], [ref("R", repeat(fixed(3), 4))], "",
                                          [(1, 8), (0, 4), (2, 8), (0, 4), (3, 8)], {"R": [1, 2, 3]}),
    "repeat count from a parameter": ([("N", "U8"), ("R", "S8")], [ref("N"), ref("R", repeat(dynamic("N")))], "",
                                      [(2, 8), (0xFF, 8), (1, 8)], {"N": 2, "R": [-1, 1]}),
    "repeated aggregate": ([("V", "Vec")], [ref("V", repeat(fixed(2)))], "", [(1, 8), (2, 8), (3, 8), (4, 8)],
                           {"V": [{"x": 1, "y": 2}, {"x": 3, "y": 4}]}),
    "repeated container": ([("P1", "U4"), ("P2", "U4")],
                           [f'<ContainerRefEntry containerRef="Pair">{repeat(fixed(2))}</ContainerRefEntry>'], PAIR,
                           [(1, 4), (2, 4), (3, 4), (4, 4)], {"P1": [1, 3], "P2": [2, 4]}),
    # the size reads each repeat's own count, calibrated (0.5 a step): 4 -> 2.0 bytes, 2 -> 1.0 byte
    "repeated container sized by its own calibrated count": (
        [("VN", "Volts"), ("BD", "BinV")],
        [f'<ContainerRefEntry containerRef="Sized">{repeat(fixed(2))}</ContainerRefEntry>'],
        '<SequenceContainer name="Sized"><EntryList><ParameterRefEntry parameterRef="VN"/><ParameterRefEntry '
        'parameterRef="BD"/></EntryList></SequenceContainer>', [(4, 8), (1, 8), (2, 8), (2, 8), (3, 8)],
        {"VN": [2.0, 1.0], "BD": [b"\x01\x02", b"\x03"]}),
    "from the container's end": ([("A8", "U8"), ("CRC", "U16")], [ref("A8"), ref("CRC", located("containerEnd", 8))],
                                 "", [(5, 8), (0xBEEF, 16), (0, 8)], {"A8": 5, "CRC": 0xBEEF}),
    "before the next entry": ([("A8", "U8"), ("B8", "U8")],
                              [ref("A8", located("nextEntry", 8)), ref("B8", located("containerStart", 72))], "",
                              [(0, 8), (5, 8), (0, 8), (6, 8)], {"A8": 5, "B8": 6}),
    "indirect entry": ([("SEL", "Sel"), ("A8", "U8"), ("B16", "U16")],
                       [ref("SEL"), '<IndirectParameterRefEntry><ParameterInstance parameterRef="SEL"/>'
                                    '</IndirectParameterRefEntry>'], "", [(2, 8), (0x1234, 16)],
                       {"SEL": "B16", "B16": 0x1234}),
    "aggregate of calibrated members": ([("PW", "Power")], None, "", [(1, 8), (9, 8)],
                                        {"PW": {"mode": "A8", "volts": 4.5}}),
}


def definition_of(parameters, entries, containers=""):
    return bitrove_xtce.load(document(parameters, containers, entries))


@pytest.fixture(params=list(CASES), ids=list(CASES))
def case(request):
    parameters, entries, containers, fields, expected = CASES[request.param]
    return definition_of(parameters, entries, containers), ccsds(9, pack_bits(*fields)), expected


def only_packet(definition, data):
    packets = list(definition.packets(data))
    assert len(packets) == 1
    return packets[0]


def test_values_from_known_bits(case):
    definition, data, expected = case
    packet = only_packet(definition, data)
    assert packet.ok, packet.problem
    assert {name: packet.values[name] for name in expected} == expected


def leaves(name, value):
    """Reference spreading of one packet's value into read() columns: members by dotted names, arrays
    of aggregates as one nested list per member."""
    def members_of(item):
        while isinstance(item, list) and item:
            item = item[0]
        return list(item) if isinstance(item, dict) else None

    def pick(item, member):
        return item[member] if isinstance(item, dict) else [pick(i, member) for i in item]

    members = members_of(value)
    if members is None:
        yield name, value
        return
    for member in members:
        yield from leaves(f"{name}.{member}", pick(value, member))


@pytest.mark.parametrize("raw", [False, True])
def test_read_gives_one_column_per_leaf_equal_to_packets(case, raw):
    definition, data, _ = case
    packet = only_packet(definition, data)
    columns = definition.read(data + data, raw=raw)["CCSDSPacket"]
    expected = dict(kv for name, value in (packet.raw if raw else packet.values).items() for kv in leaves(name, value))
    assert set(columns) == set(expected)
    for name, value in expected.items():
        column = columns[name]
        rows = column.tolist() if hasattr(column, "tolist") else list(column)
        assert rows == [value, value], name


def test_encode_round_trips_raw_and_engineering_values(case):
    definition, data, _ = case
    packet = only_packet(definition, data)
    assert definition.encode("CCSDSPacket", raw=packet.raw) == data
    assert definition.encode("CCSDSPacket", packet.values) == data


def test_arrays_of_one_shape_are_one_numpy_column_and_ragged_ones_lists():
    numpy = pytest.importorskip("numpy")
    definition = definition_of([("N", "U8"), ("A", "ArrN"), ("G", "Grid")], None)
    grid = [(v, 4) for v in range(6)]
    three, two = (ccsds(9, pack_bits((3, 8), (1, 4), (2, 4), (3, 4), *grid)),
                  ccsds(9, pack_bits((2, 8), (7, 4), (8, 4), *grid)))
    columns = definition.read(three + three)["CCSDSPacket"]
    assert isinstance(columns["A"], numpy.ndarray) and columns["A"].tolist() == [[1, 2, 3], [1, 2, 3]]
    assert columns["G"].shape == (2, 2, 3) and columns["G"].dtype.kind in "iu"
    columns = definition.read(three + two)["CCSDSPacket"]
    assert columns["A"] == [[1, 2, 3], [7, 8]]
    assert columns["G"].tolist() == [[[0, 1, 2], [3, 4, 5]]] * 2


@pytest.mark.parametrize("byte_order", ["mostSignificantByteFirst", "1,0,3,2,5,4,7,6"])
@pytest.mark.parametrize("raw", [False, True])
def test_an_array_of_64_bit_integers_keeps_every_value_exact(byte_order, raw):
    # a byte list is read packet by packet, where each element's column is int64 or uint64 as its own
    # values fit; stacked together they must not become float64, which rounds above 2**53
    numpy = pytest.importorskip("numpy")
    types = ('<IntegerParameterType name="U64"><IntegerDataEncoding sizeInBits="64" '
             f'byteOrder="{byte_order}"/></IntegerParameterType>' + array_type("Pair64", "U64", dimension(fixed(0), fixed(1))))
    definition = bitrove_xtce.load(document([("P", "Pair64")], types=types))
    values = [[2 ** 64 - 1, 1], [2 ** 53 + 1, 2 ** 63 + 3]]
    memory = [7, 6, 5, 4, 3, 2, 1, 0] if byte_order.startswith("most") else [1, 0, 3, 2, 5, 4, 7, 6]
    data = b"".join(ccsds(9, b"".join(bytes(v.to_bytes(8, "little")[i] for i in memory) for v in row)) for row in values)
    column = definition.read(data, raw=raw)["CCSDSPacket"]["P"]
    assert isinstance(column, numpy.ndarray) and column.dtype == numpy.uint64 and column.tolist() == values


def test_tables_take_array_columns():
    pandas = pytest.importorskip("pandas")
    pyarrow = pytest.importorskip("pyarrow")
    definition = definition_of([("G", "Grid"), ("V", "Vec")], None)
    data = ccsds(9, pack_bits(*[(v, 4) for v in range(6)], (1, 8), (2, 8)))
    frame = definition.to_pandas(data + data)["CCSDSPacket"]
    assert isinstance(frame, pandas.DataFrame) and frame["V.y"].tolist() == [2, 2]
    assert list(frame["G"]) == [[[0, 1, 2], [3, 4, 5]]] * 2
    table = definition.to_arrow(data + data)["CCSDSPacket"]
    assert pyarrow.types.is_list(table.schema.field("G").type)
    assert table.column("G").to_pylist() == [[[0, 1, 2], [3, 4, 5]]] * 2


MEMBER_CRITERIA = (
    '<SequenceContainer name="Fast"><BaseContainer containerRef="CCSDSPacket"><RestrictionCriteria>'
    '<Comparison parameterRef="V.x" value="1"/></RestrictionCriteria></BaseContainer><EntryList>'
    '<ParameterRefEntry parameterRef="F"><IncludeCondition><BooleanExpression><Condition>'
    '<ParameterInstanceRef parameterRef="/TEST/V.y"/><ComparisonOperator>&gt;</ComparisonOperator><Value>0</Value>'
    '</Condition></BooleanExpression></IncludeCondition></ParameterRefEntry>'
    '<ParameterRefEntry parameterRef="L"/></EntryList></SequenceContainer>'
    '<SequenceContainer name="Slow"><BaseContainer containerRef="CCSDSPacket"><RestrictionCriteria>'
    '<Comparison parameterRef="V.x" value="2"/></RestrictionCriteria></BaseContainer></SequenceContainer>')


@pytest.mark.parametrize("fields, container, values", [
    ([(1, 8), (5, 8), (9, 8), (3, 8)], "Fast", {"F": 9, "L": 3}),
    ([(1, 8), (0xFB, 8), (3, 8)], "Fast", {"L": 3}),
    ([(2, 8), (5, 8)], "Slow", {}),
])
def test_member_references_in_criteria_and_include_conditions(fields, container, values):
    definition = bitrove_xtce.load(document([("V", "Vec"), ("F", "U8"), ("L", "U8")], MEMBER_CRITERIA, [ref("V")]))
    data = ccsds(9, pack_bits(*fields))
    packet = only_packet(definition, data)
    assert packet.ok and packet.container == container
    assert {k: v for k, v in packet.values.items() if k in ("F", "L")} == values
    assert definition.encode(container, raw=packet.raw) == data
    columns = definition.read(data)[container]
    assert columns["V.x"].tolist() == [fields[0][0]]


@pytest.mark.parametrize("parameters, entries, fields, flag", [
    ([("N", "U16"), ("A", "ArrN")], None, [(60000, 16), (1, 4)], "malformed"),         # more than the packet holds
    ([("N", "U8"), ("A", "ArrN")], None, [(9, 8), (1, 4)], "too_short"),
    ([("N", "U8"), ("R", "U8")], [ref("N"), ref("R", repeat(dynamic("N")))], [(4, 8), (1, 8)], "too_short"),
    ([("N", "U8"), ("R", "U8")], [ref("N"), ref("R", repeat(dynamic("N", -3)))], [(1, 8), (1, 8)], "malformed"),
    ([("SEL", "Sel"), ("A8", "U8")],
     [ref("SEL"), '<IndirectParameterRefEntry><ParameterInstance parameterRef="SEL"/></IndirectParameterRefEntry>'],
     [(3, 8), (1, 8)], "malformed"),                                                      # names no parameter
    ([("CRC", "U16")], [ref("CRC", located("containerEnd", 64))], [(1, 16)], "malformed"),  # before the container
    # a size from a repeated parameter: a list of repeats, no one size
    ([("VN", "Volts"), ("BD", "BinV")], [ref("VN", repeat(fixed(2))), ref("BD")], [(2, 8), (2, 8), (1, 8)],
     "malformed"),
])
def test_bad_counts_and_places_flag_the_packet(parameters, entries, fields, flag):
    definition = definition_of(parameters, entries)
    data = ccsds(9, pack_bits(*fields))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", bitrove_xtce.PacketWarning)
        packet = only_packet(definition, data)
        assert definition.read(data) == {}
    assert packet.flags == (flag,)


@pytest.mark.parametrize("types, entries, message", [
    (aggregate_type("Loop", ("a", "U8"), ("b", "Loop")), [ref("X")], "'Loop' contains itself"),
    (aggregate_type("Ping", ("a", "Pong")) + array_type("Pong", "Ping", dimension(fixed(0), fixed(1))), [ref("X")],
     "contains itself through"),
    (aggregate_type("Bad", ("a", "Nothing")), [ref("X")], "unknown type 'Nothing'"),
    (aggregate_type("Twice", ("a", "U8"), ("a", "U8")), [ref("X")], "names a member twice"),
    ("", [ref("X"), ref("V", '<IncludeCondition><Comparison parameterRef="V.z" value="1"/></IncludeCondition>')],
     "'V.z', which is no member or element of 'V'"),
    ("", [ref("X", repeat(fixed(-1)))], "FixedValue is negative: -1"),
    ("", [ref("X", located("containerEnd", -8))], "location -8 bits lies outside its container"),
    (array_type("Backwards", "U8", dimension(fixed(5), fixed(2))), [ref("X")], "ends at 2 before it starts at 5"),
])
def test_malformed_structures_are_refused_at_load(types, entries, message):
    with pytest.raises(bitrove_xtce.XtceDefinitionError, match=message):
        bitrove_xtce.load(document([("X", "U8"), ("V", "Vec")], "", entries, types))


@pytest.mark.parametrize("entries, message", [
    (['<IndirectParameterRefEntry aliasNameSpace="ops"><ParameterInstance parameterRef="X"/>'
      '</IndirectParameterRefEntry>'], "by alias is not supported"),
    ([ref("X"), ref("X", repeat(fixed(2)))], "placed both inside and outside repeated entries"),
    (['<ParameterSegmentRefEntry parameterRef="X" sizeInBits="4"/>'], "ParameterSegmentRefEntry"),
    ([ref("X", located("nextEntry", 0))], "a location from the next entry needs"),
])
def test_unreadable_entries_are_refused_when_the_container_is_used(entries, message):
    definition = definition_of([("X", "U8")], entries)
    with pytest.raises(bitrove_xtce.XtceDefinitionError, match=f"'CCSDSPacket' .*{message}"):
        list(definition.packets(ccsds(9, b"\0\0")))


@pytest.mark.parametrize("values, message", [
    ({"A": [1, 2]}, "an array of \\[4\\] elements, given 2"),
    ({"V": {"x": 1}}, "no value given for member 'y'"),
    ({"V": {"x": 1, "y": 2, "z": 3}}, "has no member 'z'"),
    ({"R": 5}, "parameter 'R': the value of an array or a repeated entry is a list, not int"),
    ({"R": [1, 2, 3]}, "3 values given for 2 repeats"),
])
def test_encode_refuses_values_of_the_wrong_shape(values, message):
    definition = definition_of([("A", "Arr4"), ("V", "Vec"), ("R", "U8")], [ref("A"), ref("V"),
                                                                            ref("R", repeat(fixed(2)))])
    full = {"VERSION": 0, "TYPE": 0, "SEC_HDR_FLG": 0, "PKT_APID": 9, "SEQ_FLGS": 3, "SRC_SEQ_CTR": 0,
            "A": [0] * 4, "V": {"x": 0, "y": 0}, "R": [0, 0], **values}
    with pytest.raises(bitrove_xtce.XtceEncodeError, match=message):
        definition.encode("CCSDSPacket", full)


@settings(max_examples=60)
@given(st.integers(1, 16).flatmap(lambda bits: st.tuples(
    st.just(bits), st.lists(st.integers(0, (1 << bits) - 1), max_size=12))), st.booleans())
def test_random_arrays_and_repeats_round_trip(sized, repeated):
    bits, values = sized
    types = array_type("Elems", f"U{bits}", dimension(fixed(0), dynamic("N", -1)))
    if repeated:
        entries = [ref("N"), ref("E", repeat(dynamic("N")))]
        definition = bitrove_xtce.load(one_container_xtce(types, [("N", "U8"), ("E", f"U{bits}")], "", entries))
    else:
        definition = bitrove_xtce.load(one_container_xtce(types, [("N", "U8"), ("E", "Elems")]))
    data = ccsds(9, pack_bits((len(values), 8), *[(v, bits) for v in values]))
    packet = only_packet(definition, data)
    assert packet.ok and packet.values["E"] == values
    header = {name: packet.raw[name] for name in ("VERSION", "TYPE", "SEC_HDR_FLG", "PKT_APID", "SEQ_FLGS",
                                                   "SRC_SEQ_CTR")}
    assert definition.encode("CCSDSPacket", {**header, "N": len(values), "E": values}) == data


MIXED = (
    '<SequenceContainer name="Plain"><BaseContainer containerRef="CCSDSPacket"><RestrictionCriteria>'
    '<Comparison parameterRef="PKT_APID" value="1"/></RestrictionCriteria></BaseContainer><EntryList>'
    '<ParameterRefEntry parameterRef="X"/></EntryList></SequenceContainer>'
    '<SequenceContainer name="Shaped"><BaseContainer containerRef="CCSDSPacket"><RestrictionCriteria>'
    '<Comparison parameterRef="PKT_APID" value="2"/></RestrictionCriteria></BaseContainer><EntryList>'
    '<ParameterRefEntry parameterRef="A"/><ParameterRefEntry parameterRef="V"/></EntryList></SequenceContainer>')


def test_structured_containers_beside_compiled_ones_read_as_their_packets():
    definition = bitrove_xtce.load(document([("X", "U8"), ("A", "Arr4"), ("V", "Vec")], MIXED, []))
    shaped = [ccsds(2, pack_bits(*[(n + i, 4) for i in range(4)], (n, 8), (0x80 + n, 8))) for n in range(3)]
    plain = [ccsds(1, bytes([n])) for n in range(3)]
    stream = b"".join(p for pair in zip(plain, shaped) for p in pair)
    packets = list(definition.packets(stream))
    columns = definition.read(stream)
    assert columns["Plain"]["X"].tolist() == [0, 1, 2]
    shaped_values = [p.values for p in packets if p.container == "Shaped"]
    assert columns["Shaped"]["A"].tolist() == [v["A"] for v in shaped_values] == [[n, n + 1, n + 2, n + 3]
                                                                                  for n in range(3)]
    assert columns["Shaped"]["V.y"].tolist() == [v["V"]["y"] for v in shaped_values] == [-128, -127, -126]


@pytest.mark.parametrize("order", [1, -1], ids=["outermost first", "innermost first"])
def test_types_nested_too_deep_are_refused_at_load(order):
    chain = "".join([aggregate_type(f"T{n}", ("inner", f"T{n + 1}")) for n in range(3000)][::order]) + \
        aggregate_type("T3000", ("leaf", "U8"))
    with pytest.raises(bitrove_xtce.XtceDefinitionError, match="nested more than"):
        bitrove_xtce.load(one_container_xtce(chain, [("X", "T0")]))


GAUGE = ('<FloatParameterType name="Gauge"><IntegerDataEncoding sizeInBits="8"><DefaultCalibrator><PolynomialCalibrator>'
         '<Term exponent="1" coefficient="1"/></PolynomialCalibrator></DefaultCalibrator><ContextCalibratorList>'
         '<ContextCalibrator><ContextMatch><Comparison parameterRef="RNG" value="1"/></ContextMatch><Calibrator>'
         '<PolynomialCalibrator><Term exponent="1" coefficient="10"/></PolynomialCalibrator></Calibrator>'
         '</ContextCalibrator></ContextCalibratorList></IntegerDataEncoding></FloatParameterType>'
         + aggregate_type("Reading", ("g", "Gauge"), ("n", "U8"))
         + array_type("Gauges", "Gauge", dimension(fixed(0), fixed(1))))


SHAPED_GAUGES = (
    '<SequenceContainer name="Plain"><BaseContainer containerRef="CCSDSPacket"><RestrictionCriteria>'
    '<Comparison parameterRef="PKT_APID" value="1"/></RestrictionCriteria></BaseContainer><EntryList>'
    '<ParameterRefEntry parameterRef="X"/></EntryList></SequenceContainer>'
    '<SequenceContainer name="Gauged"><BaseContainer containerRef="CCSDSPacket"><RestrictionCriteria>'
    '<Comparison parameterRef="PKT_APID" value="2"/></RestrictionCriteria></BaseContainer><EntryList>'
    f'{ref("RNG")}{ref("RD")}{ref("GS")}</EntryList></SequenceContainer>')


@pytest.mark.parametrize("compiled_beside", [False, True])
def test_members_and_elements_with_context_calibrators_see_the_packet(compiled_beside):
    parameters = [("X", "U8"), ("RNG", "U8"), ("RD", "Reading"), ("GS", "Gauges")]
    if compiled_beside:          # read() reads "Plain" with its Layout, "Gauged" packet by packet
        definition = bitrove_xtce.load(document(parameters, SHAPED_GAUGES, [], GAUGE))
        stream = ccsds(1, b"\x07") + b"".join(ccsds(2, bytes([rng, 3, 4, 5, 6])) for rng in (0, 1))
    else:
        definition = bitrove_xtce.load(document(parameters[1:], "", [ref("RNG"), ref("RD"), ref("GS")], GAUGE))
        stream = b"".join(ccsds(9, bytes([rng, 3, 4, 5, 6])) for rng in (0, 1))
    values = [p.values for p in definition.packets(stream) if "RD" in p.values]
    assert [v["RD"] for v in values] == [{"g": 3.0, "n": 4}, {"g": 30.0, "n": 4}]
    assert [v["GS"] for v in values] == [[5.0, 6.0], [50.0, 60.0]]
    columns = definition.read(stream)["Gauged" if compiled_beside else "CCSDSPacket"]
    assert columns["RD.g"].tolist() == [3.0, 30.0] and columns["GS"].tolist() == [[5.0, 6.0], [50.0, 60.0]]


@pytest.mark.parametrize("parameters, entries, values, fields", [
    ([("N", "U8"), ("A", "ArrN")], None, {"A": [1, 2, 3]}, [(3, 8), (1, 4), (2, 4), (3, 4)]),
    ([("N", "U8"), ("A", "ArrN")], None, {"A": []}, [(0, 8)]),
    ([("N", "U8"), ("R", "S8")], [ref("N"), ref("R", repeat(dynamic("N")))], {"R": [-1, 1]}, [(2, 8), (0xFF, 8), (1, 8)]),
    ([("N", "U8"), ("R", "Arr4")], [ref("N"), ref("R", repeat(dynamic("N")))], {"R": [[1, 2, 3, 4]]},
     [(1, 8), (1, 4), (2, 4), (3, 4), (4, 4)]),
])
def test_encode_fills_counts_and_indexes_left_out(parameters, entries, values, fields):
    definition = definition_of(parameters, entries)
    header = {"VERSION": 0, "TYPE": 0, "SEC_HDR_FLG": 0, "PKT_APID": 9, "SEQ_FLGS": 3, "SRC_SEQ_CTR": 0}
    assert definition.encode("CCSDSPacket", {**header, **values}) == ccsds(9, pack_bits(*fields))


# Entries whose sizes, counts and places come from the packet.
SHAPES = {
    "array": [ref("N"), ref("A")],
    "repeat with an offset": [ref("N"), ref("R", repeat(dynamic("N"), 3))],
    "repeated container": [ref("N"), f'<ContainerRefEntry containerRef="Pair">{repeat(dynamic("N"))}'
                                     f'</ContainerRefEntry>'],
    "member sizes a member": [ref("WL")],
    "from the end": [ref("N"), ref("A"), ref("R", located("containerEnd", 4))],
}


@settings(max_examples=150)
@given(st.sampled_from(sorted(SHAPES)), st.one_of(st.integers(0, 4).map(lambda n: bytes([n])), st.just(b"")),
       st.binary(max_size=24))
def test_any_packet_of_any_shape_is_decoded_or_flagged(shape, count, rest):
    entries = SHAPES[shape]
    body = count + rest          # mostly a small count, so that many packets are decoded whole
    definition = definition_of([("N", "U8"), ("A", "ArrN"), ("R", "U8"), ("WL", "WithLen"), ("P1", "U4"),
                                ("P2", "U4")], entries, PAIR)
    data = ccsds(9, body) if body else ccsds(9, b"", length=0)[:6]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        packets = list(definition.packets(data))
        definition.read(data)
    if packets and packets[0].ok:
        # Gaps and padding are written as zeros, and an entry placed from the end follows what is
        # written, so the values, not the bytes, come back (in a packet whose length encode() works out).
        raw = {name: value for name, value in packets[0].raw.items() if name != "PKT_LEN"}
        again = list(definition.packets(definition.encode("CCSDSPacket", raw=raw)))
        assert again[0].ok and {name: again[0].raw[name] for name in raw} == raw


NESTED = """<SpaceSystem xmlns="http://www.omg.org/spec/XTCE/20180204" name="Sat"><TelemetryMetaData>
<ParameterTypeSet><IntegerParameterType name="U8"><IntegerDataEncoding sizeInBits="8"/></IntegerParameterType>
<IntegerParameterType name="U16"><IntegerDataEncoding sizeInBits="16"/></IntegerParameterType>
</ParameterTypeSet><ParameterSet><Parameter name="HEAD" parameterTypeRef="U16"/></ParameterSet>
<ContainerSet><SequenceContainer name="Top" abstract="true"><EntryList><ParameterRefEntry parameterRef="HEAD"/>
</EntryList></SequenceContainer></ContainerSet></TelemetryMetaData>
<SpaceSystem name="Power"><TelemetryMetaData><ParameterTypeSet>
<AggregateParameterType name="Batt"><MemberList><Member name="v" typeRef="../U8"/><Member name="t" typeRef="/Sat/U8"/>
</MemberList></AggregateParameterType>
<ArrayParameterType name="Cells" arrayTypeRef="U8"><DimensionList><Dimension><StartingIndex><FixedValue>0</FixedValue>
</StartingIndex><EndingIndex><DynamicValue><ParameterInstanceRef parameterRef="/Sat/Power/BATT.v"/>
<LinearAdjustment intercept="-1"/></DynamicValue></EndingIndex></Dimension></DimensionList></ArrayParameterType>
</ParameterTypeSet><ParameterSet><Parameter name="BATT" parameterTypeRef="Batt"/>
<Parameter name="CELLS" parameterTypeRef="Cells"/><Parameter name="HOT" parameterTypeRef="U8"/></ParameterSet>
<ContainerSet><SequenceContainer name="PowerPkt"><BaseContainer containerRef="/Sat/Top"><RestrictionCriteria>
<Comparison parameterRef="HEAD" value="5"/></RestrictionCriteria></BaseContainer><EntryList>
<ParameterRefEntry parameterRef="BATT"/><ParameterRefEntry parameterRef="CELLS"/>
<ParameterRefEntry parameterRef="HOT"><IncludeCondition><Comparison parameterRef="../Power/BATT.t" value="50"
 comparisonOperator="&gt;"/></IncludeCondition></ParameterRefEntry></EntryList></SequenceContainer>
</ContainerSet></TelemetryMetaData></SpaceSystem></SpaceSystem>""".encode()


@pytest.mark.parametrize("data, values", [
    (bytes([0, 5, 2, 60, 7, 8, 99]), {"BATT": {"v": 2, "t": 60}, "CELLS": [7, 8], "HOT": 99}),
    (bytes([0, 5, 1, 40, 7]), {"BATT": {"v": 1, "t": 40}, "CELLS": [7]}),
])
def test_member_references_resolve_through_space_system_paths(data, values):
    definition = bitrove_xtce.load(NESTED)
    packet = definition.decode(data)
    assert packet.ok and packet.container == "PowerPkt"
    assert {name: packet.values[name] for name in packet.values if name != "HEAD"} == values
    assert definition.encode("PowerPkt", raw=packet.raw) == data


@pytest.mark.parametrize("given, fields", [
    ({"V": {"y": 5}, "F": 9, "L": 3}, [(1, 8), (5, 8), (9, 8), (3, 8)]),          # V.x from Fast's criteria
    ({"V": {"x": 1, "y": -5}, "L": 3}, [(1, 8), (0xFB, 8), (3, 8)]),                # F left out by its condition
])
@pytest.mark.parametrize("form", ["values", "raw"])
def test_encode_fills_members_that_restriction_criteria_fix(given, fields, form):
    # The criteria compare engineering values; an aggregate given raw takes the member's raw value. The
    # caller's dicts are left as they were.
    definition = bitrove_xtce.load(document([("V", "Vec"), ("F", "U8"), ("L", "U8")], MEMBER_CRITERIA, [ref("V")]))
    header = {"VERSION": 0, "TYPE": 0, "SEC_HDR_FLG": 0, "PKT_APID": 9, "SEQ_FLGS": 3, "SRC_SEQ_CTR": 0}
    snapshot = copy.deepcopy(given)
    built = definition.encode("Fast", {**header, **given}) if form == "values" else \
        definition.encode("Fast", header, raw=given)
    assert built == ccsds(9, pack_bits(*fields))
    assert given == snapshot


CALIBRATED_MEMBER_CRITERIA = (
    '<SequenceContainer name="Charge"><BaseContainer containerRef="CCSDSPacket"><RestrictionCriteria><ComparisonList>'
    '<Comparison parameterRef="P.mode" value="B16"/><Comparison parameterRef="P.volts" value="2.5"/>'
    '</ComparisonList></RestrictionCriteria></BaseContainer></SequenceContainer>')


@pytest.mark.parametrize("form", ["values", "raw"])
def test_criteria_fill_calibrated_members_in_the_form_their_aggregate_is_given(form):
    # 'B16' is raw 2 and 2.5 V is raw 5: a raw aggregate takes those, an engineering one the label and volts.
    definition = bitrove_xtce.load(document([("P", "Power")], CALIBRATED_MEMBER_CRITERIA, [ref("P")]))
    header = {"VERSION": 0, "TYPE": 0, "SEC_HDR_FLG": 0, "PKT_APID": 9, "SEQ_FLGS": 3, "SRC_SEQ_CTR": 0}
    built = definition.encode("Charge", {**header, "P": {}}) if form == "values" else \
        definition.encode("Charge", header, raw={"P": {}})
    assert built == ccsds(9, bytes([2, 5]))
    assert definition.decode(built).values["P"] == {"mode": "B16", "volts": 2.5}


def test_a_member_that_contradicts_the_criteria_is_named_with_its_value():
    definition = bitrove_xtce.load(document([("V", "Vec"), ("F", "U8"), ("L", "U8")], MEMBER_CRITERIA, [ref("V")]))
    header = {"VERSION": 0, "TYPE": 0, "SEC_HDR_FLG": 0, "PKT_APID": 9, "SEQ_FLGS": 3, "SRC_SEQ_CTR": 0}
    with pytest.raises(bitrove_xtce.XtceEncodeError, match=r"parameter 'V\.x': 2 given, but container 'Fast' needs "
                                                           r"V\.x == 1"):
        definition.encode("Fast", {**header, "V": {"x": 2, "y": 5}, "F": 9, "L": 3})


def test_compiled_layouts_and_the_per_packet_decoder_agree(case):
    definition, data, _ = case
    compiled = [p.raw for p in definition.packets(data + data)]     # by a Layout where the shape is fixed
    one_by_one = definition.decode(data).raw                         # always by the per-packet decoder
    assert compiled == [one_by_one, one_by_one]
    assert list(compiled[0]) == list(one_by_one)          # the same order of parameters


def test_rows_read_one_by_one_join_the_columns_of_a_structured_layout():
    digit = '<IntegerParameterType name="Digit"><IntegerDataEncoding sizeInBits="8" encoding="BCD"/></IntegerParameterType>'
    definition = bitrove_xtce.load(document([("V", "Vec"), ("A", "Arr4"), ("D", "Digit")], types=digit))
    packets = [ccsds(9, pack_bits((n, 8), (n, 8), (1, 4), (2, 4), (3, 4), (n, 4), (digit_byte, 8)))
               for n, digit_byte in ((1, 3), (2, 0x0A), (3, 4))]           # 0x0A is no BCD digit: malformed
    with pytest.warns(bitrove_xtce.PacketWarning, match="not a valid value of its encoding"):
        columns = definition.read(b"".join(packets))["CCSDSPacket"]
    assert columns["V.x"].tolist() == [1, 3] and columns["D"].tolist() == [3, 4]
    assert columns["A"].tolist() == [[1, 2, 3, 1], [1, 2, 3, 3]]


@given(st.sampled_from(["unsigned", "twosComplement", "onesComplement", "signMagnitude", "packedBCD", "BCD"]),
       st.integers(1, 8), st.booleans(), st.integers(0, 9), st.integers(0, 7), st.binary(min_size=80, max_size=80))
def test_an_array_of_integers_reads_as_its_fields_one_by_one(kind, width, little, count, start, data):
    from bitrove_xtce.decoding.field_codec import MalformedField, read_field
    from bitrove_xtce.decoding.structure_codec import read_integers
    from bitrove_xtce.model.parts import IntegerEncoding

    encoding = IntegerEncoding(width * 8 if little or kind == "BCD" else width * 4 + 3 * (kind != "packedBCD"),
                               kind, little)

    def one_by_one():
        values, cursor = [], start
        for _ in range(count):
            value, cursor = read_field(encoding, data, cursor, None)
            values.append(value)
        return values, cursor

    def outcome(call):
        try:
            return call()
        except MalformedField:
            return "malformed"
    assert outcome(lambda: read_integers(encoding, count, data, start)) == outcome(one_by_one)


CRC16 = ('<IntegerParameterType name="Crc16"><IntegerDataEncoding sizeInBits="16"><ErrorDetectCorrect>'
         '<CRC width="16" reflectData="false" reflectRemainder="false"><Polynomial>1021</Polynomial>'
         '<InitRemainder>FFFF</InitRemainder><FinalXOR>0000</FinalXOR></CRC></ErrorDetectCorrect>'
         '</IntegerDataEncoding></IntegerParameterType>')


@pytest.mark.parametrize("samples", [[], [1], [7, 9, 11]])
def test_a_checksum_placed_from_the_end_follows_a_counted_array(samples):
    import binascii

    definition = bitrove_xtce.load(document([("N", "U8"), ("A", "ArrN"), ("CRC", "Crc16")], "",
                                            [ref("N"), ref("A"), ref("CRC", located("containerEnd", 0))], CRC16))
    header = {"VERSION": 0, "TYPE": 0, "SEC_HDR_FLG": 0, "PKT_APID": 9, "SEQ_FLGS": 3, "SRC_SEQ_CTR": 0}
    built = definition.encode("CCSDSPacket", {**header, "A": samples})
    assert int.from_bytes(built[-2:], "big") == binascii.crc_hqx(built[:-2], 0xFFFF)     # an independent CRC
    packet = only_packet(definition, built)
    assert packet.ok and packet.values["A"] == samples and packet.raw["CRC"] == int.from_bytes(built[-2:], "big")
    damaged = built[:3] + bytes([built[3] ^ 1]) + built[4:]          # another sequence count
    with pytest.warns(bitrove_xtce.PacketWarning):
        assert only_packet(definition, damaged).flags == ("checksum",)


NUMBERS = st.one_of(st.integers(-3, 40), st.sampled_from([2 ** 31, 2 ** 63, 10 ** 30]).map(int),
                    st.sampled_from(["0x10", "1e3", "", "x", "4.5"]))


@settings(max_examples=120)
@given(NUMBERS, NUMBERS, NUMBERS, NUMBERS, st.binary(max_size=12))
def test_any_count_index_or_offset_in_a_document_loads_or_is_refused_and_any_packet_is_flagged(
        start, end, count, offset, body):
    types = array_type("Odd", "U8", dimension(fixed(start), fixed(end)))
    entries = [ref("A"), ref("R", repeat(fixed(count), offset))]
    try:
        definition = bitrove_xtce.load(one_container_xtce(types, [("A", "Odd"), ("R", "U4")], "", entries))
    except bitrove_xtce.XtceDefinitionError:
        return
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            packets = list(definition.packets(ccsds(9, body) if body else b""))
            definition.read(ccsds(9, body) if body else b"")
        except bitrove_xtce.XtceDefinitionError as error:        # a container refused when first used
            assert "cannot be decoded" in str(error)
            return
    assert len(packets) == (1 if body else 0)             # one packet, decoded or flagged: never dropped


@pytest.mark.parametrize("parameters, entries, line, size", [
    ([("V", "Vec")], None, "V                        aggregate     members x, y", ": 8 bytes"),
    ([("G", "Grid")], None, "G                        array         of U4 [0..1][0..2]", ": 9 bytes"),
    ([("N", "U8"), ("A", "ArrN")], None, "A                        array         of U4 [counted]", "variable size"),
    ([("R", "U8")], [ref("R", repeat(fixed(2)))], "R                        integer       unsigned, 8 bits; repeated",
     "variable size"),
    ([("SEL", "Sel"), ("A8", "U8")],
     [ref("SEL"), '<IndirectParameterRefEntry><ParameterInstance parameterRef="SEL"/></IndirectParameterRefEntry>'],
     "(indirect)               parameter     the one SEL names", "variable size"),
])
def test_info_describes_structured_entries(parameters, entries, line, size):
    from bitrove_xtce.tools.describe import describe

    lines = list(describe(definition_of(parameters, entries)))
    assert f"  {line}" in lines
    assert any(text.startswith("CCSDSPacket:") and text.endswith(size) for text in lines)


@pytest.mark.parametrize("body, flag", [
    (b"\x01\x02", "too_short"),                  # the packet ends inside the aggregate's second member
    (b"\x01\x02\x03\x9a", "malformed"),          # its third member holds a BCD digit above 9
])
def test_a_packet_that_goes_wrong_inside_an_aggregate_gives_no_partial_value(body, flag):
    """The aggregate has no value (not a dict without the members after the fault), and reading the
    packet's values never raises; the fields before it keep theirs."""
    types = ('<IntegerParameterType name="BCD_T"><IntegerDataEncoding sizeInBits="8" encoding="BCD"/>'
             '</IntegerParameterType><AggregateParameterType name="AGG_T"><MemberList>'
             '<Member name="a" typeRef="U8"/><Member name="b" typeRef="U16"/><Member name="c" typeRef="BCD_T"/>'
             '</MemberList></AggregateParameterType>')
    definition = bitrove_xtce.load(one_container_xtce(types, [("AGG", "AGG_T")]))
    with pytest.warns(bitrove_xtce.PacketWarning):
        (packet,) = definition.packets(ccsds(7, body))
    assert packet.flags == (flag,) and "AGG" not in packet.raw
    assert packet.values["PKT_APID"] == 7 and "AGG" not in packet.values


def test_to_arrow_gives_aggregates_as_struct_columns():
    """With structs=True an aggregate is one struct column (nested aggregates nested), in its place, with
    the values the leaf columns hold; an array of aggregates keeps its columns per member."""
    pyarrow = pytest.importorskip("pyarrow")
    definition = definition_of([("N", "Nested"), ("P", "Power"), ("VA", "VecArr"), ("T", "U8")], None)
    data = ccsds(9, pack_bits((3, 4), (7, 8), (-2 & 0xFF, 8), (1, 4), (2, 8), (10, 8), (1, 8), (2, 8), (3, 8),
                              (4, 8), (42, 8)))
    flat = definition.to_arrow(data + data)["CCSDSPacket"]
    table = definition.to_arrow(data + data, structs=True)["CCSDSPacket"]
    assert table.column_names == [*flat.column_names[:7], "N", "P", "VA.x", "VA.y", "T"]
    assert pyarrow.types.is_struct(table.schema.field("N").type)
    assert table.column("N").to_pylist() == [{"id": 3, "pos": {"x": 7, "y": -2}, "flag": 1}] * 2
    assert table.column("P").to_pylist() == [{"mode": "B16", "volts": 5.0}] * 2
    for name in ("N.id", "N.pos.x", "N.pos.y", "N.flag", "P.mode", "P.volts", "VA.x", "T"):
        leaf = name.split(".")
        column = table.column(leaf[0]).to_pylist() if leaf[0] in ("N", "P") else table.column(name).to_pylist()
        for step in leaf[1:] if leaf[0] in ("N", "P") else ():
            column = [row[step] for row in column]
        assert column == flat.column(name).to_pylist()
