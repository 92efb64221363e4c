"""Opening what the command line is given as a recorded stream: a file, `-` for standard input, a pipe or
other character device, each possibly compressed with gzip, bzip2 or xz (told by its first bytes, not its
name), through the readers Definition.read uses. The result is read in pieces, so memory stays flat
whatever the stream's size."""

from __future__ import annotations

import contextlib
import os
import stat
from typing import Any, Iterator

from bitrove_xtce.decoding.sources import RAW_HINT, Source, detected, opened

STDIN = "-"


class StreamInputError(OSError):
    """A stream that cannot be opened or decompressed; the text says why."""


def display_name(path: str) -> str:
    """How messages name a stream: standard input by that name."""
    return "standard input" if path == STDIN else path


def check_stream_path(path: str) -> None:
    """Refuse, before any work, a stream that is missing or a folder (a pipe or device is fine)."""
    if path == STDIN:
        return
    mode = os.stat(path).st_mode
    if stat.S_ISDIR(mode):
        raise StreamInputError(f"cannot read {path}: not a file")


def compression(head: bytes) -> str:
    """The compressed format whose magic bytes `head` starts with, or "" for none."""
    return detected(head)


class _Damaged:
    """A reader whose damaged compressed data is a StreamInputError (an OSError the command reports)."""

    def __init__(self, reader: Any) -> None:
        self.reader = reader

    def read(self, size: int = -1) -> bytes:
        try:
            return self.reader.read(size)
        except ValueError as error:
            text = str(error)
            text = text.split(": ", 1)[1] if ": damaged " in text else text
            raise StreamInputError(text.replace(RAW_HINT, "give --compression none")) from None


def read_up_to(stream: Any, size: int) -> bytes:
    """Up to `size` bytes of a reader, fewer only at the stream's end (one read may give fewer)."""
    parts, count = [], 0
    while count < size:
        chunk = stream.read(size - count)
        if not chunk:
            break
        parts.append(chunk)
        count += len(chunk)
    return b"".join(parts)


@contextlib.contextmanager
def open_stream(path: str, compression: str = "auto") -> Iterator[Any]:
    """A reader (read(n) -> bytes) of the stream's bytes, decompressed when its first bytes say so (auto),
    always in the format named, or never ("none")."""
    with opened(Source(path, path), compression) as stream:
        yield _Damaged(stream)
