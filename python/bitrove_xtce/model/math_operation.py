"""MathOperationCalibrator: a postfix (reverse Polish) expression over the raw value, constants and other
parameters' values, evaluated on a stack."""

from __future__ import annotations

import math
import operator
from dataclasses import dataclass
from fractions import Fraction
from typing import Any, Callable, Optional


class OutOfCalibration(ValueError):
    """A raw value that has no engineering value: outside a spline's points where it may not extrapolate,
    outside an enumeration, too wide for a float, or where a math operation is undefined."""


def _whole(x: Any) -> int:
    """An operand of a bitwise operator as an int (a float must hold a whole number)."""
    if isinstance(x, int):
        return x
    if isinstance(x, float) and x.is_integer():
        return int(x)
    raise OutOfCalibration(f"bitwise operation on {x!r}, not a whole number")


def _remainder(x1: Any, x2: Any) -> Any:
    """x1 % x2 with the sign of x1 (as C computes it), exact for ints."""
    if isinstance(x1, int) and isinstance(x2, int):
        quotient = abs(x1) // abs(x2)
        return x1 - x2 * (quotient if (x1 < 0) == (x2 < 0) else -quotient)
    return math.fmod(x1, x2)


def _euclidean_quotient(x1: Any, x2: Any) -> Any:
    """The quotient q of Euclidean division: x1 = q * x2 + r with 0 <= r < |x2|."""
    q = math.floor(x1 / x2) if not (isinstance(x1, int) and isinstance(x2, int)) else x1 // x2
    if x1 - q * x2 < 0:
        q += 1 if x2 < 0 else -1
    return q


def _power(base: Any, exponent: Any) -> Any:
    """base ** exponent; a whole result too wide for a double is worked out as a double (and overflows)."""
    if isinstance(base, int) and isinstance(exponent, int) and exponent > 0 and \
            exponent * max(abs(base).bit_length() - 1, 0) > 1100:
        return math.pow(base, exponent)
    return base ** exponent


def _shift(value: Any, by: Any, left: bool) -> int:
    """value << by or value >> by (a negative count shifts the other way), with counts up to 1024."""
    count = _whole(by)
    if abs(count) > 1024:
        raise OutOfCalibration(f"shift by {count} bits")
    if count < 0:
        left, count = not left, -count
    return _whole(value) << count if left else _whole(value) >> count


def _factorial(x: Any) -> int:
    whole = _whole(x)
    if whole < 0 or whole > 170:          # 171! is beyond a double
        raise OutOfCalibration(f"factorial of {x!r}")
    return math.factorial(whole)


# operator -> (operands it takes from the stack, function of them in stack order giving the results)
BINARY: dict[str, Callable[[Any, Any], Any]] = {
    "+": operator.add, "-": operator.sub, "*": operator.mul, "/": operator.truediv, "%": _remainder,
    "^": _power, "y^x": lambda a, b: _power(b, a), "atan2": lambda a, b: math.atan2(b, a),
    "<<": lambda a, b: _shift(a, b, True), ">>": lambda a, b: _shift(a, b, False),
    "&": lambda a, b: _whole(a) & _whole(b), "|": lambda a, b: _whole(a) | _whole(b),
    "xor": lambda a, b: _whole(a) ^ _whole(b),
    "&&": lambda a, b: int(bool(a) and bool(b)), "||": lambda a, b: int(bool(a) or bool(b)),
    ">": lambda a, b: int(a > b), ">=": lambda a, b: int(a >= b), "<": lambda a, b: int(a < b),
    "<=": lambda a, b: int(a <= b), "==": lambda a, b: int(a == b), "!=": lambda a, b: int(a != b),
    "min": min, "max": max, "div": _euclidean_quotient,
}
UNARY: dict[str, Callable[[Any], Any]] = {
    "ln": math.log, "log": math.log10, "e^x": math.exp, "1/x": lambda x: 1 / x, "x!": _factorial,
    "tan": math.tan, "cos": math.cos, "sin": math.sin, "atan": math.atan, "acos": math.acos, "asin": math.asin,
    "tanh": math.tanh, "cosh": math.cosh, "sinh": math.sinh, "atanh": math.atanh, "acosh": math.acosh,
    "asinh": math.asinh, "abs": abs, "int": lambda x: math.trunc(x) if isinstance(x, float) else x,
    "!": lambda x: int(not x), "~": lambda x: ~_whole(x),
}
# Stack operators: (operands taken, operands left).
STACK = {"swap": (2, 2), "drop": (1, 0), "dup": (1, 2), "over": (2, 3)}
# Spellings met in documents that escape their markup once more than needed.
SPELLINGS = {"&lt;&lt;": "<<", "&gt;&gt;": ">>", "&amp;": "&", "&amp;&amp;": "&&", "&gt;": ">", "&gt;=": ">=",
             "&lt;": "<", "&lt;=": "<="}


def arity(op: str) -> Optional[tuple[int, int]]:
    """(operands taken, results left) of an operator, or None when it is not one."""
    if op in BINARY:
        return 2, 1
    if op in UNARY:
        return 1, 1
    return STACK.get(op)


# One step of an expression: ("value", number), ("this",), ("parameter", name, calibrated) or ("op", symbol).
Step = tuple


@dataclass(slots=True)
class MathOperation:
    """A postfix expression; `parameters` are the other parameters it reads."""

    steps: tuple[Step, ...]

    @property
    def parameters(self) -> tuple[tuple[str, bool], ...]:
        """(name, calibrated) of each parameter the expression reads."""
        return tuple((step[1], step[2]) for step in self.steps if step[0] == "parameter")

    def evaluate(self, raw: Any, get: Optional[Callable[[str, bool], Any]] = None) -> Any:
        """The expression's value for this raw value; `get` reads other parameters (KeyError when one has
        no value). OutOfCalibration where an operation is undefined."""
        stack: list[Any] = []
        try:
            for step in self.steps:
                kind = step[0]
                if kind == "value":
                    stack.append(step[1])
                elif kind == "this":
                    stack.append(raw)
                elif kind == "parameter":
                    if get is None:
                        raise OutOfCalibration(f"the calibration reads parameter {step[1]!r}, not known here")
                    try:
                        stack.append(get(step[1], step[2]))
                    except KeyError:
                        raise OutOfCalibration(f"the calibration reads parameter {step[1]!r}, which has no "
                                               f"value in this packet") from None
                else:
                    op = step[1]
                    if op in BINARY:
                        b = stack.pop()
                        a = stack.pop()
                        stack.append(BINARY[op](a, b))
                    elif op in UNARY:
                        stack.append(UNARY[op](stack.pop()))
                    elif op == "swap":
                        stack[-2], stack[-1] = stack[-1], stack[-2]
                    elif op == "drop":
                        stack.pop()
                    elif op == "dup":
                        stack.append(stack[-1])
                    else:                # over
                        stack.append(stack[-2])
        except OutOfCalibration:
            raise
        except (ArithmeticError, ValueError, TypeError) as error:     # x/0, ln(-1), 10.0 ** 400, ...
            raise OutOfCalibration(f"math operation undefined for raw value {raw!r}: {error}") from None
        result = stack[-1]
        if isinstance(result, complex):
            raise OutOfCalibration(f"math operation gives an imaginary number for raw value {raw!r}")
        if isinstance(result, float) and not math.isfinite(result):
            raise OutOfCalibration(f"math operation gives {result} for raw value {raw!r}")
        return result

    def calibrate(self, raw: Any) -> Any:
        """evaluate() without other parameters."""
        return self.evaluate(raw)

    def function(self) -> Callable[[Any], Any]:
        """calibrate() as a plain function."""
        return self.calibrate

    def affine(self) -> Optional[tuple[Fraction, Fraction]]:
        """(a, b) when the expression is a * x + b in the raw value x, found exactly by following the stack
        with (a, b) pairs (constants have a = 0): + and - of such pairs, * and / by a constant, and the
        stack operators keep the form; anything else (another parameter, x * x, a function) does not."""
        stack: list[Optional[tuple[Fraction, Fraction]]] = []
        for step in self.steps:
            kind = step[0]
            if kind == "value":
                stack.append((Fraction(0), Fraction(step[1])))
            elif kind == "this":
                stack.append((Fraction(1), Fraction(0)))
            elif kind == "parameter":
                return None
            else:
                op = step[1]
                if op in STACK:
                    taken, _ = STACK[op]
                    top = stack[-taken:]
                    del stack[-taken:]
                    stack.extend({"swap": top[::-1], "drop": [], "dup": top * 2, "over": top + top[:1]}[op])
                    continue
                if op not in ("+", "-", "*", "/"):
                    return None
                right, left = stack.pop(), stack.pop()
                if left is None or right is None:
                    return None
                (a1, b1), (a2, b2) = left, right
                if op in ("+", "-"):
                    sign = 1 if op == "+" else -1
                    stack.append((a1 + sign * a2, b1 + sign * b2))
                elif op == "*" and (a1 == 0 or a2 == 0):
                    stack.append((a1 * b2 + a2 * b1, b1 * b2))
                elif op == "/" and a2 == 0 and b2 != 0:
                    stack.append((a1 / b2, b1 / b2))
                else:
                    return None
        return stack[-1]

    def invertible(self) -> bool:
        """True when the expression is a * x + b with a non-zero a."""
        form = self.affine()
        return form is not None and form[0] != 0

    def uncalibrate(self, value: Any) -> Any:
        """The raw value whose engineering value is `value` (invertible() expressions only)."""
        form = self.affine()
        if form is None or form[0] == 0:
            raise OutOfCalibration("this math operation calibration cannot be inverted")
        a, b = form
        return float((Fraction(value) - b) / a)
