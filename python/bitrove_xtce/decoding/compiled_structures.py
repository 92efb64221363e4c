"""Aggregates and arrays of fixed shape in compiled Layouts: each leaf field is one Layout item named by
its path (`V.x`, `A[2]`, `W[1].y`, `G[0][2]`); packets() puts the values back together, and read()
gathers an array's leaf columns into one column with a dimension per array dimension."""

from __future__ import annotations

import itertools
import math
from typing import Any, Callable, Iterator, Optional

from bitrove_xtce.decoding.column_values import numpy
from bitrove_xtce.decoding.field_codec import fixed_bits
from bitrove_xtce.model.member_paths import Step, value_at
from bitrove_xtce.model.parts import ParameterType

# The most leaf fields one structured parameter may have in a Layout; a bigger one goes packet by packet.
MAX_LEAVES = 4096


class Leaf:
    """One leaf field of a structured parameter: its path name, type, and the steps from the parameter's
    value to it; `column` is the read() column it goes to (the path without indexes: `W[1].y` -> `W.y`)."""

    __slots__ = ("name", "type", "steps", "column")

    def __init__(self, name: str, ptype: ParameterType, steps: tuple[Step, ...], parameter: str) -> None:
        self.name, self.type, self.steps = name, ptype, steps
        self.column = parameter + "".join(f".{step}" for step in steps if isinstance(step, str))


class Structure:
    """A structured parameter of fixed shape in a Layout: its leaves in packet order."""

    __slots__ = ("name", "type", "dimensions", "leaves")

    def __init__(self, name: str, ptype: ParameterType, dimensions: tuple, leaves: list[Leaf]) -> None:
        self.name, self.type, self.dimensions, self.leaves = name, ptype, dimensions, leaves


class _NotFixed(Exception):
    pass


def _counts(dimensions: tuple) -> list[int]:
    counts = []
    for dimension in dimensions:
        if not isinstance(dimension.start, int) or not isinstance(dimension.end, int):
            raise _NotFixed
        counts.append(dimension.end - dimension.start + 1)
    return counts


def structure_of(name: str, ptype: ParameterType, dimensions: tuple = ()) -> Optional[Structure]:
    """The leaves of a structured parameter whose every field has a width and every array a fixed
    number of elements, else None."""
    leaves: list[Leaf] = []

    def walk(path: str, current: ParameterType, dims: tuple, steps: tuple) -> None:
        if current.encoding is not None:
            if fixed_bits(current.encoding) is None or len(leaves) >= MAX_LEAVES:
                raise _NotFixed
            leaves.append(Leaf(path, current, steps, name))
        elif current.kind == "aggregate":
            for member in current.members:
                walk(f"{path}.{member.name}", member.type, (), steps + (member.name,))
        else:
            counts = _counts(dims or current.dimensions)
            if math.prod(counts) > MAX_LEAVES:
                raise _NotFixed
            for index in itertools.product(*(range(count) for count in counts)):
                walk(path + "".join(f"[{i}]" for i in index), current.element, (), steps + index)

    try:
        walk(name, ptype, dimensions, ())
    except _NotFixed:
        return None
    # A value of no fields (an empty array, an aggregate of them) has no Layout column to be gathered from:
    # its packets go the per-packet way, which gives its column.
    return Structure(name, ptype, dimensions, leaves) if leaves else None


def assembler(names: list[str], structures: list[Structure], order: list[str]) -> Callable[[dict], dict]:
    """The function that makes a packet's raw values of a Layout's values (`names`: its items in order,
    which is the order of the values it gives): each structured parameter's value built again from its
    leaves, the parameters in entry order (`order`)."""
    by_name = {structure.name: structure for structure in structures}
    position = {name: at for at, name in enumerate(names)}
    steps: list[tuple[str, Any, int]] = []
    for name in order:
        structure = by_name.get(name)
        if structure is None:
            steps.append((name, None, 0))
        else:
            steps.append((name, _builder(structure.type, structure.dimensions), position[structure.leaves[0].name]))

    def assemble(raw: dict) -> dict:
        values = list(raw.values())
        return {name: raw[name] if build is None else build(values, at)[0] for name, build, at in steps}
    return assemble


def _builder(ptype: ParameterType, dimensions: tuple = ()) -> Callable[[list, int], tuple[Any, int]]:
    """build(values, at) -> (the value of `ptype` whose leaves start at values[at], the index after them),
    worked out once per type: an array of fields is a slice."""
    if ptype.encoding is not None:
        return lambda values, at: (values[at], at + 1)
    if ptype.kind == "aggregate":
        members = [(member.name, _builder(member.type)) for member in ptype.members]

        def aggregate(values: list, at: int) -> tuple[dict, int]:
            value = {}
            for name, build in members:
                value[name], at = build(values, at)
            return value, at
        return aggregate
    counts = _counts(dimensions or ptype.dimensions)
    assert ptype.element is not None
    element = _builder(ptype.element)
    leaf = ptype.element.encoding is not None

    def level(depth: int) -> Callable[[list, int], tuple[list, int]]:
        count = counts[depth]
        if depth + 1 < len(counts):
            inner = level(depth + 1)
        elif leaf:
            return lambda values, at: (values[at:at + count], at + count)
        else:
            inner = element

        def items(values: list, at: int) -> tuple[list, int]:
            out = []
            for _ in range(count):
                item, at = inner(values, at)
                out.append(item)
            return out, at
        return items
    return level(0)


def flatten(structures: dict[str, Structure], raw: dict) -> dict:
    """A packet's raw values with each structured parameter given as its leaf values (for rows of a
    container whose other rows a Layout read)."""
    out = {}
    for name, value in raw.items():
        structure = structures.get(name)
        if structure is None:
            out[name] = value
        else:
            for leaf in structure.leaves:
                out[leaf.name] = value_at(value, leaf.steps)
    return out


def gather(structures: list[Structure], columns: dict[str, Any]) -> dict[str, Any]:
    """read() columns with the leaf columns of each array gathered into one column per array (numbers
    as one NumPy array with a dimension per array dimension, else a list of nested lists per row)."""
    groups: dict[str, list[tuple[tuple, str]]] = {}
    owner: dict[str, str] = {}
    for structure in structures:
        for leaf in structure.leaves:
            column = leaf.column
            groups.setdefault(column, []).append((tuple(s for s in leaf.steps if isinstance(s, int)), leaf.name))
            owner[leaf.name] = column
    out: dict[str, Any] = {}
    for name, column in columns.items():
        target = owner.get(name)
        if target is None:
            out[name] = column
        elif target not in out:
            out[target] = _stacked(groups[target], columns)
    return out


def _stacked(members: list[tuple[tuple, str]], columns: dict[str, Any]) -> Any:
    """One column of the leaf columns `members` ((index, name), last index fastest)."""
    indexes = [index for index, _ in members]
    if not indexes[0]:          # a member of an aggregate outside any array: the column itself
        return columns[members[0][1]]
    shape = tuple(max(axis) + 1 for axis in zip(*indexes))
    parts = [columns[name] for _, name in members]
    if numpy is not None and all(hasattr(p, "dtype") and p.dtype.kind in "iuf" for p in parts):
        return numpy.stack([numpy.asarray(p) for p in parts], axis=1).reshape((len(parts[0]),) + shape)
    rows = [list(values) for values in zip(*(p.tolist() if hasattr(p, "tolist") else list(p) for p in parts))]
    return [_nested(row, shape) for row in rows]


def _nested(flat: list, shape: tuple) -> list:
    if len(shape) == 1:
        return flat
    step = len(flat) // shape[0]
    return [_nested(flat[at:at + step], shape[1:]) for at in range(0, len(flat), step)]


def leaf_types(structures: list[Structure]) -> Iterator[tuple[str, ParameterType]]:
    """(leaf name, leaf type) of every leaf."""
    for structure in structures:
        for leaf in structure.leaves:
            yield leaf.name, leaf.type
