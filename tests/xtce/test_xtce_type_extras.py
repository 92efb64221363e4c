"""A parameter type's valid ranges, size range and initial value, wherever the type holds them: its own
children and attribute, a ValidRangeSet, or its baseType's; a type with none of them keeps the defaults."""

import pytest

import bitrove_xtce
from conftest import one_container_xtce

ENCODED = '<IntegerDataEncoding sizeInBits="8"/>'
TEXT = ('<StringDataEncoding><SizeInBits><Fixed><FixedValue>64</FixedValue></Fixed></SizeInBits>'
        '</StringDataEncoding>')

# (the types, of which X_T is the one read; its valid ranges described, size range, initial value)
CASES = [
    (f'<IntegerParameterType name="X_T">{ENCODED}</IntegerParameterType>', [], None, None),
    (f'<IntegerParameterType name="X_T">{ENCODED}<ValidRange minInclusive="0" maxInclusive="9"/>'
     f'</IntegerParameterType>', ["0 <= x <= 9"], None, None),
    (f'<IntegerParameterType name="X_T">{ENCODED}<ValidRangeSet><ValidRange minInclusive="1" maxExclusive="5"/>'
     f'<ValidRange minExclusive="7"/></ValidRangeSet></IntegerParameterType>', ["1 <= x < 5", "7 < x"], None, None),
    (f'<IntegerParameterType name="B_T">{ENCODED}<ValidRange maxInclusive="3"/></IntegerParameterType>'
     f'<IntegerParameterType name="X_T" baseType="B_T"/>', ["x <= 3"], None, None),
    (f'<IntegerParameterType name="X_T" initialValue="7">{ENCODED}</IntegerParameterType>', [], None, 7),
    (f'<StringParameterType name="X_T">{TEXT}<SizeRangeInCharacters minInclusive="1" maxInclusive="8"/>'
     f'</StringParameterType>', [], (1, 8), None),
]


@pytest.mark.parametrize("types, ranges, size_range, initial", CASES)
def test_type_extras_are_read_wherever_the_type_holds_them(types, ranges, size_range, initial):
    definition = bitrove_xtce.load(one_container_xtce(types, [("X", "X_T")]))
    ptype = definition.parameters["X"].type
    assert [r.describe() for r in ptype.valid_ranges] == ranges
    assert (ptype.size_range, ptype.initial) == (size_range, initial)


def test_type_extras_of_many_types_go_each_to_its_own():
    """Among many types, only some with extras: each gets its own, the rest none."""
    types = "".join(f'<IntegerParameterType name="T{i}">{ENCODED}'
                    + (f'<ValidRange maxInclusive="{i}"/>' if i % 3 == 0 else "") + "</IntegerParameterType>"
                    for i in range(12))
    definition = bitrove_xtce.load(one_container_xtce(types, [(f"P{i}", f"T{i}") for i in range(12)]))
    assert [[r.describe() for r in definition.parameters[f"P{i}"].type.valid_ranges] for i in range(12)] == \
        [[f"x <= {i}"] if i % 3 == 0 else [] for i in range(12)]
