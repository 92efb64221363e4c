"""bitrove-xtce scan: what a recording holds, read from its primary headers alone (APIDs, packet counts
and lengths, sequence-count gaps, a packet cut short, the per-packet prefix it seems to have) and, given a
definition, the containers each APID's packets decode as."""

from __future__ import annotations

import argparse
import warnings
from typing import Any, Optional

from bitrove_xtce.tools.command_support import (add_compression_option, add_definition_options, check_streams, decoding, definition_limit,
                                                load_definition, non_negative)


def container_tally(definition: Any, prefix_bytes: int, tally: dict[int, dict[Optional[str], int]]) -> Any:
    """A function that decodes a run of whole packets and counts, per APID, the containers they decode as
    (None for no container)."""
    from bitrove_xtce.model.problems import PacketWarning

    def on_piece(piece: bytes) -> None:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", PacketWarning)
            for packet in definition.packets(piece, prefix_bytes=prefix_bytes):
                header = packet.data
                apid = ((header[0] & 7) << 8) | header[1]
                container = None if "unmatched" in packet.flags else packet.container
                counts = tally.setdefault(apid, {})
                counts[container] = counts.get(container, 0) + 1
    return on_piece


def describe_stream(path: str, survey: Any, prefix_bytes: int, guessed: Optional[int],
                    tally: Optional[dict]) -> list[str]:
    """The lines scan prints for one stream."""
    from bitrove_xtce.tools.stream_input import display_name

    packets = sum(a.packets for a in survey.apids.values())
    prefix = f"{prefix_bytes}-byte prefix" + (" (guessed)" if guessed is not None else "")
    lines = [f"{display_name(path)}: {survey.size} bytes, {packets} packets, {len(survey.apids)} APIDs, {prefix}"]
    header = f"  {'APID':>5} {'packets':>9} {'bytes':>11} {'gaps':>5} {'missing':>8}"
    lines.append(header + ("  containers" if tally is not None else ""))
    for apid in sorted(survey.apids):
        a = survey.apids[apid]
        size = f"{a.shortest}" if a.shortest == a.longest else f"{a.shortest}-{a.longest}"
        row = f"  {apid:>5} {a.packets:>9} {size:>11} {a.gaps:>5} {a.missing:>8}"
        if tally is not None:
            found = tally.get(apid, {})
            row += "  " + ", ".join(f"{name if name is not None else '(none)'} {count}"
                                    for name, count in sorted(found.items(), key=lambda i: -i[1]))
        lines.append(row)
    if survey.version_errors:
        lines.append(f"  {survey.version_errors} packets have a version number other than 0: "
                     "a wrong prefix, or not CCSDS packets")
    if survey.truncated:
        lines.append(f"  the stream ends inside a packet: {survey.truncated} bytes after the last whole packet")
    return lines


def run_scan(args: argparse.Namespace) -> None:
    """Survey each stream and print what it holds."""
    from bitrove_xtce.tools.stream_input import open_stream, read_up_to
    from bitrove_xtce.tools.stream_survey import GUESS_BYTES, guess_prefix, survey

    definition = load_definition(args.definition, definition_limit(args.max_definition_bytes)) \
        if args.definition else None
    check_streams(args.data)
    current = [args.data[0]]
    with decoding(args.definition or "", current):
        for number, path in enumerate(args.data):
            current.append(path)
            with open_stream(path, args.compression) as stream:
                head = read_up_to(stream, GUESS_BYTES)
                guessed = guess_prefix(head) if args.prefix_bytes is None else None
                prefix = args.prefix_bytes if guessed is None else guessed
                tally: Optional[dict] = {} if definition is not None else None
                on_piece = container_tally(definition, prefix, tally) if tally is not None else None
                result = survey(stream, prefix, head, on_piece=on_piece)
            if number:
                print()
            for line in describe_stream(path, result, prefix, guessed, tally):
                print(line)


def add_scan_command(commands: Any) -> None:
    scan = commands.add_parser("scan", help="what streams hold (APIDs, counts, lengths, gaps), with or without "
                                            "a definition")
    scan.add_argument("data", metavar="DATA", nargs="+",
                      help="recorded packet streams (- for standard input; gzip, bzip2, xz)")
    scan.add_argument("--definition", metavar="DEFINITION", help="XTCE file: show the containers each APID matches")
    scan.add_argument("--prefix-bytes", metavar="N", type=non_negative, default=None,
                      help="bytes of per-packet prefix (guessed when not given)")
    add_compression_option(scan)
    add_definition_options(scan)
    scan.set_defaults(run=run_scan)
