"""Whether a packet built for a container can be read back. A reader learns a field's size, a repeat's count,
an array's dimensions, an indirect entry's parameter and whether an entry is there at all from the values it
has already read; the encoder knows every value it was given, and would otherwise write a packet whose
later fields decide earlier ones, which no reader can take apart."""

from __future__ import annotations

from typing import Any, Iterator, Optional

from bitrove_xtce.model.parts import (Container, ContainerEntry, DynamicSize, Entry, IndirectEntry, LookupSize,
                                      ParameterEntry)


def root(name: str) -> str:
    """The parameter a reference names: `P` of `P.member` and `P[2]`."""
    cut = len(name)
    for mark in ".[":
        at = name.find(mark)
        if at >= 0:
            cut = min(cut, at)
    return name[:cut]


def in_read_order(containers: list[Container], container_of: Any) -> list[Entry]:
    """Every entry of a container chain in the order a reader meets them, the entries of a ContainerRefEntry
    following it in its place."""
    flat: list[Entry] = []
    # (the entries still to meet, the container they belong to: None for the chain's own)
    stack: list[tuple[Iterator[Entry], Optional[str]]] = [(iter(c.entries), None) for c in reversed(containers)]
    while stack:
        entry = next(stack[-1][0], None)
        if entry is None:
            stack.pop()
            continue
        flat.append(entry)
        if isinstance(entry, ContainerEntry) and all(entry.container != name for _, name in stack):
            stack.append((iter(container_of(entry.container).entries), entry.container))
    return flat


def _counts(count: Any) -> list[str]:
    return [count.parameter] if isinstance(count, DynamicSize) else []


def references(entry: Entry) -> Iterator[tuple[str, str]]:
    """(what, parameter) for each value a reader needs before it can read `entry`."""
    if entry.include is not None:
        yield from (("include condition", name) for name in sorted(entry.include.parameters()))
    if entry.repeat is not None:
        yield from (("repeat count", name) for name in _counts(entry.repeat.count))
    if isinstance(entry, IndirectEntry):
        yield "parameter choice", entry.selector
    if not isinstance(entry, ParameterEntry):
        return
    ptype = entry.parameter.type
    size = getattr(ptype.encoding, "size", None)
    if isinstance(size, DynamicSize):
        yield "size", size.parameter
    elif isinstance(size, LookupSize):
        for criterion, _ in size.lookups:
            yield from (("size", name) for name in sorted(criterion.parameters()))
    dimensions = entry.dimensions + (tuple(ptype.dimensions) if ptype.kind == "array" else ())
    for dimension in dimensions:
        yield from (("array dimension", name) for name in _counts(dimension.start) + _counts(dimension.end))


def _describe(entry: Entry) -> str:
    if isinstance(entry, ParameterEntry):
        return f"parameter {entry.parameter.name!r}"
    if isinstance(entry, ContainerEntry):
        return f"the entry of container {entry.container!r}"
    return f"the indirect entry chosen by {entry.selector!r}"


def read_back_problem(containers: list[Container], container_of: Any) -> Optional[str]:
    """Why packets of this chain could not be read back (a value needed before the field that holds it), or
    None. Fields placed from the packet's end are left out of the judgement: where they stand is known only
    once the rest is read."""
    flat = in_read_order(containers, container_of)
    first: dict[str, int] = {}
    from_end: set[str] = set()
    for index, entry in enumerate(flat):
        if isinstance(entry, ParameterEntry):
            name = root(entry.parameter.name)
            if entry.location is not None and entry.location.backward:
                from_end.add(name)
            else:
                first.setdefault(name, index)
    for index, entry in enumerate(flat):
        for what, name in references(entry):
            placed = first.get(root(name))
            if placed is not None and placed >= index and root(name) not in from_end:
                where = "is that very field" if placed == index else "is placed after it"
                return (f"the {what} of {_describe(entry)} comes from {name!r}, which {where}, so the packet "
                        "could not be read back")
    return None
