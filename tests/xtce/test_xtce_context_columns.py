"""read()'s columns of context-calibrated types, worked out a context at a time over the whole table,
against the same read worked out row by row (contextual_column, the reference): the same values, the
same column types and the same problems, over random raw values and several shapes of match."""

import math
import sys
import warnings
from unittest import mock

import numpy
import pytest
from hypothesis import example, given, settings, strategies as st

import bitrove_xtce
from bitrove_xtce.decoding import column_reader, column_values, context_columns
from bitrove_xtce.model.criteria import OPERATORS as OPERATORS_OF
from conftest import (CONTEXT_SPLINE, ccsds, condition, context, one_container_xtce, pack_bits, poly, quietly,
                      selector_types)


SPLINE = CONTEXT_SPLINE      # nothing outside 100 to 4000
# V: a label; a raw value and a calibrated one (H has none below 10 or above 250); parameter against
# parameter (an optional one) or V's own raw value; a float against an integer. W: no default calibrator,
# a match on V's context-calibrated value, one on a label not being one, and two parameters that differ.
TYPES = f"""
  {selector_types('SEL_T')}
  <FloatParameterType name="F_T"><FloatDataEncoding sizeInBits="32"/></FloatParameterType>
  <FloatParameterType name="V_T"><IntegerDataEncoding sizeInBits="12">
    <DefaultCalibrator>{poly(0, 0.01)}</DefaultCalibrator><ContextCalibratorList>
    {context('<Comparison parameterRef="SEL" value="C"/>', poly(-5, 0.1))}
    {context('<ComparisonList><Comparison parameterRef="G" value="4" comparisonOperator="&gt;=" useCalibratedValue="false"/>'
             '<Comparison parameterRef="H" value="50" comparisonOperator="&lt;"/></ComparisonList>', SPLINE)}
    {context('<BooleanExpression><ORedConditions>' + condition("G", "&gt;", right="OPT")
             + '<ANDedConditions>' + condition("V", "&lt;", value=64) + condition("SEL", "!=", value="B", calibrated=True)
             + '</ANDedConditions></ORedConditions></BooleanExpression>', poly(1, 2))}
    {context('<BooleanExpression>' + condition("F", "&lt;=", right="G") + '</BooleanExpression>', poly(0, 3))}
  </ContextCalibratorList></IntegerDataEncoding></FloatParameterType>
  <IntegerParameterType name="W_T"><IntegerDataEncoding sizeInBits="8"><ContextCalibratorList>
    {context('<Comparison parameterRef="V" value="20" comparisonOperator="&gt;"/>', poly(-256, 1))}
    {context('<Comparison parameterRef="SEL" value="A" comparisonOperator="!="/>', poly(0, 2))}
    {context('<BooleanExpression>' + condition("G", "!=", right="OPT") + '</BooleanExpression>', poly(5, 1))}
  </ContextCalibratorList></IntegerDataEncoding></IntegerParameterType>"""
FIELDS = [("SEL", "SEL_T"), ("G", "U4"), ("SPARE", "U2"), ("OPT", "U8"), ("H", "H_T"), ("F", "F_T"), ("V", "V_T"),
          ("SPARE4", "U4"), ("W", "W_T")]
HEADER = [("VERSION", 3), ("TYPE", 1), ("SEC_HDR_FLG", 1), ("PKT_APID", 11), ("SEQ_FLGS", 2), ("SRC_SEQ_CTR", 14),
          ("PKT_LEN", 16)]
# The same, with OPT in a packet only when G is below 8 (a column with missing values, read packet by packet).
OPTIONAL = [f'<ParameterRefEntry parameterRef="{name}"/>' if name != "OPT" else
            '<ParameterRefEntry parameterRef="OPT"><IncludeCondition><Comparison parameterRef="G" value="8" '
            'comparisonOperator="&lt;" useCalibratedValue="false"/></IncludeCondition></ParameterRefEntry>'
            for name, _ in FIELDS]
DEFINITIONS = {"fixed": bitrove_xtce.load(one_container_xtce(TYPES, FIELDS)),
               "optional": bitrove_xtce.load(one_container_xtce(TYPES, FIELDS, entries=OPTIONAL))}
FLOATS = st.sampled_from([0.0, -0.0, 1.5, 3.0, 7.25, 15.0, 16.0, -2.0, 1e30, math.inf, -math.inf, math.nan])


def packet(sel, g, opt, h, f, v, w, optional):
    fields = [(sel, 2), (g, 4), (0, 2)] + ([] if optional and g >= 8 else [(opt, 8)])
    body = pack_bits(*fields, (h, 8)) + numpy.float32(f).astype(">f4").tobytes() + pack_bits((v, 12), (0, 4), (w, 8))
    return ccsds(7, body)


rows_of = st.lists(st.tuples(st.integers(0, 3), st.integers(0, 15), st.integers(0, 255), st.integers(0, 255),
                             FLOATS, st.integers(0, 4095), st.integers(0, 255)), min_size=1, max_size=60)


def same(ours, theirs):
    """The same column: type, dtype and every value (NaN equal to NaN)."""
    assert type(ours) is type(theirs)
    if isinstance(ours, numpy.ndarray):
        assert ours.dtype == theirs.dtype
        ours, theirs = ours.tolist(), theirs.tolist()
    assert [type(v) for v in ours] == [type(v) for v in theirs]
    assert all(a == b or (a != a and b != b) for a, b in zip(ours, theirs)), (ours, theirs)


def row_by_row(definition, data, **options):
    """read() with every context-calibrated column worked out row by row."""
    with mock.patch.object(column_reader, "context_column", lambda *args: None):
        return quietly(definition.read, data, **options)


def strict_failure(read, data):
    """What a strict read raises (its type and text), or None."""
    try:
        read(data, strict=True)
    except Exception as error:      # whatever it is, both ways must raise the same
        return type(error), str(error)
    return None


@settings(max_examples=60, deadline=None)
@given(rows=rows_of, shape=st.sampled_from(sorted(DEFINITIONS)))
def test_columns_by_context_equal_columns_row_by_row(rows, shape):
    definition = DEFINITIONS[shape]
    data = b"".join(packet(*row, optional=shape == "optional") for row in rows)
    made = []

    def spy(*args):
        made.append(context_columns.context_column(*args))
        return made[-1]

    with mock.patch.object(column_reader, "context_column", spy):
        ours, told = quietly(definition.read, data)
    theirs, expected = row_by_row(definition, data)
    assert len(made) == 2 and all(column is not None for column in made)     # V and W, both by mask
    assert list(ours) == list(theirs) == ["CCSDSPacket"]
    assert list(ours["CCSDSPacket"]) == list(theirs["CCSDSPacket"])
    for name, column in ours["CCSDSPacket"].items():
        same(column, theirs["CCSDSPacket"][name])
    assert [str(w) for w in told] == [str(w) for w in expected]
    with mock.patch.object(column_reader, "context_column", lambda *args: None):
        failure = strict_failure(definition.read, data)
    assert strict_failure(definition.read, data) == failure


def test_the_values_are_those_of_each_packet():
    """The reference itself against packets(): one row of every context of V, and one out of calibration."""
    rows = [(2, 0, 0, 20, 0.0, 1000, 10), (0, 5, 0, 20, 9.0, 1000, 10), (0, 5, 0, 20, 9.0, 50, 10),
            (1, 9, 3, 200, 1.0, 1000, 10), (1, 1, 3, 200, 1.0, 1000, 10), (0, 5, 0, 20, 9.0, 4095, 10)]
    data = b"".join(packet(*row, optional=False) for row in rows)
    definition = DEFINITIONS["fixed"]
    (columns,), _ = quietly(lambda: list(definition.read(data).values()))
    packets, _ = quietly(lambda: [p.values for p in definition.packets(data)])
    assert columns["V"] == [p["V"] for p in packets] == [95.0, 900 * 10 / 1900, None, 2001.0, 3000.0, None]
    assert columns["W"].tolist() == [p["W"] for p in packets] == [-246.0, 15.0, 15.0, -246.0, -246.0, 15.0]
    failure = strict_failure(definition.read, data)      # the first row out of calibration, as row by row
    assert failure is not None and "packet 2 " in failure[1] and "V:" in failure[1]


def test_without_numpy_the_columns_are_worked_out_row_by_row(monkeypatch):
    rows = [(2, 0, 0, 0, 0.0, 1000, 10), (0, 5, 0, 20, 9.0, 4095, 200)]
    data = b"".join(packet(*row, optional=False) for row in rows)
    definition = DEFINITIONS["fixed"]
    expected, _ = quietly(definition.read, data)
    for module in (column_reader, column_values, context_columns):
        monkeypatch.setattr(module, "numpy", None)
    monkeypatch.setitem(sys.modules, "numpy", None)
    with mock.patch.object(context_columns, "_holds", side_effect=AssertionError("masks without NumPy")):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            columns = definition.read(data)["CCSDSPacket"]
    assert columns["V"] == expected["CCSDSPacket"]["V"] == [95.0, None]
    assert list(columns["W"]) == expected["CCSDSPacket"]["W"].tolist() == [-246.0, 205.0]


OPERATORS = ["==", "!=", "<", "<=", ">", ">="]
DTYPES = ["int8", "uint8", "int64", "uint64", "float32", "float64"]
BIG = st.sampled_from([2 ** 53 + 1, -(2 ** 53) - 1, 2 ** 63, -(2 ** 63) - 1, 2 ** 64, 2 ** 80, 127, 128, -129, 255, 256])
VALUES = st.one_of(st.integers(-300, 300), BIG, st.floats(allow_nan=True), st.booleans(), st.just("7"), st.just(b"7"))


def column(dtype, values):
    """A NumPy column of `dtype` holding each of `values` cast into it."""
    info = numpy.iinfo(dtype) if dtype[0] in "iu" else None
    if info is not None:
        values = [min(max(int(v) if math.isfinite(v) else 0, info.min), info.max) for v in values]
    with numpy.errstate(over="ignore"):       # float32 holds the widest as infinities
        return numpy.array(values, dtype=dtype)


numbers = st.lists(st.one_of(st.integers(-2 ** 64, 2 ** 64), st.floats(allow_nan=True), BIG), min_size=1, max_size=20)


@settings(max_examples=300, deadline=None)
@example(dtype="float64", other="int64", op="==", lefts=[2 ** 53], rights=[2 ** 53 + 1], value=2 ** 53 + 1)
@example(dtype="int64", other="uint64", op="<", lefts=[-1], rights=[2 ** 64 - 1], value=-1.5)
@given(dtype=st.sampled_from(DTYPES), other=st.sampled_from(DTYPES), op=st.sampled_from(OPERATORS),
       lefts=numbers, rights=numbers, value=VALUES)
def test_masks_compare_as_python_compares_each_row(dtype, other, op, lefts, rights, value):
    """A column against a value, and against another column, as Python compares each row's int or
    float (exactly, whatever the widths and signs), the rows not active left out."""
    left = column(dtype, lefts)
    right = column(other, (rights * len(lefts))[:len(lefts)])
    active = numpy.arange(len(left)) % 3 != 1
    compare = OPERATORS_OF[op]

    def python(a, b):
        try:
            return bool(compare(a, b))
        except TypeError:
            return False

    by_value = context_columns._compare(op, context_columns._Operand(left), value, None, active)
    assert by_value.tolist() == [bool(on) and python(a, value) for a, on in zip(left.tolist(), active)]
    by_column = context_columns._compare(op, context_columns._Operand(left), None, context_columns._Operand(right),
                                         active)
    assert by_column.tolist() == [bool(on) and python(a, b) for a, b, on in zip(left.tolist(), right.tolist(), active)]
