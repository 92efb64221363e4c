"""From CommandMetaData to the model: argument types (read by the parameter-type reader), MetaCommands with
their arguments, base commands and argument assignments, and the command containers that lay out their
packets. Argument entries become ParameterEntries whose parameter is named by the argument's key, so that
the packet reader and writer of telemetry build and read commands too."""

from __future__ import annotations

from dataclasses import replace
from typing import TYPE_CHECKING, Any, Optional

from lxml import etree

from bitrove_xtce.model.argument_values import initial_of, range_bound, text_value, written_value
from bitrove_xtce.model.criteria import AllOf, Comparison, Criterion
from bitrove_xtce.model.parts import (Argument, BinaryEncoding, Container, ContainerEntry, Dimension, DynamicSize,
                                      LookupSize, Member, MetaCommand, Parameter, ParameterEntry, ParameterType, Repeat,
                                      ValidRange, leaves, value_leaves)
from bitrove_xtce.model.problems import XtceDefinitionError
from bitrove_xtce.model import structure_reader
from bitrove_xtce.model.scopes import Item, NameTable, local_name
from bitrove_xtce.model.unplaced_arguments import warn_unplaced_arguments
from bitrove_xtce.model.xml_source import place

if TYPE_CHECKING:
    from bitrove_xtce.model.loader import Loader


# The children of a type that type_extras() reads.
TYPE_EXTRAS = ("{*}ValidRange", "{*}ValidRangeSet", "{*}SizeRangeInCharacters", "{*}SizeRangeInBytes")

# Argument types made of other argument types.
COMPOUND = ("AggregateArgumentType", "ArrayArgumentType")


def read_commands(loader: "Loader") -> tuple[dict[str, MetaCommand], dict[str, Container]]:
    """The definition's commands by public name, and the containers their packets are laid out by (the
    command containers by their full path)."""
    reader = CommandReader(loader)
    return NameTable(reader.commands, aliases=loader.aliases("meta_command")), reader.containers


class CommandReader:
    """Reads the CommandMetaData of every SpaceSystem with a telemetry Loader's helpers."""

    def __init__(self, loader: "Loader") -> None:
        self.loader = loader
        self.types: dict[str, Any] = {}                  # argument type path -> ParameterType or Unsupported
        self.commands: dict[str, MetaCommand] = {}
        self.containers: dict[str, Container] = {}
        self.elements: dict[str, etree._Element] = {}   # command name -> its MetaCommand element
        self.scopes: dict[str, str] = {}                  # command name -> its SpaceSystem
        self.built: set[str] = set()
        self.container_names: dict[str, str] = {}        # a CommandContainer's name -> its command's name
        self.set_fixed: dict[str, bytes] = {}   # the fixed values of CommandContainerSet containers, by field
        for path in loader.with_extras:
            ptype = loader.types.get(path)
            element = loader.type_element("parameter_type", path)
            if isinstance(ptype, ParameterType) and element is not None:
                self.type_extras(ptype, element)
        compound = []
        loader.in_argument_type = True
        try:
            for item in loader.scopes.of_kind("argument_type"):
                if local_name(item.element) in COMPOUND:
                    compound.append(item)
                else:
                    loader.read(item, self.add_type)
            for item in compound:
                loader.read(item, lambda item: self.compound_type(item, []))
        finally:
            loader.in_argument_type = False
        for item in loader.scopes.of_kind("meta_command"):
            loader.read(item, self.add_command)
        for name, command in list(self.commands.items()):
            loader.read(loader.scopes.items["meta_command"][command.path], lambda _, name=name: self.build(name, []))
        warn_unplaced_arguments(self.commands, {**loader.containers, **self.containers}, self.all_arguments)

    # Argument types ------------------------------------------------------------------------

    def add_type(self, item: Item) -> None:
        """An ArgumentTypeSet member, read as the parameter type of the same kind is."""
        from bitrove_xtce.model.loader import TYPE_KINDS, Unsupported, fail, local

        loader = self.loader
        element = loader.inherited("argument_type", item)
        try:
            kind = TYPE_KINDS.get(local(element).replace("ArgumentType", "ParameterType"))
            if kind is None:
                raise fail(element, f"argument type {local(element)} is not supported")
            waiting = len(loader.pending)
            ptype = loader.parameter_type(element, item.path, item.name, kind)
            for _, _, complete in loader.pending[waiting:]:     # parameters are known: complete it now
                complete(ptype)
            del loader.pending[waiting:]
            self.type_extras(ptype, element)
            self.types[item.path] = ptype
        except Unsupported as error:
            self.types[item.path] = error

    def compound_type(self, item: Item, walking: list[str]) -> Any:
        """An AggregateArgumentType (its MemberList) or a one-dimensional ArrayArgumentType, once the types
        it is made of are read."""
        from bitrove_xtce.model import structure_reader
        from bitrove_xtce.model.loader import Unsupported, child, fail, named

        if item.path in self.types:
            return self.types[item.path]
        if item.path in walking:
            raise XtceDefinitionError(f"argument type {item.path!r} contains itself: {item.where()}")
        loader, element = self.loader, item.element
        saved, loader.scope = loader.scope, item.scope

        def part(reference: Optional[str], where: etree._Element) -> ParameterType:
            path = loader.scopes.resolve("argument_type", reference or "", item.scope, where, f"type {item.name!r}")
            inner = self.types.get(path)
            if inner is None:
                inner = self.compound_type(loader.scopes.items["argument_type"][path], walking + [item.path])
            if isinstance(inner, Unsupported):
                raise inner
            return inner

        try:
            if local_name(element) == "AggregateArgumentType":
                listing = child(element, "MemberList")
                members = []
                for m in (named(listing, "Member") if listing is not None else ()):
                    member_type = part(m.get("typeRef"), m)
                    members.append(Member(m.get("name", ""), member_type,
                                          written_value(member_type, m.get("initialValue"), m)))
                if not members:
                    raise fail(element, "an aggregate without members")
                ptype = ParameterType(item.name, "aggregate", None, members=tuple(members))  # type: ignore[arg-type]
            else:
                dimensions = child(element, "DimensionList")
                if dimensions is None:
                    raise fail(element, "an array argument type without a DimensionList")
                ptype = ParameterType(item.name, "array", None, element=part(element.get("arrayTypeRef"), element),
                                      dimensions=structure_reader.dimensions(loader, dimensions))
            ptype.initial = written_value(ptype, element.get("initialValue"), element)
            ptype.initial = initial_of(ptype)
            self.types[item.path] = ptype
        except Unsupported as error:
            self.types[item.path] = error
        finally:
            loader.scope = saved
        return self.types[item.path]

    def type_extras(self, ptype: ParameterType, element: etree._Element) -> None:
        """A type's valid ranges, size range and initial value (the type reader gives its unit)."""
        from bitrove_xtce.model.loader import child, named, size_text

        if element.get("initialValue") is None and next(element.iterchildren(*TYPE_EXTRAS), None) is None:
            return                       # the most types: nothing to read here
        ranges = []
        holders = [element]
        range_set = child(element, "ValidRangeSet")
        if range_set is not None:
            holders.append(range_set)
        for holder in holders:
            for item in named(holder, "ValidRange"):
                calibrated = (item.get("validRangeAppliesToCalibrated")
                              or holder.get("validRangeAppliesToCalibrated", "true")).strip().lower() in ("true", "1")
                bounds = {key: range_bound(ptype, calibrated, item.get(key), item, key) for key in
                          ("minInclusive", "minExclusive", "maxInclusive", "maxExclusive") if item.get(key) is not None}
                ranges.append(ValidRange(
                    bounds.get("minInclusive", bounds.get("minExclusive")),
                    bounds.get("maxInclusive", bounds.get("maxExclusive")),
                    "minExclusive" not in bounds, "maxExclusive" not in bounds, calibrated))
        ptype.valid_ranges = tuple(ranges)
        for tag in ("SizeRangeInCharacters", "SizeRangeInBytes"):
            size = child(element, tag)
            if size is not None:
                low = size_text(size.get("minInclusive", "0"), size, "minInclusive")
                high = size_text(size.get("maxInclusive", str(1 << 62)), size, "maxInclusive")
                ptype.size_range = (low, high)
        if element.get("initialValue") is not None:
            ptype.initial = text_value(ptype, element.get("initialValue"), element)

    # MetaCommands ----------------------------------------------------------------------------

    def add_command(self, item: Item) -> None:
        """A MetaCommand's name, arguments and base; its container is built once its base's is."""
        from bitrove_xtce.model.loader import Unsupported, child, named

        loader = self.loader
        element = item.element
        name = loader.scopes.public_name("meta_command", item.path)
        command = MetaCommand(name, item.path, [], abstract=element.get("abstract", "false").lower() in ("true", "1"),
                              description=element.get("shortDescription", ""), line=element.sourceline or 0)
        self.commands[name] = command
        self.elements[name] = element
        self.scopes[name] = loader.scope
        if local_name(element) == "BlockMetaCommand":
            # A list of other commands' steps, sent one after the other: no packet of its own to lay out
            command.deferred_error = (f"{command.describe()} is a BlockMetaCommand, a sequence of other commands, "
                                      f"not one packet: encode the commands of its MetaCommandStepList")
            return
        holder = child(element, "CommandContainer")
        if holder is not None and holder.get("name"):
            self.container_names.setdefault(holder.get("name"), name)
        base = child(element, "BaseMetaCommand")
        if base is not None:
            command.base = loader.reference("meta_command", base.get("metaCommandRef"), base,
                                            f"{command.describe()}'s base")
        arguments = child(element, "ArgumentList")
        for argument in (named(arguments, "Argument") if arguments is not None else ()):
            argument_name = argument.get("name")
            if not argument_name:
                raise XtceDefinitionError(f"{command.describe()} has an argument without a name")
            who = f"argument {argument_name!r} of {command.describe()}"
            reference = argument.get("argumentTypeRef") or ""
            found = loader.scopes.find("argument_type", reference, loader.scope, argument, who, missing_ok=True)
            if found is None:
                # Generated dictionaries may leave one argument type out: that command alone fails, when used
                # (the load names it), as a container does whose ContainerRefEntry names no container.
                command.deferred_error = (f"{who} names an unknown argument type {reference.strip()!r}: "
                                          f"{place(argument)}")
                continue
            ptype = self.types[found[1]]
            if isinstance(ptype, Unsupported):
                command.deferred_error = f"{command.describe()}: argument {argument_name!r}: {ptype}"
                continue
            initial = argument.get("initialValue")
            command.arguments.append(Argument(
                argument_name, ptype, f"{item.path}/{argument_name}",
                written_value(ptype, initial, argument) if initial is not None else ptype.initial,
                argument.get("shortDescription", "")))

    def all_arguments(self, command: MetaCommand) -> dict[str, Argument]:
        """A command's arguments with its bases', by name (the most derived definition of a name wins)."""
        chain = []
        current: Optional[MetaCommand] = command
        while current is not None:
            chain.append(current)
            current = self.commands.get(current.base) if current.base is not None else None
        found: dict[str, Argument] = {}
        for ancestor in reversed(chain):
            found.update((argument.name, argument) for argument in ancestor.arguments)
        return found

    def build(self, name: str, walking: list[str]) -> None:
        """A command's assignments and container, after its base's."""
        from bitrove_xtce.model.loader import Unsupported, child, named, unread_container_encoding

        if name in self.built:
            return
        if name in walking:
            raise XtceDefinitionError(f"command {name!r} derives from itself through {' -> '.join(walking)}")
        command = self.commands[name]
        if command.base is not None:
            self.build(command.base, walking + [name])
        self.built.add(name)
        loader = self.loader
        loader.scope = self.scopes[name]
        element = self.elements[name]
        arguments = self.all_arguments(command)
        base_element = child(element, "BaseMetaCommand")
        criteria: list[Criterion] = []
        assignments = child(base_element, "ArgumentAssignmentList") if base_element is not None else None
        base_command = self.commands[command.base] if command.base is not None else None
        if base_command is not None and base_command.deferred_error and not command.deferred_error:
            # its base's arguments are not all known: what it assigns them cannot be checked or built
            command.deferred_error = f"{command.describe()} derives from {base_command.describe()}, which cannot be built"
            assignments = None
        for assignment in (named(assignments, "ArgumentAssignment") if assignments is not None else ()):
            argument_name = assignment.get("argumentName", "")
            if argument_name not in arguments:
                raise XtceDefinitionError(f"{command.describe()} assigns {argument_name!r}, which is no argument of "
                                          f"its base commands")
            argument = arguments[argument_name]
            value = written_value(argument.type, assignment.get("argumentValue", ""), assignment)
            command.assignments[argument_name] = value
            try:           # each field of an aggregate or array holds its part of the value
                fields = value_leaves(argument.key, argument.type, value)
            except (KeyError, IndexError, TypeError):
                raise XtceDefinitionError(f"{command.describe()} assigns {argument_name!r} a value of another shape "
                                          f"than its type's: {value!r}") from None
            criteria.extend(Comparison(key, "==", part, True) for key, part in fields)
        base_container = self.commands[command.base].container if command.base is not None else None
        holder = child(element, "CommandContainer")
        key = f"{command.path}/{holder.get('name', '') if holder is not None else ''}"
        container = Container(key, [], abstract=command.abstract, line=(holder if holder is not None else element)
                              .sourceline or 0, path=key)
        self.containers[key] = container
        command.container = key
        saved = loader.arguments            # building another command for a BaseContainer replaces them
        own_arguments = {argument_name: Parameter(argument.key, argument.type, argument.key)
                         for argument_name, argument in arguments.items()}
        loader.arguments = own_arguments
        try:
            if command.deferred_error:        # the command's own reason, which names it, said once
                container.deferred_error = command.deferred_error
                holder = None
            if holder is not None:
                # A command's own container extends its base command's only when its BaseContainer says so
                # (without one it lays out the whole packet); a command without a container has its base's.
                base_container = None
                base = child(holder, "BaseContainer")
                if base is not None:
                    base_container = self.container_reference(base.get("containerRef"), base, command)
                    loader.arguments = own_arguments
                    restriction = child(base, "RestrictionCriteria")
                    if restriction is not None:
                        criteria.insert(0, loader.match_criteria(restriction))
                entries = child(holder, "EntryList")
                for index, entry in enumerate(entries if entries is not None else ()):
                    made = self.entry(entry, index, command, arguments)
                    container.entries.extend(made if isinstance(made, list) else [made])
                unread_container_encoding(child(holder, "BinaryEncoding"), container)
        except Unsupported as error:
            container.deferred_error = f"{command.describe()} cannot be built: {error}"
        finally:
            loader.arguments = saved
        container.base = base_container
        # the fixed values of the CommandContainerSet containers it derives from or places are the command's too
        waiting, seen = [name for name in (base_container, *(e.container for e in container.entries
                                                              if isinstance(e, ContainerEntry))) if name], set()
        while waiting:
            link = waiting.pop()
            if link in seen or link not in self.containers:
                continue
            seen.add(link)
            for entry in self.containers[link].entries:
                if isinstance(entry, ParameterEntry) and entry.parameter.name in self.set_fixed:
                    command.fixed[entry.parameter.name] = self.set_fixed[entry.parameter.name]
                elif isinstance(entry, ContainerEntry):
                    waiting.append(entry.container)
            if self.containers[link].base is not None:
                waiting.append(self.containers[link].base)
        if criteria:
            container.criteria = criteria[0] if len(criteria) == 1 else AllOf(tuple(criteria))

    def container_reference(self, text: Optional[str], element: etree._Element, command: MetaCommand) -> str:
        """The container a command container's BaseContainer names: a telemetry container, or the command
        container of a MetaCommand of that name."""
        loader = self.loader
        own = (text or "").rpartition("/")[2]
        if own in self.container_names and own not in loader.containers:
            base = self.commands[self.container_names[own]]
            self.build(base.name, [command.name])
            assert base.container is not None
            return base.container
        kind, path = loader.scopes.find(("container", "meta_command", "command_container"), text or "", loader.scope,
                                        element, f"{command.describe()}'s base container")
        if kind == "container":
            return loader.scopes.public_name("container", path)
        if kind == "meta_command":
            base = self.commands[loader.scopes.public_name("meta_command", path)]
            self.build(base.name, [])
            assert base.container is not None
            return base.container
        return self.set_container(path, [command.name])

    def set_container(self, path: str, walking: list[str]) -> str:
        """A container of a CommandContainerSet (a SequenceContainer that command containers derive from:
        parameters, fixed values, other containers), read once and kept by its full path."""
        from bitrove_xtce.model.loader import Unsupported, child, local, unread_container_encoding

        if path in walking:
            raise XtceDefinitionError(f"command container {path!r} derives from itself through "
                                      f"{' -> '.join(walking)}")
        if path in self.containers:
            return path
        loader = self.loader
        item = loader.scopes.items["command_container"][path]
        element = item.element
        container = Container(path, [], abstract=element.get("abstract", "false").lower() in ("true", "1"),
                              line=element.sourceline or 0, path=path)
        self.containers[path] = container
        saved = loader.scope, loader.arguments
        loader.scope, loader.arguments = item.scope, None
        try:
            base = child(element, "BaseContainer")
            if base is not None:
                text = base.get("containerRef") or ""
                located = loader.scopes.find(("container", "command_container"), text, loader.scope, base,
                                             f"command container {path!r}'s base")
                assert located is not None          # find() raises when nothing is found
                kind, found = located
                container.base = loader.scopes.public_name("container", found) if kind == "container" else \
                    self.set_container(found, walking + [path])
                loader.scope, loader.arguments = item.scope, None
                restriction = child(base, "RestrictionCriteria")
                if restriction is not None:
                    container.criteria = loader.match_criteria(restriction)
            entries = child(element, "EntryList")
            for index, entry in enumerate(entries if entries is not None else ()):
                if local(entry) == "FixedValueEntry":
                    made, value = self.fixed_entry(entry, f"{path}/#{index}")
                    self.set_fixed[made.parameter.name] = value
                    container.entries.append(made)
                elif local(entry) == "ContainerRefEntry":
                    container.entries.append(self.placed_container(entry, walking + [path]))
                else:
                    container.entries.append(loader.entry(entry))
            unread_container_encoding(child(element, "BinaryEncoding"), container)
        except Unsupported as error:
            container.deferred_error = f"command container {path!r} cannot be built: {error}"
        finally:
            loader.scope, loader.arguments = saved
        return path

    def placed_container(self, element: etree._Element, walking: list[str]) -> ContainerEntry:
        """A ContainerRefEntry of a command container: a telemetry container, or else a container of the
        CommandContainerSet (a trailer, a common block), placed as a telemetry container is."""
        loader = self.loader
        made = loader.entry(element)
        text = (element.get("containerRef") or "").strip()
        if loader.scopes.find("container", text, loader.scope, element, "entry", missing_ok=True) is None:
            found = loader.scopes.find("command_container", text, loader.scope, element, "entry", missing_ok=True)
            if found is not None:
                scope = loader.scope
                made.container = self.set_container(found[1], walking)
                loader.scope = scope
        return made

    def fixed_entry(self, element: etree._Element, key: str) -> tuple[ParameterEntry, bytes]:
        """A FixedValueEntry: the entry of a binary field named `key`, and the bytes it always holds."""
        from bitrove_xtce.model.loader import fail, hex_text, size_text

        location, include = self.loader.placement(element)
        fixed = hex_text(element.get("binaryValue", "00"), element, "binaryValue")
        # The 1.0/1.1 schemas leave sizeInBits out where the value's own bytes are the field
        bits = size_text(element.get("sizeInBits"), element, "sizeInBits") \
            if element.get("sizeInBits") is not None else len(fixed) * 8
        value = int.from_bytes(fixed, "big")
        if bits < 1 or value >> bits:
            raise fail(element, f"fixed value {element.get('binaryValue')!r} does not fit {bits} bits")
        ptype = ParameterType(f"fixed value of {bits} bits", "binary", BinaryEncoding(bits))
        return ParameterEntry(Parameter(key, ptype, key), location, include), value.to_bytes((bits + 7) >> 3, "big")

    def sized_by_argument(self, ptype: ParameterType, arguments: dict[str, Argument],
                          element: etree._Element) -> ParameterType:
        """`ptype`, or a copy of it whose sizes and array dimensions, given by ArgumentInstanceRefs in its
        argument type (or its parts' types), are taken from this command's arguments of those names."""
        from bitrove_xtce.model.loader import where

        def resolved(count: Any, before: frozenset) -> Any:
            if isinstance(count, LookupSize):
                return self.loader.argument_lookup(count)
            if not isinstance(count, DynamicSize) or not count.argument:
                return count
            name, dot, steps = count.parameter.partition(".")
            if name not in arguments:
                if not dot and name in before:
                    # a member before this one in the aggregate that holds it (an array's count beside it),
                    # as telemetry reads a size naming such a member
                    return replace(count, argument=False, member=name)
                raise XtceDefinitionError(f"type {ptype.name!r} takes a size from argument {count.parameter!r}, "
                                          f"which is no argument of the command or its bases: {where(element)}")
            return replace(count, parameter=arguments[name].key + dot + steps, argument=False)

        def walk(part: ParameterType, before: frozenset = frozenset()) -> ParameterType:
            """`part` with its sizes resolved; `before`: the members before it in the aggregate holding it."""
            if part.kind == "aggregate":
                members = tuple(replace(member, type=walk(member.type, frozenset(m.name for m in part.members[:at])))
                                for at, member in enumerate(part.members))
                changed = any(new.type is not old.type for new, old in zip(members, part.members))
                return replace(part, members=members) if changed else part
            if part.kind == "array":
                assert part.element is not None
                element_type = walk(part.element)
                dimensions = tuple(Dimension(resolved(d.start, before), resolved(d.end, before))
                                   for d in part.dimensions)
                if element_type is part.element and dimensions == part.dimensions:
                    return part
                return replace(part, element=element_type, dimensions=dimensions)
            size = getattr(part.encoding, "size", None)
            if resolved(size, before) is size or part.encoding is None:
                return part
            return replace(part, encoding=replace(part.encoding, size=resolved(size, before)))

        return walk(ptype)

    def argument_repeat(self, element: etree._Element, argument: Argument, fields: int) -> Optional[Repeat]:
        """An ArgumentRefEntry's RepeatEntry, read as telemetry reads one (its count fixed, or another argument's
        or a parameter's value): the argument's value is then the list of its repeats. An argument of several
        fields (an aggregate, an array of known size) would repeat each field apart, so it is refused."""
        from bitrove_xtce.model.loader import child, fail

        repeat = structure_reader.repeat(self.loader, element)
        if repeat is not None and fields != 1:
            raise fail(child(element, "RepeatEntry"), f"a repeated {argument.type.kind} argument "
                                                      f"({argument.name!r}) is not supported")
        return repeat

    def entry(self, element: etree._Element, index: int, command: MetaCommand,
              arguments: dict[str, Argument]) -> Any:
        """An entry of a command container: ArgumentRefEntry, FixedValueEntry, or a telemetry entry."""
        from bitrove_xtce.model.loader import fail, local

        loader = self.loader
        tag = local(element)
        if tag == "ArgumentRefEntry":
            location, include = loader.placement(element, repeats=True)
            reference = (element.get("argumentRef") or "").rpartition("/")[2]
            if reference not in arguments:
                raise XtceDefinitionError(f"{command.describe()}: entry names {reference!r}, which is no argument "
                                          f"of the command or its bases")
            argument = arguments[reference]
            fields = [(key, self.sized_by_argument(ptype, arguments, element)) for key, ptype
                      in leaves(argument.key, argument.type)]
            repeat = self.argument_repeat(element, argument, len(fields))
            return [ParameterEntry(Parameter(key, ptype, key), location if index == 0 else None, include, repeat)
                    for index, (key, ptype) in enumerate(fields)]
        if tag == "FixedValueEntry":
            made, command.fixed[f"{command.path}/#{index}"] = self.fixed_entry(element, f"{command.path}/#{index}")
            return made
        if tag == "ContainerRefEntry":
            return self.placed_container(element, [command.name])
        if tag == "ParameterRefEntry":
            return loader.entry(element)
        raise fail(element, f"entry {tag} is not supported in a command container")
