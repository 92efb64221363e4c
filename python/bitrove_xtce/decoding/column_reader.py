"""read(): a whole stream into columns. Packets are sent to their containers by the dispatch key of
compiled.py, then each container of fixed shape is read at once by its compiled Layout at the offsets of
its packets; every other packet goes through the per-packet decoder."""

from __future__ import annotations

import functools
from collections import ChainMap
from typing import Any, Callable, Optional

from bitrove_xtce.decoding.column_values import (contextual_column, engineering_column, native_column,
                                                 native_offset_column, numpy)
from bitrove_xtce.decoding.column_types import output_columns
from bitrove_xtce.decoding.columns import as_column
from bitrove_xtce.decoding.context_columns import context_column
from bitrove_xtce.decoding.compiled import Compiled
from bitrove_xtce.decoding.compiled_structures import flatten, gather
from bitrove_xtce.decoding.engineering import needs_packet
from bitrove_xtce.decoding.framing import Frame, cut, split_counted
from bitrove_xtce.decoding.packet import Packet
from bitrove_xtce.decoding.summary import CUT_SHORT, WHOLE_VALUES, ReadSummary
from bitrove_xtce.model.member_paths import uses_contexts


def _as_list(column: Any) -> list:
    """A column as a plain list."""
    return column.tolist() if hasattr(column, "tolist") else list(column)


class _Problems:
    """The problems a read() finds, told (counted in the summary, warned about) in stream order at the end,
    so that which of them are warned about one by one does not depend on the order they were found in.
    Strict reads raise at once."""

    def __init__(self, summary: ReadSummary, strict: bool) -> None:
        self.summary, self.strict, self.found = summary, strict, []
        self.blocking: set[int] = set()       # packets the problems keep out of the columns

    def __call__(self, kind: str, detail: str, index: int, offset: int) -> None:
        if self.strict:
            self.summary.report(kind, detail, index, offset, True)
        self.found.append((index, offset, kind, detail))
        if kind not in WHOLE_VALUES:
            self.blocking.add(index)

    def tell(self) -> None:
        self.found.sort(key=lambda found: found[0])
        for index, offset, kind, detail in self.found:
            self.summary.report(kind, detail, index, offset, False)


def read_columns(compiled: Compiled, types_of: Callable[[str], dict], decode: Callable[..., Packet], data: bytes,
                 plan: Any, raw: bool, strict: bool, branching: frozenset, positions: Optional[dict] = None,
                 calibrations_of: Optional[Callable[[str], dict]] = None) -> dict[str, dict[str, Any]]:
    """{container: {parameter: column}} of a whole stream (see Definition.read); `plan` is the read's
    ReadPlan, whose summary this stream is counted in. `positions`, if given, is filled with
    {container: (packet indices, byte offsets)} of the rows. types_of(container) gives the types of its
    packets' values (a parameter's repeat depth may differ between containers), calibrations_of(container)
    the native Calibrations that convert their columns, by parameter name."""
    prefix_bytes, summary, chosen, wanted = plan.prefix_bytes, plan.summary, plan.chosen, plan.wanted
    framing = plan.framing
    report = _Problems(summary, strict)
    tally = None
    if framing is None:
        offsets, lengths, end, tally = split_counted(data, prefix_bytes)
    else:
        offsets, lengths, end = cut(data, prefix_bytes, framing)
    if framing is not None:     # not CCSDS: no APIDs, and no packet belongs to one
        branching = frozenset()
    if numpy is not None:
        offsets = numpy.asarray(offsets, dtype=numpy.int64)
        lengths = numpy.asarray(lengths, dtype=numpy.int64)
        groups, slow = _dispatch_arrays(compiled, data, offsets, lengths)
    else:
        offsets, lengths = _as_list(offsets), _as_list(lengths)
        groups, slow = _dispatch(compiled, data, offsets, lengths)
    if tally is not None:
        summary.count_tally(tally)
    elif framing is None:
        count_headers(summary, data, offsets, lengths)
    for leaf in list(groups):        # containers left out by the caller's choice: counted, never read
        if chosen is not None and leaf not in chosen:
            summary.count_skipped(leaf, len(groups[leaf]))
            if leaf in branching:
                _count_unmatched(summary, data, offsets, groups[leaf])
            del groups[leaf]
    plans = compiled.plans
    result: dict[str, dict[str, Any]] = {}
    rows: dict[str, Any] = {}
    for leaf, members in groups.items():
        plan = plans[leaf]
        every = len(members) == len(offsets)      # the whole stream is this container's
        try:
            if numpy is not None:
                sizes = lengths if every else lengths[members]
                columns = _read_group(plan, data, offsets if every else offsets[members], sizes)
            else:
                columns = _read_group(plan, data, [offsets[i] for i in members], [lengths[i] for i in members])
        except ValueError:        # some packet's field does not convert: these packets go one by one
            slow.extend(int(i) for i in members)
            continue
        if plan.tail is not None:
            members, columns, ends = _read_tail(plan, data, offsets, lengths, list(members), columns, slow)
            if not members:
                continue
            longer = [(i, last * 8) for i, last in zip(members, ends) if lengths[i] > last]
        elif numpy is not None:
            longer = [(i, plan.end) for i in members[sizes > plan.size].tolist()]
        else:
            longer = [(i, plan.end) for i in members if lengths[i] > plan.size]
        for i, bits in longer:
            report("too_long", f"{int(lengths[i])} bytes, {leaf!r} ends after {bits} bits", int(i), int(offsets[i]))
        result[leaf] = columns
        rows[leaf] = members
        summary.count_whole(leaf, len(members))
        if leaf in branching:
            _count_unmatched(summary, data, offsets, members)
    slow_rows: dict[str, dict[str, list]] = {}
    slow_index: dict[str, list[int]] = {}
    for i in sorted(slow):
        offset, length = int(offsets[i]), int(lengths[i])
        frame = Frame(i, offset, data[offset - prefix_bytes:offset], data[offset:offset + length], False)
        packet = decode(frame, strict, _Quiet(summary, report, i), wanted, chosen, ccsds=framing is None)
        if packet.problem == "skipped":
            summary.count_skipped(packet.container)
            if packet.container in branching and length >= 2:
                summary.count_unmatched(((data[offset] & 7) << 8) | data[offset + 1])
            continue
        whole = packet.container is not None and all(flag in WHOLE_VALUES for flag in packet.flags)
        summary.count_packet(packet.container, packet.flags, whole)
        if length >= 2 and (packet.container is None or packet.container in branching) \
                and not any(f in CUT_SHORT for f in packet.flags):
            summary.count_unmatched(((data[offset] & 7) << 8) | data[offset + 1])
        if not whole:
            continue
        columns_of = slow_rows.setdefault(packet.container, {})
        count = len(slow_index.setdefault(packet.container, []))
        plan_of = plans.get(packet.container)
        values = flatten(plan_of.structure_map, packet.raw) if plan_of is not None and plan_of.structures \
            else packet.raw          # rows of a container that a Layout reads leaf by leaf
        for name, value in values.items():
            column = columns_of.get(name)
            if column is None:          # a column first met here: None in the rows before (made once)
                column = columns_of[name] = [None] * count
            column.append(value)
        slow_index[packet.container].append(i)
        for column in columns_of.values():
            if len(column) < count + 1:
                column.append(None)
    if end < len(data):
        start = end + min(prefix_bytes, len(data) - end)
        tail = Frame(len(offsets), start, data[end:start], data[start:], True)
        packet = decode(tail, strict, _Quiet(summary, report, tail.index), None, None, ccsds=framing is None)
        summary.count_packet(packet.container, packet.flags, False)
        if framing is None and len(tail.data) >= 4:
            summary.count_header(((tail.data[0] & 7) << 8) | tail.data[1],
                                 ((tail.data[2] & 0x3F) << 8) | tail.data[3])
    for leaf, columns_of in slow_rows.items():
        if leaf in result:       # a container read both ways: merge the rows in stream order
            both_rows = list(rows[leaf]) + slow_index[leaf]
            order = sorted(range(len(both_rows)), key=both_rows.__getitem__)
            merged = {}
            names = list(result[leaf]) + [n for n in columns_of if n not in result[leaf]]
            for name in names:
                both = (_as_list(result[leaf][name]) if name in result[leaf] else [None] * len(rows[leaf])) + \
                    columns_of.get(name, [None] * len(slow_index[leaf]))
                merged[name] = [both[r] for r in order]
            result[leaf] = merged
            rows[leaf] = sorted(both_rows)
        else:
            result[leaf] = columns_of
            rows[leaf] = slow_index[leaf]
    out: dict[str, dict[str, Any]] = {}
    for leaf in sorted(result, key=lambda name: rows[name][0]):
        members = rows[leaf]
        structured = plans.get(leaf) is not None and plans[leaf].structures
        types: Any = types_of(leaf)
        types = ChainMap(plans[leaf].leaf_types, types) if structured else types
        if positions is not None:
            index = numpy.asarray(members, dtype=numpy.int64) if numpy is not None else list(members)
            positions[leaf] = (index, offsets[index] if numpy is not None else [offsets[i] for i in index])
        if raw:
            out[leaf] = output_columns(result[leaf], types, True)
        else:
            def bad(name: str, row: int, detail: str, members: Any = members) -> None:
                report("calibration", f"{name}: {detail}", int(members[row]), int(offsets[members[row]]))
            calibrations = calibrations_of(leaf) if calibrations_of is not None else {}
            engineering_of = _EngineeringColumns(types, result[leaf], bad, calibrations)
            out[leaf] = output_columns({name: engineering_of(name) for name in result[leaf]}, types, False)
        if structured:
            out[leaf] = gather(plans[leaf].structures, out[leaf])
    report.tell()
    return out


class _Quiet:
    """A summary for the per-packet decoder inside read(): its problems go to read()'s list of problems,
    told in stream order at the end."""

    def __init__(self, summary: ReadSummary, report: _Problems, index: int) -> None:
        self.summary, self.report_to, self.source = summary, report, summary.source

    def report(self, kind: str, detail: str, index: int, offset: int, strict: bool) -> str:
        self.report_to(kind, detail, index, offset)
        return f"packet {index} at byte offset {offset}: {kind} ({detail})"


@functools.lru_cache(maxsize=1)
def _header_layout() -> Any:
    """A Layout of the APID and sequence count of a CCSDS primary header."""
    from bitrove_xtce._native import Layout

    return Layout([{"name": "apid", "encoding": "unsigned", "bits": 11, "byte_order": "big", "offset_bits": 5},
                   {"name": "count", "encoding": "unsigned", "bits": 14, "byte_order": "big", "offset_bits": 18}])


def count_headers(summary: ReadSummary, data: bytes, offsets: Any, lengths: Any) -> None:
    """Count the APID and sequence count of every packet at least 4 bytes long, in stream order."""
    if numpy is not None and len(offsets):
        starts = numpy.asarray(offsets, dtype=numpy.int64)
        sizes = numpy.asarray(lengths)
        if not (sizes >= 4).all():
            starts = starts[sizes >= 4]
        if not len(starts):
            return
        fields = _header_layout().read(data, offsets=starts)         # native: twice NumPy's gathers
        apids = numpy.asarray(fields["apid"], dtype=numpy.uint16)      # 16 bits: a radix sort
        counts = numpy.asarray(fields["count"]).astype(numpy.int32)
        summary.count_headers(apids, counts)
        return
    for offset, length in zip(offsets, lengths):
        if length >= 4:
            summary.count_header(((data[offset] & 7) << 8) | data[offset + 1],
                                 ((data[offset + 2] & 0x3F) << 8) | data[offset + 3])


def _count_unmatched(summary: ReadSummary, data: bytes, offsets: Any, members: Any) -> None:
    """Count the packets `members` (each at least a header long) as of APIDs no container matches."""
    if numpy is not None:
        starts = numpy.asarray(offsets)[numpy.asarray(members, dtype=numpy.int64)]
        view = numpy.frombuffer(data, dtype=numpy.uint8)
        apids = ((view[starts].astype(numpy.int64) & 7) << 8) | view[starts + 1]
        found, counts = numpy.unique(apids, return_counts=True)
        for apid, count in zip(found.tolist(), counts.tolist()):
            summary.count_unmatched(apid, count)
        return
    for i in members:
        summary.count_unmatched(((data[offsets[i]] & 7) << 8) | data[offsets[i] + 1])


# Per type, by identity (the type kept with its answer): (whether its column reads other values or the
# packet, whether its engineering values are its raw integers as they are). Emptied past _ROUTES_MOST.
_routes: dict[int, tuple[Any, bool, bool]] = {}
_ROUTES_MOST = 1 << 16


def _type_routes(ptype: Any) -> tuple[bool, bool]:
    """(contextual, plain) of a type, as _EngineeringColumns takes them."""
    known = _routes.get(id(ptype))
    if known is not None and known[0] is ptype:
        return known[1], known[2]
    contextual = uses_contexts(ptype) or needs_packet(ptype)     # a member's or element's contexts too
    plain = ptype.kind == "integer" and ptype.calibrator is None and not ptype.contexts and not ptype.text_number()
    if len(_routes) >= _ROUTES_MOST:
        _routes.clear()
    _routes[id(ptype)] = (ptype, contextual, plain)
    return contextual, plain


class _EngineeringColumns:
    """The engineering columns of one container, each computed when first asked for: a column of a
    type with context calibrators reads the others, a context at a time (context_columns.py) or, for
    the types that form does not cover, row by row."""

    def __init__(self, types: dict, raw_columns: dict, bad: Callable[[str, int, str], None],
                 calibrations: dict) -> None:
        self.types, self.raw_columns, self.bad, self.calibrations = types, raw_columns, bad, calibrations
        self.done: dict[str, Any] = {}
        self.busy: set[str] = set()

    def __call__(self, name: str) -> Any:
        """The engineering column of `name`; KeyError while it is being computed (a context that names
        a parameter whose own contexts name this one does not match)."""
        if name in self.done:
            return self.done[name]
        if name in self.busy:
            raise KeyError(name)
        ptype = self.types[name]
        contextual, plain = _type_routes(ptype)
        raw = self.raw_columns[name]
        if not contextual and not isinstance(raw, list) and numpy is not None:
            # engineering_column's first cases, without its other tests: most columns of a read take them
            column = None
            if plain:                   # an integer without calibrators: the raw values
                column = numpy.asarray(raw)
            elif self.calibrations.get(name) is not None:
                column = native_column(ptype, self.calibrations[name], raw,
                                        lambda row, detail: self.bad(name, row, detail))
            if column is not None:
                self.done[name] = column
                return column
        self.busy.add(name)
        try:
            def bad(row: int, detail: str) -> None:
                self.bad(name, row, detail)
            # a time offset from others, by the core; else a member's or element's contexts too
            column = native_offset_column(ptype, name, self.calibrations.get(name), self.raw_columns, bad)
            if column is None and (uses_contexts(ptype) or needs_packet(ptype)):
                column = context_column(ptype, name, self.raw_columns, self, bad, self.types)
                if column is None:          # a type the masks do not cover: row by row
                    column = contextual_column(ptype, name, self.raw_columns, self, bad)
            elif column is None:
                column = engineering_column(ptype, self.raw_columns[name], bad, self.calibrations.get(name))
        finally:
            self.busy.discard(name)
        self.done[name] = column
        return column


def _dispatch(compiled: Compiled, data: bytes, offsets: list, lengths: list) -> tuple[dict[str, list], list]:
    """The packets each compiled container reads whole ({container: [packet index]}), and the others."""
    header, outcomes, plans = compiled.header, compiled.outcomes, compiled.plans
    groups: dict[str, list[int]] = {}
    slow: list[int] = []
    if header is None:
        keys: list[tuple] = [()] * len(offsets)
        readable = list(range(len(offsets)))
    else:
        readable = [i for i, length in enumerate(lengths) if length >= header.size]
        slow.extend(i for i, length in enumerate(lengths) if length < header.size)
        try:
            columns = header.layout.read(data, offsets=[offsets[i] for i in readable])
        except ValueError:        # a dispatch field that does not convert: every packet goes one by one
            return {}, list(range(len(offsets)))
        keys = list(zip(*(_as_list(columns[name]) for name in header.names)))
    for i, key in zip(readable, keys):
        leaf, problem = outcomes.get(key) or compiled.outcome(key)
        plan = plans.get(leaf)
        if problem is None and plan is not None and lengths[i] >= plan.size:
            groups.setdefault(leaf, []).append(i)
        else:
            slow.append(i)
    return groups, slow


def _dispatch_arrays(compiled: Compiled, data: bytes, offsets: Any, lengths: Any) -> tuple[dict[str, Any], list]:
    """_dispatch with NumPy (index arrays for the groups): each distinct dispatch key is looked up once."""
    header, plans = compiled.header, compiled.plans
    count = len(offsets)
    if header is None:
        return _one_container(compiled, (), lengths)
    else:
        fits = lengths >= header.size
        whole = bool(fits.all())
        readable = numpy.arange(count) if whole else numpy.nonzero(fits)[0]
        try:
            columns = header.layout.read(data, offsets=offsets if whole else offsets[readable])
        except ValueError:        # a dispatch field that does not convert: every packet goes one by one
            return {}, list(range(count))
        # Text and binary dispatch fields come as lists, compared as Python values: as NumPy bytes they
        # would lose their trailing zero bytes.
        numeric = not any(isinstance(columns[name], list) for name in header.names)
        keys = [numpy.asarray(columns[name]) for name in header.names] if numeric else []
        if numeric and whole and count and all(k.min() == k.max() for k in keys):    # one key (one APID)
            return _one_container(compiled, tuple(k[0].item() for k in keys), lengths)
        packed = _packed_keys(keys) if numeric and len(readable) else None
        if packed is not None:
            values, widths, lows = packed
            if sum(widths) <= 20:     # a table over every possible packed key: no sort
                present = numpy.bincount(values, minlength=1 << sum(widths)) > 0
                unique = numpy.nonzero(present)[0]
                table = numpy.cumsum(present) - 1
                inverse = table[values]
            else:
                unique, inverse = numpy.unique(values, return_inverse=True)
            distinct = []
            for number in unique.tolist():
                key = []
                for width, low in zip(widths, lows):
                    key.append((number & ((1 << width) - 1)) + low)
                    number >>= width
                distinct.append(tuple(key))
        else:
            rows = list(zip(*(_as_list(columns[name]) for name in header.names)))
            index: dict[tuple, int] = {}
            inverse = numpy.array([index.setdefault(row, len(index)) for row in rows], dtype=numpy.int64)
            distinct = list(index)
    leaf_of = numpy.full(len(distinct) + 1, -1, dtype=numpy.int64)
    leaves: list[str] = []
    minimum = numpy.zeros(len(distinct) + 1, dtype=numpy.int64)
    for n, key in enumerate(distinct):
        leaf, problem = compiled.outcomes.get(key) or compiled.outcome(key)
        plan = plans.get(leaf)
        if problem is None and plan is not None:
            if leaf not in leaves:
                leaves.append(leaf)
            leaf_of[n] = leaves.index(leaf)
            minimum[n] = plan.size
    packet_leaf = numpy.full(count, -1, dtype=numpy.int64)
    packet_leaf[readable] = leaf_of[inverse]
    packet_minimum = numpy.zeros(count, dtype=numpy.int64)
    packet_minimum[readable] = minimum[inverse]
    packet_leaf[lengths < packet_minimum] = -1
    groups = {leaf: numpy.nonzero(packet_leaf == n)[0] for n, leaf in enumerate(leaves)}
    groups = {leaf: members for leaf, members in groups.items() if len(members)}
    return groups, numpy.nonzero(packet_leaf < 0)[0].tolist()


def _one_container(compiled: Compiled, key: tuple, lengths: Any) -> tuple[dict[str, Any], list]:
    """_dispatch_arrays of a stream whose packets all have the dispatch key `key`."""
    count = len(lengths)
    leaf, problem = compiled.outcomes.get(key) or compiled.outcome(key)
    plan = compiled.plans.get(leaf)
    if problem is not None or plan is None or not count:
        return {}, list(range(count))
    short = lengths < plan.size
    if not short.any():
        return {leaf: numpy.arange(count)}, []
    members = numpy.nonzero(~short)[0]
    return ({leaf: members} if len(members) else {}), numpy.nonzero(short)[0].tolist()


def _packed_keys(keys: list) -> Any:
    """Integer key columns packed into one int64 column (the first key in the lowest bits), with each
    key's width and smallest value; None when they are not all integers or do not fit in 62 bits."""
    if not all(k.dtype.kind in "iu" for k in keys):
        return None
    lows = [int(k.min()) for k in keys]
    widths = [(int(k.max()) - low).bit_length() for k, low in zip(keys, lows)]
    if sum(widths) > 62:
        return None
    values = numpy.zeros(len(keys[0]), dtype=numpy.int64)
    shift = 0
    for k, low, width in zip(keys, lows, widths):
        values |= (k.astype(numpy.int64) - low) << shift if k.dtype.kind == "i" else \
            (k - numpy.uint64(low)).astype(numpy.int64) << shift
        shift += width
    return values, widths, lows


def _read_group(plan: Any, data: bytes, starts: Any, sizes: Any) -> dict:
    """plan.layout.read of the packets at `starts`, `sizes` bytes long (none shorter than the plan); packets
    evenly spaced (a file of one packet type) are read by stride from a view of the stream."""
    if numpy is not None and len(starts) > 1:
        steps = numpy.diff(starts)
        step = int(steps[0])
        first = int(starts[0])
        if step >= plan.size and first + step * len(starts) <= len(data) and (steps == step).all():
            return plan.layout.read(memoryview(data)[first:first + step * len(starts)], stride=step)
    return plan.layout.read(data, offsets=starts, lengths=sizes)


def _read_tail(plan: Any, data: bytes, offsets: list, lengths: list, members: list, columns: dict,
               slow: list) -> tuple[list, dict, list]:
    """Add the column of a plan's last field of dynamic size; packets whose size is not whole bytes or
    runs past their end go to `slow` (and the others are read again without them)."""
    name, size_name, slope, intercept, first = plan.tail
    if numpy is not None:
        index = numpy.asarray(members, dtype=numpy.int64)
        bits = slope * numpy.asarray(columns[size_name], dtype=numpy.float64) + intercept
        bits = numpy.where(numpy.isfinite(bits) & (bits < 1 << 40), bits, -1.0)
        sizes = (bits // 8).astype(numpy.int64)
        good = (bits >= 0) & (bits % 8 == 0) & (first + sizes <= lengths[index])
        slow.extend(index[~good].tolist())
        starts = offsets[index[good]] + first
        stops = starts + sizes[good]
        kept = index[good].tolist()
        tails = [data[start:stop] for start, stop in zip(starts.tolist(), stops.tolist())]
        ends = (sizes[good] + first).tolist()
        if len(kept) != len(members) and kept:
            columns = plan.layout.read(data, offsets=offsets[index[good]])
        columns = dict(columns)
        columns[name] = tails
        return kept, columns, ends
    tails, ends, kept = [], [], []
    for i, value in zip(members, _as_list(columns[size_name])):
        length = plan.tail_bytes(value)
        if length is None or first + length > lengths[i]:
            slow.append(i)
            continue
        start = offsets[i] + first
        tails.append(data[start:start + length])
        ends.append(first + length)
        kept.append(i)
    if len(kept) != len(members) and kept:
        columns = plan.layout.read(data, offsets=[int(offsets[i]) for i in kept])
    columns = dict(columns)
    columns[name] = tails
    return kept, columns, ends
