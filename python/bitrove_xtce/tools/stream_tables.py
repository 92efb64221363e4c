"""Decoding several stream files into one set of columns per container, counting what happened to each
container's packets (the command line's decode). Each file is read by Definition.read in pieces cut at
packet boundaries (for a progress bar on long files); the pieces' columns are joined so that the result
is what Definition.read gives for the files one after another."""

from __future__ import annotations

import warnings
from dataclasses import dataclass
from typing import Any, Callable, Optional

from bitrove_xtce.decoding.column_reader import WHOLE_VALUES
from bitrove_xtce.decoding.column_types import conform
from bitrove_xtce.decoding.columns import as_column
from bitrove_xtce.decoding.framing import split
from bitrove_xtce.model.problems import PacketError, PacketWarning

# Bytes of stream read at once: large enough for read()'s speed, small enough for a live progress bar.
PIECE_BYTES = 8 << 20


@dataclass
class Counts:
    """Packets of one container: read from the streams, decoded into its table, and reported as broken."""

    read: int = 0
    decoded: int = 0
    reported: int = 0


def pieces(data: bytes, prefix_bytes: int) -> list[tuple[int, int, int]]:
    """(start, end, index of its first packet) of pieces of about PIECE_BYTES that begin at a packet's prefix;
    the last piece holds whatever follows the last whole packet."""
    if len(data) <= PIECE_BYTES:
        return [(0, len(data), 0)]
    offsets, _, _ = split(data, prefix_bytes)
    cuts, index, start = [], 0, 0
    for i, offset in enumerate(offsets):
        begin = int(offset) - prefix_bytes
        if begin - start >= PIECE_BYTES:
            cuts.append((start, begin, index))
            start, index = begin, i
    cuts.append((start, len(data), index))
    return cuts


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
                 on_file: Optional[Callable[[str], None]] = None
                 ) -> tuple[dict[str, dict[str, Any]], dict[Optional[str], Counts]]:
    """Columns of every file's packets, in order, by container, and the counts per container.
    `on_file(path)` hears of each file as it starts, `on_problem(path, text)` of each reported packet,
    `on_progress(bytes)` of the bytes consumed. strict=True raises PacketError at the first broken packet."""
    parts: dict[str, list[dict[str, Any]]] = {}
    counts: dict[Optional[str], Counts] = {}
    for path in paths:
        if on_file is not None:
            on_file(path)
        with open(path, "rb") as f:
            data = f.read()
        for start, end, first in pieces(data, prefix_bytes):
            piece = data[start:end]
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always", PacketWarning)
                try:
                    tables = definition.read(piece, prefix_bytes=prefix_bytes, raw=raw, strict=strict)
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
            for index, found in problems.items():
                container = packet_container(definition, piece, prefix_bytes, found[0].offset)
                count = counts.setdefault(container, Counts())
                count.reported += 1
                if not all(problem.kind in WHOLE_VALUES for problem in found):
                    count.read += 1                       # left out of the table
                if on_problem is not None:
                    for problem in found:
                        on_problem(path, moved(problem, first, start)[0])
            if on_progress is not None:
                on_progress(end - start)
    types = definition.types
    return {container: {name: conform(column, types[name], raw) for name, column in join(tables).items()}
            for container, tables in parts.items()}, counts


def packet_container(definition: Any, piece: bytes, prefix_bytes: int, offset: int) -> Optional[str]:
    """The container of the packet whose primary header is at `offset` of `piece`."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", PacketWarning)
        for packet in definition.packets(piece[offset - prefix_bytes:], prefix_bytes=prefix_bytes):
            return packet.container
    return None
