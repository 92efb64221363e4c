"""Decoding several stream files into one set of columns per container, counting what happened to each
packet on the way (the command line's decode; the columns are those Definition.read gives)."""

from __future__ import annotations

import os
import warnings
from dataclasses import dataclass
from typing import Any, Callable, Optional

from bitrove_xtce.columns import ColumnBuilder
from bitrove_xtce.column_reader import WHOLE_VALUES
from bitrove_xtce.problems import PacketWarning

# How often (in packets) progress is passed on: often enough for a live bar, rarely enough to cost nothing.
PROGRESS_EVERY = 2048


@dataclass
class Counts:
    """Packets of one container: read from the streams, decoded into its table, and reported as broken."""

    read: int = 0
    decoded: int = 0
    reported: int = 0


def decode_files(definition: Any, paths: list[str], *, prefix_bytes: int = 0, raw: bool = False,
                 strict: bool = False, on_problem: Optional[Callable[[str, str], None]] = None,
                 on_progress: Optional[Callable[[int], None]] = None,
                 on_file: Optional[Callable[[str], None]] = None) -> tuple[dict[str, dict[str, Any]], dict[Optional[str], Counts]]:
    """Columns of every file's packets, in order, by container, and the counts per container.
    `on_file(path)` hears of each file as it starts, `on_problem(path, text)` of each reported packet,
    `on_progress(bytes)` of the bytes consumed.
    strict=True raises PacketError at the first broken packet instead."""
    builder = ColumnBuilder()
    counts: dict[Optional[str], Counts] = {}
    for path in paths:
        done = 0
        if on_file is not None:
            on_file(path)
        with warnings.catch_warnings():
            # Each problem is passed on once, through on_problem, with its file's name.
            warnings.simplefilter("ignore", PacketWarning)
            for packet in definition.packets(path, prefix_bytes=prefix_bytes, strict=strict):
                count = counts.get(packet.container)
                if count is None:
                    count = counts[packet.container] = Counts()
                count.read += 1
                values = packet.raw if raw else packet.values     # values may flag a calibration problem
                if packet.flags:
                    count.reported += 1
                    if on_problem is not None:
                        on_problem(path, packet.problem)
                if packet.container is not None and all(flag in WHOLE_VALUES for flag in packet.flags):
                    builder.add(packet.container, values)
                    count.decoded += 1
                if on_progress is not None and packet.index % PROGRESS_EVERY == PROGRESS_EVERY - 1:
                    end = packet.offset + len(packet.data)
                    on_progress(end - done)
                    done = end
        if on_progress is not None:
            on_progress(os.path.getsize(path) - done)
    return builder.result(), counts
