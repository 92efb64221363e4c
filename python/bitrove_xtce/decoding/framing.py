"""Cutting a stream into packets, after an optional per-packet prefix: CCSDS space packets by the primary
header's packet length field (total length = 6 + length field + 1), packets of one fixed length, or
packets cut by the caller's function (framing=). Every byte of a stream is in some packet or in the
truncated packet that ends it: nothing is dropped or cut again silently."""

from __future__ import annotations

import os
from typing import Any, Callable, Iterator, NamedTuple, Optional, Union

CHUNK = 1 << 20

# How a stream is cut: None for CCSDS space packets, a length in bytes, or a function that is given a
# view of the stream from a packet's first byte and returns that packet's length in bytes (None when the
# view is too short to tell).
Framing = Union[None, int, Callable[[memoryview], Optional[int]]]


def framing_of(framing: Any) -> Framing:
    """The framing= argument checked: "ccsds" (or None), a length in bytes > 0, or a function."""
    if framing is None or (isinstance(framing, str) and framing.lower() == "ccsds"):
        return None
    if isinstance(framing, bool) or isinstance(framing, str):
        raise ValueError(f"framing must be 'ccsds', a packet length in bytes or a function, not {framing!r}")
    if isinstance(framing, int):
        if framing <= 0:
            raise ValueError(f"a fixed packet length must be > 0, not {framing}")
        return framing
    if callable(framing):
        return framing
    raise TypeError(f"framing must be 'ccsds', a packet length in bytes or a function, not "
                    f"{type(framing).__name__}")


def cut(data: Any, prefix_bytes: int, framing: Framing) -> tuple[Any, Any, int]:
    """split() for any framing."""
    if framing is None:
        return split(data, prefix_bytes)
    view = memoryview(data).cast("B")
    size = len(view)
    offsets: list[int] = []
    lengths: list[int] = []
    position = 0
    if isinstance(framing, int):
        step = prefix_bytes + framing
        count = size // step
        return list(range(prefix_bytes, count * step, step)), [framing] * count, count * step
    while position + prefix_bytes < size:
        header = position + prefix_bytes
        length = framing(view[header:])
        if length is None:
            break
        if isinstance(length, bool) or not isinstance(length, int) or length <= 0:
            raise ValueError(f"the framing function gave {length!r} for the packet at byte offset {header}: "
                             "a packet length in bytes > 0, or None when more bytes are needed")
        if header + length > size:
            break
        offsets.append(header)
        lengths.append(length)
        position = header + length
    return offsets, lengths, position


class Frame(NamedTuple):
    """One packet of a stream: its index, the byte offset of its primary header, its prefix and bytes,
    and whether the stream ended inside it."""

    index: int
    offset: int
    prefix: bytes
    data: bytes
    truncated: bool


def split(data: Any, prefix_bytes: int) -> tuple[list[int], list[int], int]:
    """Offsets (of the primary headers) and total lengths of the complete packets in `data`, and the
    offset where the first incomplete packet (with its prefix) starts."""
    try:
        from bitrove_xtce._native import split_ccsds  # type: ignore[attr-defined]
    except ImportError:
        split_ccsds = None
    if split_ccsds is not None:
        offsets, lengths, end = split_ccsds(data, prefix_bytes)
        return offsets, lengths, end
    view = memoryview(data).cast("B")
    size = len(view)
    offsets: list[int] = []
    lengths: list[int] = []
    position = 0
    while position + prefix_bytes + 6 <= size:
        header = position + prefix_bytes
        length = 7 + ((view[header + 4] << 8) | view[header + 5])
        if header + length > size:
            break
        offsets.append(header)
        lengths.append(length)
        position = header + length
    return offsets, lengths, position


def split_counted(data: Any, prefix_bytes: int) -> tuple[Any, Any, int, Optional[tuple]]:
    """split(), with the packets' APIDs and sequence-count breaks counted in the same pass: a tuple, by
    APID, of (APID, packets, breaks, skipped counts, first count, last count) (see summary.py's
    count_tally); None for that tuple when the native splitter is not there (count the headers apart)."""
    try:
        from bitrove_xtce._native import split_ccsds  # type: ignore[attr-defined]
    except ImportError:
        offsets, lengths, end = split(data, prefix_bytes)
        return offsets, lengths, end, None
    return split_ccsds(data, prefix_bytes, headers=True)


def _reader(source: Any) -> Any:
    """A function that reads up to n bytes from a file object or socket (b"" at the end)."""
    if hasattr(source, "read"):
        return source.read
    if hasattr(source, "recv"):
        return source.recv
    raise TypeError(f"cannot read packets from {type(source).__name__}")


class Batch(NamedTuple):
    """The complete packets found in one piece of a stream: the piece, the stream offset of its first byte,
    the offsets (in the piece) and lengths of its packets, and the stream index of the first of them."""

    data: bytes
    base: int
    offsets: list
    lengths: list
    first: int


def batches(source: Any, prefix_bytes: int = 0, framing: Framing = None) -> Iterator[Any]:
    """The packets of `source` (a path, a bytes-like object, or a binary file object or socket read in
    chunks, so that memory stays flat) as Batches, then, when the stream ends inside a packet, that
    packet as a truncated Frame."""
    if prefix_bytes < 0:
        raise ValueError("prefix_bytes must be >= 0")
    if isinstance(source, (str, os.PathLike)):
        with open(source, "rb") as f:
            yield from batches(f, prefix_bytes, framing)
        return
    if isinstance(source, (bytes, bytearray, memoryview)) or (not hasattr(source, "read")
                                                               and not hasattr(source, "recv")):
        data = bytes(source)
        offsets, lengths, end = cut(data, prefix_bytes, framing)
        offsets, lengths = _as_list(offsets), _as_list(lengths)
        yield Batch(data, 0, offsets, lengths, 0)
        if end < len(data):
            yield _tail(len(offsets), end, data[end:], prefix_bytes)
        return
    read = _reader(source)
    buffer = b""
    consumed = 0          # stream offset of buffer[0]
    index = 0
    while True:
        chunk = read(CHUNK)
        if chunk is None:     # a non-blocking source with nothing yet
            continue
        if not isinstance(chunk, (bytes, bytearray)):
            raise TypeError("a packet stream must be opened in binary mode")
        buffer = buffer + chunk if buffer else bytes(chunk)
        offsets, lengths, end = cut(buffer, prefix_bytes, framing)
        offsets, lengths = _as_list(offsets), _as_list(lengths)
        if offsets:
            yield Batch(buffer, consumed, offsets, lengths, index)
            index += len(offsets)
        buffer = buffer[end:]
        consumed += end
        if not chunk:
            if buffer:
                yield _tail(index, consumed, buffer, prefix_bytes)
            return


def frames(source: Any, prefix_bytes: int = 0, framing: Framing = None) -> Iterator[Frame]:
    """Every packet of `source` as a Frame, the last one flagged when the stream ends inside it."""
    for batch in batches(source, prefix_bytes, framing):
        if isinstance(batch, Frame):
            yield batch
            continue
        data, base = batch.data, batch.base
        for index, (offset, length) in enumerate(zip(batch.offsets, batch.lengths), batch.first):
            yield Frame(index, base + offset, data[offset - prefix_bytes:offset], data[offset:offset + length], False)


def _as_list(column: Any) -> list:
    """A column of ints as a list."""
    return column.tolist() if hasattr(column, "tolist") else list(column)


def _tail(index: int, offset: int, rest: bytes, prefix_bytes: int) -> Frame:
    """The incomplete packet that ends a stream (`rest` starts with its prefix)."""
    return Frame(index, offset + min(prefix_bytes, len(rest)), rest[:prefix_bytes], rest[prefix_bytes:], True)
