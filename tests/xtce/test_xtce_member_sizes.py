"""Sizes that name a sibling member of an aggregate by its short name (an array's dimension, a binary
field's size): decoded, read and encoded from the aggregate being read or written."""

import warnings

import pytest

import bitrove_xtce
from conftest import ccsds, one_container_xtce, pack_bits


def ending(parameter, intercept=-1, hint=False):
    """A one-dimensional DimensionList from 0 to `parameter` + intercept."""
    return (f"<DimensionList><Dimension><StartingIndex><FixedValue>0</FixedValue></StartingIndex><EndingIndex>"
            f'<DynamicValue><ParameterInstanceRef parameterRef="{parameter}"/>'
            f'<LinearAdjustment intercept="{intercept}"/></DynamicValue></EndingIndex></Dimension></DimensionList>')


def hint(*names):
    """The AncillaryData a ground system writes to say that these names are members of the aggregate."""
    return "<AncillaryDataSet>" + "".join(f'<AncillaryData name="Yamcs:AggregateMember">{n}</AncillaryData>'
                                          for n in names) + "</AncillaryDataSet>"


def array(name, element, dimensions, extra=""):
    return f'<ArrayParameterType name="{name}" arrayTypeRef="{element}">{extra}{dimensions}</ArrayParameterType>'


def aggregate(name, *members):
    listing = "".join(f'<Member name="{m}" typeRef="{t}"/>' for m, t in members)
    return f'<AggregateParameterType name="{name}"><MemberList>{listing}</MemberList></AggregateParameterType>'


BLOB = ('<BinaryParameterType name="BLOB_T"><BinaryDataEncoding><SizeInBits><DynamicValue>'
        '<ParameterInstanceRef parameterRef="LEN"/><LinearAdjustment slope="8"/></DynamicValue></SizeInBits>'
        '</BinaryDataEncoding></BinaryParameterType>')

# (types, parameters, body bits, expected raw values): each document's REPORT sizes a member by a member
# before it, written by its short name.
CASES = {
    "array sized by a member": (
        array("V_T", "U8", ending("N")) + aggregate("R_T", ("N", "U8"), ("V", "V_T")),
        [("REPORT", "R_T"), ("TAIL", "U8")],
        [(3, 8), (7, 8), (8, 8), (9, 8), (0xAA, 8)],
        {"REPORT": {"N": 3, "V": [7, 8, 9]}, "TAIL": 0xAA}),
    "arrays of aggregates, each sized by its own member": (
        array("W_T", "U4", ending("K")) + aggregate("I_T", ("K", "U4"), ("W", "W_T"))
        + array("ITEMS_T", "I_T", ending("M")) + aggregate("R_T", ("M", "U8"), ("ITEMS", "ITEMS_T")),
        [("REPORT", "R_T")],
        [(2, 8), (1, 4), (5, 4), (2, 4), (1, 4), (2, 4), (0, 4)],
        {"REPORT": {"M": 2, "ITEMS": [{"K": 1, "W": [5]}, {"K": 2, "W": [1, 2]}]}}),
    "a parameter of the same name, the member marked as such wins": (
        array("V_T", "U8", ending("N"), hint("N")) + aggregate("R_T", ("N", "U8"), ("V", "V_T")),
        [("N", "U8"), ("REPORT", "R_T")],
        [(1, 8), (2, 8), (4, 8), (5, 8)],
        {"N": 1, "REPORT": {"N": 2, "V": [4, 5]}}),
    "a binary member sized by a member in bytes": (
        BLOB + aggregate("R_T", ("LEN", "U8"), ("BLOB", "BLOB_T")),
        [("REPORT", "R_T")],
        [(2, 8), (0xBEEF, 16)],
        {"REPORT": {"LEN": 2, "BLOB": b"\xbe\xef"}}),
}


def members(values, prefix=""):
    """(column name, value) as read() spreads an aggregate: one column a member (`REPORT.N`), an array of
    aggregates one column a member holding that member of each element (`REPORT.ITEMS.K`)."""
    for key, value in values.items():
        if isinstance(value, dict):
            yield from members(value, f"{prefix}{key}.")
        elif isinstance(value, list) and value and all(isinstance(v, dict) for v in value):
            yield from members({m: [v[m] for v in value] for m in value[0]}, f"{prefix}{key}.")
        else:
            yield f"{prefix}{key}", value


def plain(value):
    """A read() cell as Python lists and scalars."""
    value = value.tolist() if hasattr(value, "tolist") else value
    if isinstance(value, dict):
        return {k: plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    return value


@pytest.mark.parametrize("types, parameters, fields, expected", CASES.values(), ids=CASES.keys())
def test_member_sizes_decode_read_and_encode(types, parameters, fields, expected):
    definition = bitrove_xtce.load(one_container_xtce(types, parameters))
    data = ccsds(5, pack_bits(*fields))
    packet, = definition.packets(data)
    assert packet.ok and {k: packet.raw[k] for k in expected} == expected
    columns = definition.read(data, raw=True)["CCSDSPacket"]
    spread = dict(members(expected))
    assert {k: plain(list(columns[k])[0]) for k in spread} == spread
    assert definition.encode("CCSDSPacket", raw=packet.raw) == data


def test_a_member_count_too_large_for_the_packet_flags_it():
    types, parameters, _, _ = CASES["array sized by a member"]
    definition = bitrove_xtce.load(one_container_xtce(types, parameters))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        packet, = definition.packets(ccsds(5, pack_bits((9, 8), (1, 8))))
    assert not packet.ok and "REPORT" not in packet.raw


@pytest.mark.parametrize("types, parameters", [
    # the member comes after the array it sizes
    (array("V_T", "U8", ending("N")) + aggregate("R_T", ("V", "V_T"), ("N", "U8")), [("REPORT", "R_T")]),
    # no aggregate holds the type: the name is no member of anything
    (array("V_T", "U8", ending("N")), [("V", "V_T")]),
    # a binary type whose size names nothing, also used as a parameter's own type
    (BLOB + aggregate("R_T", ("LEN", "U8"), ("BLOB", "BLOB_T")), [("REPORT", "R_T"), ("B", "BLOB_T")]),
])
def test_a_size_naming_no_parameter_and_no_member_before_it_is_refused(types, parameters):
    with pytest.raises(bitrove_xtce.XtceDefinitionError, match=r"<ParameterInstanceRef> at line \d+"):
        bitrove_xtce.load(one_container_xtce(types, parameters))
