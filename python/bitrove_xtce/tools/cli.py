"""The bitrove-xtce command: describe a definition, survey and decode recorded streams to tables, plot
parameters.

Every failure ends as one line on standard error and a non-zero exit status (see STATUS); a run that
leaves packets undecoded says so in its exit status too. Each subcommand is added to the parser by one
function of SUBCOMMANDS (a module of its own may add more)."""

from __future__ import annotations

import argparse
import functools
import os
import sys
from typing import Any, Callable, Optional, Sequence

from bitrove_xtce.tools.command_support import (PROG, STATUS, CommandError, ProblemPrinter, add_definition_options,
                                                add_stream_options, check_streams, decoding, definition_limit,
                                                file_error, load_definition, non_negative, progress_bar,
                                                stream_bytes, suggestion)

__all__ = ["PROG", "STATUS", "CommandError", "main", "parser", "file_error", "non_negative"]


def definition_of(args: argparse.Namespace) -> Any:
    """The definition a command names, loaded within the size bound it allows."""
    return load_definition(args.definition, definition_limit(args.max_definition_bytes))


def run_info(args: argparse.Namespace) -> None:
    """Print the containers of a definition; one that cannot be decoded is marked, and makes it an error."""
    from bitrove_xtce.tools.describe import describe

    definition = definition_of(args)
    cannot: dict[str, str] = {}
    for line in describe(definition, cannot):
        print(line)
    if cannot:
        sys.stdout.flush()
        names = ", ".join(cannot)
        raise CommandError(f"bad definition {args.definition}: {len(cannot)} container"
                           f"{'s' if len(cannot) != 1 else ''} cannot be decoded ({names})", "definition")


def kept_containers(definition: Any, names: Optional[list[str]]) -> Optional[set]:
    """The containers --container names, refusing one the definition lacks or that no packet can be."""
    if not names:
        return None
    for name in names:
        if name not in definition.containers:
            raise CommandError(f"unknown container {name}{suggestion(name, definition.containers)} "
                               f"(the definition has {', '.join(definition.containers)})", "usage")
        container = definition.containers[name]
        if container.abstract:
            extending = [n for n, c in definition.containers.items() if c.base == name]
            raise CommandError(f"container {name} is abstract: its packets are decoded as the containers that "
                               f"extend it ({', '.join(extending) or 'none'})", "usage")
    return set(names)


def output_paths(args: argparse.Namespace, definition: Any, kept: Optional[set], suffix: str) -> dict[str, str]:
    """{container: path} of every table this run may write, refusing existing files without --overwrite."""
    from bitrove_xtce.tools.output_names import table_names

    names = table_names(list(definition.containers), suffix)
    paths = {name: os.path.join(args.output, file) for name, file in names.items()
             if kept is None or name in kept}
    if not args.overwrite:
        existing = [path for path in paths.values() if os.path.lexists(path)]
        if existing:
            more = f" and {len(existing) - 1} more" if len(existing) > 1 else ""
            raise CommandError(f"{existing[0]}{more} exists already (--overwrite replaces it)", "file")
    return paths


def write_tables(args: argparse.Namespace, columns: dict, paths: dict[str, str], write: Callable) -> dict:
    """Write each kept container's table, with a progress bar of rows; remove, with --overwrite, the old
    table of a container that has none this time. {container: path} of what was written."""
    rows = {name: len(next(iter(table.values()))) if table else 0 for name, table in columns.items()}
    bar = progress_bar(sum(rows[name] for name in columns if name in paths), args.quiet, "writing", "rows")
    written = {}
    try:
        for name, table in columns.items():
            if name not in paths:
                continue
            try:
                write(table, paths[name], bar.update if bar is not None else None)
            except OSError as error:
                raise CommandError(f"cannot write {paths[name]}: {error.strerror or error}", "file") from None
            written[name] = paths[name]
    finally:
        if bar is not None:
            bar.close()
    for name, path in paths.items():
        if name not in written and os.path.lexists(path):
            os.remove(path)                  # only reached with --overwrite: a stale table would mislead
            print(f"removed {path}: {name} has no packets this time")
    return written


def run_decode(args: argparse.Namespace) -> None:
    """Decode stream files into one table file per container, print a summary, and judge the run."""
    from bitrove_xtce.tools.decode_outcome import verdict
    from bitrove_xtce.tools.stream_tables import decode_files
    from bitrove_xtce.tools.table_files import FORMATS

    definition = definition_of(args)
    kept = kept_containers(definition, args.container)
    check_streams(args.data)
    if os.path.exists(args.output) and not os.path.isdir(args.output):
        raise CommandError(f"cannot write tables to {args.output}: not a folder", "file")
    suffix, writer = FORMATS[args.format]
    write = functools.partial(writer, parameters=definition.parameters, raw=args.raw)     # units in Parquet
    paths = output_paths(args, definition, kept, suffix)
    if args.format == "parquet":      # a missing library is reported before the decoding, not after
        from bitrove_xtce.decoding.extras import check
        check("pyarrow.parquet", "parquet output")
    heads: dict[str, bytes] = {}
    problems = ProblemPrinter(args.quiet)
    bar = progress_bar(stream_bytes(args.data, args.compression), args.quiet, "decoding")
    current = [args.data[0]]
    try:
        with decoding(args.definition, current):
            columns, counts = decode_files(definition, args.data, prefix_bytes=args.prefix_bytes, raw=args.raw,
                                           strict=args.strict, on_problem=problems, on_file=current.append,
                                           compression=args.compression,
                                           on_progress=bar.update if bar is not None else None,
                                           on_start=lambda path, piece: heads.setdefault(path, piece[:1 << 16]))
    finally:
        if bar is not None:
            bar.close()
        problems.close()
    try:
        os.makedirs(args.output, exist_ok=True)
    except OSError as error:
        raise CommandError(f"cannot write {args.output}: {error.strerror or error}", "file") from None
    written = write_tables(args, columns, paths, write)
    for container, count in counts.items():
        where = f"-> {written[container]}" if container in written else \
            "(no table)" if kept is None or container in kept or container is None else "(not kept)"
        label = container if container is not None else "(no container)"
        print(f"{label}: {count.read} packets read, {count.decoded} decoded, {count.reported} reported {where}")
    total = [sum(getattr(c, field) for c in counts.values()) for field in ("read", "decoded", "reported")]
    files = f"{len(args.data)} file" + ("s" if len(args.data) != 1 else "")
    print(f"total: {total[0]} packets read from {files}, {total[1]} decoded, {total[2]} reported")
    judge(args, *verdict(counts, kept, heads.get(args.data[0], b""), args.prefix_bytes))


def judge(args: argparse.Namespace, kind: Optional[str], text: str) -> None:
    """End a run whose packets were not all decoded: an error, or with --allow-problems a warning when some
    were decoded."""
    if kind is None:
        return
    if kind == "some undecoded" and getattr(args, "allow_problems", False):
        if not args.quiet:
            sys.stdout.flush()
            print(f"{PROG}: warning: {text}", file=sys.stderr)
        return
    sys.stdout.flush()
    raise CommandError(text, kind)


def plot_arguments(definition: Any, items: list[str]) -> tuple[list[str], list[str]]:
    """(stream files, parameters) of plot's positional arguments: the parameters are the trailing items
    that name a parameter or no existing file, at least one; the streams are those before them."""
    split = len(items) - 1
    while split > 1 and (items[split - 1] in definition.parameters
                         or (items[split - 1] != "-" and not os.path.exists(items[split - 1]))):
        split -= 1
    return items[:split], items[split:]


def run_plot(args: argparse.Namespace) -> None:
    """Draw parameters of one or more stream files, in order, to a picture whose format its suffix picks."""
    from bitrove_xtce.decoding.extras import check
    from bitrove_xtce.tools.decode_outcome import verdict
    from bitrove_xtce.tools.plotting import PlotError, plot, plot_format
    from bitrove_xtce.tools.stream_tables import decode_files

    definition = definition_of(args)
    if len(args.items) < 2:
        raise CommandError("plot needs a stream file and at least one parameter", "usage")
    data, parameters = plot_arguments(definition, args.items)
    for name in [*parameters, *([args.time] if args.time else [])]:
        if name not in definition.parameters:
            raise CommandError(f"unknown parameter {name}{suggestion(name, definition.parameters)}", "usage")
    try:
        picture = plot_format(args.output)
    except PlotError as error:
        raise CommandError(f"cannot plot: {error}", "usage") from None
    check_streams(data)
    if os.path.lexists(args.output) and not args.overwrite:
        raise CommandError(f"{args.output} exists already (--overwrite replaces it)", "file")
    check("matplotlib", "plotting")
    problems = ProblemPrinter(args.quiet)
    current = [data[0]]
    runs = []
    heads: dict[str, bytes] = {}
    try:
        with decoding(args.definition, current):
            for path in data:       # one file at a time: a line is not drawn across the gap between two
                columns, counts = decode_files(definition, [path], prefix_bytes=args.prefix_bytes,
                                               on_problem=problems, on_file=current.append,
                                               compression=args.compression,
                                               on_start=lambda path, piece: heads.setdefault(path, piece[:1 << 16]))
                runs.append((columns, counts))
    finally:
        problems.close()
    merged: dict = {}
    for _, counts in runs:
        for name, count in counts.items():
            total = merged.setdefault(name, type(count)())
            total.read += count.read
            total.decoded += count.decoded
            total.reported += count.reported
            total.kinds.update(count.kinds)
            total.apids.update(count.apids)
    outcome = verdict(merged, None, heads.get(data[0], b""), args.prefix_bytes)
    if outcome[0] == "none decoded":     # nothing to draw: say why the streams gave nothing, with its status
        judge(args, *outcome)
    units = {name: parameter_units(definition, name) for name in [*parameters, *([args.time] if args.time else [])]}
    try:
        plot([columns for columns, _ in runs], parameters, args.output, picture, time=args.time, units=units,
             title=", ".join(os.path.basename(p) for p in data))
    except PlotError as error:
        raise CommandError(f"cannot plot: {error}", "usage") from None
    except OSError as error:
        raise CommandError(f"cannot write {args.output}: {error.strerror or error}", "file") from None
    print(f"wrote {args.output}")
    judge(args, *outcome)


def parameter_units(definition: Any, name: str) -> str:
    """The units of a parameter's engineering values when its type declares them, else ""."""
    ptype = definition.parameters[name].type
    units = getattr(ptype, "units", None) or getattr(ptype, "unit", None)
    if isinstance(units, (list, tuple)):
        units = " ".join(str(u) for u in units)
    return str(units) if units else ""


class Parser(argparse.ArgumentParser):
    """argparse with a bad command line reported in one line, like every other failure."""

    def error(self, message: str) -> Any:
        print(f"{PROG}: error: {message} (see {self.prog} --help)", file=sys.stderr)
        raise SystemExit(STATUS["usage"])


def add_judged_options(command: argparse.ArgumentParser) -> None:
    """The options of the commands that decode streams with a definition and judge how many packets were
    decoded (decode, plot)."""
    command.add_argument("--allow-problems", action="store_true",
                         help="exit 0 when some packets were decoded even if others were reported")
    add_stream_options(command)
    add_definition_options(command)


def add_info(commands: Any) -> None:
    info = commands.add_parser("info", help="list the containers of a definition with criteria, sizes, parameters")
    info.add_argument("definition", metavar="DEFINITION", help="XTCE file")
    add_definition_options(info)
    info.set_defaults(run=run_info)


def add_decode(commands: Any) -> None:
    decode = commands.add_parser("decode", help="decode streams into one table per container")
    decode.add_argument("definition", metavar="DEFINITION", help="XTCE file")
    decode.add_argument("data", metavar="DATA", nargs="+",
                        help="recorded packet streams, decoded in order (- for standard input; gzip, bzip2, xz)")
    decode.add_argument("--format", choices=("csv", "jsonl", "parquet"), default="csv", help="table format")
    decode.add_argument("--output", metavar="DIR", required=True, help="directory for CONTAINER.<format> files")
    decode.add_argument("--container", metavar="NAME", action="append", help="keep only this container (repeat)")
    decode.add_argument("--overwrite", action="store_true",
                        help="replace existing tables (and remove the old table of a container with no packets)")
    decode.add_argument("--raw", action="store_true", help="raw values instead of engineering values")
    decode.add_argument("--strict", action="store_true", help="stop at the first broken packet (exit status 5)")
    add_judged_options(decode)
    decode.set_defaults(run=run_decode)


def add_plot(commands: Any) -> None:
    plot = commands.add_parser("plot", help="plot parameters of streams against packet index or time")
    plot.add_argument("definition", metavar="DEFINITION", help="XTCE file")
    plot.add_argument("items", metavar="DATA... PARAMETER", nargs="+",
                      help="recorded packet streams, drawn in order, then the parameters to plot")
    plot.add_argument("--output", metavar="FILE", required=True, help="picture to write: .png, .svg or .pdf")
    plot.add_argument("--time", metavar="PARAMETER", help="parameter for the x axis instead of packet index")
    plot.add_argument("--overwrite", action="store_true", help="replace an existing picture")
    add_judged_options(plot)
    plot.set_defaults(run=run_plot)


def add_scan(commands: Any) -> None:
    from bitrove_xtce.tools.scan_command import add_scan_command

    add_scan_command(commands)


def add_commands(commands: Any) -> None:
    from bitrove_xtce.tools.command_cli import add_command_subcommands

    add_command_subcommands(commands)


# The subcommands, in the order --help lists them; each adds its parser and sets `run`.
SUBCOMMANDS: list[Callable[[Any], None]] = [add_info, add_scan, add_decode, add_plot, add_commands]


def parser() -> argparse.ArgumentParser:
    """The command line: one subparser per entry of SUBCOMMANDS."""
    top = Parser(prog=PROG, description="Decode CCSDS packet streams with an XTCE definition.")
    commands = top.add_subparsers(dest="command", required=True, metavar="COMMAND")
    for add in SUBCOMMANDS:
        add(commands)
    return top


def main(argv: Optional[Sequence[str]] = None) -> int:
    """Run the command line; the exit status (0 on success)."""
    from bitrove_xtce.decoding.extras import MissingExtra

    args = parser().parse_args(argv)
    try:
        args.run(args)
    except CommandError as error:
        sys.stdout.flush()
        print(f"{PROG}: error: {error}", file=sys.stderr)
        return STATUS[error.kind]
    except MissingExtra as error:
        print(f"{PROG}: error: {error}", file=sys.stderr)
        return STATUS["extra"]
    except KeyboardInterrupt:
        print(f"{PROG}: interrupted", file=sys.stderr)
        return 130
    except BrokenPipeError:           # e.g. `bitrove-xtce info x.xml | head`: the reader has gone
        sys.stderr.close()
        return 0
    except MemoryError:
        print(f"{PROG}: error: out of memory", file=sys.stderr)
        return STATUS["file"]
    except Exception as error:        # a fault of this tool: still one line, never a traceback
        print(f"{PROG}: error: internal error ({type(error).__name__}): {error}", file=sys.stderr)
        return STATUS["internal"]
    return 0
