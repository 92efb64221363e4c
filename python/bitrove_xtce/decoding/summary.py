"""What one read met: packets per container, problems per kind with where they first happened, the APIDs
seen, those no container matches, and breaks in each APID's sequence count.

A read (packets(), read(), decode()) fills one ReadSummary as it goes. Each problem is also a
PacketWarning, but only the first few of each kind: a stream from another mission would otherwise give one
line per packet. When warnings were held back, or packets of APIDs that no container matches were seen, the
read ends with one ReadWarning that says what the summary holds."""

from __future__ import annotations

import warnings
from dataclasses import dataclass, field
from typing import Any, Optional

from bitrove_xtce.model.problems import PROBLEM_KINDS, PacketError, PacketWarning

# Per-packet warnings given for each kind of problem in one read; the rest are only counted.
WARNED_PER_KIND = 5
# Places kept for each kind of problem (the first ones in the stream).
FIRST_KEPT = 5
# Problems after which a packet's values are still whole (read() keeps the packet in its columns).
WHOLE_VALUES = ("too_long", "calibration")
# Problems that stop a packet before its container is known: they say nothing of its APID.
CUT_SHORT = ("truncated", "too_short", "malformed")
SEQUENCE_MODULUS = 1 << 14


@dataclass(frozen=True)
class Where:
    """One packet's place: the source it came from (a file name, or None), its index and byte offset."""

    source: Optional[str]
    index: int
    offset: int


@dataclass
class Problems:
    """The problems of one kind that a read met: how many, and where the first ones were."""

    count: int = 0
    first: list[Where] = field(default_factory=list)


class ReadWarning(UserWarning):
    """The end of a read that held per-packet warnings back or met packets no container matches; its
    `summary` is the ReadSummary (None when the warning comes from another process, such as a Dask
    worker). (`kind` is "summary"; `index` and `offset` are None.)"""

    kind = "summary"
    index = None
    offset = None

    def __init__(self, message: str, summary: Optional["ReadSummary"] = None) -> None:
        super().__init__(message)
        self.summary = summary


class ReadSummary:
    """What a read met (Definition.last_summary after packets(), read() or decode()).

    packets      packets met, including those left out by containers=[...]
    decoded      packets whose values came out whole (those read() puts in its columns)
    skipped      {container: packets} left out by containers=[...], not decoded
    containers   {container: packets} decoded (whole or flagged), in the order first met
    problems     {kind: Problems} (count and the first places), kinds as PacketWarning.kind
    apids        {APID: packets} of a CCSDS stream
    unmatched_apids  {APID: packets} that reached no container beyond one with derived containers
    sequence_gaps    {APID: breaks} in the 14-bit sequence count (a packet whose count is not the last + 1)
    missing_packets  {APID: packets} the breaks skip (modulo 16384)
    sources      the files (or "<stdin>", or None for bytes) read, in order
    warned / held_back  per-packet warnings given and held back

    ReadSummary(warned_per_kind=None) warns about every problem (for callers that gather the warnings).
    """

    def __init__(self, warned_per_kind: Optional[int] = WARNED_PER_KIND) -> None:
        self.warned_per_kind = warned_per_kind
        self.packets = 0
        self.not_decoded = 0
        self.skipped: dict[str, int] = {}
        self.containers: dict[str, int] = {}
        self.problems: dict[str, Problems] = {}
        self._apids: dict[int, int] = {}
        self.unmatched_apids: dict[int, int] = {}
        self._gaps: dict[int, int] = {}
        self._missing: dict[int, int] = {}
        # Headers not counted yet, ("columns", APIDs, counts) or ("tally", tally) (None: a new source began),
        # counted when the counts are first looked at: read() pays for them only when they are wanted.
        self._pending: list = []
        self.sources: list[Optional[str]] = []
        self.warned = 0
        self.held_back = 0
        self.source: Optional[str] = None          # the source being read now
        self._last_count: dict[int, int] = {}

    @property
    def decoded(self) -> int:
        """Packets whose values came out whole."""
        return self.packets - sum(self.skipped.values()) - self.not_decoded

    @property
    def undecoded(self) -> int:
        """Packets met, not left out on purpose, whose values did not come out whole."""
        return self.not_decoded

    def start(self, source: Optional[str]) -> None:
        """A new source begins: its sequence counts continue nothing before it."""
        self.source = source
        self.sources.append(source)
        if self._pending:
            self._pending.append(None)
        else:
            self._last_count = {}

    def report(self, kind: str, detail: str, index: int, offset: int, strict: bool) -> str:
        """Count one problem of packet `index` at byte `offset` and warn about it (the first few of its kind)
        or, strict, raise PacketError; return its message."""
        where = f"{self.source}: " if self.source is not None else ""
        message = f"{where}packet {index} at byte offset {offset}: {PROBLEM_KINDS[kind]} ({detail})"
        if strict:
            raise PacketError(message, kind, index, offset)
        tally = self.problems.get(kind)
        if tally is None:
            tally = self.problems[kind] = Problems()
        tally.count += 1
        if len(tally.first) < FIRST_KEPT:
            tally.first.append(Where(self.source, index, offset))
        if self.warned_per_kind is None or tally.count <= self.warned_per_kind:
            self.warned += 1
            warnings.warn(PacketWarning(message, kind, index, offset), stacklevel=4)
        else:
            self.held_back += 1
        return message

    def count_packet(self, container: Optional[str], flags: tuple, whole: bool) -> None:
        """One packet decoded: its container and whether its values came out whole."""
        self.packets += 1
        if container is not None:
            self.containers[container] = self.containers.get(container, 0) + 1
        if not whole:
            self.not_decoded += 1

    def count_whole(self, container: str, packets: int) -> None:
        """`packets` packets of `container` whose values came out whole."""
        self.packets += packets
        self.containers[container] = self.containers.get(container, 0) + packets

    def count_skipped(self, container: Optional[str], packets: int = 1) -> None:
        """`packets` packets of `container` left out by the caller's choice of containers."""
        self.packets += packets
        self.skipped[container or ""] = self.skipped.get(container or "", 0) + packets

    def count_header(self, apid: int, sequence: int) -> None:
        """The APID and sequence count of one CCSDS packet, in stream order."""
        if self._pending:
            self._settle()
        self._apids[apid] = self._apids.get(apid, 0) + 1
        last = self._last_count.get(apid)
        if last is not None:
            step = (sequence - last) % SEQUENCE_MODULUS
            if step != 1:
                self._gaps[apid] = self._gaps.get(apid, 0) + 1
                self._missing[apid] = self._missing.get(apid, 0) + (step - 1) % SEQUENCE_MODULUS
        self._last_count[apid] = sequence

    def count_headers(self, apids: Any, counts: Any) -> None:
        """count_header for NumPy columns of APIDs (uint16) and sequence counts (int32), in stream order
        (counted when first looked at)."""
        self._pending.append(("columns", apids, counts))

    def count_tally(self, tally: tuple) -> None:
        """count_header for the packets of a stream counted as the native splitter met them: per APID, in
        any order, (APID, packets, breaks between those packets, the counts those breaks skip, the first
        and the last sequence count) (counted when first looked at)."""
        self._pending.append(("tally", tally))

    @property
    def apids(self) -> dict[int, int]:
        self._settle()
        return self._apids

    @property
    def sequence_gaps(self) -> dict[int, int]:
        self._settle()
        return self._gaps

    @property
    def missing_packets(self) -> dict[int, int]:
        self._settle()
        return self._missing

    def _settle(self) -> None:
        """Count the columns of headers not counted yet, in order."""
        pending, self._pending = self._pending, []
        for columns in pending:
            if columns is None:
                self._last_count = {}
            elif columns[0] == "columns":
                self._count_columns(*columns[1:])
            else:
                self._count_tally(columns[1])

    def _count_columns(self, apids: Any, counts: Any) -> None:
        """What count_headers defers."""
        import numpy

        present = numpy.flatnonzero(numpy.bincount(apids, minlength=2048)).tolist()
        if len(present) <= 8:           # a few APIDs (the usual stream): one pass over the counts of each
            groups = [(apid, counts if len(present) == 1 else counts[apids == apid]) for apid in present]
        else:                           # many: sorted by APID once
            order = numpy.argsort(apids, kind="stable")
            by_apid, by_count = apids[order], counts[order]
            firsts = numpy.concatenate(([0], numpy.flatnonzero(by_apid[1:] != by_apid[:-1]) + 1,
                                        [len(by_apid)])).tolist()
            groups = [(int(by_apid[a]), by_count[a:b]) for a, b in zip(firsts, firsts[1:])]
        for apid, own in groups:
            self._apids[apid] = self._apids.get(apid, 0) + len(own)
            steps = numpy.diff(own)
            # A count that is not the last + 1, modulo 16384.
            broken = steps[(steps != 1) & (steps != 1 - SEQUENCE_MODULUS)]
            gap, lost = len(broken), int(((broken - 1) % SEQUENCE_MODULUS).sum())
            before = self._last_count.get(apid)
            if before is not None:
                step = (int(own[0]) - before) % SEQUENCE_MODULUS
                if step != 1:
                    gap, lost = gap + 1, lost + (step - 1) % SEQUENCE_MODULUS
            if gap:
                self._gaps[apid] = self._gaps.get(apid, 0) + gap
                self._missing[apid] = self._missing.get(apid, 0) + lost
            self._last_count[apid] = int(own[-1])

    def _count_tally(self, tally: tuple) -> None:
        """What count_tally defers."""
        for apid, packets, gap, lost, first, last in tally:
            self._apids[apid] = self._apids.get(apid, 0) + packets
            before = self._last_count.get(apid)
            if before is not None:
                step = (first - before) % SEQUENCE_MODULUS
                if step != 1:
                    gap, lost = gap + 1, lost + (step - 1) % SEQUENCE_MODULUS
            if gap:
                self._gaps[apid] = self._gaps.get(apid, 0) + gap
                self._missing[apid] = self._missing.get(apid, 0) + lost
            self._last_count[apid] = last

    def count_unmatched(self, apid: int, packets: int = 1) -> None:
        """`packets` packets of `apid` that no container beyond a branching one matched."""
        self.unmatched_apids[apid] = self.unmatched_apids.get(apid, 0) + packets

    def merge(self, other: "ReadSummary") -> None:
        """Add another read's summary to this one (several files read apart, e.g. on Dask workers)."""
        self.packets += other.packets
        self.not_decoded += other.not_decoded
        self._settle()
        for mine, theirs in ((self.skipped, other.skipped), (self.containers, other.containers),
                             (self.apids, other.apids), (self.unmatched_apids, other.unmatched_apids),
                             (self.sequence_gaps, other.sequence_gaps),
                             (self.missing_packets, other.missing_packets)):
            for key, value in theirs.items():
                mine[key] = mine.get(key, 0) + value
        for kind, tally in other.problems.items():
            into = self.problems.setdefault(kind, Problems())
            into.count += tally.count
            into.first = (into.first + tally.first)[:FIRST_KEPT]
        self.sources += other.sources
        self.warned += other.warned
        self.held_back += other.held_back

    def text(self) -> str:
        """The summary in one line."""
        where = ", ".join(str(s) for s in self.sources if s is not None)
        parts = [f"{where + ': ' if where else ''}{self.packets} packets, {self.decoded} decoded"]
        if self.skipped:
            parts.append(f"{sum(self.skipped.values())} left out by the choice of containers")
        if self.unmatched_apids:
            apids = ", ".join(f"{apid} ({count})" for apid, count in sorted(self.unmatched_apids.items()))
            known = [a for a in self.apids if a not in self.unmatched_apids]
            hint = "" if known else " (a stream of another mission, or a wrong prefix_bytes?)"
            parts.append(f"{sum(self.unmatched_apids.values())} packets of APIDs no container matches: "
                         f"{apids}{hint}")
        for kind, tally in self.problems.items():
            firsts = ", ".join(str(w.offset) for w in tally.first)
            parts.append(f"{tally.count} {kind} (first at byte offsets {firsts})")
        if self.sequence_gaps:
            parts.append("sequence-count gaps: " + ", ".join(
                f"APID {apid}: {count}" for apid, count in sorted(self.sequence_gaps.items())))
        if self.held_back:
            parts.append(f"{self.held_back} more packet warnings held back")
        return "; ".join(parts)

    def finish(self) -> None:
        """End of the read: one ReadWarning when warnings were held back or some APIDs matched nothing."""
        if self.held_back or self.unmatched_apids:
            warnings.warn(ReadWarning(self.text(), self), stacklevel=4)

    def __repr__(self) -> str:
        return f"<ReadSummary {self.text()}>"


def header_fields(data: Any) -> Optional[tuple[int, int]]:
    """(APID, sequence count) of a CCSDS packet's first 4 bytes, or None when it is shorter."""
    if len(data) < 4:
        return None
    return ((data[0] & 7) << 8) | data[1], ((data[2] & 0x3F) << 8) | data[3]
