"""Building command packets: every argument checked against its type before any byte is written (valid
ranges, sizes, labels, width), assignments of base commands and initial values filled in, then the packet
built by the telemetry packet writer from the command's container chain, its sequence count counted."""

from __future__ import annotations

import datetime
import re
from typing import Any, Callable, Optional

from bitrove_xtce.decoding.command_decoder import arguments_of, chain, entry_parameters
from bitrove_xtce.decoding.engineering import NotExact, NotInvertible, engineering, raw_from_engineering
from bitrove_xtce.decoding.field_codec import encode_string, fixed_bits, write_raw
from bitrove_xtce.decoding.packet_decoder import PacketDecoder
from bitrove_xtce.encoding.command_plan import CommandPlan, NoPlan
from bitrove_xtce.encoding.header_fields import APID_FIELD, SEQUENCE_FIELD, header_field
from bitrove_xtce.model.ccsds_header import length_field
from bitrove_xtce.model.member_paths import split_path
from bitrove_xtce.encoding.packet_encoder import PacketEncoder, implied
from bitrove_xtce.encoding.unplaced_values import LeftOut
from bitrove_xtce.model.calibrations import OutOfCalibration
from bitrove_xtce.model.argument_values import member_initial
from bitrove_xtce.model.parts import (Argument, FloatEncoding, IntegerEncoding, MetaCommand, ParameterType, StringEncoding,
                                      bound_text, leaves)
from bitrove_xtce.model.problems import UnbuildableCommand, XtceEncodeError

TIME_KINDS = ("absolute_time", "relative_time")
TIME_VALUES = {"absolute_time": datetime.datetime, "relative_time": datetime.timedelta}

class ArgumentRefused(XtceEncodeError):
    """An argument value that the command cannot carry."""


def refuse(command: str, argument: str, value: Any, why: str) -> ArgumentRefused:
    """The error naming the command, the argument, its value and why it is refused (a time as its ISO 8601
    instant or its seconds, as ranges show them)."""
    shown = bound_text(value) if isinstance(value, (datetime.datetime, datetime.timedelta)) else repr(value)
    return ArgumentRefused(f"command {command!r}, argument {argument!r}: {shown} {why}")


def check_argument(command: str, argument: Argument, value: Any, raw: bool, rounding: bool) -> tuple[Any, bool]:
    """(the value to build with, whether it is raw: every value but text is converted to its raw value here)
    of an argument value that passes every check of its type; ArgumentRefused otherwise."""
    ptype = argument.type
    name = argument.name
    kind = ptype.kind
    if kind == "array":
        return checked_array(command, argument, value, raw, rounding)
    if raw and kind != "enumerated":         # an enumeration names its raw values below
        check_raw_type(command, argument, value)
    elif kind in TIME_KINDS and not isinstance(value, TIME_VALUES[kind]) \
            and (isinstance(value, bool) or not isinstance(value, (int, float))):
        what = "a datetime" if kind == "absolute_time" else "a timedelta"
        raise refuse(command, name, value, f"is neither {what} nor a number of seconds")
    if not raw and kind == "enumerated":
        if isinstance(value, int) and not isinstance(value, bool):
            raw = True                  # an enumeration takes its raw value as an int
        elif not isinstance(value, str) or ptype.raw_of(value) is None:
            labels = ", ".join(dict.fromkeys(label for _, label in ptype.label_items()))
            raise refuse(command, name, value, f"is not a label of {ptype.name!r} ({labels})")
    if raw and kind == "enumerated" and (not isinstance(value, int) or isinstance(value, bool)
                                         or ptype.label_of(value) is None):
        values = [str(v) for v in ptype.labels] + [f"{low} to {high}" for low, high, _ in ptype.ranges]
        raise refuse(command, name, value, f"is not a raw value of {ptype.name!r} ({', '.join(values)})")
    if not raw and kind == "boolean" and value not in (True, False, ptype.true_text, ptype.false_text):
        raise refuse(command, name, value, f"is neither True/False nor {ptype.true_text!r}/{ptype.false_text!r}")
    if kind == "binary" and not isinstance(value, (bytes, bytearray)):
        raise refuse(command, name, value, "is not bytes")
    if kind == "string" and not raw and not isinstance(value, str):
        raise refuse(command, name, value, "is not a str")
    if not raw and kind in ("integer", "float") and (isinstance(value, bool) or not isinstance(value, (int, float))):
        raise refuse(command, name, value, "is not a number")      # times also take datetimes and timedeltas
    try:
        raw_value = value if raw else raw_from_engineering(ptype, value, None, rounding)
    except NotExact as error:
        raise refuse(command, name, value, str(error).split(" ", 1)[1]) from None
    except (NotInvertible, TypeError, ValueError, OutOfCalibration) as error:
        raise refuse(command, name, value, f"cannot be built: {error}") from None
    check_ranges(command, argument, value if not raw else None, raw_value)
    if ptype.size_range is not None:
        size = len(value) if kind in ("string", "binary") and not (raw and kind == "string") else None
        low, high = ptype.size_range
        if size is not None and not low <= size <= high:
            unit = "characters" if kind == "string" else "bytes"
            raise refuse(command, name, value, f"is {size} {unit} long, outside {low} to {high} {unit}")
    check_field(command, argument, value, raw, raw_value)
    if isinstance(ptype.encoding, StringEncoding) and not raw:
        return value, False           # text (or a value written as text): its buffer is made where its size is known
    return raw_value, True            # converted once: the packet is built from the raw value


def check_raw_type(command: str, argument: Argument, value: Any) -> None:
    """A raw value has its field's type: an int for an integer field, a number for a float one, bytes for
    binary and text buffers (text is also taken as a str)."""
    encoding = argument.type.encoding
    if isinstance(encoding, IntegerEncoding):       # a boolean's raw value may be written True/False
        ok = isinstance(value, int) and (argument.type.kind == "boolean" or not isinstance(value, bool))
        what = "an int"
    elif isinstance(encoding, FloatEncoding):
        ok, what = isinstance(value, (int, float)) and not isinstance(value, bool), "a number"
    elif isinstance(encoding, StringEncoding):
        ok, what = isinstance(value, (bytes, bytearray, str)), "bytes or a str"
    else:
        ok, what = isinstance(value, (bytes, bytearray)), "bytes"
    if not ok:
        raise refuse(command, argument.name, value, f"is not a raw value of its field ({what})")


def flattened(command: str, argument: Argument, value: Any) -> list[tuple[Argument, Any]]:
    """The fields of an aggregate (a dict of its members; members left out take their initial values) or
    array (nested lists, one level a dimension) argument value, each as an argument named `NAME.member` or
    `NAME[i][j]`; an array whose sizes only the packet gives stays one field. ArgumentRefused for a value of
    another shape."""
    ptype = argument.type
    if ptype.kind == "aggregate":
        names = [member.name for member in ptype.members]
        if not isinstance(value, dict) or not set(value) <= set(names):
            raise refuse(command, argument.name, value, f"is not a dict of the members {', '.join(names)}")
        parts = []
        for member in ptype.members:
            if member.name in value:
                part_value = value[member.name]
            else:
                part_value = member_initial(ptype, member.name)
                if part_value is None:
                    raise refuse(command, argument.name, value, f"is not a dict of the members {', '.join(names)} "
                                                                f"({member.name} has no initial value)")
            parts.append((f".{member.name}", member.type, part_value))
    elif ptype.kind == "array" and ptype.count:
        element_type = ptype.element
        assert element_type is not None
        parts = []

        def walk(items: Any, level: int, suffix: str) -> None:
            dimension = ptype.dimensions[level]
            assert isinstance(dimension.start, int) and isinstance(dimension.end, int)     # a fixed shape
            count = dimension.end - dimension.start + 1
            if not isinstance(items, (list, tuple)) or len(items) != count:
                where = f" at {argument.name}{suffix}" if level else ""
                raise refuse(command, argument.name, value, f"is not a list of {count} elements{where}")
            for index, item in enumerate(items):
                if level + 1 < len(ptype.dimensions):
                    walk(item, level + 1, f"{suffix}[{index}]")
                else:
                    parts.append((f"{suffix}[{index}]", element_type, item))
        walk(value, 0, "")
    else:
        return [(argument, value)]
    found = []
    for suffix, part_type, part_value in parts:
        part = Argument(argument.name + suffix, part_type, argument.key + suffix)
        found.extend(flattened(command, part, part_value))
    return found


def checked_array(command: str, argument: Argument, value: Any, raw: bool, rounding: bool) -> tuple[Any, bool]:
    """An array whose sizes the packet gives (other arguments, as a rule): nested lists, one level a
    dimension, whose elements each pass their type's checks. (the lists of raw values, True), or (the lists
    given, False) when they hold text, which is made into bytes where its size is known."""
    ptype = argument.type
    element_type = ptype.element
    assert element_type is not None
    depth = len(ptype.dimensions)
    every_raw = True

    def walk(items: Any, level: int, suffix: str) -> Any:
        nonlocal every_raw
        if not isinstance(items, (list, tuple)):
            raise refuse(command, argument.name + suffix, items, "is not a list")
        built = []
        for index, item in enumerate(items):
            at = f"{suffix}[{index}]"
            if level + 1 < depth:
                built.append(walk(item, level + 1, at))
                continue
            element = Argument(argument.name + at, element_type, argument.key + at)
            if element_type.kind == "aggregate":
                built.append(checked_members(element, item))
                continue
            fields = flattened(command, element, item)
            if len(fields) != 1 or fields[0][0] is not element:
                raise refuse(command, argument.name, value, "cannot be built: an array whose sizes the packet gives "
                                                            "holds single fields only")
            checked, is_raw = check_argument(command, element, item, raw, rounding)
            every_raw = every_raw and is_raw
            built.append(checked)
        return built

    def checked_members(element: Argument, item: Any) -> dict:
        """An aggregate element: a dict of every member's value, each checked as its type says (a member may
        itself be an array whose size a member before it gives)."""
        nonlocal every_raw
        names = [member.name for member in element.type.members]
        if not isinstance(item, dict) or set(item) != set(names):
            raise refuse(command, element.name, item, f"is not a dict of the members {', '.join(names)}")
        members = {}
        for member in element.type.members:
            part = Argument(f"{element.name}.{member.name}", member.type, f"{element.key}.{member.name}")
            members[member.name], is_raw = check_argument(command, part, item[member.name], raw, rounding)
            every_raw = every_raw and is_raw
        return members

    tree = walk(value, 0, "")
    return (tree, True) if every_raw else (value, False)


def check_ranges(command: str, argument: Argument, value: Any, raw_value: Any) -> None:
    """ValidRange / ValidRangeSet: the value lies in one of them (checked on the engineering or raw value as
    each range says)."""
    ptype = argument.type
    if not ptype.valid_ranges:
        return
    for valid in ptype.valid_ranges:
        candidate = raw_value
        if valid.calibrated:
            try:
                # a time is compared as its engineering value, whichever form it was given in
                candidate = value if value is not None and ptype.kind not in TIME_KINDS \
                    else engineering(ptype, raw_value)
            except OutOfCalibration:
                continue
        bound = valid.minimum if valid.minimum is not None else valid.maximum
        comparable = (datetime.datetime, datetime.timedelta) if isinstance(
            bound, (datetime.datetime, datetime.timedelta)) else (int, float)
        if isinstance(candidate, comparable) and not isinstance(candidate, bool) and valid.holds(candidate):
            return
    ranges = " or ".join(valid.describe() for valid in ptype.valid_ranges)
    shown = value if value is not None else raw_value
    which = "" if all(valid.calibrated for valid in ptype.valid_ranges) else " (raw)"
    raise refuse(command, argument.name, shown, f"is outside its valid range{which} {ranges}")


def check_field(command: str, argument: Argument, value: Any, raw: bool, raw_value: Any) -> None:
    """The value fits its field: integer width, float range, text in its character set and buffer."""
    encoding = argument.type.encoding
    size = fixed_bits(encoding)
    try:
        if isinstance(encoding, StringEncoding) and not raw:
            # a string's text is its value; a boolean's or number's written as text is its raw value
            encode_string(encoding, value if argument.type.kind == "string" else raw_value, size)
        elif isinstance(getattr(encoding, "size", None), int) or not hasattr(encoding, "size"):
            write_raw(encoding, raw_value, size)
    except (TypeError, ValueError, OverflowError, NotImplementedError) as error:
        raise refuse(command, argument.name, value if not raw else raw_value, f"cannot be built: {error}") from None


# Argument values whose checks are remembered: those of types whose equal values are the same value (unlike
# floats, where 0.0 == -0.0 yet they build different bytes).
REMEMBERED_TYPES = (int, str, bool, bytes)
# Checked values remembered per encoder: commands repeat the same few values (switch states, heater numbers).
REMEMBERED_MOST = 4096


class Shape:
    """What every call of one command shares: its arguments with its bases', the values its bases' arguments
    are assigned, its fixed values, the container's parameters that take their initial values (and those
    that have none), and the APID its restriction criteria fix ("" when they fix none)."""

    def __init__(self, encoder: "CommandEncoder", command: MetaCommand) -> None:
        assert command.container is not None
        self.side = side = encoder.sides[encoder.root_of[command.container]]
        commands, containers = encoder.commands, side.decoder.containers
        self.known = arguments_of(commands, command.name)
        self.repeated = encoder.repeated_in(command.container)     # arguments whose values are lists of repeats
        self.assigned: dict[str, Any] = {}
        self.fixed: dict[str, bytes] = {}
        for ancestor in chain(commands, command.name):
            self.assigned.update(ancestor.assignments)
            self.fixed.update(ancestor.fixed)
        fixed_by_criteria: dict[str, Any] = {}
        container: Any = containers[command.container]
        while container is not None:
            for comparison in implied(container.criteria):
                fixed_by_criteria.setdefault(comparison.parameter, comparison.value)
            container = containers[container.base] if container.base is not None else None
        self.apid = fixed_by_criteria.get(side.apid, "") if side.apid is not None else ""
        arguments = {key for argument in self.known.values() for key, _ in leaves(argument.key, argument.type)}
        self.keys = arguments | set(self.fixed)
        automatic = {side.length, side.sequence}
        self.initials: list[tuple[str, Any]] = []
        self.missing: list[str] = []
        self.fields = dict.fromkeys(entry_parameters(containers, command.container))   # every field of its packet
        self.leaf_keys = {argument.name: [key for key, _ in leaves(argument.key, argument.type)]
                          for argument in self.known.values()}
        # arguments no entry places: a value given for one would be lost
        self.unplaced = {name for name, keys in self.leaf_keys.items() if not all(key in self.fields for key in keys)}
        # a parameter an IncludeCondition may leave out is asked for by the writer only in a packet that has it
        conditional = set(entry_parameters(containers, command.container, conditional=True))
        for parameter in self.fields:
            if parameter in arguments or parameter in self.fixed or parameter in fixed_by_criteria \
                    or parameter in automatic:
                continue
            ptype: ParameterType = encoder.types[parameter]
            if getattr(ptype.encoding, "check", None) is not None:
                continue
            if ptype.initial is None:
                if parameter not in conditional:
                    self.missing.append(parameter)
            else:
                self.initials.append((parameter, ptype.initial))


class Side:
    """The packets that start from one root container: their writer and the header fields it fills in."""

    def __init__(self, decoder: PacketDecoder, types: dict,
                 types_of: Optional[Callable[[Optional[str]], dict]] = None) -> None:
        root, containers = decoder.root, decoder.containers
        self.decoder = decoder
        counted = length_field(containers, root)       # only a root that opens with a CCSDS primary header
        self.length = counted[0] if counted else None
        self.sequence = header_field(containers, root, SEQUENCE_FIELD) if counted else None
        self.apid = header_field(containers, root, APID_FIELD) if counted else None
        self.packets = PacketEncoder(decoder, types, counted, types_of)


class CommandEncoder:
    """Builds the command packets of one definition (whose command containers may start from several roots)."""

    def __init__(self, decoders: dict[str, PacketDecoder], commands: dict[str, MetaCommand], types: dict,
                 root_of: dict[str, str], repeated_in: Optional[Callable[[str], frozenset]] = None,
                 types_of: Optional[Callable[[Optional[str]], dict]] = None) -> None:
        # repeated_in(container): the fields that RepeatEntries place in its packets (their values are lists
        # of the repeats); types_of(container): the types of its packets' values, where those differ
        self.commands, self.types, self.root_of = commands, types, root_of
        self.repeated_in = repeated_in or (lambda container: frozenset())
        self.sides = {root: Side(decoder, types, types_of) for root, decoder in decoders.items()}
        self.counts: dict[Any, int] = {}         # APID -> the next sequence count
        self.plans: dict[str, Optional[CommandPlan]] = {}      # command -> its one-shape plan, None: none
        self.shapes: dict[str, Shape] = {}                     # command -> what every call of it shares
        self.use_plans = True
        # (command, argument key, value type, value, raw, rounding) -> what check_argument gave for it: a value
        # passes its checks once; the same value of the same command is then taken without checking again.
        self.checked: dict[tuple, tuple[Any, bool]] = {}

    def check(self, command: str, argument: Argument, value: Any, raw: bool, rounding: bool) -> tuple[Any, bool]:
        """check_argument, remembered for values of REMEMBERED_TYPES (a refused value is checked every time)."""
        kind = type(value)
        if kind not in REMEMBERED_TYPES:
            return check_argument(command, argument, value, raw, rounding)
        key = (command, argument.key, kind, value, raw, rounding)
        found = self.checked.get(key)
        if found is None:
            found = check_argument(command, argument, value, raw, rounding)
            if len(self.checked) < REMEMBERED_MOST:
                self.checked[key] = found
        return found

    def encode(self, name: str, arguments: Optional[dict], raw: bool, fields: dict, rounding: bool) -> bytes:
        """The packet of command `name` with `arguments` (engineering values, or raw ones) and `fields`
        (values of the container's other parameters, such as header fields)."""
        if name not in self.commands:
            raise XtceEncodeError(f"no command named {name!r}")
        command = self.commands[name]
        name = command.name               # a full path names it too
        if command.deferred_error:
            raise UnbuildableCommand(command.deferred_error)
        if command.abstract:
            raise XtceEncodeError(f"command {name!r} is abstract; build one of the commands derived from it")
        shape = self.shapes.get(name)
        if shape is None:
            shape = self.shapes[name] = Shape(self, command)
        side = shape.side
        known, assigned = shape.known, shape.assigned
        given = dict(arguments or {})
        unknown = [key for key in given if key not in known]
        if unknown:
            raise XtceEncodeError(f"command {name!r} has no argument {unknown[0]!r} "
                                  f"(its arguments: {', '.join(known) or 'none'})")
        strays = [field for field in fields if split_path(field, shape.fields) is None or field in shape.keys]
        if strays:
            self.buildable(shape, command)
            raise XtceEncodeError(f"command {name!r}: its packet has no field {strays[0]!r} (its fields besides the "
                                  f"arguments: {', '.join(f for f in shape.fields if f not in shape.keys)})")
        if shape.unplaced and not shape.unplaced.isdisjoint(given):    # a value no entry writes would be lost
            unplaced = [argument_name for argument_name in given if argument_name in shape.unplaced]
            self.buildable(shape, command)
            raise refuse(name, unplaced[0], given[unplaced[0]], "is given, but no entry of the command's container "
                                                                "places it")
        values: dict[str, Any] = {}
        raws: dict[str, Any] = {}
        absent: list[Argument] = []
        for argument_name, argument in known.items():
            if argument_name in assigned:
                value = assigned[argument_name]
                if argument_name in given and given[argument_name] != value:
                    raise refuse(name, argument_name, given[argument_name], f"is not the value {value!r} that the "
                                                                          f"command assigns it")
                is_raw = False
                if argument.type.kind in ("aggregate", "array"):
                    for leaf, leaf_value in flattened(name, argument, value):
                        leaf_value, is_raw = check_argument(name, leaf, leaf_value, False, rounding)
                        (raws if is_raw else values)[leaf.key] = leaf_value
                    continue
            elif argument.type.kind in ("aggregate", "array") and (argument_name in given or
                                                                   argument.initial is not None):
                initial = argument_name not in given          # an initial value is an engineering value
                for leaf, leaf_value in flattened(name, argument, given.get(argument_name, argument.initial)):
                    value, is_raw = check_argument(name, leaf, leaf_value, raw and not initial, rounding)
                    (raws if is_raw else values)[leaf.key] = value
                continue
            elif argument.key in shape.repeated and argument_name in given:
                value, is_raw = self.repeats(name, argument, given[argument_name], raw, rounding)
            elif argument_name in given:
                value, is_raw = self.check(name, argument, given[argument_name], raw, rounding)
            elif argument.initial is not None:
                value, is_raw = self.check(name, argument, argument.initial, False, rounding)
            else:
                absent.append(argument)     # refused when its field is written: an include condition may leave
                continue                    # it out, or it may be a size that another argument's value gives
            (raws if is_raw else values)[argument.key] = value
        raws.update(shape.fixed)
        (raws if raw else values).update(fields)
        for parameter, initial in shape.initials:
            if parameter not in fields:
                values[parameter] = initial
        for parameter in shape.missing:
            if parameter not in fields:
                raise XtceEncodeError(f"command {name!r}: no value given for parameter {parameter!r}, which has no "
                                      f"initial value and no restriction criteria fix it")
        apid = None
        if side.sequence is not None and side.sequence not in fields:
            apid = fields.get(side.apid, shape.apid) if side.apid is not None else ""
            raws[side.sequence] = self.counts.get(apid, 0)
        try:
            packet = self.planned(command, values, raws, fields, rounding)
            if packet is None:
                asked = dict(fields)        # what the caller gave: each must be written into the packet
                for argument_name, value in given.items():
                    asked.update(dict.fromkeys(shape.leaf_keys[argument_name], value))
                packet = side.packets.encode(command.container, values, raws, rounding=rounding, asked=asked)
        except ArgumentRefused:
            raise
        except LeftOut as error:
            owner = next((argument_name for argument_name, keys in shape.leaf_keys.items() if error.given in keys),
                         None)
            if owner is None:
                raise XtceEncodeError(f"command {name!r}: {error}") from None
            raise refuse(name, owner, given[owner], "is given, but the include condition of its entry leaves it out of "
                                                    "this packet") from None
        except XtceEncodeError as error:
            for argument in absent:
                if any(f"no value given for parameter {key!r}" in str(error)
                       for key, _ in leaves(argument.key, argument.type)):
                    raise XtceEncodeError(f"command {name!r}: no value given for argument {argument.name!r}, which "
                                          f"has no initial value") from None
            raise XtceEncodeError(f"command {name!r}: {self.named(str(error), known)}") from None
        if apid is not None:
            self.counts[apid] = (raws[side.sequence] + 1) & 0x3FFF     # counted only once the packet is built
        return packet

    @staticmethod
    def buildable(shape: Shape, command: MetaCommand) -> None:
        """XtceDefinitionError when a container of the command's chain cannot be built: said before any
        refusal of the values given, which that container's missing entries would only explain wrongly."""
        container: Optional[str] = command.container
        while container is not None:
            container = shape.side.decoder.container(container).base

    @staticmethod
    def repeats(command: str, argument: Argument, value: Any, raw: bool, rounding: bool) -> tuple[list, bool]:
        """(the values to build with, whether they are raw) of a repeated argument: a list whose every item
        passes the checks of the argument's type (how many its count asks for is checked as it is written)."""
        if not isinstance(value, (list, tuple)):
            raise refuse(command, argument.name, value, "is repeated: give the list of its values")
        checked = [check_argument(command, argument, item, raw, rounding) for item in value]
        return [item for item, _ in checked], all(is_raw for _, is_raw in checked)

    def planned(self, command: MetaCommand, values: dict, raws: dict, fields: dict, rounding: bool) -> Optional[bytes]:
        """The packet built by the command's plan, or None when it has none or this call needs the field-by-field
        writer (fields given for what criteria fix or what is computed, a value the plan cannot take)."""
        if not self.use_plans:
            return None
        if command.name not in self.plans:
            try:
                shape = self.shapes[command.name]
                constants: dict[str, Any] = dict(shape.fixed)
                for argument_name, value in shape.assigned.items():
                    argument = shape.known[argument_name]
                    constants[argument.key] = raw_from_engineering(argument.type, value)
                self.plans[command.name] = CommandPlan(shape.side.decoder, command.container, shape.side.length,
                                                       constants)
            except (NoPlan, ValueError, TypeError):
                self.plans[command.name] = None
        plan = self.plans[command.name]
        if plan is None or not plan.computed.isdisjoint(fields):
            return None
        try:
            return plan.build(values, raws, rounding)
        except (NoPlan, ValueError, TypeError, OverflowError, NotImplementedError):
            return None

    @staticmethod
    def named(message: str, known: dict[str, Argument]) -> str:
        """A packet writer's message with argument keys turned back into argument names."""
        names = {argument.key: argument.name for argument in known.values()}
        return re.sub(r"parameter '([^']*)'", lambda m: f"argument {names[m.group(1)]!r}" if m.group(1) in names
                      else m.group(0), message)
