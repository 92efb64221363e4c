"""Decoding several stream files into one set of columns per container, counting what happened to each
container's packets (the command line's decode). Each stream is read by Definition.read in pieces cut at
packet boundaries (memory stays flat and a progress bar moves on long streams); the pieces' columns are
joined so that the result is what Definition.read gives for the files one after another."""

from __future__ import annotations

import warnings
import re
from collections import Counter
from dataclasses import dataclass, field
from typing import Any, Callable, Iterator, Optional

from bitrove_xtce.decoding.column_reader import WHOLE_VALUES
from bitrove_xtce.decoding.column_types import conform
from bitrove_xtce.decoding.columns import as_column
from bitrove_xtce.decoding.framing import split
from bitrove_xtce.decoding.summary import ReadSummary
from bitrove_xtce.model.problems import PacketError, PacketWarning
from bitrove_xtce.tools.stream_input import open_stream

# Where a problem's text places its packet.
PLACE = re.compile(r"packet (\d+) at byte offset (\d+)")

# Bytes of stream read at once: large enough for read()'s speed, small enough for a live progress bar.
PIECE_BYTES = 8 << 20
# Whole packets in one piece at most: a piece's problems are all held at once (tiny packets that all get a
# warning would otherwise hold a million of them).
PIECE_PACKETS = 1 << 16


@dataclass
class Counts:
    """Packets of one container: read from the streams, decoded into its table, and reported as broken."""

    read: int = 0
    decoded: int = 0
    reported: int = 0
    kinds: Counter = field(default_factory=Counter)     # reported packets by kind of problem
    apids: Counter = field(default_factory=Counter)     # APIDs of the packets no container matched


def moved(error: Any, index: int, offset: int) -> tuple[str, int, int]:
    """The text, index and offset of a piece's warning or error, counted from the start of the file."""
    text = str(error).split(": ", 1)[1]
    index, offset = error.index + index, error.offset + offset
    return f"packet {index} at byte offset {offset}: {text}", index, offset


def join(parts: list[dict[str, Any]]) -> dict[str, Any]:
    """One {parameter: column} table of the tables of one container read from consecutive pieces."""
    if len(parts) == 1:
        return parts[0]
    names: list[str] = []
    for part in parts:
        names += [name for name in part if name not in names]
    rows = [len(next(iter(part.values()))) for part in parts]
    table = {}
    for name in names:
        columns = [part.get(name) for part in parts]
        if all(hasattr(c, "dtype") for c in columns) and len({c.dtype for c in columns}) == 1:
            import numpy

            table[name] = numpy.concatenate(columns)
        else:
            values: list = []
            for column, count in zip(columns, rows):
                values += [None] * count if column is None else \
                    column.tolist() if hasattr(column, "tolist") else list(column)
            table[name] = as_column(values)
    return table


def decode_files(definition: Any, paths: list[str], *, prefix_bytes: int = 0, raw: bool = False,
                 strict: bool = False, on_problem: Optional[Callable[[str, str], None]] = None,
                 on_progress: Optional[Callable[[int], None]] = None,
                 on_file: Optional[Callable[[str], None]] = None,
                 on_start: Optional[Callable[[str, bytes], None]] = None, compression: str = "auto"
                 ) -> tuple[dict[str, dict[str, Any]], dict[Optional[str], Counts]]:
    """Columns of every file's packets, in order, by container, and the counts per container.
    `on_file(path)` hears of each file as it starts, `on_start(path, bytes)` of its first piece (a stream
    from a pipe cannot be read twice), `on_problem(path, text)` of each reported packet,
    `on_progress(bytes)` of the bytes consumed. strict=True raises PacketError at the first broken packet.
    A path may be `-` (standard input), a pipe, or a gzip, bzip2 or xz file (see open_stream for
    `compression`)."""
    parts: dict[str, list[dict[str, Any]]] = {}
    counts: dict[Optional[str], Counts] = {}
    for path in paths:
        if on_file is not None:
            on_file(path)
        with open_stream(path, compression) as stream:
            for piece, start, first in stream_pieces(stream, prefix_bytes):
                if on_start is not None and not start:
                    on_start(path, piece)
                decode_piece(definition, piece, start, first, path, prefix_bytes, raw, strict, parts, counts,
                             on_problem)
                if on_progress is not None:
                    on_progress(len(piece))
    # the pieces' joins take each parameter's dtype again, as its container's packets hold it
    types_of = getattr(definition, "_types_for", lambda container: getattr(definition, "types", {}))
    return {container: {name: conform(column, types[name], raw) if name in types else column
                        for name, column in join(tables).items()}
            for container, tables in parts.items() for types in (types_of(container),)}, counts


def stream_pieces(stream: Any, prefix_bytes: int) -> Iterator[tuple[bytes, int, int]]:
    """(piece, its stream offset, stream index of its first packet) of pieces of about PIECE_BYTES, and of at
    most PIECE_PACKETS whole packets, that each end at a packet's end, read from `stream` one piece at a
    time; the last piece holds whatever follows the last whole packet. Only one read's worth and one
    packet's worth of bytes are held at once, and a piece's reported packets are at most PIECE_PACKETS."""
    buffer, start, first = b"", 0, 0
    while True:
        chunk = stream.read(PIECE_BYTES)
        buffer = buffer + chunk if buffer else chunk
        if chunk:
            offsets, _, end = split(buffer, prefix_bytes)
            if not len(offsets):          # no whole packet yet: read on (a packet is at most 64 KiB)
                continue
            # Where pieces end: before every PIECE_PACKETS-th packet's prefix, and after the last whole packet.
            cuts = [int(offsets[k]) - prefix_bytes for k in range(PIECE_PACKETS, len(offsets), PIECE_PACKETS)]
            begin = 0
            for number, cut in enumerate([*cuts, end]):
                yield buffer[begin:cut], start + begin, first + number * PIECE_PACKETS
                begin = cut
            buffer = buffer[end:]
            start, first = start + end, first + len(offsets)
        else:
            if buffer:
                yield buffer, start, first
            return


def decode_piece(definition: Any, piece: bytes, start: int, first: int, path: str, prefix_bytes: int, raw: bool,
                 strict: bool, parts: dict[str, list[dict[str, Any]]], counts: dict[Optional[str], Counts],
                 on_problem: Optional[Callable[[str, str], None]]) -> None:
    """Read one piece into `parts` and `counts`, told of every problem (not only the first few of each
    kind). Each reported packet's container is found from that packet's own bytes, so the work stays
    linear in the piece whatever share of its packets is reported."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", PacketWarning)
        try:
            tables = definition.read(piece, prefix_bytes=prefix_bytes, raw=raw, strict=strict,
                                     summary=ReadSummary(warned_per_kind=None))     # every problem, told
        except PacketError as error:
            text, index, offset = moved(error, first, start)
            raise PacketError(text, error.kind, index, offset) from None
    for container, table in tables.items():
        parts.setdefault(container, []).append(table)
        count = counts.setdefault(container, Counts())
        rows = len(next(iter(table.values()))) if table else 0
        count.read += rows
        count.decoded += rows
    problems: dict[int, list] = {}
    for warning in caught:
        if isinstance(warning.message, PacketWarning):
            problems.setdefault(warning.message.index, []).append(warning.message)
    known: dict[bytes, Optional[str]] = {}        # container by packet bytes: garbage repeats itself
    for found in problems.values():
        offset = found[0].offset
        container = packet_container(definition, piece, prefix_bytes, offset, known)
        count = counts.setdefault(container, Counts())
        count.reported += 1
        for problem in found:
            count.kinds[problem.kind] += 1
        if any(problem.kind == "unmatched" for problem in found) and offset + 2 <= len(piece):
            count.apids[((piece[offset] & 7) << 8) | piece[offset + 1]] += 1
        if not all(problem.kind in WHOLE_VALUES for problem in found):
            count.read += 1                       # left out of the table
        if on_problem is not None:
            for problem in found:
                on_problem(path, shifted(str(problem), first, start))


def packet_container(definition: Any, piece: bytes, prefix_bytes: int, offset: int,
                     known: Optional[dict[bytes, Optional[str]]] = None) -> Optional[str]:
    """The container of the packet whose primary header is at `offset` of `piece`, from its bytes alone
    (looked up in, and added to, `known` when given)."""
    length = 7 + int.from_bytes(piece[offset + 4:offset + 6], "big")
    packet = piece[offset - prefix_bytes:offset + length]
    if known is not None and packet in known:
        return known[packet]
    container = None
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", Warning)
        for decoded in definition.packets(packet, prefix_bytes=prefix_bytes):
            container = decoded.container
            break
    if known is not None:
        known[packet] = container
    return container


def shifted(text: str, first: int, start: int) -> str:
    """A problem's text with its packet index and byte offset counted from the start of the stream."""
    return PLACE.sub(lambda m: f"packet {int(m[1]) + first} at byte offset {int(m[2]) + start}", text, count=1)
