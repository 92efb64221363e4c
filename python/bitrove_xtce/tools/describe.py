"""A readable summary of a loaded definition: its containers with their criteria, sizes and parameters."""

from __future__ import annotations

from typing import Any, Callable, Iterator, Optional


def criterion_text(criterion: Any) -> str:
    """A restriction criterion as an expression (AllOf/AnyOf joined with 'and'/'or')."""
    kind = type(criterion).__name__
    if kind == "Comparison":
        return f"{criterion.parameter} {criterion.op} {criterion.value!r}"
    if kind == "ParameterComparison":
        return f"{criterion.left} {criterion.op} {criterion.right}"
    if kind in ("AllOf", "AnyOf"):
        joiner = " and " if kind == "AllOf" else " or "
        return "(" + joiner.join(criterion_text(part) for part in criterion.parts) + ")"
    return repr(criterion)


def encoding_text(encoding: Any) -> str:
    """An encoding in a few words: its kind and size in bits."""
    from bitrove_xtce.decoding.field_codec import fixed_bits

    kind = getattr(encoding, "kind", None) or getattr(encoding, "charset", None) or "binary"
    bits = fixed_bits(encoding)
    size = f"{bits} bit{'s' if bits != 1 else ''}" if bits is not None else "variable size"
    order = ", least significant byte first" if getattr(encoding, "little", False) else ""
    if getattr(encoding, "lsb", False):
        order += ", least significant bit first"
    return f"{kind}, {size}{order}"


def structure_text(ptype: Any) -> str:
    """An aggregate's members or an array's element type and dimensions, in a few words."""
    if ptype.kind == "aggregate":
        return "members " + ", ".join(member.name for member in ptype.members)
    dimensions = "".join(f"[{d.start}..{d.end}]" if isinstance(d.start, int) and isinstance(d.end, int) else
                         "[counted]" for d in ptype.dimensions) or "[per entry]"
    return f"of {ptype.element.name if ptype.element is not None else '?'} {dimensions}"


def conversion_text(ptype: Any) -> str:
    """How raw values become engineering values, when they are not the same."""
    if ptype.contexts:
        default = f", else {type(ptype.calibrator).__name__.lower()}" if ptype.calibrator is not None else ""
        count = len(ptype.contexts)
        return f"; {count} context calibration{'s' if count != 1 else ''}{default}"
    if ptype.calibrator is not None:
        return f"; {type(ptype.calibrator).__name__.lower()} calibration"
    if ptype.labels or ptype.ranges:
        ranges = f" and {len(ptype.ranges)} ranges" if ptype.ranges else ""
        return f"; {len(ptype.labels)} labels{ranges}"
    reference = getattr(ptype, "reference", None)
    if reference is not None and ptype.kind == "absolute_time":
        return f"; seconds from {reference.epoch}" if reference.epoch is not None else \
            f"; seconds after {reference.offset_from}"
    return ""


def field_bits(entry: Any) -> Optional[int]:
    """The width of a parameter entry's field when the definition fixes it (an aggregate's or array's:
    the sum of its leaves'), else None."""
    from bitrove_xtce.decoding.compiled_structures import structure_of
    from bitrove_xtce.decoding.field_codec import fixed_bits

    ptype = entry.parameter.type
    if ptype.encoding is not None:
        return fixed_bits(ptype.encoding)
    structure = structure_of(entry.parameter.name, ptype, entry.dimensions)
    return None if structure is None else sum(fixed_bits(leaf.type.encoding) for leaf in structure.leaves)


def parameter_notes(parameter: Any) -> str:
    """A parameter's unit in brackets and its description, when the definition gives them."""
    unit = f" [{parameter.unit}]" if parameter.unit else ""
    description = f"  {parameter.description}" if parameter.description else ""
    return unit + description


def after_their_needs(containers: dict[str, Any], needs: Callable[[Any], list[str]]) -> Iterator[str]:
    """Every container's name once, each after the containers `needs(container)` names that the definition
    has (except one still waiting in a loop of them): the order in which a per-container result can be
    worked out from theirs. Depth first without recursion, so long chains and deep nesting cost linear
    time. The caller works out a name's result before asking for the next."""
    done: set[str] = set()
    walking: set[str] = set()
    for first in containers:
        stack = [first]
        while stack:
            name = stack[-1]
            if name in done:
                stack.pop()
                continue
            walking.add(name)
            waiting = [other for other in needs(containers[name])
                       if other in containers and other not in done and other not in walking]
            if waiting:
                stack.extend(waiting)
                continue
            done.add(name)
            walking.discard(name)
            stack.pop()
            yield name


def container_sizes(definition: Any) -> dict[str, Optional[int]]:
    """The fixed size in bits of every container with its base chain (None where it depends on the
    packet), a ContainerRefEntry counting the entries it places. Each container is worked out once."""
    containers = definition.containers
    own: dict[str, Optional[int]] = {}          # the container's own entries, ContainerRefEntries inline
    for name in after_their_needs(containers, lambda c: [e.container for e in c.entries if hasattr(e, "container")]):
        total: Optional[int] = 0
        for entry in containers[name].entries:
            if entry.include is not None or entry.location is not None or entry.repeat is not None \
                    or not (hasattr(entry, "parameter") or hasattr(entry, "container")):
                total = None          # its place, count or parameter depends on the packet
            elif hasattr(entry, "parameter"):
                bits = field_bits(entry)
                total = None if bits is None or total is None else total + bits
            else:
                inner = own.get(entry.container)
                total = None if inner is None or total is None else total + inner
            if total is None:
                break
        own[name] = total
    sizes: dict[str, Optional[int]] = {}
    for first in containers:
        chain = []
        name: Optional[str] = first
        while name is not None and name not in sizes:
            chain.append(name)
            name = containers[name].base
        below = sizes[name] if name is not None else 0
        for name in reversed(chain):
            mine = own[name]
            below = None if below is None or mine is None else below + mine
            sizes[name] = below
    return sizes


def undecodable_reasons(definition: Any) -> dict[str, Optional[str]]:
    """For every container, why it cannot be decoded (a construct not supported, a reference to a container
    the definition lacks, here, in a container it includes or in its base chain), or None when it can.
    Worked out once per container."""
    containers = definition.containers
    reasons: dict[str, Optional[str]] = {}

    def needs(container: Any) -> list[str]:
        return [*(e.container for e in container.entries if hasattr(e, "container")),
                *([container.base] if container.base is not None else [])]

    # A construct it cannot decode is its reason whatever it needs: it waits on nothing.
    for name in after_their_needs(containers, lambda c: [] if c.deferred_error else needs(c)):
        container = containers[name]
        reason = container.deferred_error or None
        for other in needs(container) if reason is None else ():
            if other not in containers:
                reason = f"refers to container {other!r}, which the definition does not have"
            else:
                reason = reasons.get(other)          # None too for one still waiting in a loop
            if reason is not None:
                break
        reasons[name] = reason
    return reasons


def undecodable(definition: Any, name: str) -> Optional[str]:
    """Why the container `name` cannot be decoded, or None when it can (see undecodable_reasons)."""
    if name not in definition.containers:
        return f"refers to container {name!r}, which the definition does not have"
    return undecodable_reasons(definition)[name]


def describe(definition: Any, cannot: Optional[dict[str, str]] = None) -> Iterator[str]:
    """Lines describing every container of a definition, root first, each with its own entries. A container
    that cannot be decoded says why instead of giving a size, and is added to `cannot` with the reason."""
    yield f"{len(definition.containers)} containers, {len(definition.parameters)} parameters, root {definition.root}"
    sizes, reasons = container_sizes(definition), undecodable_reasons(definition)
    for name, container in definition.containers.items():
        traits = ["abstract"] if container.abstract else []
        if container.base is not None:
            where = f" where {criterion_text(container.criteria)}" if container.criteria is not None else ""
            traits.append(f"extends {container.base}{where}")
        reason = reasons[name]
        if reason is not None:
            reason = reason.split(" cannot be decoded: ", 1)[-1]      # the container is named already
            traits.append(f"CANNOT BE DECODED: {reason}")
            if cannot is not None:
                cannot[name] = reason
        else:
            bits = sizes[name]
            traits.append(f"{bits // 8} bytes" if bits is not None and bits % 8 == 0 else
                          f"{bits} bits" if bits is not None else "variable size")
        yield ""
        yield f"{name}: " + "; ".join(traits)
        for entry in container.entries:
            repeated = "; repeated" if getattr(entry, "repeat", None) is not None else ""
            if hasattr(entry, "parameter"):
                ptype = entry.parameter.type
                what = structure_text(ptype) if ptype.encoding is None else encoding_text(ptype.encoding)
                yield f"  {entry.parameter.name:<24} {ptype.kind:<13} {what}{conversion_text(ptype)}" \
                      f"{parameter_notes(entry.parameter)}{repeated}"
            elif hasattr(entry, "container"):
                yield f"  {entry.container:<24} {'container':<13} its entries, inline{repeated}"
            else:
                yield f"  {'(indirect)':<24} {'parameter':<13} the one {entry.selector} names{repeated}"
