"""The MIL-STD-1750A, IBM, DEC and TI float formats against an exact model.

Each format is described by its fields alone: a pattern is an exponent E and a signed integer
significand s with value s * 2^scale(E). Decoding must give the nearest double to that exact
value; encoding must give the normalised pattern nearest to the double (ties to an even
significand), looked for among the neighbours of the value in every binade near it, with an
unbounded exponent: a result above the exponent range is refused, one below it is zero.
"""

import math
from dataclasses import dataclass
from fractions import Fraction
from typing import Callable

import pytest
from hypothesis import given
from hypothesis import strategies as st

import bitrove_xtce as xtce

ZERO = "zero"
RESERVED = "reserved"


def signed(value: int, width: int) -> int:
    return value - (1 << width) if value >> (width - 1) else value


@dataclass(frozen=True)
class Spec:
    name: str
    bits: int
    exponents: range  # exponents of normalised values
    positive: tuple[int, int]  # normalised significands, inclusive
    negative: tuple[int, int]
    scale: Callable[[int], int]  # value = significand * 2^scale(E)
    fields: Callable[[int], "tuple[int, int] | str"]  # pattern -> (E, significand), ZERO or RESERVED
    assemble: Callable[[int, int], int]  # (E, significand) -> pattern
    guess: Callable[[int], int]  # floor(log2 |x|) -> an exponent within 2 of x's
    zero: int = 0


def mil_std_1750a(fraction_bits: int) -> Spec:
    low = fraction_bits - 24  # bits of the fraction after the exponent (f48)
    mask = (1 << fraction_bits) - 1

    def fields(p: int) -> tuple[int, int]:
        fraction = ((p >> (8 + low)) << low) | (p & ((1 << low) - 1))
        return signed((p >> low) & 0xFF, 8), signed(fraction, fraction_bits)

    def assemble(e: int, m: int) -> int:
        m &= mask
        return ((m >> low) << (8 + low)) | ((e & 0xFF) << low) | (m & ((1 << low) - 1))

    top = 1 << (fraction_bits - 1)
    return Spec(
        f"mil_std_1750a_f{fraction_bits + 8}", fraction_bits + 8, range(-128, 128),
        (top >> 1, top - 1), (-top, -(top >> 1) - 1),
        lambda e: e - (fraction_bits - 1), fields, assemble, lambda log2: log2 + 1,
    )


def ibm(fraction_bits: int) -> Spec:
    bits = fraction_bits + 8

    def fields(p: int) -> tuple[int, int]:
        f = p & ((1 << fraction_bits) - 1)
        return (p >> fraction_bits) & 0x7F, -f if p >> (bits - 1) else f

    def assemble(e: int, s: int) -> int:
        return (int(s < 0) << (bits - 1)) | (e << fraction_bits) | abs(s)

    top = 1 << fraction_bits
    return Spec(
        f"ibm_f{bits}", bits, range(0, 128), (top >> 4, top - 1), (-(top - 1), -(top >> 4)),
        lambda e: 4 * (e - 64) - fraction_bits, fields, assemble, lambda log2: log2 // 4 + 65,
    )


def dec(name: str, exponent_bits: int, fraction_bits: int) -> Spec:
    bits = 1 + exponent_bits + fraction_bits
    bias = 1 << (exponent_bits - 1)
    hidden = 1 << fraction_bits

    def fields(p: int) -> "tuple[int, int] | str":
        e = (p >> fraction_bits) & ((1 << exponent_bits) - 1)
        negative = p >> (bits - 1)
        if e == 0:
            return RESERVED if negative else ZERO
        s = hidden | (p & (hidden - 1))
        return e, -s if negative else s

    def assemble(e: int, s: int) -> int:
        return (int(s < 0) << (bits - 1)) | (e << fraction_bits) | (abs(s) - hidden)

    return Spec(
        name, bits, range(1, 2 * bias), (hidden, 2 * hidden - 1), (-(2 * hidden - 1), -hidden),
        lambda e: e - bias - fraction_bits - 1, fields, assemble, lambda log2: log2 + bias + 1,
    )


def ti(fraction_bits: int) -> Spec:
    one = 1 << fraction_bits

    def fields(p: int) -> "tuple[int, int] | str":
        e = signed(p >> (fraction_bits + 1), 8)
        if e == -128:
            return ZERO
        f = p & (one - 1)
        # (1 + 0.f) * 2^e for sign 0, (-2 + 0.f) * 2^e for sign 1
        return e, f - 2 * one if (p >> fraction_bits) & 1 else one + f

    def assemble(e: int, s: int) -> int:
        sign, f = (1, s + 2 * one) if s < 0 else (0, s - one)
        return ((e & 0xFF) << (fraction_bits + 1)) | (sign << fraction_bits) | f

    return Spec(
        f"ti_f{fraction_bits + 9}", fraction_bits + 9, range(-127, 128), (one, 2 * one - 1), (-2 * one, -one - 1),
        lambda e: e - fraction_bits, fields, assemble, lambda log2: log2, zero=0x80 << (fraction_bits + 1),
    )


SPECS = [
    mil_std_1750a(24), mil_std_1750a(40), ibm(24), ibm(56),
    dec("dec_f32", 8, 23), dec("dec_f64", 8, 55), dec("dec_g_f64", 11, 52), ti(23), ti(31),
]
# Formats whose every value is a double: each pattern decodes exactly.
EXACT_DECODE = {"mil_std_1750a_f32", "mil_std_1750a_f48", "ibm_f32", "dec_f32", "ti_f32", "ti_f40"}
# Formats that hold every double of their range: encoding never rounds.
HOLD_EVERY_DOUBLE = {"ibm_f64", "dec_f64", "dec_g_f64"}

by_spec = pytest.mark.parametrize("spec", SPECS, ids=[spec.name for spec in SPECS])


def decode(spec: Spec, *pattern: object) -> float:
    return getattr(xtce, "decode_" + spec.name)(*pattern)


def encode(spec: Spec, value: object) -> int:
    return getattr(xtce, "encode_" + spec.name)(value)


def exact_value(spec: Spec, pattern: int) -> "Fraction | str":
    f = spec.fields(pattern)
    if f == RESERVED:
        return RESERVED
    if f == ZERO:
        return Fraction(0)
    e, s = f
    return s * Fraction(2) ** spec.scale(e)


def is_normalised(spec: Spec, pattern: int) -> bool:
    f = spec.fields(pattern)
    if isinstance(f, str):
        return False
    lo, hi = spec.positive if f[1] > 0 else spec.negative
    return lo <= f[1] <= hi


def floor_log2(x: Fraction) -> int:
    log2 = x.numerator.bit_length() - x.denominator.bit_length()
    return log2 if Fraction(2) ** log2 <= x else log2 - 1


def expected_pattern(spec: Spec, x: float) -> "int | None":
    """The nearest normalised pattern to x (None: beyond the range), by search."""
    if x == 0:
        return spec.zero
    v = Fraction(x)
    lo, hi = spec.positive if v > 0 else spec.negative
    candidates = []
    guess = spec.guess(floor_log2(abs(v)))
    for e in range(guess - 2, guess + 3):
        unit = Fraction(2) ** spec.scale(e)
        below = math.floor(v / unit)
        for s in {below, below + 1, lo, hi}:
            if lo <= s <= hi:
                candidates.append((abs(s * unit - v), s & 1, e, s))
    _, _, e, s = min(candidates)  # nearest, then the even significand
    if e > spec.exponents[-1]:
        return None
    if e < spec.exponents[0]:
        return spec.zero
    return spec.assemble(e, s)


def patterns(spec: Spec) -> st.SearchStrategy[int]:
    return st.integers(0, (1 << spec.bits) - 1)


def normalised_patterns(spec: Spec) -> st.SearchStrategy[int]:
    """Normalised patterns, often at the ends of the exponent and significand ranges."""
    low, high = spec.exponents[0], spec.exponents[-1]
    exponents = st.one_of(st.integers(low, high), st.sampled_from((low, low + 1, high - 1, high)))
    ends = (*spec.positive, *spec.negative)
    significands = st.one_of(st.integers(*spec.positive), st.integers(*spec.negative), st.sampled_from(ends))
    return st.builds(spec.assemble, exponents, significands)


def edge_values(spec: Spec) -> st.SearchStrategy[float]:
    """Doubles near the smallest and largest magnitudes of the format, either sign."""
    smallest = 2.0 ** (spec.scale(spec.exponents[0]) + spec.positive[0].bit_length() - 1)
    largest = float(Fraction(spec.positive[1]) * Fraction(2) ** spec.scale(spec.exponents[-1]))
    around = st.one_of(
        st.floats(smallest / 4, smallest * 4),
        st.floats(largest / 2, min(largest * 2, 1.7976931348623157e308)),
    )
    return st.tuples(around, st.booleans()).map(lambda t: -t[0] if t[1] else t[0])


def midpoints(spec: Spec) -> st.SearchStrategy[float]:
    """Doubles halfway between a normalised value and its neighbour away from zero."""

    def midpoint(p: int) -> "float | None":
        e, s = spec.fields(p)
        lo, hi = spec.positive if s > 0 else spec.negative
        step = 1 if s > 0 else -1
        if lo <= s + step <= hi:
            beyond = (s + step) * Fraction(2) ** spec.scale(e)
        else:  # the first value of the next binade
            beyond = (lo if s > 0 else hi) * Fraction(2) ** spec.scale(e + 1)
        mid = (s * Fraction(2) ** spec.scale(e) + beyond) / 2
        return float(mid) if Fraction(float(mid)) == mid else None

    return normalised_patterns(spec).map(midpoint).filter(lambda x: x is not None)


def any_double(spec: Spec) -> st.SearchStrategy[float]:
    return st.one_of(st.floats(allow_nan=False, allow_infinity=False), edge_values(spec), midpoints(spec))


@by_spec
@given(data=st.data())
def test_decode_is_the_nearest_double_to_the_exact_value(spec: Spec, data: st.DataObject) -> None:
    pattern = data.draw(st.one_of(patterns(spec), normalised_patterns(spec)))
    exact = exact_value(spec, pattern)
    if exact == RESERVED:
        with pytest.raises(ValueError, match="reserved operand"):
            decode(spec, pattern)
    else:
        assert decode(spec, pattern) == float(exact)


@by_spec
@given(data=st.data())
def test_encode_is_the_nearest_normalised_pattern(spec: Spec, data: st.DataObject) -> None:
    x = data.draw(any_double(spec))
    expected = expected_pattern(spec, x)
    if expected is None:
        with pytest.raises(ValueError, match="beyond the .*range"):
            encode(spec, x)
    else:
        assert encode(spec, x) == expected


@by_spec
@given(data=st.data())
def test_normalised_patterns_round_trip(spec: Spec, data: st.DataObject) -> None:
    pattern = data.draw(normalised_patterns(spec))
    assert is_normalised(spec, pattern)
    value = decode(spec, pattern)
    if spec.name in EXACT_DECODE or Fraction(value) == exact_value(spec, pattern):
        assert encode(spec, value) == pattern


@pytest.mark.parametrize("spec", [s for s in SPECS if s.name in HOLD_EVERY_DOUBLE], ids=sorted(HOLD_EVERY_DOUBLE))
@given(data=st.data())
def test_doubles_in_range_round_trip(spec: Spec, data: st.DataObject) -> None:
    x = data.draw(st.one_of(st.floats(allow_nan=False, allow_infinity=False), edge_values(spec)))
    if expected_pattern(spec, x) not in (None, spec.zero):
        assert decode(spec, encode(spec, x)) == x


@pytest.mark.parametrize(
    ("name", "pattern", "value"),
    [
        ("mil_std_1750a_f32", 0x50000004, 10.0),
        ("mil_std_1750a_f32", 0x80000000, -1.0),
        ("mil_std_1750a_f48", 0x500000040000, 10.0),
        ("ibm_f32", 0xC276A000, -118.625),
        ("ibm_f64", 0xC276A00000000000, -118.625),
        ("dec_f32", 0x40800000, 1.0),
        ("dec_f64", 0x4080000000000000, 1.0),
        ("dec_g_f64", 0x4010000000000000, 1.0),
        ("ti_f32", 0x00000000, 1.0),
        ("ti_f32", 0xFF800000, -1.0),
        ("ti_f32", 0x80000000, 0.0),
        ("ti_f40", 0xFF80000000, -1.0),
    ],
)
def test_published_examples(name: str, pattern: int, value: float) -> None:
    assert getattr(xtce, "decode_" + name)(pattern) == value
    assert getattr(xtce, "encode_" + name)(value) == pattern


@by_spec
@pytest.mark.parametrize(
    ("value", "message"),
    [
        (math.nan, "cannot represent nan"),
        (math.inf, "cannot represent inf"),
        (-math.inf, "cannot represent -inf"),
        (1.7976931348623157e308, "beyond the .* range"),
        (-(10**400), "beyond the .* range"),
    ],
)
def test_encode_refuses_what_has_no_pattern(spec: Spec, value: float, message: str) -> None:
    title = {"mil": "MIL-STD-1750A", "ibm": "IBM", "dec": "DEC", "ti_": "TI"}[spec.name[:3]]
    with pytest.raises(ValueError, match=message) as raised:
        encode(spec, value)
    assert title in str(raised.value)


@by_spec
def test_zeros_and_tiny_values_encode_as_the_format_zero(spec: Spec) -> None:
    for value in (0.0, -0.0, 0, 5e-324, -5e-324):
        assert encode(spec, value) == spec.zero


class Index:
    def __index__(self) -> int:
        return 0x40800000


@by_spec
def test_arguments_are_checked(spec: Spec) -> None:
    assert decode(spec, Index()) == decode(spec, 0x40800000)
    assert encode(spec, Fraction(3, 4)) == encode(spec, 0.75)
    for bad in (-1, 1 << spec.bits, 1 << 64):
        with pytest.raises(ValueError, match=f"pattern must be in 0..2\\*\\*{spec.bits}-1"):
            decode(spec, bad)
    with pytest.raises(TypeError, match="pattern must be an int, not 'float'"):
        decode(spec, 1.0)
    with pytest.raises(TypeError, match="value must be a float or int, not 'str'"):
        encode(spec, "1.0")
    with pytest.raises(TypeError, match=rf"decode_{spec.name}\(\) takes exactly one argument \(2 given\)"):
        decode(spec, 1, 2)


def test_dec_reserved_operand_is_refused() -> None:
    for name in ("dec_f32", "dec_f64", "dec_g_f64"):
        bits = 32 if name == "dec_f32" else 64
        with pytest.raises(ValueError, match=r"DEC . f\d\d pattern 0x80.* is a reserved operand"):
            getattr(xtce, "decode_" + name)((1 << (bits - 1)) | 1)
