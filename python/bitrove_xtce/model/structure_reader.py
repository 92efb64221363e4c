"""The structured parts of an XTCE document: aggregate and array types, array dimensions, RepeatEntry,
and the entries other than ParameterRefEntry and ContainerRefEntry. The Loader calls these; they read
the elements and leave name lookups to it."""

from __future__ import annotations

from typing import TYPE_CHECKING, Any, Optional

from lxml import etree

from bitrove_xtce.model.parts import Dimension, DynamicSize, IndirectEntry, Location, ParameterType, Repeat
from bitrove_xtce.model.problems import XtceDefinitionError

if TYPE_CHECKING:
    from bitrove_xtce.model.loader import Loader

# The type elements read here, by the kind their ParameterType gets.
STRUCTURE_KINDS = {"AggregateParameterType": "aggregate", "ArrayParameterType": "array"}
# Entries whose meaning spans several packets, or streams: refused when a container using them is first used.
REFUSED_ENTRIES = {
    "ParameterSegmentRefEntry": "a parameter assembled from segments spread over several packets",
    "ContainerSegmentRefEntry": "a container assembled from segments spread over several packets",
    "StreamSegmentEntry": "a segment of a stream",
}
# How deep aggregates and arrays may nest: far beyond what telemetry needs, and shallow enough that
# reading, decoding and encoding them (each recursive) never exhausts the stack.
MAX_NESTING = 64
# Where a LocationInContainerInBits may count from.
REFERENCES = ("containerStart", "previousEntry", "containerEnd", "nextEntry")


def structure_type(loader: "Loader", element: etree._Element, name: str, kind: str) -> ParameterType:
    """An aggregate or array type whose member or element types are looked up by resolve_structure once
    every type of the document is known."""
    from bitrove_xtce.model.loader import child, fail, named

    ptype = ParameterType(name, kind, None)
    if kind == "aggregate":
        listing = child(element, "MemberList")
        members = named(listing, "Member") if listing is not None else []
        if not members:
            raise fail(element, "aggregate type without members")
        for member in members:
            if member.get("name") is None or member.get("typeRef") is None:
                raise XtceDefinitionError(f"aggregate member without a name and a typeRef: <Member> at line "
                                          f"{member.sourceline}")
        if len({m.get("name") for m in members}) != len(members):
            raise XtceDefinitionError(f"aggregate type {name!r} names a member twice: line {element.sourceline}")
    else:
        if element.get("arrayTypeRef") is None:
            raise XtceDefinitionError(f"array type {name!r} without an arrayTypeRef: line {element.sourceline}")
        listing = child(element, "DimensionList")
        if listing is not None:
            ptype.dimensions = dimensions(loader, listing)
    return ptype


def dimensions(loader: "Loader", listing: etree._Element) -> tuple[Dimension, ...]:
    """A DimensionList, outermost dimension first; fixed indexes checked here, dynamic ones per packet."""
    from bitrove_xtce.model.loader import child, fail, named

    found = []
    for item in named(listing, "Dimension"):
        start, end = child(item, "StartingIndex"), child(item, "EndingIndex")
        if start is None or end is None:
            raise fail(item, "dimension without a <StartingIndex> and an <EndingIndex>")
        first, last = loader.integer_value(start), loader.integer_value(end)
        for value, holder in ((first, start), (last, end)):
            if isinstance(value, int) and value < 0:
                raise XtceDefinitionError(f"negative array index {value}: <{holder.tag.rpartition('}')[2]}> at line "
                                          f"{holder.sourceline}")
        if isinstance(first, int) and isinstance(last, int) and last < first - 1:
            raise XtceDefinitionError(f"array dimension ends at {last} before it starts at {first}: <Dimension> at "
                                      f"line {item.sourceline}")
        found.append(Dimension(first, last))
    if not found:
        raise fail(listing, "DimensionList without a Dimension")
    return tuple(found)


def resolve_structure(loader: "Loader", element: etree._Element, path: str, ptype: ParameterType,
                      resolving: set[str]) -> None:
    """Give the aggregate or array type at `path` its members or element type, from the types of the
    document (themselves resolved first); Unsupported when one of them is not supported."""
    from bitrove_xtce.model.loader import Unsupported, child, fail, named
    from bitrove_xtce.model.parts import Member

    if len(resolving) >= MAX_NESTING:
        raise XtceDefinitionError(f"type {ptype.name!r} is nested more than {MAX_NESTING} types deep: line "
                                  f"{element.sourceline}")
    resolving.add(path)

    def type_named(reference: str, where_at: etree._Element) -> ParameterType:
        found_path = loader.reference("parameter_type", reference, where_at, f"type {ptype.name!r}")
        if found_path in resolving:
            raise XtceDefinitionError(f"type {ptype.name!r} contains itself through {reference!r}: line "
                                      f"{where_at.sourceline}")
        loader.resolve_type(found_path, resolving)
        found = loader.types[found_path]
        if isinstance(found, Unsupported):
            raise fail(where_at, f"type {reference!r} is not supported ({found})")
        if found.kind == "array" and not found.dimensions:
            # Only an ArrayParameterRefEntry may give an array its dimensions: within a type, none can.
            raise fail(where_at, f"array type {reference!r} has no DimensionList, so it has no size inside "
                                 f"type {ptype.name!r}")
        return found

    if ptype.kind == "aggregate":
        listing = child(element, "MemberList")
        ptype.members = tuple(Member(m.get("name"), type_named(m.get("typeRef"), m)) for m in named(listing, "Member"))
        parts = [m.type for m in ptype.members]
    else:
        ptype.element = type_named(element.get("arrayTypeRef"), element)
        parts = [ptype.element]
    depth = 1 + max(part.nesting for part in parts)
    if depth > MAX_NESTING:
        raise XtceDefinitionError(f"type {ptype.name!r} is nested more than {MAX_NESTING} types deep: line "
                                  f"{element.sourceline}")
    ptype.nesting = depth
    resolving.discard(path)


def member_path_cuts(reference: str) -> list[tuple[str, str]]:
    """The ways to read a reference as a parameter followed by a member or element path
    (`/SYS/P.a.b` -> `/SYS/P.a` + `.b`, `/SYS/P` + `.a.b`), the longest parameter first."""
    head, slash, last = reference.rpartition("/")
    cuts = [at for at, char in enumerate(last) if char in ".[" and at > 0]
    return [(head + slash + last[:at], last[at:]) for at in reversed(cuts)]


def member_steps(reference: str) -> list[tuple[str, str]]:
    """The ways to read a path's last steps as members (`/SYS/P/a/b` -> `/SYS/P/a` + `.b`, `/SYS/P` +
    `.a.b`, ...), the longest parameter first; steps that are path moves (`..`, `.`) end the list."""
    parts = reference.split("/")
    cuts = []
    for at in range(len(parts) - 1, 0, -1):
        head, steps = "/".join(parts[:at]), parts[at:]
        if not head or head.endswith("..") or any(step in ("", ".", "..") for step in steps):
            break
        cuts.append((head, "." + ".".join(steps)))
    return cuts


def repeat(loader: "Loader", element: etree._Element) -> Optional[Repeat]:
    """An entry's RepeatEntry, or None."""
    from bitrove_xtce.model.loader import child, fail

    holder = child(element, "RepeatEntry")
    if holder is None:
        return None
    count_element = child(holder, "Count")
    if count_element is None:
        raise fail(holder, "RepeatEntry without a <Count>")
    count = loader.integer_value(count_element)
    offset_element = child(holder, "Offset")
    offset = loader.integer_value(offset_element) if offset_element is not None else 0
    if isinstance(count, int) and count < 0:
        raise XtceDefinitionError(f"negative repeat count {count}: <Count> at line {count_element.sourceline}")
    if not isinstance(offset, int):
        raise fail(offset_element, "a repeat offset from a DynamicValue is not supported")
    return Repeat(count, offset)


def location(loader: "Loader", element: etree._Element) -> Optional[Location]:
    """An entry's LocationInContainerInBits, or None."""
    from bitrove_xtce.model.loader import child, fail

    holder = child(element, "LocationInContainerInBits")
    if holder is None:
        return None
    reference = holder.get("referenceLocation", "previousEntry")
    if reference not in REFERENCES:
        raise XtceDefinitionError(f"referenceLocation {reference!r} is not one of {', '.join(REFERENCES)}: "
                                  f"line {holder.sourceline}")
    bits = loader.integer_value(holder, signed=True)
    if not isinstance(bits, int):
        raise fail(holder, "locations from a DynamicValue are not supported")
    if bits < 0 and reference != "previousEntry":       # only an overlap with the previous entry is read
        raise XtceDefinitionError(f"location {bits} bits lies outside its container: <LocationInContainerInBits> "
                                  f"at line {holder.sourceline}")
    return Location(reference, bits)


def indirect_entry(loader: "Loader", element: etree._Element) -> IndirectEntry:
    """An IndirectParameterRefEntry (parameters named by their names; alias names are not read)."""
    from bitrove_xtce.model.loader import child, fail

    if element.get("aliasNameSpace") is not None:
        raise fail(element, "an IndirectParameterRefEntry naming parameters by alias is not supported")
    instance = child(element, "ParameterInstance")
    if instance is None:
        raise fail(element, "IndirectParameterRefEntry without a <ParameterInstance>")
    selector = loader.reference("parameter", instance.get("parameterRef"), instance, "IndirectParameterRefEntry")
    return IndirectEntry(selector, loader.calibrated_flag(instance))


def dynamic_names(*counts: Any) -> list[str]:
    """The parameters that the dynamic ones among `counts` read."""
    return [c.parameter for c in counts if isinstance(c, DynamicSize)]


def check_next_entries(entries: list, elements: list) -> None:
    """An entry located from the entry after it needs that entry to count from the container's start;
    placed after an entry that counts from where this one ends, neither could be found."""
    from bitrove_xtce.model.loader import child, fail

    for at, entry in enumerate(entries):
        if entry.location is None or entry.location.reference != "nextEntry":
            continue
        following = entries[at + 1] if at + 1 < len(entries) else None
        if following is None or following.location is None or following.location.reference != "containerStart":
            raise fail(child(elements[at], "LocationInContainerInBits"),
                       "a location from the next entry needs a next entry located from the container's start")
