"""What a recorded stream holds, from its CCSDS primary headers alone: APIDs, packet counts and lengths,
sequence-count gaps, a packet cut short at the end, and the per-packet prefix it most likely has."""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Any, Callable, Iterator, Optional

from bitrove_xtce.decoding.framing import split

# Prefix sizes tried when guessing, and how much of the stream's start the guess looks at.
MAX_GUESSED_PREFIX = 64
GUESS_BYTES = 1 << 16
SEQUENCE_MODULUS = 1 << 14


@dataclass
class ApidSurvey:
    """The packets of one APID: how many, their shortest and longest total length, sequence-count gaps
    (packets missing by the count) and the containers a definition decodes them as."""

    packets: int = 0
    shortest: int = 0
    longest: int = 0
    gaps: int = 0
    missing: int = 0
    last_count: Optional[int] = None
    containers: dict = field(default_factory=dict)

    def add(self, length: int, count: int) -> None:
        self.shortest = length if not self.packets else min(self.shortest, length)
        self.longest = max(self.longest, length)
        self.packets += 1
        if self.last_count is not None:
            step = (count - self.last_count) % SEQUENCE_MODULUS
            if step != 1:
                self.gaps += 1
                self.missing += (step - 1) % SEQUENCE_MODULUS
        self.last_count = count


@dataclass
class Survey:
    """A whole stream: bytes, APIDs, and the bytes after the last whole packet (a packet cut short)."""

    size: int = 0
    apids: dict = field(default_factory=dict)
    truncated: int = 0
    version_errors: int = 0


def headers(data: bytes, offsets: Any) -> Iterator[tuple[int, int, int]]:
    """(version, APID, sequence count) of the packets whose primary headers are at `offsets`."""
    for offset in offsets:
        first, second, third, fourth = data[offset:offset + 4]
        yield first >> 5, ((first & 7) << 8) | second, ((third & 0x3F) << 8) | fourth


def prefix_score(data: bytes, prefix_bytes: int) -> int:
    """How far `data` reads as packets after `prefix_bytes`-byte prefixes: the bytes before the first
    packet whose version is not 0, or all of them when there are whole packets and every packet's version
    is 0 (the last may be cut short: the start of a long stream ends inside a packet)."""
    offsets, _, end = split(data, prefix_bytes)
    for offset, (version, _, _) in zip(offsets, headers(data, offsets)):
        if version != 0:
            return offset - prefix_bytes
    if not len(offsets) or end + prefix_bytes < len(data) and data[end + prefix_bytes] >> 5:
        return end              # no whole packet (a length read from the wrong bytes), or a tail of no packet
    return len(data)


def guess_prefix(data: bytes) -> int:
    """The per-packet prefix size (0 to MAX_GUESSED_PREFIX bytes) under which the stream's start reads
    furthest as CCSDS packets; the smallest of equals (a stream of zeros reads as packets under any
    prefix, a short one under any prefix that leaves room for one packet)."""
    head = data[:GUESS_BYTES]
    scores = [(prefix_score(head, size), -size) for size in range(MAX_GUESSED_PREFIX + 1)]
    return -max(scores)[1]


def survey(stream: Any, prefix_bytes: int, head: bytes = b"", read_bytes: int = 8 << 20,
           on_piece: Optional[Callable[[bytes], None]] = None) -> Survey:
    """Survey `head` and then a binary file object read `read_bytes` at a time (memory stays flat);
    `on_piece` is given each run of whole packets (with their prefixes) as it is read."""
    result = Survey()
    buffer = head
    while True:
        chunk = stream.read(read_bytes)
        buffer = buffer + chunk if buffer else chunk
        offsets, lengths, end = split(buffer, prefix_bytes)
        if on_piece is not None and end:
            on_piece(buffer[:end])
        for (version, apid, count), length in zip(headers(buffer, offsets), lengths):
            result.apids.setdefault(apid, ApidSurvey()).add(length, count)
            result.version_errors += version != 0
        result.size += end
        buffer = buffer[end:]
        if not chunk:
            result.size += len(buffer)
            result.truncated = len(buffer)
            return result
