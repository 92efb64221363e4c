"""References into a structured value: `PARAM.member.sub`, `PARAM[2]`, `PARAM[1].member`, as criteria,
sizes and comparisons write them. A parameter whose own name holds a dot is found first."""

from __future__ import annotations

import re
from typing import Any, Container, Optional, Union

from bitrove_xtce.model.parts import ParameterType

Step = Union[str, int]
_STEP = re.compile(r"\.([^.\[\]]+)|\[(\d+)\]")


def split_path(reference: str, names: Container[str]) -> Optional[tuple[str, tuple[Step, ...]]]:
    """(parameter, steps) of a reference, the parameter being the longest leading part that is one of
    `names`; None when no leading part is, or the rest is not a member or index path."""
    if reference in names:
        return reference, ()
    cut = len(reference)
    while True:
        cut = max(reference.rfind(".", 0, cut), reference.rfind("[", 0, cut))
        if cut <= 0:
            return None
        if reference[:cut] in names:
            rest = reference[cut:]
            steps: list[Step] = []
            at = 0
            for match in _STEP.finditer(rest):
                if match.start() != at:
                    return None
                steps.append(match.group(1) if match.group(1) is not None else int(match.group(2)))
                at = match.end()
            return (reference[:cut], tuple(steps)) if at == len(rest) else None


def type_at(ptype: ParameterType, steps: tuple[Step, ...]) -> Optional[ParameterType]:
    """The type of the part of a `ptype` value that `steps` reach, or None when they reach none."""
    for step in steps:
        if isinstance(step, str):
            if ptype.kind != "aggregate":
                return None
            ptype = next((m.type for m in ptype.members if m.name == step), None)
            if ptype is None:
                return None
        else:
            if ptype.kind != "array" or ptype.element is None:
                return None
            # Every dimension but the outermost stays with the element reached by one index.
            if len(ptype.dimensions) > 1:
                ptype = ParameterType(ptype.name, "array", None, element=ptype.element, dimensions=ptype.dimensions[1:])
            else:
                ptype = ptype.element
    return ptype


def value_at(value: Any, steps: tuple[Step, ...]) -> Any:
    """The part of a decoded value that `steps` reach; KeyError when the packet's value has no such part."""
    for step in steps:
        try:
            value = value[step]
        except (KeyError, IndexError, TypeError):
            raise KeyError(step) from None
    return value


def uses_contexts(ptype: ParameterType) -> bool:
    """True when a value of `ptype`, or any member or element of it, has context calibrators (so its
    engineering value depends on the packet's other values)."""
    if ptype.contexts:
        return True
    if ptype.kind == "aggregate":
        return any(uses_contexts(member.type) for member in ptype.members)
    return ptype.kind == "array" and ptype.element is not None and uses_contexts(ptype.element)
