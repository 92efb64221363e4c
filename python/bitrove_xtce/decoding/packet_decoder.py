"""Decoding one packet bit-exactly: walk the container chain from the root, read each entry, and go down
to the derived container whose restriction criteria match."""

from __future__ import annotations

from typing import Any, Callable, Optional

from bitrove_xtce.decoding.engineering import PacketValues, checked_at_decode, engineering, field_value
from bitrove_xtce.decoding.field_codec import FieldOutside, MalformedField, read_field
from bitrove_xtce.decoding.error_checks import CheckNotComputable, compute, covered
from bitrove_xtce.model.parts import Container, ContainerEntry, ErrorCheck, ParameterEntry
from bitrove_xtce.model.problems import XtceDefinitionError


class Outcome:
    """What decoding one packet gave: the container reached, raw values, the bit where the decoded entries end,
    and the problem that stopped it (kind, detail) if any."""

    __slots__ = ("container", "raw", "end", "problem", "skipped", "checks")

    def __init__(self) -> None:
        self.container: Optional[str] = None
        self.raw: dict[str, Any] = {}
        self.end = 0
        self.problem: Optional[tuple[str, str]] = None
        self.skipped = False      # its container is none the caller chose: decoded no further
        self.checks: list[tuple[str, ErrorCheck, int]] = []     # (parameter, its check, its start bit)


def failed_check(out: Outcome, data: bytes) -> Optional[tuple[str, str]]:
    """The problem of the first error-detecting code that does not match the packet's bytes, or None."""
    for name, check, start in out.checks:
        try:
            first, end = covered(check, start)
        except CheckNotComputable as error:
            raise XtceDefinitionError(f"parameter {name!r}: the {check.kind} cannot be computed: {error}") from None
        expected = compute(check, data[first:end])
        if out.raw[name] != expected:
            return ("checksum", f"{name} holds {out.raw[name]:#x}, the {check.kind} of bytes {first} to {end} "
                                f"is {expected:#x}")
    return None


class PacketDecoder:
    """Decodes packets with the containers of one definition, from its root container."""

    def __init__(self, containers: dict[str, Container], types: dict, root: Optional[str]) -> None:
        self.containers, self.types, self.root = containers, types, root
        # Parameters whose field must hold one of some texts: checked as they are read.
        self.checked = frozenset(name for name, ptype in types.items() if checked_at_decode(ptype))

    def container(self, name: str) -> Container:
        """A container ready for use; XtceDefinitionError if it is unknown or uses something unsupported."""
        container = self.containers.get(name)
        if container is None:
            raise XtceDefinitionError(f"no container named {name!r}")
        if container.deferred_error:
            raise XtceDefinitionError(container.deferred_error)
        return container

    def chain(self, name: str) -> list[str]:
        """The containers from the root down to `name` by their base containers."""
        chain = [self.container(name).name]
        while self.containers[chain[-1]].base is not None and chain[-1] != self.root:
            chain.append(self.containers[chain[-1]].base)
            if len(chain) > len(self.containers):
                raise XtceDefinitionError(f"container {name!r} derives from itself")
        if chain[-1] != self.root:
            raise XtceDefinitionError(f"container {name!r} does not derive from the root container {self.root!r}")
        return chain[::-1]

    def decode(self, data: bytes, path: Optional[list[str]] = None,
               wanted: Optional[frozenset] = None, chosen: Optional[frozenset] = None) -> Outcome:
        """Decode one packet; problems are recorded in the outcome, never raised. `path` (root first) is
        followed whatever the restriction criteria say; below it, the criteria choose. With `wanted` (the
        chosen containers and those they derive from), the walk stops at a container outside it, and a
        packet whose container is not in `chosen` is marked skipped."""
        if self.root is None:
            raise XtceDefinitionError("the definition has several root containers; load it with root=...")
        out = Outcome()
        raw = out.raw
        types = self.types
        get = PacketValues(raw, lambda name, value, get: engineering(types[name], value, get)).get

        container = self.container(self.root)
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
        stack = [(iter(container.entries), start)]
        while stack:
            entries, start = stack[-1]
            for entry in entries:
                if entry.include is not None and not entry.include.evaluate(get):
                    continue
                if entry.location is not None:
                    cursor = (start if entry.location.reference == "containerStart" else cursor) + entry.location.bits
                if isinstance(entry, ParameterEntry):
                    ptype = entry.parameter.type
                    encoding = ptype.encoding
                    if getattr(encoding, "check", None) is not None:
                        out.checks.append((entry.parameter.name, encoding.check, cursor))
                    value, cursor = read_field(encoding, data, cursor, get)
                    if checked and entry.parameter.name in checked:
                        field_value(ptype, value)          # MalformedField when it holds none of its texts
                    raw[entry.parameter.name] = value
                    if cursor > out.end:
                        out.end = cursor
                else:
                    assert isinstance(entry, ContainerEntry)
                    stack.append((iter(self.container(entry.container).entries), cursor))
                    break
            else:
                stack.pop()
        return cursor
