"""Opening what the command line is given as a recorded stream: a file, `-` for standard input, a pipe or
other character device, each possibly compressed with gzip, bzip2 or xz (told by its first bytes, not its
name). The result is a binary file object read in pieces, so memory stays flat whatever the stream's size."""

from __future__ import annotations

import bz2
import gzip
import io
import lzma
import os
import stat
import sys
from typing import Any, BinaryIO, Callable

# The first bytes of each compressed format the standard library reads, and the module that opens it.
MAGIC: list[tuple[bytes, str, Callable[[Any], Any]]] = [
    (b"\x1f\x8b", "gzip", lambda f: gzip.GzipFile(fileobj=f, mode="rb")),
    (b"BZh", "bzip2", lambda f: bz2.BZ2File(f, mode="rb")),
    (b"\xfd7zXZ\x00", "xz", lambda f: lzma.LZMAFile(f, mode="rb")),
]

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
    try:
        mode = os.stat(path).st_mode
    except FileNotFoundError:
        raise FileNotFoundError(path) from None
    if stat.S_ISDIR(mode):
        raise StreamInputError(f"cannot read {path}: not a file")


class _Peeked(io.RawIOBase):
    """A binary stream whose first bytes were read to look at and are given back before the rest."""

    def __init__(self, head: bytes, rest: BinaryIO) -> None:
        super().__init__()
        self.head, self.rest = head, rest

    def readable(self) -> bool:
        return True

    def readinto(self, buffer: Any) -> int:
        view = memoryview(buffer).cast("B")
        if self.head:
            count = min(len(self.head), len(view))
            view[:count] = self.head[:count]
            self.head = self.head[count:]
            return count
        data = self.rest.read(len(view))
        view[:len(data)] = data
        return len(data)


def compression(head: bytes) -> str:
    """The compressed format whose magic bytes `head` starts with, or "" for none."""
    for magic, name, _ in MAGIC:
        if head.startswith(magic):
            return name
    return ""


def open_stream(path: str) -> BinaryIO:
    """A binary file object of the stream's bytes, decompressed when its first bytes say it is compressed.
    The caller closes it (standard input itself is left open)."""
    raw: BinaryIO = os.fdopen(os.dup(sys.stdin.fileno()), "rb") if path == STDIN else open(path, "rb")
    head = b""
    while len(head) < 6:                 # a pipe may hand over fewer bytes than asked
        more = raw.read(6 - len(head))
        if not more:
            break
        head += more
    peeked = io.BufferedReader(_Peeked(head, raw), buffer_size=1 << 16)
    for magic, _, opener in MAGIC:
        if head.startswith(magic):
            return _Closing(opener(peeked), raw)
    return _Closing(peeked, raw)


class _Closing(io.RawIOBase):
    """A decompressing or plain reader that also closes the file beneath it, and turns a corrupt
    compressed stream into StreamInputError."""

    def __init__(self, reader: Any, raw: BinaryIO) -> None:
        super().__init__()
        self.reader, self.raw = reader, raw

    def readable(self) -> bool:
        return True

    def read(self, size: int = -1) -> bytes:      # type: ignore[override]
        try:
            return self.reader.read(size)
        except (OSError, EOFError, lzma.LZMAError) as error:
            if isinstance(error, (FileNotFoundError, PermissionError)):
                raise
            raise StreamInputError(f"the compressed data is damaged ({error})") from None

    def readinto(self, buffer: Any) -> int:
        data = self.read(len(buffer))
        memoryview(buffer).cast("B")[:len(data)] = data
        return len(data)

    def close(self) -> None:
        try:
            self.reader.close()
        finally:
            self.raw.close()
            super().close()
