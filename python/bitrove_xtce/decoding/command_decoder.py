"""Reading command packets back (command logs, history files): which command a packet is, the most derived
MetaCommand whose container matches, and its arguments. Commands are laid out by their own table of
containers: the telemetry containers (without their telemetry children) with the command containers
derived from them."""

from __future__ import annotations

import dataclasses
from typing import Any, Callable, Iterable, Iterator, Optional

from bitrove_xtce.decoding.engineering import PacketValues, engineering
from bitrove_xtce.decoding.field_codec import MalformedField
from bitrove_xtce.decoding.framing import Frame
from bitrove_xtce.decoding.packet_decoder import PacketDecoder
from bitrove_xtce.decoding.summary import ReadSummary
from bitrove_xtce.model.calibrations import OutOfCalibration
from bitrove_xtce.model.parts import Argument, Container, ContainerEntry, MetaCommand, ParameterEntry, leaves
from bitrove_xtce.model.problems import report


def command_containers(telemetry: dict[str, Container], commands: dict[str, Container]) -> dict[str, Container]:
    """Every container a command packet may be read by, each command container a child of its base."""
    table = {name: dataclasses.replace(container, children=[]) for name, container in telemetry.items()}
    table.update((name, dataclasses.replace(container, children=[])) for name, container in commands.items())
    for name in commands:
        base = table[name].base
        if base is not None and base in table:
            table[base].children.append(name)
    return table


def command_roots(table: dict[str, Container], commands: dict[str, Container]) -> dict[str, str]:
    """Command container -> the container its packets start from (the end of its chain of bases)."""
    roots = {}
    for start in commands:
        name, seen = start, {start}
        while table[name].base is not None and table[name].base in table and table[name].base not in seen:
            name = table[name].base
            seen.add(name)
        roots[start] = name
    return roots


def chain(commands: dict[str, MetaCommand], name: str) -> list[MetaCommand]:
    """The command `name` and its base commands, the most basic first."""
    found = [commands[name]]
    while found[-1].base is not None:
        found.append(commands[found[-1].base])
    found.reverse()
    return found


def arguments_of(commands: dict[str, MetaCommand], name: str) -> dict[str, Argument]:
    """A command's arguments with its base commands', by name (a derived command's own definition wins)."""
    return {argument.name: argument for command in chain(commands, name) for argument in command.arguments}


def entry_parameters(table: dict[str, Container], name: str, conditional: bool = False) -> list[str]:
    """The names of the parameters a container chain's entries hold, in order (ContainerRefEntries inline);
    with `conditional`, only those that an IncludeCondition (theirs or a containing entry's) may leave out."""
    names: list[str] = []

    def walk(container: Container, included: bool) -> None:
        for entry in container.entries:
            maybe = included or entry.include is not None
            if isinstance(entry, ParameterEntry):
                if maybe or not conditional:
                    names.append(entry.parameter.name)
            elif isinstance(entry, ContainerEntry) and entry.container in table:
                walk(table[entry.container], maybe)

    containers = [table[name]]
    while containers[-1].base is not None:
        containers.append(table[containers[-1].base])
    for container in reversed(containers):
        walk(container, False)
    return names


@dataclasses.dataclass
class DecodedCommand:
    """A command packet read back: the command's name (None when no command matches), its arguments'
    engineering and raw values by argument name, the raw values of its other fields (header, parameters),
    and the flags of anything that kept it from being read whole (empty when all is well)."""

    name: Optional[str]
    arguments: dict[str, Any]
    raw: dict[str, Any]
    fields: dict[str, Any]
    flags: tuple[str, ...] = ()
    problem: Optional[str] = None
    index: int = 0             # in a command log: the packet's place in the stream and its byte offset
    offset: int = 0

    @property
    def ok(self) -> bool:
        """True when the packet was read whole."""
        return not self.flags


class CommandDecoder:
    """Reads command packets of one definition."""

    def __init__(self, decoders: list[PacketDecoder], commands: dict[str, MetaCommand], types: dict,
                 types_of: Optional[Callable[[Optional[str]], dict]] = None) -> None:
        # types_of(container): the types of its packets' values, where repeat depths differ between containers
        self.decoders, self.commands, self.types, self.types_of = decoders, commands, types, types_of
        self.by_container = {command.container: name for name, command in commands.items()}

    def read(self, data: bytes) -> Any:
        """The outcome of reading `data` from the root that gives a command: with several roots, the one
        root whose reading ends in a command whole, as long as the packet if one is (else the first root's
        outcome)."""
        # A root that cannot be read (a command that uses what is not read) is no command a packet can be,
        # as long as another root can be read: it fails only the commands that start from it.
        usable = [d for d in self.decoders if d.root is None or not d.containers[d.root].deferred_error]
        outcomes = [decoder.decode(data) for decoder in (usable or self.decoders)]
        if len(outcomes) == 1:
            return outcomes[0]
        whole = [out for out in outcomes if out.problem is None and out.container in self.by_container]
        exact = [out for out in whole if (out.end + 7) >> 3 == len(data)]
        whole = exact or whole            # a command that ends where the packet does, before a longer packet
        if len(whole) > 1:
            out = whole[0]
            out.problem = ("ambiguous", "command containers " + ", ".join(o.container for o in whole))
            return out
        return whole[0] if whole else outcomes[0]

    def decode(self, data: bytes, strict: bool = False, summary: Optional[ReadSummary] = None, index: int = 0,
               offset: int = 0) -> DecodedCommand:
        """The command packet `data` read back; problems are warned about (strict: raised), and counted in
        `summary` when given (the packet being the `index`th of a stream, at byte `offset`)."""
        data = bytes(data)
        out = self.read(data)
        # a packet whose error-detecting code fails is read whole: it keeps its command and arguments, flagged
        name = self.by_container.get(out.container) if out.problem is None or out.problem[0] == "checksum" else None
        result = DecodedCommand(name, {}, {}, {}, index=index, offset=offset)

        def flag(kind: str, detail: str) -> None:
            message = summary.report(kind, detail, index, offset, strict) if summary is not None else \
                report(kind, detail, index, offset, strict)
            result.flags += (kind,)
            result.problem = message if result.problem is None else f"{result.problem}; {message}"

        if out.problem is not None:
            flag(*out.problem)
        elif name is None:
            flag("unmatched", f"container {out.container!r} is no command's")
        elif (out.end + 7) >> 3 < len(data):
            flag("too_long", f"{len(data)} bytes, command {name!r} ends after {out.end} bits")
        if name is None:
            result.fields = dict(out.raw)
            return result
        arguments = arguments_of(self.commands, name)
        keys = {key for argument in arguments.values() for key, _ in leaves(argument.key, argument.type)}
        fixed = {key: value for command in chain(self.commands, name) for key, value in command.fixed.items()}
        for key, value in fixed.items():
            if key in out.raw and out.raw[key] != value:
                flag("malformed", f"command {name!r}: the fixed value {key.rpartition('/')[2]} of "
                                  f"{key.rpartition('/')[0]} holds {out.raw[key].hex()}, not {value.hex()}")
        result.fields = {key: value for key, value in out.raw.items() if key not in keys and key not in fixed}
        types = self.types if self.types_of is None else self.types_of(out.container)
        values = PacketValues(out.raw, lambda key, value, get: engineering(types[key], value, get))
        def value_of(key: str, ptype: Any, label: str, calibrated: bool) -> Any:
            """An argument's value: a leaf field's, or an aggregate's dict and an array's list of them."""
            if ptype.kind == "aggregate":
                return {name: value_of(f"{key}.{name}", member, f"{label}.{name}", calibrated)
                        for name, member in ptype.members}
            if ptype.kind == "array" and ptype.count:      # nested lists, one level a dimension
                counts = [dimension.end - dimension.start + 1 for dimension in ptype.dimensions]

                def nested(level: int, suffix: str) -> list:
                    if level == len(counts):
                        return value_of(key + suffix, ptype.element, label + suffix, calibrated)
                    return [nested(level + 1, f"{suffix}[{i}]") for i in range(counts[level])]
                return nested(0, "")
            try:
                return values.get(key, calibrated)
            except KeyError:
                if calibrated:
                    flag("calibration", f"{label}: {values.errors.get(key, 'no engineering value')}")
                return None

        for argument_name, argument in arguments.items():
            first = leaves(argument.key, argument.type)[0][0]
            if first not in out.raw:
                continue            # an entry its include condition left out
            result.raw[argument_name] = value_of(argument.key, argument.type, argument_name, False)
            result.arguments[argument_name] = value_of(argument.key, argument.type, argument_name, True)
        return result


    def decode_frames(self, frames: Iterable[Frame], summary: ReadSummary, strict: bool,
                      ccsds: bool) -> Iterator[DecodedCommand]:
        """Every packet of a stream read back as a command, counted in `summary` (by command name) with its
        APID and sequence count (of CCSDS packets); a packet the stream ends inside is flagged truncated."""
        for frame in frames:
            data = frame.data
            if ccsds and len(data) >= 4:
                summary.count_header(((data[0] & 7) << 8) | data[1], ((data[2] & 0x3F) << 8) | data[3])
            if frame.truncated:
                result = DecodedCommand(None, {}, {}, {}, ("truncated",), index=frame.index, offset=frame.offset)
                result.problem = summary.report("truncated", f"{len(data)} bytes of the packet before the end",
                                                frame.index, frame.offset, strict)
            else:
                result = self.decode(data, strict, summary, frame.index, frame.offset)
            summary.count_packet(result.name, result.flags, result.name is not None and not result.flags)
            if ccsds and result.name is None and len(data) >= 2 and "truncated" not in result.flags:
                summary.count_unmatched(((data[0] & 7) << 8) | data[1])
            yield result


__all__ = ["CommandDecoder", "DecodedCommand", "command_containers", "command_roots", "arguments_of", "chain",
           "entry_parameters", "OutOfCalibration", "MalformedField"]
