"""A readable summary of a loaded definition: its containers with their criteria, sizes and parameters."""

from __future__ import annotations

from typing import Any, Iterator, Optional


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
    return f"{kind}, {size}{order}"


def conversion_text(ptype: Any) -> str:
    """How raw values become engineering values, when they are not the same."""
    if ptype.contexts:
        default = f", else {type(ptype.calibrator).__name__.lower()}" if ptype.calibrator is not None else ""
        count = len(ptype.contexts)
        return f"; {count} context calibration{'s' if count != 1 else ''}{default}"
    if ptype.calibrator is not None:
        return f"; {type(ptype.calibrator).__name__.lower()} calibration"
    if ptype.labels:
        return f"; {len(ptype.labels)} labels"
    return ""


def entry_bits(definition: Any, entries: list, seen: frozenset = frozenset()) -> Optional[int]:
    """The fixed size in bits of a list of entries, or None when it depends on the packet."""
    from bitrove_xtce.decoding.field_codec import fixed_bits

    total = 0
    for entry in entries:
        if entry.include is not None or entry.location is not None:
            return None
        if hasattr(entry, "parameter"):
            bits = fixed_bits(entry.parameter.type.encoding)
        elif entry.container in seen:
            return None
        else:
            bits = container_bits(definition, entry.container, seen)
        if bits is None:
            return None
        total += bits
    return total


def container_bits(definition: Any, name: str, seen: frozenset = frozenset()) -> Optional[int]:
    """The fixed size in bits of a container with its base chain, or None when it varies."""
    total = 0
    seen = seen | {name}
    while name is not None:
        container = definition.containers[name]
        bits = entry_bits(definition, container.entries, seen)
        if bits is None:
            return None
        total += bits
        name = container.base
    return total


def undecodable(definition: Any, name: str, seen: frozenset = frozenset()) -> Optional[str]:
    """Why the container `name` cannot be decoded (a construct not supported, a reference to a container
    the definition lacks, here, in its base chain or in a container it includes), or None when it can."""
    container = definition.containers.get(name)
    if container is None:
        return f"refers to container {name!r}, which the definition does not have"
    if container.deferred_error:
        return container.deferred_error
    seen = seen | {name}
    for other in [*(e.container for e in container.entries if not hasattr(e, "parameter")),
                  *([container.base] if container.base is not None else [])]:
        if other in seen:
            continue
        reason = undecodable(definition, other, seen)
        if reason is not None:
            return reason
    return None


def describe(definition: Any, cannot: Optional[dict[str, str]] = None) -> Iterator[str]:
    """Lines describing every container of a definition, root first, each with its own entries. A container
    that cannot be decoded says why instead of giving a size, and is added to `cannot` with the reason."""
    yield f"{len(definition.containers)} containers, {len(definition.parameters)} parameters, root {definition.root}"
    for name, container in definition.containers.items():
        traits = ["abstract"] if container.abstract else []
        if container.base is not None:
            where = f" where {criterion_text(container.criteria)}" if container.criteria is not None else ""
            traits.append(f"extends {container.base}{where}")
        reason = undecodable(definition, name)
        if reason is not None:
            traits.append(f"CANNOT BE DECODED: {reason}")
            if cannot is not None:
                cannot[name] = reason
        else:
            bits = container_bits(definition, name)
            traits.append(f"{bits // 8} bytes" if bits is not None and bits % 8 == 0 else
                          f"{bits} bits" if bits is not None else "variable size")
        yield ""
        yield f"{name}: " + "; ".join(traits)
        for entry in container.entries:
            if hasattr(entry, "parameter"):
                ptype = entry.parameter.type
                yield f"  {entry.parameter.name:<24} {ptype.kind:<13} {encoding_text(ptype.encoding)}" \
                      f"{conversion_text(ptype)}"
            else:
                yield f"  {entry.container:<24} {'container':<13} its entries, inline"
