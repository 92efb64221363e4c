"""MathOperationCalibrator (postfix expressions over the raw value, constants and other parameters), splines
of any order against exact Fraction arithmetic, and enumeration ranges kept as ranges."""

import math
import tracemalloc
from fractions import Fraction

import pytest
from hypothesis import assume, given, strategies as st

import bitrove_xtce
from conftest import as_lists, ccsds, columns_of, one_container_xtce, pack_bits, quietly

HEADER = {"VERSION": 0, "TYPE": 0, "SEC_HDR_FLG": 0, "PKT_APID": 9, "SEQ_FLGS": 3, "SRC_SEQ_CTR": 0}


def postfix(expression):
    """MathOperationCalibrator children from a space-separated postfix text: `x` is the raw value, `GAIN` and
    `GAIN:raw` the other parameter's calibrated and raw values, numbers constants, the rest operators."""
    parts = []
    for token in expression.split():
        if token == "x":
            parts.append("<ThisParameterOperand/>")
        elif token.startswith("GAIN"):
            raw = ' useCalibratedValue="false"' if token.endswith(":raw") else ""
            parts.append(f'<ParameterInstanceRefOperand parameterRef="GAIN"{raw}/>')
        elif token.lstrip("-").replace(".", "", 1).isdigit():
            parts.append(f"<ValueOperand>{token}</ValueOperand>")
        else:
            parts.append(f"<Operator>{token.replace('&', '&amp;').replace('<', '&lt;')}</Operator>")
    return "".join(parts)


def math_definition(expression, containers=""):
    """GAIN (8 bits, calibrated x / 2) and then VALUE (16 bits), calibrated by the expression."""
    types = ('<IntegerParameterType name="GAIN_T"><IntegerDataEncoding sizeInBits="8"><DefaultCalibrator>'
             '<PolynomialCalibrator><Term coefficient="0.5" exponent="1"/></PolynomialCalibrator></DefaultCalibrator>'
             '</IntegerDataEncoding></IntegerParameterType>'
             '<FloatParameterType name="VALUE_T"><IntegerDataEncoding sizeInBits="16"><DefaultCalibrator>'
             f'<MathOperationCalibrator>{postfix(expression)}</MathOperationCalibrator></DefaultCalibrator>'
             '</IntegerDataEncoding></FloatParameterType>')
    return bitrove_xtce.load(one_container_xtce(types, [("GAIN", "GAIN_T"), ("VALUE", "VALUE_T")], containers))


# expression, GAIN raw, VALUE raw, expected value (None: undefined there, flagged)
EXPRESSIONS = [
    ("x 2 * 1 +", 0, 5, 11.0), ("4 8 /", 0, 0, 0.5), ("x 3 -", 0, 1, -2), ("1 x -", 0, 3, -2),
    ("x 1 swap -", 0, 3, -2), ("x dup *", 0, 12, 144), ("x 7 over drop *", 0, 6, 42),
    ("x 2 ^", 0, 9, 81), ("2 x y^x", 0, 10, 100), ("x 7 %", 0, 23, 2), ("0 x - 7 %", 0, 23, -2),
    ("x 3 div", 0, 10, 3), ("0 x - 3 div", 0, 10, -4), ("x ln", 0, 1, 0.0), ("x log", 0, 1000, 3.0),
    ("x 1/x", 0, 4, 0.25), ("x x!", 0, 5, 120), ("x abs 0 x - abs +", 0, 3, 6), ("x 2 / int", 0, 7, 3),
    ("x 4 << 1 >> 255 &", 0, 0x1F, 0xF8), ("x 1 | 6 xor", 0, 8, 15), ("x 5 > x 5 == ||", 0, 5, 1),
    ("x 0 && !", 0, 7, 1), ("x 3 min 2 max", 0, 9, 3), ("x ~ 255 &", 0, 0x0F, 0xF0),
    ("x sin x cos atan2", 0, 1, math.atan2(math.cos(1), math.sin(1))), ("x e^x ln", 0, 2, 2.0),
    ("x GAIN *", 10, 3, 15.0), ("x GAIN:raw *", 10, 3, 30), ("GAIN x <", 10, 3, 0),
    ("x 0 /", 0, 1, None), ("x ln", 0, 0, None), ("1 x 10 - /", 0, 10, None), ("x acos", 0, 2, None),
    ("10.0 x ^", 0, 400, None), ("0 x - 0.5 ^", 0, 4, None),
]


@pytest.mark.parametrize("expression, gain, raw, expected", EXPRESSIONS, ids=[e[0] for e in EXPRESSIONS])
def test_math_operations_compute_the_postfix_expression(expression, gain, raw, expected):
    defined = math_definition(expression)
    data = ccsds(9, pack_bits((gain, 8), (raw, 16)))
    (values,), caught = quietly(lambda: [p.values for p in defined.packets(data)])
    value = values["VALUE"]
    if expected is None:
        assert value is None and [w.kind for w in caught] == ["calibration"]
    else:        # VALUE is a float type: whole results too are floats
        assert value == pytest.approx(expected, rel=1e-15) and type(value) is float and not caught
    columns, _ = quietly(defined.read, data * 2)
    assert as_lists(columns)["CCSDSPacket"]["VALUE"] == [value, value]


def expressions(depth):
    """(postfix text, exact value, bound) of random arithmetic over x and small constants: the exact value
    in Fractions and a bound on the size of every rounding step's operands, both functions of x."""
    leaf = st.one_of(st.just(("x", lambda x: x, lambda x: abs(x))),
                     st.integers(-9, 9).map(lambda n: (str(n), lambda x, n=n: Fraction(n), lambda x, n=n: abs(n))))
    if depth == 0:
        return leaf
    inner = expressions(depth - 1)
    return st.one_of(leaf, st.tuples(inner, inner, st.sampled_from("+-*/")).map(_combine))


class IllConditioned(Exception):
    """A divisor so much smaller than its operands that rounding may have moved the quotient a long way."""


def _combine(parts):
    (left, f, fb), (right, g, gb), op = parts

    def exact(x):
        a, b = f(x), g(x)
        if op == "/" and b == 0:
            raise ZeroDivisionError
        if op == "/" and abs(b) * 10**6 < gb(x):
            raise IllConditioned
        return {"+": a + b, "-": a - b, "*": a * b, "/": a / b if b else None}[op]

    def bound(x):
        a, b = fb(x), gb(x)
        return a * b if op == "*" else a / max(abs(g(x)), Fraction(1, 10**6)) if op == "/" else a + b
    return f"{left} {right} {op}", exact, bound


@given(expressions(2), st.integers(0, 65535))
def test_math_operations_against_exact_arithmetic(expression, raw):
    text, exact, bound = expression
    try:
        expected = exact(Fraction(raw))
    except IllConditioned:
        assume(False)
    except ZeroDivisionError:
        expected = None
    (values,), caught = quietly(lambda: [p.values for p in math_definition(text).packets(
        ccsds(9, pack_bits((0, 8), (raw, 16))))])
    if expected is None:
        assert values["VALUE"] is None and [w.kind for w in caught] == ["calibration"]
    else:
        assert values["VALUE"] == pytest.approx(float(expected), rel=1e-12, abs=1e-12 * float(bound(Fraction(raw))))


def test_criteria_and_encode_use_the_math_operation():
    big = ('<SequenceContainer name="BIG"><BaseContainer containerRef="CCSDSPacket"><RestrictionCriteria>'
           '<Comparison parameterRef="VALUE" value="100" comparisonOperator="&gt;"/></RestrictionCriteria>'
           '</BaseContainer><EntryList/></SequenceContainer>')
    defined = math_definition("x GAIN *", big)
    data = ccsds(9, pack_bits((20, 8), (11, 16))) + ccsds(9, pack_bits((20, 8), (9, 16)))    # 110 and 90
    assert [p.container for p in defined.packets(data)] == ["BIG", "CCSDSPacket"]
    columns = as_lists(defined.read(data))
    assert columns["BIG"]["VALUE"] == [110.0] and columns["CCSDSPacket"]["VALUE"] == [90.0]
    with pytest.raises(bitrove_xtce.XtceEncodeError, match="'VALUE'.*give its raw value in raw="):
        defined.encode("CCSDSPacket", {**HEADER, "GAIN": 10.0, "VALUE": 90.0})
    assert defined.encode("BIG", {**HEADER, "GAIN": 10.0}, raw={"VALUE": 11}) == ccsds(9, pack_bits((20, 8), (11, 16)))


@pytest.mark.parametrize("expression, raw", [("x 2 * 1 +", 5), ("1 x -", 300), ("x 1 swap -", 7), ("x 4 /", 9),
                                             ("x 3 - 2 /", 1000), ("x dup + 0.5 *", 65535), ("2 x 3 over * + -", 11)])
def test_encode_inverts_math_operations_of_the_form_a_x_plus_b(expression, raw):
    defined = math_definition(expression)
    data = ccsds(9, pack_bits((0, 8), (raw, 16)))
    (packet,) = defined.packets(data)
    assert defined.encode("CCSDSPacket", packet.values) == data


@pytest.mark.parametrize("expression", ["x dup *", "x ln", "4 8 /", "x GAIN +", "x x -", "1 x /"])
def test_other_math_operations_take_the_raw_value(expression):
    defined = math_definition(expression)
    with pytest.raises(bitrove_xtce.XtceEncodeError, match="'VALUE'.*give its raw value in raw="):
        defined.encode("CCSDSPacket", {**HEADER, "GAIN": 0.0, "VALUE": 4.0})
    assert defined.encode("CCSDSPacket", {**HEADER, "GAIN": 0.0}, raw={"VALUE": 3}) == ccsds(9, pack_bits((0, 8), (3, 16)))


@pytest.mark.parametrize("children, message", [
    (postfix("x +"), "needs 2 operands, the stack holds 1"),
    (postfix("x 1"), "leaves 2 values on its stack"),
    (postfix("x 2 **"), "'\\*\\*' is not one of the schema's"),
    ("<ValueOperand>two</ValueOperand>", "operand is not a number: 'two'"),
    ('<ThisParameterOperand/><ParameterInstanceRefOperand parameterRef="NOPE"/><Operator>+</Operator>',
     "unknown parameter 'NOPE'"),
])
def test_malformed_math_operations_are_refused_at_load(children, message):
    with pytest.raises(bitrove_xtce.XtceDefinitionError, match=f"{message}.*line"):
        _load_math_text(children)


def _load_math_text(children):
    types = ('<FloatParameterType name="VALUE_T"><IntegerDataEncoding sizeInBits="16"><DefaultCalibrator>'
             f'<MathOperationCalibrator>{children}</MathOperationCalibrator></DefaultCalibrator>'
             '</IntegerDataEncoding></FloatParameterType>')
    return bitrove_xtce.load(one_container_xtce(types, [("VALUE", "VALUE_T")]))


OPERATORS = ["+", "-", "*", "/", "%", "^", "y^x", "ln", "log", "e^x", "1/x", "x!", "tan", "cos", "sin", "atan",
             "atan2", "acos", "asin", "tanh", "cosh", "sinh", "atanh", "acosh", "asinh", "swap", "drop", "dup", "over",
             "<<", ">>", "&", "|", "&&", "||", "!", "abs", "div", "int", ">", ">=", "<", "<=", "==", "!=", "min",
             "max", "xor", "~"]


@given(st.lists(st.one_of(st.sampled_from(OPERATORS), st.sampled_from(["x", "GAIN", "GAIN:raw", "0", "-1", "2.5",
                                                                       "1e308", "4096", "-4096"])),
                min_size=1, max_size=12),
       st.lists(st.tuples(st.integers(0, 255), st.integers(0, 65535)), min_size=1, max_size=3))
def test_any_postfix_program_loads_or_is_refused_and_never_raises_on_packets(tokens, fields):
    """Every operator on every kind of operand: a program the stack check accepts gives each packet a value
    or None (flagged), never an exception; one it refuses is an XtceDefinitionError."""
    try:
        defined = math_definition(" ".join(tokens))
    except bitrove_xtce.XtceDefinitionError:
        return
    data = b"".join(ccsds(9, pack_bits((gain, 8), (raw, 16))) for gain, raw in fields)
    rows, caught = quietly(lambda: [p.values["VALUE"] for p in defined.packets(data)])
    assert len(rows) == len(fields) and all(w.kind == "calibration" for w in caught)
    assert len(caught) == sum(value is None for value in rows)
    columns, _ = quietly(defined.read, data)
    assert as_lists(columns)["CCSDSPacket"]["VALUE"] == rows


# Splines ------------------------------------------------------------------------------------------------

def exact_spline(points, order, raw):
    """The spline's value at raw in Fractions: the polynomial through the order + 1 points from the one at or
    below raw, moved back by (order - 1) // 2 and kept inside the points."""
    raws = [Fraction(r) for r, _ in points]
    i = max(0, min(sum(1 for r in raws if r <= raw) - 1, len(points) - 2))
    first = min(max(i - (order - 1) // 2, 0), len(points) - order - 1)
    window = points[first:first + order + 1]
    total = Fraction(0)
    for j, (xj, yj) in enumerate(window):
        term = Fraction(yj)
        for m, (xm, _) in enumerate(window):
            if m != j:
                term *= (Fraction(raw) - Fraction(xm)) / (Fraction(xj) - Fraction(xm))
        total += term
    return total


def spline_definition(points, order, extrapolate=True):
    spline = "".join(f'<SplinePoint raw="{r}" calibrated="{c}"/>' for r, c in points)
    types = (f'<IntegerParameterType name="S"><IntegerDataEncoding sizeInBits="16"><DefaultCalibrator>'
             f'<SplineCalibrator order="{order}" extrapolate="{str(extrapolate).lower()}">{spline}</SplineCalibrator>'
             f'</DefaultCalibrator></IntegerDataEncoding></IntegerParameterType>')
    return bitrove_xtce.load(one_container_xtce(types, [("LEVEL", "S")]))


@given(st.integers(2, 4).flatmap(lambda order: st.tuples(
    st.just(order),
    st.lists(st.tuples(st.integers(0, 4000), st.integers(-1000, 1000)), min_size=order + 1, max_size=8,
             unique_by=lambda p: p[0]),
    st.lists(st.integers(0, 4000), min_size=1, max_size=5))))
def test_splines_of_any_order_against_exact_arithmetic(case):
    order, points, raws = case
    points = sorted(points)
    defined = spline_definition(points, order)
    data = b"".join(ccsds(9, raw.to_bytes(2, "big")) for raw in raws)
    values = [p.values["LEVEL"] for p in defined.packets(data)]
    for raw, value in zip(raws, values):
        exact = exact_spline(points, order, raw)
        assert value == pytest.approx(float(exact), rel=1e-9, abs=1e-6 * (1 + abs(float(exact))))
    assert as_lists(defined.read(data))["CCSDSPacket"]["LEVEL"] == values


def test_a_quadratic_spline_through_three_points_is_the_parabola():
    defined = spline_definition([(0, 0), (10, 100), (20, 400)], 2)
    data = b"".join(ccsds(9, raw.to_bytes(2, "big")) for raw in (0, 3, 15, 20, 30))
    assert [p.values["LEVEL"] for p in defined.packets(data)] == pytest.approx([0, 9, 225, 400, 900])
    with pytest.raises(bitrove_xtce.XtceEncodeError, match="give its raw value"):
        defined.encode("CCSDSPacket", {**HEADER, "LEVEL": 9.0})


def test_a_point_may_set_the_order_of_its_segment():
    spline = ('<SplineCalibrator order="1"><SplinePoint raw="0" calibrated="0"/><SplinePoint raw="10" calibrated="5" '
              'order="0"/><SplinePoint raw="20" calibrated="25"/></SplineCalibrator>')
    types = (f'<IntegerParameterType name="S"><IntegerDataEncoding sizeInBits="16"><DefaultCalibrator>{spline}'
             f'</DefaultCalibrator></IntegerDataEncoding></IntegerParameterType>')
    defined = bitrove_xtce.load(one_container_xtce(types, [("LEVEL", "S")]))
    data = b"".join(ccsds(9, raw.to_bytes(2, "big")) for raw in (4, 10, 15, 20))
    assert [p.values["LEVEL"] for p in defined.packets(data)] == [2.0, 5, 5, 25]


# Enumeration ranges -------------------------------------------------------------------------------------

def enumeration_definition(items):
    listing = "".join(f'<Enumeration value="{v}" label="{label}"' + (f' maxValue="{top}"' if top is not None else "")
                      + "/>" for v, top, label in items)
    types = (f'<EnumeratedParameterType name="E"><IntegerDataEncoding sizeInBits="32"/><EnumerationList>{listing}'
             f'</EnumerationList></EnumeratedParameterType>')
    return bitrove_xtce.load(one_container_xtce(types, [("STATE", "E")]))


RANGES = [(0, None, "OFF"), (1, 1000000, "LOW"), (500, None, "SHADOWED"), (2000000, 4000000000, "HIGH"),
          (1500000, None, "MID")]


@pytest.mark.parametrize("raw, label", [(0, "OFF"), (1, "LOW"), (500, "LOW"), (1000000, "LOW"), (1000001, None),
                                        (1500000, "MID"), (2000000, "HIGH"), (4000000000, "HIGH"),
                                        (4000000001, None)])
def test_enumeration_ranges_give_the_first_label_that_covers_a_value(raw, label):
    defined = enumeration_definition(RANGES)
    data = ccsds(9, raw.to_bytes(4, "big"))
    (packet,), _ = quietly(defined.packets, data)
    values, caught = quietly(lambda: packet.values)
    assert values["STATE"] == label and [w.kind for w in caught] == ([] if label else ["calibration"])
    columns, _ = quietly(defined.read, data * 2)
    assert as_lists(columns)["CCSDSPacket"]["STATE"] == [label] * 2
    if label is not None and label != "SHADOWED":
        again = defined.encode("CCSDSPacket", {**HEADER, "STATE": label})
        assert defined.encode("CCSDSPacket", raw={**HEADER, "PKT_LEN": 3, "STATE": packet.raw["STATE"]}) == data
        (back,) = defined.packets(again)
        assert back.values["STATE"] == label


@pytest.mark.parametrize("raw, label", [(60, "A"), (150, "B"), (250, "C"), (75, "A"), (300, None)])
def test_overlapping_ranges_give_the_label_listed_first(raw, label):
    defined = enumeration_definition([(0, 100, "A"), (50, 200, "B"), (75, None, "SHADOWED"), (250, None, "C")])
    data = ccsds(9, raw.to_bytes(4, "big"))
    values, _ = quietly(lambda: [p.values for p in defined.packets(data)])
    assert values[0]["STATE"] == label
    columns, _ = quietly(defined.read, data)
    assert as_lists(columns)["CCSDSPacket"]["STATE"] == [label]


def test_wide_enumeration_ranges_are_not_expanded():
    """A document of a thousand ranges of 65536 values each: kept as ranges, a few hundred kilobytes."""
    items = [(n << 16, (n << 16) + 0xFFFF, f"R{n}") for n in range(1000)]
    tracemalloc.start()
    try:
        defined = enumeration_definition(items)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert peak < 20 * 2**20
    data = b"".join(ccsds(9, raw.to_bytes(4, "big")) for raw in (0, 0xFFFF, 0x10000, 999 << 16 | 5))
    assert [p.values["STATE"] for p in defined.packets(data)] == ["R0", "R0", "R1", "R999"]
    assert as_lists(defined.read(data))["CCSDSPacket"]["STATE"] == ["R0", "R0", "R1", "R999"]
