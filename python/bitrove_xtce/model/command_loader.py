"""From CommandMetaData to the model: argument types (read by the parameter-type reader), MetaCommands with
their arguments, base commands and argument assignments, and the command containers that lay out their
packets. Argument entries become ParameterEntries whose parameter is named by the argument's key, so that
the packet reader and writer of telemetry build and read commands too."""

from __future__ import annotations

from dataclasses import replace
from typing import TYPE_CHECKING, Any, Optional

from lxml import etree

from bitrove_xtce.model.calibrations import OutOfCalibration
from bitrove_xtce.model.criteria import AllOf, Comparison, Criterion
from bitrove_xtce.model.parts import (ARGUMENT_REFERENCE, TIME_KINDS, Argument, BinaryEncoding, Container, Dimension,
                                      DynamicSize, Member, MetaCommand, Parameter, ParameterEntry, ParameterType,
                                      ValidRange, leaves)
from bitrove_xtce.model.problems import XtceDefinitionError
from bitrove_xtce.model.scopes import Item, NameTable, local_name
from bitrove_xtce.model.times import as_datetime, as_timedelta, duration, instant

if TYPE_CHECKING:
    from bitrove_xtce.model.loader import Loader


# Argument types made of other argument types.
COMPOUND = ("AggregateArgumentType", "ArrayArgumentType")


def read_commands(loader: "Loader") -> tuple[dict[str, MetaCommand], dict[str, Container]]:
    """The definition's commands by public name, and the containers their packets are laid out by (the
    command containers by their full path)."""
    reader = CommandReader(loader)
    return NameTable(reader.commands, aliases=loader.aliases("meta_command")), reader.containers


def bound_sizes(ptype: ParameterType, arguments: dict[str, Argument], command: MetaCommand) -> ParameterType:
    """`ptype` with a size that names an argument (ArgumentInstanceRef) bound to that argument of `command`
    (its key), for the command container's entry; `ptype` itself when its size names none."""
    encoding = ptype.encoding
    size = getattr(encoding, "size", None)
    if not isinstance(size, DynamicSize) or not size.parameter.startswith(ARGUMENT_REFERENCE):
        return ptype
    name = size.parameter[len(ARGUMENT_REFERENCE):]
    if name not in arguments:
        raise XtceDefinitionError(f"{command.describe()}: the size of type {ptype.name!r} names {name!r}, which is "
                                  f"no argument of the command or its bases")
    return replace(ptype, encoding=replace(encoding, size=replace(size, parameter=arguments[name].key)))


def time_text(kind: str, text: str, element: etree._Element) -> Any:
    """A time type's value as the schema writes it: an absolute time's an xs:dateTime (a datetime in
    UTC), a relative time's an xs:duration or a number of seconds (a timedelta)."""
    from bitrove_xtce.model.loader import malformed

    try:
        if kind == "absolute_time":
            return as_datetime(instant(text))
        return as_timedelta(duration(text))
    except (ValueError, OutOfCalibration) as error:
        raise malformed(element, f"time value {text!r}: {error}") from None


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
    if kind in TIME_KINDS:
        return time_text(kind, text, element)
    if kind == "integer" and ptype.calibrator is None and not ptype.contexts:
        return integer_text(text, element, "value")
    return number_text(text, element, "value")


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
        for path, ptype in loader.types.items():
            element = loader.merged.get(("parameter_type", path))
            if isinstance(ptype, ParameterType) and element is not None:
                self.type_extras(ptype, element)
        compound = []
        for item in loader.scopes.of_kind("argument_type"):
            if local_name(item.element) in COMPOUND:
                compound.append(item)
            else:
                loader.read(item, self.add_type)
        for item in compound:
            loader.read(item, lambda item: self.compound_type(item, []))
        for item in loader.scopes.of_kind("meta_command"):
            loader.read(item, self.add_command)
        for name, command in list(self.commands.items()):
            loader.read(loader.scopes.items["meta_command"][command.path], lambda _, name=name: self.build(name, []))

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
                members = tuple(Member(m.get("name", ""), part(m.get("typeRef"), m))
                                for m in (named(listing, "Member") if listing is not None else ()))
                if not members:
                    raise fail(element, "an aggregate without members")
                ptype = ParameterType(item.name, "aggregate", None, members=members)  # type: ignore[arg-type]
            else:
                dimensions = child(element, "DimensionList")
                sizes = named(dimensions, "Dimension") if dimensions is not None else []
                if len(sizes) != 1:
                    raise fail(element, "arrays of other than one dimension of fixed size are not supported")
                bounds = [child(sizes[0], tag) for tag in ("StartingIndex", "EndingIndex")]
                first, last = (loader.integer_value(b) if b is not None else None for b in bounds)
                if not isinstance(first, int) or not isinstance(last, int) or last < first:
                    raise fail(sizes[0], "arrays of other than one dimension of fixed size are not supported")
                ptype = ParameterType(item.name, "array", None, element=part(element.get("arrayTypeRef"), element),
                                      dimensions=(Dimension(first, last),))
            self.types[item.path] = ptype
        except Unsupported as error:
            self.types[item.path] = error
        finally:
            loader.scope = saved
        return self.types[item.path]

    def type_extras(self, ptype: ParameterType, element: etree._Element) -> None:
        """A type's valid ranges, size range and initial value (the type reader gives its unit)."""
        from bitrove_xtce.model.loader import child, named, number_text, size_text

        ranges = []
        holders = [element]
        range_set = child(element, "ValidRangeSet")
        if range_set is not None:
            holders.append(range_set)
        for holder in holders:
            for item in named(holder, "ValidRange"):
                calibrated = (item.get("validRangeAppliesToCalibrated")
                              or holder.get("validRangeAppliesToCalibrated", "true")).strip().lower() in ("true", "1")
                bounds = {key: number_text(item.get(key), item, key) for key in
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
            type_path = loader.scopes.resolve("argument_type", argument.get("argumentTypeRef") or "", loader.scope,
                                              argument, f"argument {argument_name!r} of {command.describe()}")
            ptype = self.types[type_path]
            if isinstance(ptype, Unsupported):
                command.deferred_error = f"{command.describe()}: argument {argument_name!r}: {ptype}"
                continue
            initial = argument.get("initialValue")
            command.arguments.append(Argument(
                argument_name, ptype, f"{item.path}/{argument_name}",
                text_value(ptype, initial, argument) if initial is not None else ptype.initial,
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
        from bitrove_xtce.model.loader import Unsupported, child, named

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
        for assignment in (named(assignments, "ArgumentAssignment") if assignments is not None else ()):
            argument_name = assignment.get("argumentName", "")
            if argument_name not in arguments:
                raise XtceDefinitionError(f"{command.describe()} assigns {argument_name!r}, which is no argument of "
                                          f"its base commands")
            argument = arguments[argument_name]
            value = text_value(argument.type, assignment.get("argumentValue", ""), assignment)
            command.assignments[argument_name] = value
            criteria.append(Comparison(argument.key, "==", value, True))
        base_container = self.commands[command.base].container if command.base is not None else None
        holder = child(element, "CommandContainer")
        key = f"{command.path}/{holder.get('name', '') if holder is not None else ''}"
        container = Container(key, [], abstract=command.abstract, line=(holder if holder is not None else element)
                              .sourceline or 0, path=key)
        self.containers[key] = container
        command.container = key
        try:
            if command.deferred_error:
                raise Unsupported(command.deferred_error)
            if holder is not None:
                # A command's own container extends its base command's only when its BaseContainer says so
                # (without one it lays out the whole packet); a command without a container has its base's.
                base_container = None
                base = child(holder, "BaseContainer")
                if base is not None:
                    base_container = self.container_reference(base.get("containerRef"), base, command)
                    restriction = child(base, "RestrictionCriteria")
                    if restriction is not None:
                        criteria.insert(0, loader.match_criteria(restriction))
                entries = child(holder, "EntryList")
                for index, entry in enumerate(entries if entries is not None else ()):
                    made = self.entry(entry, index, command, arguments)
                    container.entries.extend(made if isinstance(made, list) else [made])
        except Unsupported as error:
            container.deferred_error = f"{command.describe()} cannot be built: {error}"
        container.base = base_container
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
        raise XtceDefinitionError(f"{command.describe()}: containers of a CommandContainerSet are not supported "
                                  f"as base containers: {path!r}")

    def entry(self, element: etree._Element, index: int, command: MetaCommand,
              arguments: dict[str, Argument]) -> Any:
        """An entry of a command container: ArgumentRefEntry, FixedValueEntry, or a telemetry entry."""
        from bitrove_xtce.model.loader import fail, hex_text, local, size_text

        loader = self.loader
        tag = local(element)
        if tag == "ArgumentRefEntry":
            location, include = loader.placement(element)
            reference = (element.get("argumentRef") or "").rpartition("/")[2]
            if reference not in arguments:
                raise XtceDefinitionError(f"{command.describe()}: entry names {reference!r}, which is no argument "
                                          f"of the command or its bases")
            argument = arguments[reference]
            fields = leaves(argument.key, bound_sizes(argument.type, arguments, command))
            return [ParameterEntry(Parameter(key, ptype, key), location if index == 0 else None, include)
                    for index, (key, ptype) in enumerate(fields)]
        if tag == "FixedValueEntry":
            location, include = loader.placement(element)
            fixed = hex_text(element.get("binaryValue", "00"), element, "binaryValue")
            # The 1.0/1.1 schemas leave sizeInBits out where the value's own bytes are the field
            bits = size_text(element.get("sizeInBits"), element, "sizeInBits") \
                if element.get("sizeInBits") is not None else len(fixed) * 8
            value = int.from_bytes(fixed, "big")
            if bits < 1 or value >> bits:
                raise fail(element, f"fixed value {element.get('binaryValue')!r} does not fit {bits} bits")
            key = f"{command.path}/#{index}"
            ptype = ParameterType(f"fixed value of {bits} bits", "binary", BinaryEncoding(bits))
            command.fixed[key] = value.to_bytes((bits + 7) >> 3, "big")
            return ParameterEntry(Parameter(key, ptype, key), location, include)
        if tag in ("ParameterRefEntry", "ContainerRefEntry"):
            return loader.entry(element)
        raise fail(element, f"entry {tag} is not supported in a command container")
