"""The native calibrators against the Python formulas of model/calibrations.py and engineering(): the same
floats bit for bit, the same labels, None exactly where Python finds no engineering value; and the packets()
and read() paths that use them."""

import array
import math
import struct
import warnings

import pytest
from hypothesis import assume, given, settings, strategies as st

import bitrove_xtce
from bitrove_xtce._native import Calibration, EngineeringValues, Layout
from bitrove_xtce.decoding.engineering import engineering
from bitrove_xtce.model.calibrations import OutOfCalibration, Polynomial, Spline
from conftest import ccsds, one_container_xtce, pack_bits

INT64 = st.integers(-(1 << 63), (1 << 63) - 1)
UINT64 = st.integers(0, (1 << 64) - 1)
FLOATS = st.floats(allow_nan=True, allow_infinity=True)
# Whole numbers next to the edge of exact doubles, where rounding an int before comparing would err.
NEAR_2_53 = st.integers(-3, 3).map(lambda d: (1 << 53) + d) | st.integers(-3, 3).map(lambda d: (1 << 63) + d - 4)
RAWS = st.one_of(INT64, UINT64, FLOATS, NEAR_2_53)


def bits(value):
    """A float's bit pattern (NaN payloads aside): equal bits, equal floats, -0.0 apart from 0.0."""
    return "nan" if isinstance(value, float) and math.isnan(value) else struct.pack("<d", value)


def python_value(calibrator, raw):
    """The Python formula's engineering value, or None where it has none."""
    try:
        return calibrator.calibrate(raw)
    except OutOfCalibration:
        return None


@st.composite
def splines(draw):
    """Splines of order 0 or 1 through 2 to 8 distinct sorted points (some at whole numbers near 2**53)."""
    point = st.floats(allow_nan=False, allow_infinity=False, width=64) | NEAR_2_53.map(float)
    raws = sorted(set(draw(st.lists(point, min_size=2, max_size=8))))
    assume(len(raws) >= 2)
    calibrateds = draw(st.lists(st.floats(-1e12, 1e12), min_size=len(raws), max_size=len(raws)))
    return Spline(tuple(raws), tuple(calibrateds), draw(st.sampled_from([0, 1])), draw(st.booleans()))


def native_spline(spline):
    return Calibration("spline", spline.raws, spline.calibrateds, spline.order, spline.extrapolate)


@settings(max_examples=400, deadline=None)
@given(coefficients=st.lists(FLOATS, min_size=1, max_size=6), raw=RAWS)
def test_polynomial_is_horners_rule_bit_for_bit(coefficients, raw):
    python = Polynomial(tuple(coefficients))
    assert bits(Calibration("polynomial", tuple(coefficients))(raw)) == bits(python.calibrate(raw))
    assert bits(python.function()(raw)) == bits(python.calibrate(raw))     # the reference's own fast form


@settings(max_examples=400, deadline=None)
@given(spline=splines(), raws=st.lists(RAWS, min_size=1, max_size=6), data=st.data())
def test_spline_matches_the_python_segments_and_range(spline, raws, data):
    raws += [data.draw(st.sampled_from(spline.raws))]            # exactly on a point
    native = native_spline(spline)
    for raw in raws:
        expected = python_value(spline, raw)
        got = native(raw)
        assert (got is None) == (expected is None), raw
        if expected is not None:
            assert bits(got) == bits(expected), raw


@settings(max_examples=200, deadline=None)
@given(labels=st.dictionaries(INT64, st.text(max_size=3), max_size=12), raws=st.lists(RAWS, max_size=8))
def test_enumeration_gives_the_dicts_label_or_none(labels, raws):
    native = Calibration("enumeration", labels)
    for raw in raws + list(labels)[:3]:
        got = native(raw)
        assert got == labels.get(raw) if not (isinstance(raw, float) and math.isnan(raw)) else got is None
        if got is not None:
            assert got is labels[raw]        # the type's own str objects, shared by every row


@pytest.mark.parametrize("raw, text", [(0, "OFF"), (1, "ON"), (-3, "ON"), (0.0, "OFF"), (-0.0, "OFF"),
                                       (float("nan"), "ON"), (2 ** 64 - 1, "ON")])
def test_boolean_is_the_truth_of_the_raw_value(raw, text):
    assert Calibration("boolean", "OFF", "ON")(raw) == text == ("ON" if raw else "OFF")


# Every item type a column may hold, with raw values inside it.
ITEM_TYPES = [("b", st.integers(-128, 127)), ("B", st.integers(0, 255)), ("h", st.integers(-(1 << 15), (1 << 15) - 1)),
              ("H", st.integers(0, (1 << 16) - 1)), ("i", st.integers(-(1 << 31), (1 << 31) - 1)),
              ("I", st.integers(0, (1 << 32) - 1)), ("q", INT64), ("Q", UINT64),
              ("f", st.floats(width=32)), ("d", FLOATS)]


@pytest.mark.parametrize("typecode, values", ITEM_TYPES, ids=[t for t, _ in ITEM_TYPES])
@settings(max_examples=60, deadline=None)
@given(data=st.data(), spline=splines(), coefficients=st.lists(st.floats(-1e6, 1e6), min_size=1, max_size=4))
def test_column_is_the_value_of_each_row(typecode, values, data, spline, coefficients):
    column = array.array(typecode, data.draw(st.lists(values, max_size=20)))
    rows = column.tolist()
    labels = {v: f"L{v}" for v in data.draw(st.lists(st.integers(-200, 300), max_size=10))}
    cases = [(Calibration("polynomial", tuple(coefficients)), Polynomial(tuple(coefficients)).calibrate),
             (native_spline(spline), lambda raw: python_value(spline, raw)),
             (Calibration("enumeration", labels), labels.get), (Calibration("boolean", "N", "Y"), lambda r: "Y" if r else "N"),
             (Calibration("float"), float)]
    for native, reference in cases:
        got, missing = native.column(column)
        expected = [reference(raw) if not (isinstance(raw, float) and math.isnan(raw) and reference is labels.get)
                    else None for raw in rows]
        assert missing == [row for row, value in enumerate(expected) if value is None]
        got = list(got)
        assert [bits(v) if isinstance(v, float) else v for v, e in zip(got, expected) if e is not None] == \
            [bits(e) if isinstance(e, float) else e for e in expected if e is not None]
        assert all(isinstance(got[row], float) and math.isnan(got[row]) or got[row] is None for row in missing)


@pytest.mark.parametrize("typecode, low, high", [("b", -128, 127), ("B", 0, 255), ("h", -32768, 32767),
                                                 ("H", 0, 65535)])
@settings(max_examples=8, deadline=None)
@given(spline=splines(), coefficients=st.lists(FLOATS, min_size=1, max_size=4), data=st.data())
def test_narrow_columns_read_long_enough_give_the_same_values(typecode, low, high, spline, coefficients, data):
    """Splines and polynomials over 8- and 16-bit columns look values up in a table once they have converted
    enough of them: every raw value of the type, read again and again, has the Python formula's value (or
    none) throughout, whether a column is read before, while or after the table is made."""
    every = array.array(typecode, range(low, high + 1))
    start = data.draw(st.integers(0, len(every) - 1))
    shifted = every[start:] + every[:start]            # the same values from another place in the table
    polynomial = Polynomial(tuple(coefficients))
    for native, reference in ((native_spline(spline), lambda raw: python_value(spline, raw)),
                              (Calibration("polynomial", tuple(coefficients)), polynomial.calibrate)):
        expected = [reference(raw) for raw in every.tolist()]
        for column, want in ((every, expected), (every, expected), (shifted, expected[start:] + expected[:start]),
                             (every, expected)):
            got, missing = native.column(column)
            assert missing == [row for row, value in enumerate(want) if value is None]
            got = got.tolist()
            assert [bits(got[row]) for row, value in enumerate(want) if value is not None] == \
                [bits(value) for value in want if value is not None]


@pytest.mark.parametrize("arguments, error", [
    (("polynomial", ()), ValueError),
    (("polynomial", (1,)), TypeError),                       # coefficients are floats
    (("spline", (0.0,), (1.0,), 1, False), ValueError),      # one point
    (("spline", (1.0, 0.0), (0.0, 1.0), 1, False), ValueError),   # not rising
    (("spline", (0.0, 0.0), (0.0, 1.0), 0, False), ValueError),   # the same raw value twice
    (("spline", (0.0, 1.0), (0.0,), 1, False), ValueError),       # a calibrated value short
    (("spline", (0.0, 1.0), (0.0, 1.0), 2, False), ValueError),   # higher orders stay in Python
    (("enumeration", {1 << 63: "X"}), ValueError),
    (("enumeration", {"1": "X"}), TypeError),
    (("cubic",), ValueError),
    ((), TypeError),
])
def test_calibrations_refuse_what_they_cannot_run(arguments, error):
    with pytest.raises(error):
        Calibration(*arguments)


def test_engineering_values_pass_one_packet_through_its_converters():
    doubled = Calibration("polynomial", (0.0, 2.0))
    values = EngineeringValues({"a": doubled, "b": None, "c": str, "e": Calibration("enumeration", {1: "ONE"})})
    raw = {"a": 3, "b": b"\x01", "c": 4, "e": 1}
    assert values(raw) == {"a": 6.0, "b": b"\x01", "c": "4", "e": "ONE"}
    assert raw == {"a": 3, "b": b"\x01", "c": 4, "e": 1}          # the raw values are left as they were
    assert values({"a": 3, "e": 2}) is None                        # no label: worked out one by one instead
    assert values({"a": "text"}) is None                           # not a number the calibration takes
    with pytest.raises(KeyError):
        values({"z": 1})

    def refuse(raw):
        raise OutOfCalibration("no")
    with pytest.raises(OutOfCalibration):
        EngineeringValues({"a": refuse})({"a": 1})


def test_unpack_values_makes_both_dicts_in_one_pass():
    layout = Layout([{"name": "v", "encoding": "unsigned", "bits": 8}, {"name": "f", "encoding": "ieee754", "bits": 32},
                     {"name": "s", "encoding": "unsigned", "bits": 8}])
    calibrations = (Calibration("spline", (0.0, 100.0), (0.0, 1.0), 1, False), Calibration("float"), None)
    packet = bytes([50]) + struct.pack(">f", 1.5) + bytes([7])
    raw, values = layout.unpack_values(packet, calibrations)
    assert raw == layout.unpack(packet) == {"v": 50, "f": 1.5, "s": 7}
    assert values == {"v": 0.5, "f": 1.5, "s": 7} and values is not raw
    assert layout.unpack_values(bytes([101]) + packet[1:], calibrations) == ({"v": 101, "f": 1.5, "s": 7}, None)
    with pytest.raises(ValueError, match="3 calibrations"):
        layout.unpack_values(packet, calibrations[:2])
    with pytest.raises(TypeError, match="Calibration or None"):
        layout.unpack_values(packet, (None, float, None))
    with pytest.raises(ValueError, match="too short"):
        layout.unpack_values(packet[:3], calibrations)


# A definition with one conversion of each kind the core runs, and one it leaves to Python (a time span).
TYPES = """
  <IntegerParameterType name="POLY"><IntegerDataEncoding sizeInBits="16" encoding="twosComplement">
    <DefaultCalibrator><PolynomialCalibrator><Term exponent="0" coefficient="-1.25"/>
    <Term exponent="1" coefficient="0.1"/><Term exponent="2" coefficient="3e-7"/></PolynomialCalibrator>
    </DefaultCalibrator></IntegerDataEncoding></IntegerParameterType>
  <FloatParameterType name="SPLINE"><IntegerDataEncoding sizeInBits="8"><DefaultCalibrator>
    <SplineCalibrator order="1"><SplinePoint raw="10" calibrated="-3"/><SplinePoint raw="100" calibrated="7.5"/>
    <SplinePoint raw="200" calibrated="8"/></SplineCalibrator></DefaultCalibrator></IntegerDataEncoding>
  </FloatParameterType>
  <EnumeratedParameterType name="MODE"><IntegerDataEncoding sizeInBits="3"/><EnumerationList>
    <Enumeration value="0" label="SAFE"/><Enumeration value="1" label="IDLE"/><Enumeration value="5" label="SCIENCE"/>
  </EnumerationList></EnumeratedParameterType>
  <BooleanParameterType name="FLAG" zeroStringValue="NO" oneStringValue="YES"><IntegerDataEncoding sizeInBits="5"/>
  </BooleanParameterType>
  <FloatParameterType name="F32"><FloatDataEncoding sizeInBits="32"/></FloatParameterType>
  <RelativeTimeParameterType name="TICKS"><Encoding scale="0.5" offset="1"><IntegerDataEncoding sizeInBits="8"/>
  </Encoding></RelativeTimeParameterType>"""
FIELDS = [("POLY", "POLY"), ("SPLINE", "SPLINE"), ("MODE", "MODE"), ("FLAG", "FLAG"), ("F32", "F32"),
          ("TICKS", "TICKS")]
EVERY_KIND = bitrove_xtce.load(one_container_xtce(TYPES, FIELDS))


def every_kind_packet(poly, spline, mode, flag, f32, ticks, sequence=0):
    body = pack_bits((poly & 0xFFFF, 16), (spline, 8), (mode, 3), (flag, 5)) + struct.pack(">f", f32) + bytes([ticks])
    return ccsds(3, body, sequence=sequence)


def expected_values(poly, spline, mode, flag, f32, ticks):
    """Engineering values by the Python formulas (None where there is none)."""
    return {"POLY": Polynomial((-1.25, 0.1, 3e-7)).calibrate(poly),
            "SPLINE": python_value(Spline((10.0, 100.0, 200.0), (-3.0, 7.5, 8.0), 1, False), spline),
            "MODE": {0: "SAFE", 1: "IDLE", 5: "SCIENCE"}.get(mode), "FLAG": "YES" if flag else "NO", "F32": f32}


FIELD_VALUES = st.tuples(st.integers(-(1 << 15), (1 << 15) - 1), st.integers(0, 255), st.integers(0, 7),
                         st.integers(0, 31), st.floats(width=32, allow_nan=False), st.integers(0, 255))


@settings(max_examples=40, deadline=None)
@given(rows=st.lists(FIELD_VALUES, min_size=1, max_size=12))
def test_packets_and_read_give_the_python_values(rows):
    stream = b"".join(every_kind_packet(*row, sequence=i) for i, row in enumerate(rows))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")          # each value without one is flagged (checked below)
        packets = list(EVERY_KIND.packets(stream))
        values = [p.values for p in packets]         # flags values without one as they are worked out
        columns = EVERY_KIND.read(stream)["CCSDSPacket"]
    bad = [i for i, row in enumerate(rows) if None in expected_values(*row).values()]
    assert [p.index for p in packets if p.flags] == bad
    assert all(set(p.flags) == {"calibration"} for p in packets if p.flags)
    assert [len(p.flags) for p in packets] == [list(expected_values(*row).values()).count(None) for row in rows]
    ticks = EVERY_KIND.types["TICKS"]
    for i, (got_values, row) in enumerate(zip(values, rows)):
        assert got_values["TICKS"] == engineering(ticks, row[5])       # converted in Python, beside the others
        expected = expected_values(*row)
        assert {k: bits(v) if isinstance(v, float) else v for k, v in got_values.items() if k in expected} == \
            {k: bits(v) if isinstance(v, float) else v for k, v in expected.items()}
        for name, value in expected.items():
            got = columns[name][i]
            got = got.item() if hasattr(got, "item") else got
            if value is None:         # none: NaN in a float column, None among labels
                assert got is None or math.isnan(got), (name, got)
                continue
            assert (bits(got) if isinstance(got, float) else got) == (bits(value) if isinstance(value, float) else value)


ROUTED_LAYOUT = Layout([{"name": "id", "encoding": "unsigned", "bits": 8},
                        {"name": "v", "encoding": "unsigned", "bits": 16}])
ROUTES = {7: ("SEVEN", "plan", ROUTED_LAYOUT, (None, Calibration("polynomial", (1.0, 0.5))), 3, True),
          8: False,                                                       # packets read one by one
          9: ("NINE", "plan", ROUTED_LAYOUT, None, 3, False)}             # a dynamic tail: one by one


@pytest.mark.parametrize("packet, expected", [
    (bytes([7, 0, 10]), ("SEVEN", {"id": 7, "v": 10}, "plan", {"id": 7, "v": 6.0})),
    (bytes([7, 0, 10, 99]), ("SEVEN", {"id": 7, "v": 10}, "plan", {"id": 7, "v": 6.0})),   # longer: caller flags it
    (bytes([7, 0]), None),            # shorter than the layout
    (bytes([8, 0, 10]), None),
    (bytes([9, 0, 10]), None),
    (bytes([6, 0, 10]), None),        # no route yet
    (b"", None),
])
def test_unpack_routed_reads_only_packets_its_route_reads_whole(packet, expected):
    from bitrove_xtce._native import unpack_routed

    assert unpack_routed(packet, ROUTES, 1, 0xFF) == expected


@pytest.mark.parametrize("arguments, error", [
    ((bytearray(3), ROUTES, 1, 0xFF), TypeError),
    ((bytes(3), [], 1, 0xFF), TypeError),
    ((bytes(3), ROUTES, 9, 0xFF), ValueError),
    ((bytes([7, 0, 1]), {7: ("X", "p", "not a layout", None, 3, True)}, 1, 0xFF), TypeError),
    ((bytes([7, 0, 1]), {7: ("X", "p", ROUTED_LAYOUT, (None,), 3, True)}, 1, 0xFF), TypeError),
])
def test_unpack_routed_refuses_malformed_routes(arguments, error):
    from bitrove_xtce._native import unpack_routed

    with pytest.raises(error):
        unpack_routed(*arguments)
