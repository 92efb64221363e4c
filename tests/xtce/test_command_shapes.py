"""Command arguments of structured shapes: arrays of several dimensions (nested lists, the last dimension
fastest in the packet), arrays as long as another argument says, and the initial values of aggregate and
array arguments (on members, on the type, on the argument)."""

import re

import pytest
from hypothesis import given, strategies as st

import bitrove_xtce
from command_documents import SHAPES
from conftest import one_container_xtce, pack_bits, with_commands

GRID = [[1, 2, 3], [4, 5, 6]]
DEFAULTS = {"PAIR": {"A": 7, "B": -2}, "SPOT": {"X": 1, "Y": 2}, "TRIPLE": [4, 5, 6], "CORNER": {"X": 9, "Y": 2}}
DEFAULT_BYTES = bytes([7, 0xFF, 0xFE, 1, 2, 4, 5, 6, 9, 2])


@pytest.fixture
def definition():
    return bitrove_xtce.load(with_commands(one_container_xtce("", []), SHAPES))


def header(length):
    return pack_bits((0, 3), (1, 1), (0, 1), (102, 11), (3, 2), (0, 14), (length, 16))


def test_initial_values_of_structured_arguments(definition):
    assert {a.name: a.initial for a in definition.commands["SHAPES"].arguments} == {
        "GRID": None, "N": None, "VECTOR": None, **DEFAULTS}


# (arguments, the bytes after the header: checked by hand)
PACKETS = [
    ({"GRID": GRID, "VECTOR": [-1, 2]}, bytes([1, 2, 3, 4, 5, 6, 2, 0xFF, 0xFF, 0, 2]) + DEFAULT_BYTES),
    ({"GRID": GRID, "N": 0, "VECTOR": []}, bytes([1, 2, 3, 4, 5, 6, 0]) + DEFAULT_BYTES),
    ({"GRID": GRID, "VECTOR": [256], "PAIR": {"A": 0}, "CORNER": {"Y": 3, "X": 8}, "TRIPLE": [0, 0, 99]},
     bytes([1, 2, 3, 4, 5, 6, 1, 1, 0, 0, 0xFF, 0xFE, 1, 2, 0, 0, 99, 8, 3])),
]


@pytest.mark.parametrize("arguments, body", PACKETS)
def test_structured_arguments_as_checked_by_hand(definition, arguments, body):
    built = definition.encode_command("SHAPES", arguments, SRC_SEQ_CTR=0)
    assert built == header(len(body) - 1) + body
    command = definition.decode_command(built)
    assert command.ok and command.name == "SHAPES"
    expected = {**DEFAULTS, "N": len(arguments["VECTOR"]), **arguments}
    for name in ("PAIR", "CORNER"):
        expected[name] = {**DEFAULTS[name], **arguments.get(name, {})}
    assert command.arguments == expected == command.raw


@given(grid=st.lists(st.lists(st.integers(0, 99), min_size=3, max_size=3), min_size=2, max_size=2),
       vector=st.lists(st.integers(-2 ** 15, 2 ** 15 - 1), max_size=20), a=st.integers(0, 99))
def test_what_is_encoded_decodes_back(grid, vector, a):
    definition = bitrove_xtce.load(with_commands(one_container_xtce("", []), SHAPES))
    built = definition.encode_command("SHAPES", {"GRID": grid, "VECTOR": vector, "PAIR": {"A": a}}, raw=True)
    arguments = definition.decode_command(built).arguments
    assert (arguments["GRID"], arguments["VECTOR"], arguments["N"], arguments["PAIR"]) == \
        (grid, vector, len(vector), {"A": a, "B": -2})
    assert built[6:12] == bytes(sum(grid, []))                      # the last dimension fastest


@pytest.mark.parametrize("arguments, message", [
    ({"GRID": [[1, 2, 3], [4, 5]], "VECTOR": []},
     "argument 'GRID': [[1, 2, 3], [4, 5]] is not a list of 3 elements at GRID[1]"),
    ({"GRID": [1, 2, 3, 4, 5, 6], "VECTOR": []}, "argument 'GRID': [1, 2, 3, 4, 5, 6] is not a list of 2 elements"),
    ({"GRID": [[1, 2, 3], [4, 5, 100]], "VECTOR": []}, "argument 'GRID[1][2]': 100 is outside its valid range"),
    ({"GRID": GRID, "VECTOR": 5}, "argument 'VECTOR': 5 is not a list"),
    ({"GRID": GRID, "VECTOR": [1, 40000]}, "argument 'VECTOR[1]': 40000 cannot be built"),
    ({"GRID": GRID, "VECTOR": [[1]]}, "argument 'VECTOR[0]': [1] is not a number"),
    ({"GRID": GRID, "VECTOR": [1, 2], "N": 3}, "argument 'VECTOR': an array of [3] elements, given 2"),
    ({"GRID": GRID, "VECTOR": [], "PAIR": {"A": 100}}, "argument 'PAIR.A': 100 is outside its valid range"),
    ({"GRID": GRID, "VECTOR": [], "PAIR": {"C": 1}}, "argument 'PAIR': {'C': 1} is not a dict of the members A, B"),
    ({"VECTOR": []}, "no value given for argument 'GRID', which has no initial value"),
])
def test_values_of_the_wrong_shape_are_refused(definition, arguments, message):
    with pytest.raises(bitrove_xtce.XtceEncodeError, match=re.escape(message)):
        definition.encode_command("SHAPES", arguments)


@pytest.mark.parametrize("old, new, message", [
    ('initialValue="[4, 5, 6]"', 'initialValue="4, 5, 6"', "the value '4, 5, 6' of 'TRIPLE_T' is not JSON"),
    ('initialValue="[4, 5, 6]"', 'initialValue="[4, [5], 6]"', "[1] is not a single value"),
    ("initialValue='{\"X\": 9}'", "initialValue='{\"Z\": 9}'", "it is not an object of the members X, Y"),
    ('<Member name="A" typeRef="B_T" initialValue="7"/>', '<Member name="A" typeRef="B_T" initialValue="x"/>',
     "not a whole number: 'x'"),
])
def test_written_values_of_the_wrong_shape_are_refused(old, new, message):
    assert old in SHAPES
    document = with_commands(one_container_xtce("", []), SHAPES.replace(old, new))
    with pytest.raises(bitrove_xtce.XtceDefinitionError, match=re.escape(message)):
        bitrove_xtce.load(document)


def test_an_initial_list_of_the_wrong_length_is_refused_when_used():
    definition = bitrove_xtce.load(with_commands(one_container_xtce("", []),
                                                 SHAPES.replace('initialValue="[4, 5, 6]"', 'initialValue="[4, 5]"')))
    with pytest.raises(bitrove_xtce.XtceEncodeError,
                       match=re.escape("argument 'TRIPLE': [4, 5] is not a list of 3 elements")):
        definition.encode_command("SHAPES", {"GRID": GRID, "VECTOR": []})


ASSIGNED = SHAPES.replace("</MetaCommandSet>", """<MetaCommand name="SHAPES_FIXED"><BaseMetaCommand metaCommandRef="SHAPES">
<ArgumentAssignmentList><ArgumentAssignment argumentName="SPOT" argumentValue='{"X": 5, "Y": 6}'/>
<ArgumentAssignment argumentName="GRID" argumentValue="[[0, 0, 0], [1, 1, 1]]"/></ArgumentAssignmentList>
</BaseMetaCommand></MetaCommand></MetaCommandSet>""")


def test_structured_arguments_assigned_by_a_derived_command():
    """The derived command builds its base's packet with the assigned values; a packet holding them reads
    back as the derived command, one holding others as the base."""
    definition = bitrove_xtce.load(with_commands(one_container_xtce("", []), ASSIGNED))
    assert definition.commands["SHAPES_FIXED"].assignments == {"SPOT": {"X": 5, "Y": 6}, "GRID": [[0, 0, 0], [1, 1, 1]]}
    built = definition.encode_command("SHAPES_FIXED", {"VECTOR": [1]}, SRC_SEQ_CTR=0)
    body = bytes([0, 0, 0, 1, 1, 1, 1, 0, 1, 7, 0xFF, 0xFE, 5, 6, 4, 5, 6, 9, 2])
    assert built == header(len(body) - 1) + body
    assert definition.decode_command(built).name == "SHAPES_FIXED"
    other = definition.encode_command("SHAPES", {"GRID": [[0, 0, 0], [1, 1, 1]], "SPOT": {"X": 5, "Y": 7},
                                                 "VECTOR": [1]}, SRC_SEQ_CTR=0)
    assert definition.decode_command(other).name == "SHAPES"
    with pytest.raises(bitrove_xtce.XtceEncodeError, match=re.escape(
            "argument 'SPOT': {'X': 1, 'Y': 1} is not the value {'X': 5, 'Y': 6} that the command assigns it")):
        definition.encode_command("SHAPES_FIXED", {"VECTOR": [1], "SPOT": {"X": 1, "Y": 1}})


def test_an_assigned_value_of_the_wrong_shape_is_refused_at_load():
    document = ASSIGNED.replace('argumentValue="[[0, 0, 0], [1, 1, 1]]"', 'argumentValue="[[0, 0, 0]]"')
    with pytest.raises(bitrove_xtce.XtceDefinitionError, match=re.escape(
            "assigns 'GRID' a value of another shape than its type's: [[0, 0, 0]]")):
        bitrove_xtce.load(with_commands(one_container_xtce("", []), document))
