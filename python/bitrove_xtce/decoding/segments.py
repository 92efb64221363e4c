"""Joining the segments of CCSDS segmented packets (sequence flags first 01, continuation 00, last 10) into
one packet, on request. The joined packet is the first segment's primary header, with its sequence flags
set to unsegmented (11) and its length field to the joined length, followed by the data fields (what
follows each 6-byte primary header) of every segment in order. It takes the first segment's index, offset
and prefix, and comes where its last segment was.

Segments are joined per APID, and only when their sequence counts follow one another; a segment that
cannot be joined (no first segment, a count that skips, a first segment never ended) comes as it is,
with the problem "unjoined": nothing is dropped."""

from __future__ import annotations

from typing import Iterable, Iterator, Optional

from bitrove_xtce.decoding.framing import Frame

FIRST, CONTINUATION, LAST, UNSEGMENTED = 1, 0, 2, 3
HEADER = 6
MAX_LENGTH = HEADER + 65536          # what a primary header's length field can say


def joined_frames(frames: Iterable[Frame]) -> Iterator[tuple[Frame, Optional[str]]]:
    """(frame, None) for every packet that needs no joining and every joined packet, in order of their
    last segments; (frame, why) for each segment that could not be joined."""
    pending: dict[int, list[Frame]] = {}      # APID -> the segments so far, first one first

    def unjoined(apid: int, why: str) -> Iterator[tuple[Frame, Optional[str]]]:
        for frame in pending.pop(apid, []):
            yield frame, why

    for frame in frames:
        data = frame.data
        if frame.truncated or len(data) < HEADER:
            yield frame, None
            continue
        apid = ((data[0] & 7) << 8) | data[1]
        flags = data[2] >> 6
        count = ((data[2] & 0x3F) << 8) | data[3]
        segments = pending.get(apid)
        if flags == UNSEGMENTED:
            if segments:
                yield from unjoined(apid, "an unsegmented packet of its APID came before its last segment")
            yield frame, None
            continue
        if flags == FIRST:
            if segments:
                yield from unjoined(apid, "a new first segment came before its last segment")
            pending[apid] = [frame]
            continue
        if not segments:
            yield frame, "no first segment before it"
            continue
        last_count = ((segments[-1].data[2] & 0x3F) << 8) | segments[-1].data[3]
        if count != (last_count + 1) & 0x3FFF:
            yield from unjoined(apid, f"sequence count {count} does not follow {last_count}")
            yield frame, f"sequence count {count} does not follow {last_count}"
            continue
        segments.append(frame)
        if flags == LAST:
            del pending[apid]
            yield join(segments), None
    for apid in list(pending):
        yield from unjoined(apid, "the stream ended before its last segment")


def join(segments: list[Frame]) -> Frame:
    """One packet of its segments (see the module's text). A joined packet longer than a length field
    can say keeps that field at its largest value; its bytes are all there."""
    first = segments[0]
    body = b"".join(bytes(s.data[HEADER:]) for s in segments)
    length = max(0, min(len(body) - 1, 0xFFFF))
    header = bytes([first.data[0], first.data[1], (first.data[2] & 0x3F) | 0xC0, first.data[3],
                    length >> 8, length & 0xFF])
    return Frame(first.index, first.offset, first.prefix, header + body, False)
