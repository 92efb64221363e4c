"""Values written as text in a command definition (initial values, assignments), as the engineering values
of their argument types: a single field's from its own text, an aggregate's or array's from the JSON the
definition writes it in (`{"X": 1, "Y": 2.5}`, `[1, 2, 3]`, nested as the type is; keys may go unquoted),
and an aggregate's from its members' initial values where it has none of its own."""

from __future__ import annotations

import json
import re
from typing import Any, Optional

from lxml import etree

from bitrove_xtce.model.parts import ParameterType


def text_value(ptype: ParameterType, text: str, element: etree._Element) -> Any:
    """An initial or assigned value written as text, as the engineering value of `ptype`."""
    from bitrove_xtce.model.loader import hex_text, integer_text, number_text

    kind = ptype.kind
    if kind == "boolean" and text not in (ptype.true_text, ptype.false_text):
        # Files often write a boolean's value as true/false or 1/0 rather than as its own texts.
        spelled = text.strip().lower()
        if spelled in ("true", "1", "false", "0"):
            return ptype.true_text if spelled in ("true", "1") else ptype.false_text
    if kind == "enumerated" and text not in ptype.labels.values():
        try:
            return ptype.labels[int(text.strip(), 0)]      # the raw value written for the label
        except (ValueError, KeyError):
            pass
    if kind in ("enumerated", "boolean", "string"):
        return text
    if kind == "binary":
        return hex_text(text, element, "value")
    if kind == "relative_time" or (kind == "absolute_time" and ptype.reference is not None):
        from bitrove_xtce.model.loader import time_text
        return time_text(kind, text, element)       # an xs:dateTime, or seconds or an xs:duration
    if kind == "integer" and ptype.calibrator is None and not ptype.contexts:
        return integer_text(text, element, "value")
    return number_text(text, element, "value")


def initial_of(ptype: ParameterType) -> Any:
    """The initial value of a type: its own, or for an aggregate the dict of its members' (a member's own
    initialValue, else its type's) when every member has one; None otherwise."""
    if ptype.initial is not None or ptype.kind != "aggregate":
        return ptype.initial
    found = {}
    for member in ptype.members:
        value = member.initial if member.initial is not None else initial_of(member.type)
        if value is None:
            return None
        found[member.name] = value
    return found


def member_initial(ptype: ParameterType, name: str) -> Any:
    """The initial value of an aggregate's member: the member's own, the aggregate type's for it, or its
    type's; None when none of them gives one."""
    member = next(member for member in ptype.members if member.name == name)
    if member.initial is not None:
        return member.initial
    if isinstance(ptype.initial, dict) and name in ptype.initial:
        return ptype.initial[name]
    return initial_of(member.type)


def compound_text_value(ptype: ParameterType, text: str, element: etree._Element) -> Any:
    """An aggregate's or array's value written as JSON, each part converted as its type's text is."""
    from bitrove_xtce.model.loader import malformed

    try:
        tree = json.loads(text)
    except ValueError:
        try:       # {X: 1} as files also write it: the keys quoted
            tree = json.loads(re.sub(r'([{,]\s*)([A-Za-z_][\w]*)\s*:', r'\1"\2":', text))
        except ValueError:
            raise malformed(element, f"the value {text!r} of {ptype.name!r} is not JSON") from None
    try:
        return part_value(ptype, tree, element)
    except _Shape as error:
        raise malformed(element, f"the value {text!r} of {ptype.name!r}: {error}") from None


class _Shape(ValueError):
    """A part of a written value that does not have its type's shape."""


def part_value(ptype: ParameterType, tree: Any, element: etree._Element, where: str = "") -> Any:
    """One part of a parsed JSON value as the engineering value of `ptype`."""
    if ptype.kind == "aggregate":
        names = [member.name for member in ptype.members]
        if not isinstance(tree, dict) or not set(tree) <= set(names):
            raise _Shape(f"{where or 'it'} is not an object of the members {', '.join(names)}")
        found = {}
        for member in ptype.members:
            if member.name in tree:
                found[member.name] = part_value(member.type, tree[member.name], element, f"{where}.{member.name}")
            else:            # the member's initial value, else the one the aggregate type gives it
                value = member_initial(ptype, member.name)
                if value is None:
                    raise _Shape(f"member {member.name!r} is missing and has no initial value")
                found[member.name] = value
        return found
    if ptype.kind == "array":
        element_type = ptype.element
        assert element_type is not None
        depth = len(ptype.dimensions)

        def nested(items: Any, level: int, at: str) -> Any:
            if not isinstance(items, list):
                raise _Shape(f"{at or 'it'} is not a list")
            if level + 1 < depth:
                return [nested(item, level + 1, f"{at}[{i}]") for i, item in enumerate(items)]
            return [part_value(element_type, item, element, f"{at}[{i}]") for i, item in enumerate(items)]
        return nested(tree, 0, where)
    if isinstance(tree, (dict, list)) or tree is None:
        raise _Shape(f"{where or 'it'} is not a single value")
    if isinstance(tree, bool):
        tree = "true" if tree else "false"
    return text_value(ptype, str(tree), element)


def written_value(ptype: ParameterType, text: Optional[str], element: etree._Element) -> Any:
    """A value written as text for `ptype` (None when there is none)."""
    if text is None:
        return None
    if ptype.kind in ("aggregate", "array"):
        return compound_text_value(ptype, text, element)
    return text_value(ptype, text, element)


def range_bound(ptype: ParameterType, calibrated: bool, text: str, element: etree._Element, what: str) -> Any:
    """A ValidRange bound: a number, or for a time's engineering value a datetime (an xs:dateTime) or a
    timedelta (seconds or an xs:duration)."""
    from bitrove_xtce.model import times
    from bitrove_xtce.model.calibrations import OutOfCalibration
    from bitrove_xtce.model.loader import malformed, number_text

    if calibrated and ptype.kind == "absolute_time" and ptype.reference is not None:
        try:
            return times.as_datetime(times.instant(text))
        except (ValueError, OutOfCalibration) as error:
            raise malformed(element, f"{what}: {error}") from None
    if calibrated and ptype.kind == "relative_time":
        try:
            return times.as_timedelta(times.duration(text))
        except (ValueError, OutOfCalibration) as error:
            raise malformed(element, f"{what}: {error}") from None
    return number_text(text, element, what)
