"""What a read accepts as its packets: a path, "-" for standard input, a glob, a list of those (read in
order, each its own stream), bytes-like data, or a binary file object or socket. Files, pipes and standard
input holding gzip, bzip2 or xz data are decompressed on the fly, recognised by their first bytes."""

from __future__ import annotations

import bz2
import contextlib
import glob
import gzip
import io
import lzma
import os
import sys
import zlib
from typing import Any, ContextManager, Iterator, NamedTuple, Optional

# The first bytes of each compressed format and the standard library's reader of it. gzip's two magic bytes
# could also start a version-0 telecommand (APID 1931 with a secondary header), so auto-detection asks for
# its whole 10-byte header to be plausible (see looks_gzip); bzip2's and xz's first byte would be a CCSDS
# version of 2 and 7, never a packet's.
MAGIC = ((b"\x1f\x8b\x08", "gzip", lambda f: gzip.GzipFile(fileobj=f, mode="rb")),
         (b"BZh", "bzip2", bz2.BZ2File),
         (b"\xfd7zXZ\x00", "xz", lzma.LZMAFile))
READERS = {kind: reader for _, kind, reader in MAGIC}
# What compression= accepts: "auto" (told by the first bytes), "none" (raw packets whatever they start
# with), or one format forced.
COMPRESSIONS = ("auto", "none", *READERS)
GZIP_HEADER_BYTES = 10
# How a damaged stream whose compression was told by its first bytes says to read it raw.
RAW_HINT = "read it with compression='none'"
MAGIC_BYTES = max(GZIP_HEADER_BYTES, *(len(m[0]) for m in MAGIC))
# gzip's header: flag bits 5-7 are reserved (zero), the extra flags byte is 0, 2 (best) or 4 (fastest), and
# the operating system byte is one RFC 1952 lists (0-13) or 255 (unknown).
GZIP_EXTRA_FLAGS = frozenset((0, 2, 4))
GZIP_SYSTEMS = frozenset((*range(14), 255))


def looks_gzip(head: bytes) -> bool:
    """Whether `head` starts with a whole, plausible gzip header (magic, deflate, reserved flags clear, a
    known extra-flags and system byte): a packet stream starting 1f 8b 08 rarely passes all of it."""
    return (len(head) >= GZIP_HEADER_BYTES and head.startswith(b"\x1f\x8b\x08") and not head[3] & 0xE0
            and head[8] in GZIP_EXTRA_FLAGS and head[9] in GZIP_SYSTEMS)


def detected(head: bytes) -> str:
    """The compressed format `head` (a stream's first MAGIC_BYTES bytes) says, or "" for raw packets."""
    if looks_gzip(head):
        return "gzip"
    return next((kind for magic, kind, _ in MAGIC[1:] if head.startswith(magic)), "")


def check_compression(compression: Any) -> str:
    """`compression` checked: one of COMPRESSIONS."""
    if compression not in COMPRESSIONS:
        raise ValueError(f"compression must be one of {', '.join(COMPRESSIONS)}, not {compression!r}")
    return compression


GLOB_CHARACTERS = frozenset("*?[")


class Source(NamedTuple):
    """One stream of a read: its name in messages (None for bytes) and what holds it (a path, "-", a
    bytes-like object, or a file object or socket)."""

    name: Optional[str]
    item: Any


def sources(source: Any) -> list[Source]:
    """The streams of `source`, in order; TypeError for what cannot hold packets (an int is not a stream
    of that many zero bytes), FileNotFoundError for a glob that matches nothing."""
    if type(source) is bytes or type(source) is bytearray:     # the common case, without the checks below
        return [Source(None, source)]
    if isinstance(source, (str, os.PathLike)):
        return [Source(name, name) for name in _paths(source)]
    if isinstance(source, (list, tuple)):
        found: list[Source] = []
        for item in source:
            if not isinstance(item, (str, os.PathLike)):
                raise TypeError(f"a list of packet sources holds paths, not {type(item).__name__}")
            found += [Source(name, name) for name in _paths(item)]
        return found
    if hasattr(source, "read") or hasattr(source, "recv"):
        name = getattr(source, "name", None)
        return [Source(name if isinstance(name, str) else None, source)]
    if isinstance(source, (bool, int, float, complex)):
        raise TypeError(f"cannot read packets from {type(source).__name__} {source!r}: give bytes, a path, "
                        "a list of paths, '-' or a binary file")
    try:
        memoryview(source)
    except TypeError:
        raise TypeError(f"cannot read packets from {type(source).__name__}: give bytes, a path, a list of "
                        "paths, '-' or a binary file") from None
    return [Source(None, source)]


def _paths(pattern: Any) -> list[str]:
    """A path as it is ("-" too), or the files a glob pattern matches, sorted."""
    path = os.fspath(pattern)
    if isinstance(path, bytes):
        path = os.fsdecode(path)
    if path == "-" or os.path.exists(path) or not GLOB_CHARACTERS.intersection(path):
        return [path]
    found = sorted(glob.glob(path))
    if not found:
        raise FileNotFoundError(f"no file matches {path!r}")
    return found


def opened(source: Source, compression: str = "auto") -> ContextManager[Any]:
    """The bytes of one stream: a bytes-like object as it is, else a binary file object (decompressed
    as `compression` says: see COMPRESSIONS). A file opened here is closed on leaving."""
    item = source.item
    if (type(item) is bytes or type(item) is bytearray) and compression not in READERS:
        return contextlib.nullcontext(item)        # bytes in memory, the common case: nothing to open or close
    return _opened(source, compression)


@contextlib.contextmanager
def _opened(source: Source, compression: str) -> Iterator[Any]:
    """opened() of what may need opening, closing or decompressing."""
    item = source.item
    if isinstance(item, str):
        if item == "-":
            yield uncompressed(sys.stdin.buffer, "<stdin>", compression)
            return
        with open(item, "rb") as f:
            yield uncompressed(f, item, compression)
        return
    if hasattr(item, "read"):
        yield uncompressed(item, source.name or type(item).__name__, compression)
        return
    if compression in READERS:           # bytes said to be compressed
        yield uncompressed(io.BytesIO(memoryview(item).cast("B")), "data", compression)
        return
    yield item


def uncompressed(f: Any, name: str, compression: str = "auto") -> Any:
    """`f`, or a reader of its decompressed bytes: when its first bytes are a compressed format's (auto), or
    always in the format forced; "none" reads the bytes as they are."""
    if compression == "none":
        return f
    head = b""
    while len(head) < MAGIC_BYTES:
        more = f.read(MAGIC_BYTES - len(head))
        if more is None:
            continue
        if not isinstance(more, (bytes, bytearray)):
            raise TypeError("a packet stream must be opened in binary mode")
        if not more:
            break
        head += more
    rest = _Joined(head, f)
    kind = compression if compression in READERS else detected(head)
    if kind:
        return _Checked(READERS[kind](rest), name, kind, forced=compression != "auto")
    return rest


class _Joined:
    """The bytes already read from a file followed by the rest of it."""

    def __init__(self, head: bytes, f: Any) -> None:
        self.head, self.f = head, f

    def read(self, size: int = -1) -> bytes:
        if self.head:
            if size is None or size < 0:
                rest = self.f.read()
                out, self.head = self.head + (rest or b""), b""
                return out
            out, self.head = self.head[:size], self.head[size:]
            return out
        return self.f.read(size)


class _Checked:
    """A decompressing reader whose damaged input is an error naming the file, not a bare library error."""

    def __init__(self, reader: Any, name: str, kind: str, forced: bool) -> None:
        self.reader, self.name, self.kind, self.forced = reader, name, kind, forced

    def read(self, size: int = -1) -> bytes:
        try:
            return self.reader.read(size)
        except (OSError, EOFError, lzma.LZMAError, zlib.error) as error:
            # The format told by the first bytes alone: perhaps raw packets that happen to start like it.
            # Say so, and how to read them raw, rather than guess.
            hint = "" if self.forced else \
                f"; if it holds raw packets that start like {self.kind}, {RAW_HINT}"
            raise ValueError(f"{self.name}: damaged {self.kind} data ({error}){hint}") from None


def whole(stream: Any) -> bytes:
    """All the bytes of what opened() gave."""
    if hasattr(stream, "read"):
        parts = []
        while True:
            chunk = stream.read(1 << 20)
            if chunk is None:
                continue
            if not isinstance(chunk, (bytes, bytearray)):
                raise TypeError("a packet stream must be opened in binary mode")
            if not chunk:
                return b"".join(parts)
            parts.append(bytes(chunk))
    if hasattr(stream, "recv"):
        parts = []
        while chunk := stream.recv(1 << 20):
            parts.append(chunk)
        return b"".join(parts)
    return stream if isinstance(stream, bytes) else bytes(memoryview(stream).cast("B"))
