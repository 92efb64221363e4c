"""packets()' values of context-calibrated types whose context the native pass chooses
(Calibration("context")), against the same packets worked out with every context chosen in Python
(PacketPass): the same values, flags, problems and warnings, over random packets and several shapes
of match; and the native comparisons against Python's own operators."""

import math
import struct
from unittest import mock

import pytest
from hypothesis import example, given, settings, strategies as st

import bitrove_xtce
from bitrove_xtce._native import Calibration, EngineeringValues
from bitrove_xtce.decoding.native_calibrations import Converters
from bitrove_xtce.model.criteria import OPERATORS
from conftest import (CONTEXT_SPLINE, ccsds, condition, context, one_container_xtce, pack_bits, poly, quietly,
                      selector_types)

SPLINE = CONTEXT_SPLINE      # nothing outside 100 to 4000
BIG = 2 ** 53 + 1                 # no double holds it: compared exactly or not at all
# T: a label; a raw 64-bit integer against an int no double holds, and a calibrated value that may
# have none (H below 10 or above 250); a float against a 64-bit integer, or T's own raw value and a
# label; a float against an optional parameter. U: no default calibrator; NaN against itself. W: a
# match on T's context-calibrated value (which stays in Python).
TYPES = f"""
  <IntegerParameterType name="U64"><IntegerDataEncoding sizeInBits="64"/></IntegerParameterType>
  {selector_types('S_T')}
  <FloatParameterType name="F_T"><FloatDataEncoding sizeInBits="64"/></FloatParameterType>
  <FloatParameterType name="T_T"><IntegerDataEncoding sizeInBits="12">
    <DefaultCalibrator>{poly(0, 0.01)}</DefaultCalibrator><ContextCalibratorList>
    {context('<Comparison parameterRef="S" value="C"/>', poly(-5, 0.1))}
    {context(f'<ComparisonList><Comparison parameterRef="Q" value="{BIG}" comparisonOperator="&gt;=" '
             'useCalibratedValue="false"/><Comparison parameterRef="H" value="50" comparisonOperator="&lt;"/>'
             '</ComparisonList>', SPLINE)}
    {context('<BooleanExpression><ORedConditions>' + condition("F", "&gt;=", right="Q")
             + '<ANDedConditions>' + condition("T", "&lt;", value=64) + condition("S", "!=", value="B", calibrated=True)
             + '</ANDedConditions></ORedConditions></BooleanExpression>', poly(1, 2))}
    {context('<BooleanExpression>' + condition("F", "&lt;=", right="OPT") + '</BooleanExpression>', poly(0, 3))}
  </ContextCalibratorList></IntegerDataEncoding></FloatParameterType>
  <IntegerParameterType name="U_T"><IntegerDataEncoding sizeInBits="8"><ContextCalibratorList>
    {context(f'<Comparison parameterRef="Q" value="{BIG}" useCalibratedValue="false"/>', poly(-256, 1))}
    {context('<BooleanExpression>' + condition("F", "!=", right="F") + '</BooleanExpression>', poly(0, 2))}
    {context('<Comparison parameterRef="F" value="1e300" comparisonOperator="&gt;="/>', poly(5, 1))}
  </ContextCalibratorList></IntegerDataEncoding></IntegerParameterType>
  <IntegerParameterType name="W_T"><IntegerDataEncoding sizeInBits="8"><ContextCalibratorList>
    {context('<Comparison parameterRef="T" value="20" comparisonOperator="&gt;"/>', poly(-256, 1))}
  </ContextCalibratorList></IntegerDataEncoding></IntegerParameterType>"""
FIELDS = [("S", "S_T"), ("G", "U4"), ("SPARE", "U2"), ("OPT", "U8"), ("H", "H_T"), ("F", "F_T"), ("Q", "U64"),
          ("T", "T_T"), ("SPARE4", "U4"), ("U", "U_T"), ("W", "W_T")]
# OPT is in a packet only when G is below 8.
ENTRIES = [f'<ParameterRefEntry parameterRef="{name}"/>' if name != "OPT" else
           '<ParameterRefEntry parameterRef="OPT"><IncludeCondition><Comparison parameterRef="G" value="8" '
           'comparisonOperator="&lt;" useCalibratedValue="false"/></IncludeCondition></ParameterRefEntry>'
           for name, _ in FIELDS]
DOCUMENT = one_container_xtce(TYPES, FIELDS, entries=ENTRIES)
FLOATS = st.sampled_from([0.0, -0.0, 1.5, 3.0, 63.0, 255.0, float(2 ** 53), float(2 ** 53 + 2), 1e300, math.inf,
                          -math.inf, math.nan, float(2 ** 64)])
QS = st.one_of(st.sampled_from([0, 1, 3, 63, 255, 2 ** 53, BIG, 2 ** 53 + 2, 2 ** 63, 2 ** 64 - 1]),
               st.integers(0, 2 ** 64 - 1))


def packet(s, g, opt, h, f, q, t, u, w):
    fields = [(s, 2), (g, 4), (0, 2)] + ([] if g >= 8 else [(opt, 8)])
    body = pack_bits(*fields, (h, 8)) + struct.pack(">dQ", f, q) + pack_bits((t, 12), (0, 4), (u, 8), (w, 8))
    return ccsds(7, body)


rows_of = st.lists(st.tuples(st.integers(0, 3), st.integers(0, 15), st.integers(0, 255), st.integers(0, 255), FLOATS,
                             QS, st.integers(0, 4095), st.integers(0, 255), st.integers(0, 255)), min_size=1, max_size=40)


def decoded(data, natively):
    """Each packet's (values, flags, problem) as repr (NaN equal to NaN, -0.0 apart from 0.0, 1 from
    1.0), and the warnings' texts: a definition loaded afresh, contexts chosen natively or not."""
    with mock.patch.object(Converters, "contexts_natively", natively):
        definition = bitrove_xtce.load(DOCUMENT)
        packets, told = quietly(lambda: [(repr(p.values), p.flags, p.problem) for p in definition.packets(data)])
        converters = Converters(definition.types)
    return packets, [str(w) for w in told], converters


def test_the_native_pass_chooses_the_contexts_it_can():
    """T and U natively; W (a match on T's context-calibrated value) in Python; and the Python path
    when asked for."""
    _, _, native = decoded(b"", True)
    assert sorted(native.native.chosen) == ["T", "U"] and native.native.contextual == {"W"}
    _, _, python = decoded(b"", False)
    assert python.native.chosen == () and python.native.contextual == {"T", "U", "W"}


@pytest.mark.parametrize("row, decided", [
    ((2, 0, 9, 20, 0.0, 0, 1000, 1, 1), True),        # S is C
    ((0, 9, 0, 20, 1.5, BIG, 1000, 1, 1), True),      # Q >= 2**53+1 and H below 50: the spline at 1000
    ((0, 9, 0, 20, 1.5, BIG, 50, 1, 1), False),       # the spline has no value at 50: Python decides
    ((0, 3, 9, 200, 1.5, 0, 1000, 1, 1), True),       # F >= Q
    ((0, 9, 9, 200, 1.5, 7, 1000, 1, 1), False),      # no OPT in the packet: Python decides
])
def test_undecided_packets_are_left_to_python(row, decided):
    """The native pass decides a packet, or leaves its Calibration in the value's place."""
    _, _, converters = decoded(b"", True)
    definition = bitrove_xtce.load(DOCUMENT)
    (raw,) = [p.raw for p in definition.packets(packet(*row))]
    out = converters.native.native(raw)
    assert (type(out["T"]) is not Calibration) == decided


@settings(max_examples=80, deadline=None)
@example(rows=[(0, 9, 0, 20, 1.5, BIG, 50, 1, 1), (0, 3, 9, 200, float(2 ** 53), BIG, 1000, 9, 1)])
@given(rows=rows_of)
def test_packets_values_equal_the_python_path(rows):
    data = b"".join(packet(*row) for row in rows)
    assert decoded(data, True)[:2] == decoded(data, False)[:2]


VALUES = st.one_of(st.integers(-300, 300), st.sampled_from([2 ** 53, BIG, -BIG, 2 ** 63 - 1, 2 ** 63, -(2 ** 63),
                                                              -(2 ** 63) - 1, 2 ** 64 - 1, 2 ** 64, 2 ** 80]),
                   st.floats(allow_nan=True), st.booleans(), st.sampled_from(["A", "B", "", "é", "\ud800"]),
                   st.just(b"A"), st.none())


def python_holds(op, a, b):
    try:
        return bool(OPERATORS[op](a, b))
    except TypeError:
        return False


def native_form(value):
    """Whether the native pass compares `value` itself (else it leaves the packet to Python)."""
    if type(value) is str:
        return value != "\ud800"
    return type(value) in (bool, float) or (type(value) is int and -2 ** 63 <= value < 2 ** 64)


@settings(max_examples=400, deadline=None)
@example(op="<", a=2 ** 53, b=float(2 ** 53 + 2))
@example(op="==", a=BIG, b=float(2 ** 53))
@example(op="!=", a=math.nan, b=math.nan)
@example(op=">", a=True, b=0.5)
@example(op="!=", a="A", b=1)
@given(op=st.sampled_from(["==", "!=", "<", "<=", ">", ">="]), a=VALUES, b=VALUES)
def test_comparisons_are_pythons(op, a, b):
    """A comparison of two raw values (and of one with a constant) holds as Python's operator says,
    exactly for int against float, or is left undecided for what the native form does not take."""
    index = ["==", "!=", "<", "<=", ">", ">="].index(op)
    chosen = Calibration("float")
    by_values = Calibration("context", [([(0, index, 0, 1, 1)], chosen)], None, [(1, "A"), (1, "B")])
    values = EngineeringValues({"A": None, "B": None, "X": by_values})
    out = values({"A": a, "B": b, "X": 7})
    if not (native_form(a) and native_form(b)):
        assert type(out["X"]) is Calibration
    else:
        assert out["X"] == (7.0 if python_holds(op, a, b) else 7) and type(out["X"]) is (float if python_holds(op, a, b) else int)
    if native_form(b):
        with_constant = Calibration("context", [([(0, index, 0, 1, 1)], chosen)], None, [(1, "A"), (0, b)])
        out = EngineeringValues({"A": None, "X": with_constant})({"A": a, "X": 7})
        assert type(out["X"]) is Calibration if not native_form(a) else out["X"] == (7.0 if python_holds(op, a, b) else 7)


@pytest.mark.parametrize("nodes, error", [
    ([(0, 0, 0, 2, 1)], ValueError),          # an operand that is not there
    ([(1, 0, 0, 0, 3), (0, 0, 0, 1, 1)], ValueError),       # a subtree longer than the nodes
    ([(0, 6, 0, 1, 1)], ValueError),          # no such operator
    ([(3, 0, 0, 1, 1)], ValueError),          # no such node
    ([(0, 0, 0, 1)], TypeError),
])
def test_malformed_matches_are_refused(nodes, error):
    with pytest.raises(error):
        Calibration("context", [(nodes, None)], None, [(1, "A"), (0, 1)])


def test_a_context_calibration_needs_the_packet():
    calibration = Calibration("context", [([(0, 0, 0, 1, 1)], None)], None, [(1, "A"), (0, 1)])
    with pytest.raises(TypeError):
        calibration(3)
    with pytest.raises(TypeError):
        calibration.column(bytes(4))
