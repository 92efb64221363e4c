"""Python code that runs inside a recipe call: conversions (__index__, __float__ of subclasses),
keys whose __eq__ runs during a lookup, and recipe functions called again from inside. Whatever
that code does to the recipe, each item is read as it is when the call reaches it, the list is
taken as it was when converted, and deep nesting ends in an exception, never in a crash."""

import operator
import subprocess
import sys

import bitrove
import pytest
from conftest import item
from hypothesis import given, settings
from hypothesis import strategies as st


def churn():
    """Allocates many small objects, so that freed memory is reused at once."""
    return [bytes([0xEE]) * 16 for _ in range(2000)]


def replace_value(target, new):
    def action():
        target["value"] = new
        churn()
    return action


def rebuild(target, new):
    def action():
        old = dict(target)
        target.clear()
        target.update(old, value=new)
        churn()
    return action


class StrIndex(str):
    def __index__(self):
        self.action()
        return 5


class BytesIndex(bytes):
    def __index__(self):
        self.action()
        return 5


class ByteArrayFloat(bytearray):
    def __float__(self):
        self.action()
        return 1.0


def with_action(cls, value, action):
    made = cls(value)
    made.action = action
    return made


class CollidingKey(str):
    """Compares equal to "value" (and runs `action`) when a lookup meets it."""

    def __hash__(self):
        return hash("value")

    def __eq__(self, other):
        self.action()
        return str.__eq__(self, other)


def colliding_key_recipe(later):
    # Not equal to "value", but met first by a lookup of "value", which then goes on.
    key = CollidingKey("valu\u0435")
    key.action = lambda: None  # inserting "value" after it compares the two
    first = {key: None}
    first.update(item(value=5, name="a"))
    key.action = replace_value(later, b"")
    return [first, later]


ZEROS = "05" + "00" * 8


@pytest.mark.parametrize(
    "make, expected",
    [
        # The value of a later item is replaced while an earlier value converts.
        (lambda later: [item(value=with_action(StrIndex, "abc", replace_value(later, b"")), name="a"), later], ZEROS),
        (lambda later: [item(value=with_action(StrIndex, "abc", rebuild(later, [])), name="a"), later], ZEROS),
        (lambda later: [item("twos_complement", value=with_action(BytesIndex, b"x", replace_value(later, b"")),
                             name="a"), later], ZEROS),
        (lambda later: [item("ieee754", 16, with_action(ByteArrayFloat, b"x", replace_value(later, b"")), name="a"),
                        later], "3c00" + "00" * 8),
        # A key's __eq__ replaces it during a lookup.
        (colliding_key_recipe, ZEROS),
    ],
    ids=["str-subclass-index", "item-rebuilt", "bytes-subclass-index", "bytearray-subclass-float", "colliding-key"],
)
def test_later_items_are_read_when_reached(make, expected):
    later = item("binary", 64, bytes(range(8)) * 2, name="b")
    assert bitrove.pack_parameters(make(later)).hex() == expected


class ClearsRecipe:
    def __init__(self, recipe, result):
        self.recipe, self.result = recipe, result

    def __index__(self):
        self.recipe.clear()
        return self.result


class ListView:
    """A sequence that is not a list, over a list that Python code may change."""

    def __init__(self, elements):
        self.elements = elements

    def __len__(self):
        return len(self.elements)

    def __getitem__(self, index):
        return self.elements[index]


@pytest.mark.parametrize("wrap", [lambda elements: elements, ListView], ids=["list", "sequence"])
def test_the_recipe_is_taken_as_it_was_when_converted(wrap):
    elements = []
    elements += [item(value=0, name="a"), item(value=ClearsRecipe(elements, 9), name="b"), item(value=2, name="c"),
                 item(value=3, name="d")]
    assert bitrove.pack_parameters(wrap(elements)) == bytes([0, 9, 2, 3])

    elements[:] = [item(value=0, name="a"), item(value=0, name="b", offset_bits=ClearsRecipe(elements, 8)),
                   item(value=0, name="c"), item(value=0, name="d")]
    assert bitrove.unpack_parameters(b"\x01\x02\x03\x04", 0, wrap(elements)) == {"a": 1, "b": 2, "c": 3, "d": 4}


NESTING = """
import bitrove, operator, sys
kind, limit = sys.argv[1], int(sys.argv[2])
class Nested:
    def __index__(self):
        if kind == "pack_parameters":
            bitrove.pack_parameters([dict(name="n", encoding="unsigned", bits=Nested(), byte_order="big",
                                          reverse_bits=False, value=1)])
        elif kind == "unpack_parameters":
            bitrove.unpack_parameters(b"\\0", 0, [dict(name="n", encoding="unsigned", bits=8, byte_order="big",
                                                      reverse_bits=False, offset_bits=Nested())])
        else:
            (1).to_bytes(Nested(), "big")
        return 8
sys.setrecursionlimit(limit)
try:
    operator.index(Nested())
except Exception as error:
    print("RecursionError" in f"{type(error).__name__}: {error}")
"""


def nest(kind, limit):
    return subprocess.run([sys.executable, "-c", NESTING, kind, str(limit)], capture_output=True, text=True,
                          timeout=300)


@pytest.mark.parametrize("limit", [1000, 4000, 12000, 100000])
@pytest.mark.parametrize("kind", ["pack_parameters", "unpack_parameters"])
def test_nested_calls_end_in_recursion_error(kind, limit):
    # Where the same chain through a built-in ends cleanly, so must ours; and ours ends
    # cleanly even where the built-in chain overflows the C stack.
    run = nest(kind, limit)
    assert run.returncode == 0, run.stderr[-2000:]
    assert run.stdout.strip() == "True"


def test_the_builtin_chain_is_a_fair_reference():
    # The comparison above means something only if the built-in chain ends cleanly at the
    # limits where ours is asked to.
    run = nest("int.to_bytes", 4000)
    assert run.returncode == 0 and run.stdout.strip() == "True"


# ----------------------------------------------------------------------------- the model
# Random recipes of unsigned and binary items whose bits, offset_bits and values may be
# objects that change other items or the recipe list when converted. bitrove's outcome is
# compared with a plain model of the two passes that reads each item when it reaches it,
# making the same conversions in the same order (so that the same changes happen).

applying = []


def apply(change, recipe):
    """Applies one drawn change to the recipe list or one of its items. A change made while
    another is applied (an item's key meeting the lookup of a change) is left out: two keys
    changing each other's items would otherwise go on for ever."""
    if applying:
        return
    applying.append(change)
    try:
        apply_now(change, recipe)
    finally:
        applying.pop()


def apply_now(change, recipe):
    kind, target, payload = change
    if kind == "clear":
        recipe.clear()
    elif target < len(recipe):
        entry = recipe[target]
        if kind == "value":
            entry["value"] = payload
        elif kind == "bits":
            entry["bits"] = payload
        elif kind == "drop":
            entry.pop("value", None)
        else:  # rebuild: the same keys and values in a new table
            old = dict(entry)
            entry.clear()
            entry.update(old)
    if kind in ("value", "rebuild"):
        churn()


class Mutator:
    """An integer-like: on each conversion it applies its change, then gives `result`."""

    def __init__(self, result, change, recipe):
        self.result, self.change, self.recipe = result, change, recipe

    def __index__(self):
        apply(self.change, self.recipe)
        return self.result


class StrMutator(str):
    """A str subclass that an integer family converts through its __index__."""

    def __index__(self):
        apply(self.change, self.recipe)
        return self.result


class MutatingKey(str):
    """A key met by every lookup of "value" in its item, applying its change each time."""

    def __hash__(self):
        return hash("value")

    def __eq__(self, other):
        apply(self.change, self.recipe)
        return False


changes = st.tuples(st.sampled_from(["value", "bits", "drop", "rebuild", "clear"]), st.integers(0, 5),
                    st.one_of(st.integers(0, 255), st.binary(min_size=1, max_size=2)))
numbers = st.integers(0, 255)
mutated = st.tuples(st.sampled_from(["mutator", "str-mutator"]), numbers, changes)


def sometimes(plain, changing):
    """Mostly `plain`: a recipe with Python code everywhere would rarely keep anything."""
    return st.integers(0, 3).flatmap(lambda pick: changing if pick == 0 else plain)


fields = st.fixed_dictionaries({
    "encoding": st.sampled_from(["unsigned", "binary"]),
    "bits": sometimes(st.sampled_from([8, 16]), st.tuples(st.just("mutator"), st.sampled_from([8, 16]), changes)),
    "offset": sometimes(st.one_of(st.none(), st.integers(0, 24)),
                        st.tuples(st.just("mutator"), st.integers(0, 24), changes)),
    "value": sometimes(numbers, mutated),
    "key": sometimes(st.none(), changes),
})


def build_world(described):
    """The recipe list, with fresh objects, from its description."""
    recipe = []

    def aim(change, index):
        """Changes are drawn relative to their item: target k is the k-th item after it."""
        kind, target, payload = change
        return kind, (index + 1 + target) % len(described), payload

    def make(spec, index):
        if not isinstance(spec, tuple):
            return spec
        kind, result, change = spec
        change = aim(change, index)
        if kind == "mutator":
            return Mutator(result, change, recipe)
        made = StrMutator("s")
        made.result, made.change, made.recipe = result, change, recipe
        return made

    for index, spec in enumerate(described):
        entry = {}
        # A key that changes its own item while it is looked up would make the lookup start
        # again for ever: keys change other items only.
        if spec["key"] is not None and aim(spec["key"], index)[1] != index:
            key = MutatingKey("k")
            key.change, key.recipe = ("bits", len(described), 0), recipe  # a no-op while the item is made
            entry[key] = None
        entry.update(item(spec["encoding"], make(spec["bits"], index), make(spec["value"], index), name=f"f{index}"))
        if spec["encoding"] == "binary" and not isinstance(spec["value"], tuple):
            entry["value"] = bytes([spec["value"]]) * 2
        if spec["offset"] is not None:
            entry["offset_bits"] = make(spec["offset"], index)
        for key in entry:
            if isinstance(key, MutatingKey):
                key.change = aim(spec["key"], index)
        recipe.append(entry)
    return recipe


def plain_get(entry, name):
    """entry[name] by its exact str key (KeyError when absent), meeting a MutatingKey as a lookup
    of "value" does."""
    if name == "value":
        for key in list(entry):
            if isinstance(key, MutatingKey):
                key == name  # noqa: B015 - the lookup's comparison, for its change
    for key, value in list(entry.items()):
        if type(key) is str and key == name:
            return value
    raise KeyError(name)


def model_pack(recipe):
    """The two passes in plain Python over the elements taken at the start, reading each item
    when it is reached and converting in the order bitrove does."""
    elements = list(recipe)
    extent = 0
    for element in elements:
        bits = operator.index(plain_get(element, "bits"))
        start = operator.index(plain_get(element, "offset_bits")) if "offset_bits" in element else extent
        extent = max(extent, start + bits)
    size = (extent + 7) // 8
    packet = 0
    cursor = 0
    for element in elements:
        bits = operator.index(plain_get(element, "bits"))
        start = operator.index(plain_get(element, "offset_bits")) if "offset_bits" in element else cursor
        value = plain_get(element, "value")
        if element["encoding"] == "unsigned":
            value = operator.index(value)
            if value >> bits or bits > 64:
                raise ValueError("does not fit")
            field = value
        else:
            if type(value) not in (bytes, bytearray):
                raise TypeError("not bytes")
            field = int.from_bytes(bytes(value)[-((bits + 7) // 8):], "big") & ((1 << bits) - 1)
        # Fields overwrite; bits beyond the packet (an item grown after sizing) are cut.
        shift = size * 8 - start - bits
        mask = (1 << bits) - 1
        if shift >= 0:
            packet = (packet & ~(mask << shift)) | (field << shift)
        elif start < size * 8:
            packet = (packet & ~(mask >> -shift)) | (field >> -shift)
        cursor = start + bits
    return packet.to_bytes(size, "big")


@settings(max_examples=1000)
@given(st.lists(fields, min_size=2, max_size=5))
def test_random_mutating_recipes_match_the_plain_model(described):
    try:
        expected = model_pack(build_world(described))
    except (KeyError, ValueError, TypeError, OverflowError):
        expected = None
    recipe = build_world(described)
    if expected is None:
        with pytest.raises(ValueError):
            bitrove.pack_parameters(recipe)
    else:
        assert bitrove.pack_parameters(recipe) == expected
