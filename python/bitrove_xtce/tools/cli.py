"""The bitrove-xtce command: describe a definition, decode recorded streams to tables, plot parameters.

Every failure ends as one line on standard error and a non-zero exit status (see STATUS)."""

from __future__ import annotations

import argparse
import contextlib
import os
import sys
from typing import Any, Iterator, Optional, Sequence

PROG = "bitrove-xtce"

# Exit statuses, one per kind of failure (2 is argparse's own for a bad command line).
STATUS = {"usage": 2, "definition": 3, "file": 4, "stream": 5, "extra": 6, "internal": 1}

# Per-packet problem lines printed before the rest are only counted.
MAX_PROBLEM_LINES = 20


class CommandError(Exception):
    """A failure the user can act on: its text is the whole message, `kind` picks the exit status."""

    def __init__(self, text: str, kind: str) -> None:
        super().__init__(text)
        self.kind = kind


def load_definition(path: str) -> Any:
    """The definition in `path`, or CommandError saying why it cannot be had."""
    import bitrove_xtce

    try:
        return bitrove_xtce.load(path)
    except bitrove_xtce.XtceDefinitionError as error:
        raise CommandError(f"bad definition {path}: {error}", "definition") from None
    except OSError as error:
        raise file_error(path, error) from None


def file_error(path: str, error: OSError) -> CommandError:
    """The message for a file that cannot be read."""
    if isinstance(error, FileNotFoundError):
        return CommandError(f"no such file: {path}", "file")
    return CommandError(f"cannot read {path}: {error.strerror or error}", "file")


def check_readable(paths: Sequence[str]) -> None:
    """Fail before any work when a stream file is missing or is not a file."""
    for path in paths:
        if not os.path.exists(path):
            raise CommandError(f"no such file: {path}", "file")
        if not os.path.isfile(path):
            raise CommandError(f"cannot read {path}: not a file", "file")


class ProblemPrinter:
    """Prints the first reported packets as one line each (none with --quiet) and counts the rest."""

    def __init__(self, quiet: bool) -> None:
        self.quiet, self.count = quiet, 0

    def __call__(self, path: str, text: str) -> None:
        self.count += 1
        if not self.quiet and self.count <= MAX_PROBLEM_LINES:
            print(f"{PROG}: warning: {path}: {text}", file=sys.stderr)

    def close(self) -> None:
        """Say how many problems were not shown."""
        if not self.quiet and self.count > MAX_PROBLEM_LINES:
            print(f"{PROG}: warning: {self.count - MAX_PROBLEM_LINES} more problems not shown",
                  file=sys.stderr)


def progress_bar(paths: Sequence[str], quiet: bool) -> Any:
    """A tqdm bar of bytes on standard error when it is a terminal (and tqdm is installed), else None."""
    if quiet or not sys.stderr.isatty():
        return None
    try:
        from tqdm import tqdm
    except ImportError:           # the bar is a convenience: without the cli extra, decode runs without it
        return None
    total = sum(os.path.getsize(p) for p in paths)
    tqdm.monitor_interval = 0     # no monitor thread: the bar is updated often and closed before exit
    return tqdm(total=total, unit="B", unit_scale=True, file=sys.stderr, desc="decoding", leave=False)


@contextlib.contextmanager
def decoding(definition_path: str, current: list) -> Iterator[None]:
    """Turn what decoding can raise into CommandError; current[-1] is the stream file being read."""
    import bitrove_xtce

    try:
        yield
    except bitrove_xtce.PacketError as error:
        raise CommandError(f"broken stream {current[-1]}: {error}", "stream") from None
    except bitrove_xtce.XtceDefinitionError as error:   # a construct met only when a container is first used
        raise CommandError(f"bad definition {definition_path}: {error}", "definition") from None
    except OSError as error:
        raise file_error(current[-1], error) from None


def run_info(args: argparse.Namespace) -> None:
    """Print the containers of a definition."""
    from bitrove_xtce.tools.describe import describe

    definition = load_definition(args.definition)
    for line in describe(definition):
        print(line)


def run_decode(args: argparse.Namespace) -> None:
    """Decode stream files into one table file per container and print a summary."""
    from bitrove_xtce.tools.stream_tables import decode_files
    from bitrove_xtce.tools.table_files import FORMATS

    definition = load_definition(args.definition)
    unknown = [name for name in args.container or () if name not in definition.containers]
    if unknown:
        raise CommandError(f"unknown container {unknown[0]} (the definition has {', '.join(definition.containers)})",
                           "usage")
    check_readable(args.data)
    suffix, write = FORMATS[args.format]
    if args.format == "parquet":      # a missing library is reported before the decoding, not after
        from bitrove_xtce.decoding.extras import check
        check("pyarrow.parquet", "parquet output")
    problems = ProblemPrinter(args.quiet)
    bar = progress_bar(args.data, args.quiet)
    current = [args.data[0]]
    try:
        with decoding(args.definition, current):
            columns, counts = decode_files(definition, args.data, prefix_bytes=args.prefix_bytes, raw=args.raw,
                                           strict=args.strict, on_problem=problems, on_file=current.append,
                                           on_progress=bar.update if bar is not None else None)
    finally:
        if bar is not None:
            bar.close()
        problems.close()
    kept = set(args.container) if args.container else set(counts)
    try:
        os.makedirs(args.output, exist_ok=True)
    except OSError as error:
        raise CommandError(f"cannot write {args.output}: {error.strerror or error}", "file") from None
    written = {}
    for name in columns:
        if name in kept:
            path = os.path.join(args.output, name.replace(os.sep, "_") + suffix)
            try:
                write(columns[name], path, definition.parameters, args.raw)
            except OSError as error:
                raise CommandError(f"cannot write {path}: {error.strerror or error}", "file") from None
            written[name] = path
    for container, count in counts.items():
        where = f"-> {written[container]}" if container in written else \
            "(no table)" if container in kept or container is None else "(not kept)"
        label = container if container is not None else "(no container)"
        print(f"{label}: {count.read} packets read, {count.decoded} decoded, {count.reported} reported {where}")
    total = [sum(getattr(c, field) for c in counts.values()) for field in ("read", "decoded", "reported")]
    files = f"{len(args.data)} file" + ("s" if len(args.data) != 1 else "")
    print(f"total: {total[0]} packets read from {files}, {total[1]} decoded, {total[2]} reported")



def run_plot(args: argparse.Namespace) -> None:
    """Draw parameters of one stream file to a PNG."""
    import warnings

    import bitrove_xtce
    from bitrove_xtce.decoding.extras import check
    from bitrove_xtce.tools.plotting import PlotError, plot

    definition = load_definition(args.definition)
    for name in [*args.parameter, *([args.time] if args.time else [])]:
        if name not in definition.parameters:
            raise CommandError(f"unknown parameter {name}", "usage")
    check_readable([args.data])
    check("matplotlib", "plotting")
    problems = ProblemPrinter(args.quiet)
    with warnings.catch_warnings(record=True) as caught, decoding(args.definition, [args.data]):
        warnings.simplefilter("always", bitrove_xtce.PacketWarning)
        columns = definition.read(args.data, prefix_bytes=args.prefix_bytes)
    for warning in caught:
        if isinstance(warning.message, bitrove_xtce.PacketWarning):
            problems(args.data, str(warning.message))
    problems.close()
    try:
        plot(columns, args.parameter, args.output, time=args.time, title=os.path.basename(args.data),
             units={name: definition.parameters[name].unit for name in [*args.parameter, *([args.time] if args.time else [])]})
    except PlotError as error:
        raise CommandError(f"cannot plot: {error}", "usage") from None
    except OSError as error:
        raise CommandError(f"cannot write {args.output}: {error.strerror or error}", "file") from None
    print(f"wrote {args.output}")


def non_negative(text: str) -> int:
    """An argparse type: an integer >= 0."""
    value = int(text)
    if value < 0:
        raise ValueError(text)
    return value


class Parser(argparse.ArgumentParser):
    """argparse with a bad command line reported in one line, like every other failure."""

    def error(self, message: str) -> Any:
        print(f"{PROG}: error: {message} (see {self.prog} --help)", file=sys.stderr)
        raise SystemExit(STATUS["usage"])


def parser() -> argparse.ArgumentParser:
    """The command line: info, decode and plot."""
    top = Parser(prog=PROG, description="Decode CCSDS packet streams with an XTCE definition.")
    commands = top.add_subparsers(dest="command", required=True, metavar="COMMAND")

    info = commands.add_parser("info", help="list the containers of a definition with criteria, sizes, parameters")
    info.add_argument("definition", metavar="DEFINITION", help="XTCE file")
    info.set_defaults(run=run_info)

    decode = commands.add_parser("decode", help="decode stream files into one table per container")
    decode.add_argument("definition", metavar="DEFINITION", help="XTCE file")
    decode.add_argument("data", metavar="DATA", nargs="+", help="recorded packet stream files, decoded in order")
    decode.add_argument("--format", choices=("csv", "jsonl", "parquet"), default="csv", help="table format")
    decode.add_argument("--output", metavar="DIR", required=True, help="directory for CONTAINER.<format> files")
    decode.add_argument("--container", metavar="NAME", action="append", help="keep only this container (repeat)")
    decode.set_defaults(run=run_decode)

    plot = commands.add_parser("plot", help="plot parameters of a stream against packet index or time")
    plot.add_argument("definition", metavar="DEFINITION", help="XTCE file")
    plot.add_argument("data", metavar="DATA", help="recorded packet stream file")
    plot.add_argument("parameter", metavar="PARAMETER", nargs="+", help="parameters to plot (engineering values)")
    plot.add_argument("--output", metavar="FILE.png", required=True, help="PNG file to write")
    plot.add_argument("--time", metavar="PARAMETER", help="parameter for the x axis instead of packet index")
    plot.set_defaults(run=run_plot)

    for command in (decode, plot):
        command.add_argument("--prefix-bytes", metavar="N", type=non_negative, default=0,
                             help="bytes of per-packet prefix before each primary header")
        command.add_argument("--quiet", action="store_true", help="no progress bar, no per-packet problem lines")
    decode.add_argument("--raw", action="store_true", help="raw values instead of engineering values")
    decode.add_argument("--strict", action="store_true", help="stop at the first broken packet (exit status 5)")
    return top


def main(argv: Optional[Sequence[str]] = None) -> int:
    """Run the command line; the exit status (0 on success)."""
    from bitrove_xtce.decoding.extras import MissingExtra

    args = parser().parse_args(argv)
    try:
        args.run(args)
    except CommandError as error:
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
    except Exception as error:        # a fault of this tool: still one line, never a traceback
        print(f"{PROG}: error: internal error ({type(error).__name__}): {error}", file=sys.stderr)
        return STATUS["internal"]
    return 0
