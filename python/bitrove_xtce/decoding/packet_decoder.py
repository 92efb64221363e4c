"""Decoding one packet bit-exactly: walk the container chain from the root, read each entry, and go down
to the derived container whose restriction criteria match."""

from __future__ import annotations

from typing import Any, Callable, Optional

from bitrove_xtce.decoding.engineering import PacketValues, checked_at_decode, engineering, field_value
from bitrove_xtce.decoding.field_codec import FieldOutside, MalformedField, read_field
from bitrove_xtce.decoding.error_checks import CheckNotComputable, NotDigits, compute, covered
from bitrove_xtce.decoding.structure_codec import check_count, count_value, known_bits, read_value
from bitrove_xtce.model.parts import (Container, ContainerEntry, ErrorCheck, IndirectEntry, ParameterEntry,
                                      Location, ParameterType, Repeat)
from bitrove_xtce.model.problems import XtceDefinitionError
from bitrove_xtce.model.repeat_depths import declared


class Outcome:
    """What decoding one packet gave: the container reached, raw values, the bit where the decoded entries end,
    and the problem that stopped it (kind, detail) if any."""

    __slots__ = ("container", "raw", "end", "problem", "skipped", "checks", "values")

    def __init__(self) -> None:
        self.container: Optional[str] = None
        self.raw: dict[str, Any] = {}
        self.end = 0
        self.problem: Optional[tuple[str, str]] = None
        self.skipped = False      # its container is none the caller chose: decoded no further
        self.checks: list[tuple[str, ErrorCheck, int]] = []     # (parameter, its check, its start bit)
        self.values: Optional[PacketValues] = None     # the engineering values criteria and sizes have read

    def forget(self, name: str) -> None:
        """Drop the engineering value worked out for `name`, which an entry places again."""
        if self.values is not None:
            self.values.values.pop(name, None)
            self.values.errors.pop(name, None)


def failed_check(out: Outcome, data: bytes) -> Optional[tuple[str, str]]:
    """The problem of the first error-detecting code that does not match the packet's bytes, or None."""
    for name, check, start in out.checks:
        try:
            first, end = covered(check, start)
            expected = compute(check, data[first:end])
        except CheckNotComputable as error:
            raise XtceDefinitionError(f"parameter {name!r}: the {check.kind} cannot be computed: {error}") from None
        except NotDigits as error:
            return ("checksum", f"{name}: {error}")
        if out.raw[name] != expected:
            return ("checksum", f"{name} holds {out.raw[name]:#x}, the {check.kind} of bytes {first} to {end} "
                                f"is {expected:#x}")
    return None


class _ChainTypes:
    """The types of the values a packet holds, as the container the walk has reached gives them (a
    container's chain gives every parameter it places one depth, which the containers below keep)."""

    __slots__ = ("types_of", "out")

    def __init__(self, types_of: Callable[[Optional[str]], dict], out: Outcome) -> None:
        self.types_of, self.out = types_of, out

    def __getitem__(self, name: str) -> ParameterType:
        return self.types_of(self.out.container)[name]


class _RepeatTypes:
    """The types within one repeat of a repeated container: its parameters' element types (one list
    level fewer than the container's chain gives them), the others' as they are."""

    __slots__ = ("outer", "names")

    def __init__(self, outer: Any, names: frozenset) -> None:
        self.outer, self.names = outer, names

    def __getitem__(self, name: str) -> ParameterType:
        ptype = self.outer[name]
        return ptype.element if name in self.names else ptype


def before_start(container: Container, location: Location) -> str:
    """Why an entry placed back over the previous one cannot be read or written: it reaches before its
    container's first bit (the previous entries were shorter than the overlap)."""
    return (f"{container.describe()}: an entry placed {-location.bits} bits back from the end of the previous "
            "one would start before its container")


class PacketDecoder:
    """Decodes packets with the containers of one definition, from its root container."""

    def __init__(self, containers: dict[str, Container], types: dict, root: Optional[str],
                 types_of: Optional[Callable[[Optional[str]], dict]] = None) -> None:
        # types_of(container): the types of the values a packet of that container holds, where a parameter's
        # repeat depth (and so its type) differs between containers; None where `types` serves every one
        self.containers, self.types, self.root, self.types_of = containers, types, root, types_of
        # Parameters whose field must hold one of some texts: checked as they are read (repeated ones too).
        self.checked = frozenset(name for name, ptype in types.items() if checked_at_decode(declared(ptype)))

    def container(self, name: str) -> Container:
        """A container ready for use; XtceDefinitionError if it is unknown or uses something unsupported."""
        container = self.containers.get(name)
        if container is None:
            raise XtceDefinitionError(f"no container named {name!r}")
        if container.deferred_error:
            raise XtceDefinitionError(container.deferred_error)
        return container

    def chain(self, name: str) -> list[str]:
        """The containers from the root down to `name` by their base containers; for a container outside
        the root's tree (one of several roots, or one only placed by others), from the top of its own chain."""
        chain = [self.container(name).name]
        while self.containers[chain[-1]].base is not None and chain[-1] != self.root:
            chain.append(self.containers[chain[-1]].base)
            if len(chain) > len(self.containers):
                raise XtceDefinitionError(f"container {name!r} derives from itself")
        return chain[::-1]

    def decode(self, data: bytes, path: Optional[list[str]] = None,
               wanted: Optional[frozenset] = None, chosen: Optional[frozenset] = None) -> Outcome:
        """Decode one packet; problems are recorded in the outcome, never raised. `path` (root first) is
        followed whatever the restriction criteria say; below it, the criteria choose. With `wanted` (the
        chosen containers and those they derive from), the walk stops at a container outside it, and a
        packet whose container is not in `chosen` is marked skipped."""
        if self.root is None and not path:
            raise XtceDefinitionError("the definition has several root containers; load it with root=...")
        out = Outcome()
        raw = out.raw
        types: Any = self.types if self.types_of is None else _ChainTypes(self.types_of, out)
        values = out.values = PacketValues(raw, lambda name, value, get: engineering(types[name], value, get), types)
        get = values.get

        container = self.container(path[0] if path else self.root)
        cursor = 0
        try:
            while True:
                out.container = container.name
                cursor = self.entries(container, data, 0, cursor, raw, get, out)
                depth = len(path) if path else 0
                if depth > 1:
                    path = path[1:]
                    container = self.container(path[0])
                    continue
                matches = [c for c in container.children
                           if (self.containers[c].criteria is None or self.containers[c].criteria.evaluate(get))]
                if wanted is not None and len(matches) == 1 and matches[0] not in wanted:
                    out.container, out.skipped = matches[0], True
                    return out
                if not matches:
                    if container.abstract:
                        out.problem = ("unmatched", f"abstract container {container.name!r}")
                    break
                if len(matches) > 1:
                    out.problem = ("ambiguous", f"containers {', '.join(matches)}")
                    break
                container = self.container(matches[0])
        except FieldOutside as error:
            out.problem = ("too_short", f"{out.container!r} needs at least {(error.needed + 7) // 8} bytes")
        except MalformedField as error:
            out.problem = ("malformed", str(error))
        if chosen is not None and out.container not in chosen and out.problem is None:
            out.skipped = True
        if out.checks and out.problem is None and not out.skipped:
            out.problem = failed_check(out, data)
        return out

    def entries(self, container: Container, data: bytes, start: int, cursor: int, raw: dict,
                get: Callable[[str, bool], Any], out: Outcome) -> int:
        """Read a container's entries from bit `cursor` (its start at bit `start`); return the new cursor.
        A ContainerRefEntry's entries are read in its place, without recursion however deep they nest."""
        checked = self.checked
        stack = [(container, iter(enumerate(container.entries)), start)]
        while stack:
            current, entries, start = stack[-1]
            for at, entry in entries:
                if entry.include is not None and not entry.include.evaluate(get):
                    continue
                location = entry.location
                if location is not None and not location.backward:
                    cursor = (start if location.reference == "containerStart" else cursor) + location.bits
                    if cursor < start:
                        raise MalformedField(before_start(current, location))
                if type(entry) is ParameterEntry and entry.repeat is None and (location is None or not location.backward):
                    parameter = entry.parameter
                    encoding = parameter.type.encoding
                    if encoding is not None:      # one field: the common case, kept short
                        name = parameter.name
                        if getattr(encoding, "check", None) is not None:
                            out.checks.append((name, encoding.check, cursor))
                        try:
                            value, cursor = read_field(encoding, data, cursor, get)
                        except MalformedField as error:      # named: the packet's problem says which field
                            raise MalformedField(f"parameter {name!r}: {error}") from None
                        if checked and name in checked:
                            field_value(parameter.type, value)     # MalformedField when it holds none of its texts
                        if name in raw:       # placed again: later entries read this value
                            out.forget(name)
                        raw[name] = value
                        if cursor > out.end:
                            out.end = cursor
                        continue
                if isinstance(entry, ContainerEntry):
                    inner = self.container(entry.container)
                    if entry.repeat is None:
                        stack.append((inner, iter(enumerate(inner.entries)), cursor))
                        break
                    cursor = self.repeated_container(inner, entry.repeat, data, cursor, raw, get, out)
                    continue
                cursor = self.structured_entry(current, at, data, start, cursor, raw, get, out)
            else:
                stack.pop()
        return cursor

    def structured_entry(self, container: Container, at: int, data: bytes, start: int, cursor: int, raw: dict,
                         get: Callable[[str, bool], Any], out: Outcome) -> int:
        """Read an entry that is more than one field at a place the entries before it give: an aggregate
        or array, a repeat, an entry placed by where it ends, an indirect entry; return the new cursor."""
        entry = container.entries[at]
        location = entry.location
        if isinstance(entry, IndirectEntry):
            name = self.indirect_name(entry, get)
            ptype, dimensions = self.types[name], ()
        else:
            name, ptype, dimensions = entry.parameter.name, entry.parameter.type, entry.dimensions
        if location is not None and location.backward:
            cursor = self.end_placed(container.entries, at, ptype, dimensions, data, start, get)
        if getattr(ptype.encoding, "check", None) is not None and entry.repeat is None:
            out.checks.append((name, ptype.encoding.check, cursor))       # a checksum at the packet's end

        def place(value: Any) -> None:
            raw[name] = value
        out.forget(name)
        if entry.repeat is None:
            try:
                raw[name], cursor = read_value(ptype, data, cursor, get, dimensions, place)
            except (FieldOutside, MalformedField):
                # A value the packet ends or goes wrong inside has no value: not a dict or list that lacks
                # the parts after the fault (the placeholder that lets parts read earlier parts)
                raw.pop(name, None)
                raise
        else:
            items: list[Any] = []
            raw[name] = items
            try:
                count = count_value(entry.repeat.count, get, "repeat count")
                check_count(count, data, "repeat count")
                for n in range(count):
                    if n:
                        cursor += entry.repeat.offset
                    item, cursor = read_value(ptype, data, cursor, get, dimensions)
                    items.append(item)
            except (FieldOutside, MalformedField):
                raw.pop(name, None)           # as above: no list that lacks the repeats after the fault
                raise
        if cursor > out.end:
            out.end = cursor
        if location is not None and location.reference == "containerEnd":
            out.end = len(data) * 8       # the container runs to the packet's end
        return cursor

    def indirect_name(self, entry: IndirectEntry, get: Callable[[str, bool], Any]) -> str:
        """The parameter an IndirectParameterRefEntry places in this packet."""
        try:
            name = get(entry.selector, entry.calibrated)
        except KeyError:
            raise MalformedField(f"parameter {entry.selector!r}, which names the parameter placed here, has no "
                                 f"value") from None
        if not isinstance(name, str) or name not in self.types:
            raise MalformedField(f"parameter {entry.selector!r} names {name!r}, which is not a parameter")
        return name

    def end_placed(self, entries: list, at: int, ptype: ParameterType, dimensions: tuple, data: bytes, start: int,
                   get: Callable[[str, bool], Any]) -> int:
        """Where an entry located by its end starts: `bits` before the packet's end (containerEnd), or before
        the start of the next entry, which the loader made sure counts from the container's start (nextEntry)."""
        location = entries[at].location
        bits = known_bits(ptype, get, dimensions)
        if bits is None:
            raise MalformedField("an entry placed by where it ends needs a size known before it is read")
        if location.reference == "containerEnd":
            end = len(data) * 8 - location.bits
        else:
            end = start + entries[at + 1].location.bits - location.bits
        if end - bits < start:
            raise MalformedField(f"an entry placed {location.bits} bits before the {location.reference} would start "
                                 f"before its container")
        return end - bits

    def repeated_container(self, inner: Container, repeat: Repeat, data: bytes, cursor: int, raw: dict,
                           get: Callable[[str, bool], Any], out: Outcome) -> int:
        """Read a container `repeat.count` times: each parameter it places gets the list of its values (None
        in a repeat that an include condition left it out of)."""
        names = self.placed_names(inner)
        count = count_value(repeat.count, get, "repeat count")
        check_count(count, data, "repeat count")
        lists: dict[str, list] = {name: [] for name in names}
        outer_values = out.values
        types: Any = _RepeatTypes(getattr(outer_values, "types", None) or self.types, frozenset(names))
        try:
            for n in range(count):
                if n:
                    cursor += repeat.offset
                for name in names:
                    raw.pop(name, None)
                # Within a repeat its parameters are single values of their element types, read afresh each time.
                values = out.values = PacketValues(raw, lambda name, value, get: engineering(types[name], value, get),
                                                   types)
                cursor = self.entries(inner, data, cursor, cursor, raw, values.get, out)
                for name in names:
                    lists[name].append(raw.pop(name, None))
        except (FieldOutside, MalformedField):
            # Repeats the packet ends or goes wrong inside leave no values: not one repeat's single values
            # where lists belong, nor lists that lack the repeats after the fault.
            for name in names:
                raw.pop(name, None)
            raise
        finally:
            out.values = outer_values
        for name, values_of in lists.items():
            out.forget(name)
            if count == 0 or any(value is not None for value in values_of):
                raw[name] = values_of
        return cursor

    def placed_names(self, container: Container) -> list[str]:
        """The parameters a container's entries place, its inner containers' included."""
        names: list[str] = []
        for entry in container.entries:
            if isinstance(entry, ParameterEntry):
                names.append(entry.parameter.name)
            elif isinstance(entry, ContainerEntry):
                names.extend(self.placed_names(self.container(entry.container)))
        return names
