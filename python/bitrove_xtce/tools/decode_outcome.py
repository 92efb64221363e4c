"""The verdict on a decoding run for a script that reads only the exit status: every packet decoded,
some not, or none; and, when packets went undecoded, the APIDs no container matched and the likely cause."""

from __future__ import annotations

from typing import Any, Optional

from bitrove_xtce.decoding.framing import split
from bitrove_xtce.tools.stream_survey import guess_prefix, prefix_score

# Whole packets the start of a stream must read as under a guessed prefix for the guess to be named.
MIN_PACKETS_FOR_A_GUESS = 4


def apid_list(counts: dict[Optional[str], Any]) -> str:
    """"7 (7200 packets), 12 (3 packets)" for the APIDs no container matched, most packets first."""
    apids: dict[int, int] = {}
    for count in counts.values():
        for apid, number in count.apids.items():
            apids[apid] = apids.get(apid, 0) + number
    ordered = sorted(apids.items(), key=lambda item: (-item[1], item[0]))
    shown = ", ".join(f"{apid} ({number} packet{'s' if number != 1 else ''})" for apid, number in ordered[:10])
    return shown + (f" and {len(ordered) - 10} more" if len(ordered) > 10 else "")


def likely_cause(head: bytes, prefix_bytes: int, decoded: int, unmatched: int) -> str:
    """A hint at why packets went undecoded, from the start of the first stream, or ""."""
    if head:
        head = head[:1 << 16]
        guess = guess_prefix(head)
        # Only a prefix under which the whole start reads as several packets is worth naming (random bytes
        # read as one or two packets under some prefix by chance).
        if guess != prefix_bytes and prefix_score(head, guess) == len(head) > prefix_score(head, prefix_bytes) \
                and len(split(head, guess)[0]) >= MIN_PACKETS_FOR_A_GUESS:
            return f"the stream reads as packets each after a {guess}-byte prefix: try --prefix-bytes {guess}"
    if unmatched and not decoded:
        return "no container matches any APID seen: is this a recording of another mission?"
    return ""


def verdict(counts: dict[Optional[str], Any], kept: Optional[set], head: bytes, prefix_bytes: int
            ) -> tuple[Optional[str], str]:
    """(status kind or None when every packet was decoded, the one-line message) of a decoding run."""
    read = sum(c.read for c in counts.values())
    reported = sum(c.reported for c in counts.values())
    decoded = sum(c.decoded for name, c in counts.items() if kept is None or name in kept)
    unmatched = sum(c.kinds.get("unmatched", 0) for c in counts.values())
    kinds: dict[str, int] = {}
    for count in counts.values():
        for kind, number in count.kinds.items():
            kinds[kind] = kinds.get(kind, 0) + number
    parts = []
    if kinds:
        parts.append(", ".join(f"{number} {kind}" for kind, number in sorted(kinds.items(), key=lambda i: -i[1])))
    if unmatched:
        parts.append(f"APIDs no container matched: {apid_list(counts)}")
    cause = likely_cause(head, prefix_bytes, decoded, unmatched) if reported or not decoded else ""
    if cause:
        parts.append(cause)
    detail = "; ".join(parts)
    if not read:
        return "none decoded", "no packet in the stream" + (f"; {detail}" if detail else "")
    if not decoded:
        what = "of the containers kept " if kept is not None else ""
        return "none decoded", f"no packet {what}decoded of {read} read" + (f"; {detail}" if detail else "")
    if reported:
        return "some undecoded", f"{reported} of {read} packets reported" + (f"; {detail}" if detail else "")
    return None, ""
