"""bitrove-xtce commands and bitrove-xtce command: list a definition's commands with their arguments, and
build one command packet from ARG=VALUE words, printed in hex or written to a file."""

from __future__ import annotations

import argparse
import datetime
import json
import sys
from typing import Any

from bitrove_xtce.tools.command_support import CommandError, add_definition_options, definition_limit, load_definition


def add_command_subcommands(commands: Any) -> None:
    """Add `commands` and `command` to the bitrove-xtce parser."""
    listing = commands.add_parser("commands", help="list the commands of a definition with their arguments")
    listing.add_argument("definition", metavar="DEFINITION", help="XTCE file")
    add_definition_options(listing)
    listing.set_defaults(run=run_commands)

    build = commands.add_parser("command", help="build one command packet from ARG=VALUE words")
    build.add_argument("definition", metavar="DEFINITION", help="XTCE file")
    build.add_argument("name", metavar="NAME", help="the command")
    build.add_argument("values", metavar="ARG=VALUE", nargs="*",
                       help="argument values (labels for enumerations, hex for binary, JSON for aggregates "
                            "and arrays); other names set the container's parameters, such as SRC_SEQ_CTR=5")
    build.add_argument("--raw", action="store_true", help="values are raw values")
    build.add_argument("-o", "--output", metavar="FILE", help="write the packet's bytes to FILE instead of hex")
    add_definition_options(build)
    build.set_defaults(run=run_command)


def argument_line(argument: Any, assigned: dict) -> str:
    """One argument as `commands` lists it."""
    ptype = argument.type
    parts = [f"{argument.name}: {ptype.kind}"]
    if ptype.unit:
        parts.append(f"[{ptype.unit}]")
    if ptype.kind == "enumerated":
        parts.append("(" + ", ".join(dict.fromkeys(label for _, label in ptype.label_items())) + ")")
    if ptype.valid_ranges:
        parts.append("range " + " or ".join(r.describe() for r in ptype.valid_ranges))
    if ptype.size_range is not None:
        parts.append(f"size {ptype.size_range[0]} to {ptype.size_range[1]}")
    if argument.name in assigned:
        parts.append(f"= {shown(assigned[argument.name])}")
    elif argument.initial is not None:
        parts.append(f"default {shown(argument.initial)}")
    if argument.description:
        parts.append(f"- {argument.description}")
    return "  " + " ".join(parts)


def shown(value: Any) -> str:
    """A value as `commands` lists it: times as ISO 8601 instants or seconds, anything else as Python writes it."""
    if isinstance(value, datetime.datetime):
        return value.isoformat().replace("+00:00", "Z")
    if isinstance(value, datetime.timedelta):
        return f"{value.total_seconds():g} s"
    return repr(value)


def run_commands(args: argparse.Namespace) -> None:
    """Print every command with its arguments (inherited ones included)."""
    from bitrove_xtce.decoding.command_decoder import arguments_of, chain

    definition = load_definition(args.definition, definition_limit(args.max_definition_bytes))
    if not definition.commands:
        print("(no commands)")
        return
    for name, command in definition.commands.items():
        marks = " (abstract)" if command.abstract else ""
        base = f" from {command.base}" if command.base else ""
        about = f" - {command.description}" if command.description else ""
        print(f"{name}{marks}{base}{about}")
        assigned: dict[str, Any] = {}
        for ancestor in chain(definition.commands, name):
            assigned.update(ancestor.assignments)
        for argument in arguments_of(definition.commands, name).values():
            print(argument_line(argument, assigned))


def word_value(ptype: Any, text: str, raw: bool) -> Any:
    """An ARG=VALUE word's value as the argument's type takes it."""
    kind = ptype.kind
    if kind in ("aggregate", "array"):
        value = json.loads(text)          # {"X": 1, "Y": 2.5} or [1, 2, 3]
        if isinstance(value, list) or isinstance(value, dict):
            return value
        raise ValueError(text)
    if kind != "string" and text.startswith("["):      # a repeated argument: a JSON list, one item a repeat
        items = json.loads(text)
        if not isinstance(items, list):
            raise ValueError(text)
        return [word_value(ptype, item if isinstance(item, str) else json.dumps(item), raw) for item in items]
    if kind == "binary" or (raw and kind == "string"):
        return bytes.fromhex(text)
    if kind == "string" or (not raw and kind in ("enumerated", "boolean")):
        return text
    try:
        return int(text, 0)
    except ValueError:
        if raw and kind != "float":
            raise
        try:
            return float(text)
        except ValueError:
            if raw or kind not in ("absolute_time", "relative_time"):
                raise
    from bitrove_xtce.model import times        # an xs:dateTime instant, or an xs:duration

    if kind == "absolute_time":
        return times.as_datetime(times.instant(text))
    return times.as_timedelta(times.duration(text))


def run_command(args: argparse.Namespace) -> None:
    """Build the packet and print it in hex, or write it to --output."""
    import bitrove_xtce
    from bitrove_xtce.decoding.command_decoder import arguments_of

    definition = load_definition(args.definition, definition_limit(args.max_definition_bytes))
    if args.name not in definition.commands:
        known = ", ".join(definition.commands) or "none"
        raise CommandError(f"unknown command {args.name} (the definition has {known})", "usage")
    known = arguments_of(definition.commands, args.name)
    arguments: dict[str, Any] = {}
    fields: dict[str, Any] = {}
    for word in args.values:
        name, equals, text = word.partition("=")
        if not equals or not name:
            raise CommandError(f"{word!r} is not ARG=VALUE", "usage")
        try:
            if name in known:
                arguments[name] = word_value(known[name].type, text, args.raw)
            elif name in definition.parameters:
                fields[name] = word_value(definition.parameters[name].type, text, args.raw)
            else:
                raise CommandError(f"command {args.name} has no argument {name} (its arguments: "
                                   f"{', '.join(known) or 'none'})", "usage")
        except ValueError:
            raise CommandError(f"{name}: {text!r} is not a value of its type", "usage") from None
    try:
        packet = definition.encode_command(args.name, arguments, raw=args.raw, **fields)
    except bitrove_xtce.XtceEncodeError as error:
        raise CommandError(str(error), "usage") from None
    except bitrove_xtce.XtceDefinitionError as error:
        raise CommandError(f"bad definition {args.definition}: {error}", "definition") from None
    if args.output is None:
        print(packet.hex())
        return
    try:
        with open(args.output, "wb") as file:
            file.write(packet)
    except OSError as error:
        raise CommandError(f"cannot write {args.output}: {error.strerror or error}", "file") from None
    print(f"wrote {len(packet)} bytes to {args.output}", file=sys.stderr)
