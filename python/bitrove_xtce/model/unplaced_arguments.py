"""Commands whose packets leave out some of their arguments. A CommandContainer extends its base command's
container only when its BaseContainer names it; one that does not, in a command derived from another, lays
out the whole packet, so the arguments of the base (and what the command assigns them) are written nowhere.
The load says so, naming the commands and the arguments, rather than building such packets in silence."""

from __future__ import annotations

import warnings
from typing import Callable

from bitrove_xtce.model.parts import Container, ContainerEntry, MetaCommand, ParameterEntry
from bitrove_xtce.model.problems import XtceDefinitionWarning


def placed_fields(name: str, containers: dict[str, Container]) -> set[str]:
    """The fields the entries of a container, its bases and the containers it refers to place."""
    found: set[str] = set()
    todo, seen = [name], set()
    while todo:
        current = todo.pop()
        container = containers.get(current)
        if container is None or current in seen:
            continue
        seen.add(current)
        if container.base is not None:
            todo.append(container.base)
        for entry in container.entries:
            if isinstance(entry, ContainerEntry):
                todo.append(entry.container)
            elif isinstance(entry, ParameterEntry):
                found.add(entry.parameter.name)
    return found


def is_placed(key: str, fields: set[str]) -> bool:
    """An argument is placed by its own field or by those of its members and elements."""
    return key in fields or any(field.startswith((key + ".", key + "[")) for field in fields)


def chain_containers(name: str, containers: dict[str, Container]) -> set[str]:
    """A container and the containers it derives from."""
    found: set[str] = set()
    while name is not None and name in containers and name not in found:
        found.add(name)
        name = containers[name].base
    return found


def warn_unplaced_arguments(commands: dict[str, MetaCommand], containers: dict[str, Container],
                            arguments_of: Callable[[MetaCommand], dict]) -> None:
    """One warning naming the concrete commands that assign arguments (themselves or through their bases)
    which no entry of their packet places: those values would be written nowhere, in silence. (A value given
    for an argument placed nowhere is refused when the command is encoded.)"""
    found = []
    for command in commands.values():
        if command.abstract or command.deferred_error or command.container is None:
            continue
        assigned: dict[str, None] = {}
        ancestor, bases = command, []
        while ancestor is not None:
            assigned.update(dict.fromkeys(ancestor.assignments))
            ancestor = commands.get(ancestor.base) if ancestor.base is not None else None
            if ancestor is not None:
                bases.append(ancestor)
        fields = placed_fields(command.container, containers)
        arguments = arguments_of(command)
        missing = [name for name in assigned if name in arguments and not is_placed(arguments[name].key, fields)]
        if not missing:
            continue
        chain = chain_containers(command.container, containers)
        cut = next((base for base in bases if base.container is not None and base.container not in chain), None)
        why = f" (its container does not extend that of {cut.path!r})" if cut is not None else ""
        found.append(f"command {command.path!r} (line {command.line}): {', '.join(map(repr, missing))}{why}")
    if found:
        listed = "; ".join(found[:5]) + (f"; and {len(found) - 5} more" if len(found) > 5 else "")
        warnings.warn(XtceDefinitionWarning(
            f"{len(found)} commands assign arguments that no entry of their packet places, so the values assigned "
            f"are written nowhere (a CommandContainer extends another only through its BaseContainer): {listed}"),
            stacklevel=6)
