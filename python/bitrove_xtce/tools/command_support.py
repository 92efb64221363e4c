"""What every bitrove-xtce command shares: the exit statuses, the one-line error, loading a definition
within a size bound, problem lines, progress bars, and turning decoding's exceptions into errors."""

from __future__ import annotations

import argparse
import contextlib
import difflib
import os
import stat
import sys
import warnings
from typing import Any, Iterable, Iterator, Optional, Sequence

PROG = "bitrove-xtce"

# Exit statuses (documented in the README's table). 2 is argparse's own for a bad command line;
# 7 and 8 say what happened to the packets when the command itself ran to its end.
STATUS = {"internal": 1, "usage": 2, "definition": 3, "file": 4, "stream": 5, "extra": 6,
          "some undecoded": 7, "none decoded": 8}

# Per-packet problem lines printed before the rest are only counted.
MAX_PROBLEM_LINES = 20

# The largest definition read unless --max-definition-bytes or BITROVE_XTCE_MAX_DEFINITION_BYTES says
# otherwise: far above any mission's XTCE, far below what would exhaust a machine's memory.
DEFAULT_MAX_DEFINITION_BYTES = 512 << 20
MAX_DEFINITION_VARIABLE = "BITROVE_XTCE_MAX_DEFINITION_BYTES"

# The largest --prefix-bytes taken: a ground system's per-packet prefix is a few dozen bytes at most.
MAX_PREFIX_BYTES = 1 << 16


class CommandError(Exception):
    """A failure the user can act on: its text is the whole message, `kind` picks the exit status."""

    def __init__(self, text: str, kind: str) -> None:
        super().__init__(text)
        self.kind = kind


def suggestion(name: str, known: Iterable[str]) -> str:
    """" (did you mean X?)" for the known name closest to a misspelled one, or ""."""
    close = difflib.get_close_matches(name, list(known), n=1, cutoff=0.6)
    if not close:
        folded = {k.lower(): k for k in known}
        close = [folded[name.lower()]] if name.lower() in folded else []
    return f" (did you mean {close[0]}?)" if close else ""


def file_error(path: str, error: OSError) -> CommandError:
    """The message for a file that cannot be read."""
    if isinstance(error, FileNotFoundError):
        return CommandError(f"no such file: {path}", "file")
    return CommandError(f"cannot read {path}: {error.strerror or error}", "file")


def definition_limit(text: Optional[str]) -> int:
    """The definition size bound: the option's value, else the environment's, else the default."""
    text = text if text is not None else os.environ.get(MAX_DEFINITION_VARIABLE)
    if text is None:
        return DEFAULT_MAX_DEFINITION_BYTES
    try:
        value = int(text)
    except ValueError:
        value = -1
    if value <= 0:
        raise CommandError(f"the definition size bound must be a positive number of bytes, not {text!r}", "usage")
    return value


def read_definition(path: str, limit: int) -> bytes:
    """The bytes of the definition file `path`: a regular file of at most `limit` bytes, else CommandError."""
    try:
        # Looked at before opening: opening a FIFO would wait for a writer that may never come. (A folder
        # is refused by open itself.)
        mode = os.stat(path).st_mode
        if not (stat.S_ISREG(mode) or stat.S_ISDIR(mode)):
            raise CommandError(f"cannot read definition {path}: not a regular file", "file")
        with open(path, "rb") as f:
            info = os.fstat(f.fileno())
            if not stat.S_ISREG(info.st_mode):          # replaced between the two looks
                raise CommandError(f"cannot read definition {path}: not a regular file", "file")
            document = f.read(min(limit, info.st_size) + 1) if info.st_size <= limit else b""
    except OSError as error:
        raise file_error(path, error) from None
    if info.st_size > limit or len(document) > limit:
        size = max(info.st_size, len(document))
        raise CommandError(f"definition {path} is {'more than ' if len(document) > limit else ''}{size} bytes, "
                           f"over the bound of {limit} (--max-definition-bytes)", "file")
    return document


def load_definition(path: str, limit: Optional[int] = None) -> Any:
    """The definition in `path`, or CommandError saying why it cannot be had."""
    import bitrove_xtce

    document = read_definition(path, definition_limit(None) if limit is None else limit)
    try:
        with warnings.catch_warnings():
            # the commands say themselves which containers cannot be decoded (info marks them; the others
            # fail when a packet needs one): the load's list of them would only repeat it
            warnings.filterwarnings("ignore", "[0-9]+ containers or commands use what is not read",
                                    bitrove_xtce.XtceDefinitionWarning)
            return bitrove_xtce.load(document)
    except bitrove_xtce.XtceDefinitionError as error:
        raise CommandError(f"bad definition {path}: {error}", "definition") from None


def check_streams(paths: Sequence[str]) -> None:
    """Fail before any work when a stream is missing or a folder (`-`, pipes and devices are streams)."""
    from bitrove_xtce.tools.stream_input import check_stream_path

    for path in paths:
        try:
            check_stream_path(path)
        except FileNotFoundError:
            raise CommandError(f"no such file: {path}", "file") from None
        except OSError as error:
            raise CommandError(str(error), "file") from None
    if list(paths).count("-") > 1:
        raise CommandError("standard input (-) can be read only once", "usage")


def shown(path: str) -> str:
    """How messages name a stream (standard input by that name)."""
    return "standard input" if path == "-" else path


class ProblemPrinter:
    """Prints the first reported packets as one line each (none with --quiet) and counts the rest."""

    def __init__(self, quiet: bool) -> None:
        self.quiet, self.count = quiet, 0

    def __call__(self, path: str, text: str) -> None:
        self.count += 1
        if not self.quiet and self.count <= MAX_PROBLEM_LINES:
            print(f"{PROG}: warning: {shown(path)}: {text}", file=sys.stderr)

    def close(self) -> None:
        """Say how many problems were not shown."""
        if not self.quiet and self.count > MAX_PROBLEM_LINES:
            print(f"{PROG}: warning: {self.count - MAX_PROBLEM_LINES} more problems not shown",
                  file=sys.stderr)


def progress_bar(total: Optional[int], quiet: bool, desc: str, unit: str = "B") -> Any:
    """A tqdm bar on standard error when it is a terminal (and tqdm is installed), else None.
    `total` may be None for a stream of unknown length (a pipe, a compressed file)."""
    if quiet or not sys.stderr.isatty():
        return None
    try:
        from tqdm import tqdm
    except ImportError:           # the bar is a convenience: without the cli extra, commands run without it
        return None
    tqdm.monitor_interval = 0     # no monitor thread: the bar is updated often and closed before exit
    return tqdm(total=total, unit=unit, unit_scale=True, file=sys.stderr, desc=desc, leave=False)


def stream_bytes(paths: Sequence[str], compression: str = "auto") -> Optional[int]:
    """The bytes the streams will yield when known (plain regular files read uncompressed), else None."""
    from bitrove_xtce.decoding.sources import MAGIC_BYTES
    from bitrove_xtce.tools.stream_input import compression as detected

    total = 0
    for path in paths:
        if path == "-" or not os.path.isfile(path):
            return None
        with open(path, "rb") as f:
            if compression != "none" and (compression != "auto" or detected(f.read(MAGIC_BYTES))):
                return None
        total += os.path.getsize(path)
    return total


@contextlib.contextmanager
def decoding(definition_path: str, current: list) -> Iterator[None]:
    """Turn what decoding can raise into CommandError; current[-1] is the stream being read."""
    import bitrove_xtce

    try:
        yield
    except bitrove_xtce.PacketError as error:
        raise CommandError(f"broken stream {shown(current[-1])}: {error}", "stream") from None
    except bitrove_xtce.XtceDefinitionError as error:   # a construct met only when a container is first used
        raise CommandError(f"bad definition {definition_path}: {error}", "definition") from None
    except OSError as error:
        if type(error).__name__ == "StreamInputError":
            raise CommandError(f"cannot read {shown(current[-1])}: {error}", "file") from None
        raise file_error(shown(current[-1]), error) from None


def non_negative(text: str) -> int:
    """An argparse type: an integer from 0 to MAX_PREFIX_BYTES."""
    value = int(text)
    if value < 0:
        raise ValueError(text)
    if value > MAX_PREFIX_BYTES:
        raise argparse.ArgumentTypeError(f"{text} is more than the {MAX_PREFIX_BYTES} bytes a prefix may be")
    return value


def add_definition_options(command: argparse.ArgumentParser) -> None:
    """The options every command that loads a definition takes."""
    command.add_argument("--max-definition-bytes", metavar="N", default=None,
                         help=f"refuse a definition larger than N bytes (default {DEFAULT_MAX_DEFINITION_BYTES}, "
                              f"or ${MAX_DEFINITION_VARIABLE})")


def add_stream_options(command: argparse.ArgumentParser) -> None:
    """The options every command that reads streams takes."""
    command.add_argument("--prefix-bytes", metavar="N", type=non_negative, default=0,
                         help="bytes of per-packet prefix before each primary header")
    command.add_argument("--quiet", action="store_true", help="no progress bar, no per-packet problem lines")
    add_compression_option(command)


def add_compression_option(command: argparse.ArgumentParser) -> None:
    """--compression: how stream files are decompressed (told by their first bytes unless named)."""
    from bitrove_xtce.decoding.sources import COMPRESSIONS

    command.add_argument("--compression", choices=COMPRESSIONS, default="auto",
                         help="auto: gzip, bzip2 or xz told by the first bytes (default); none: raw packets "
                              "whatever they start with; or the format of every stream")
