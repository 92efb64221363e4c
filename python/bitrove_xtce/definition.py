"""A loaded XTCE definition: decode packet streams packet by packet or into columns, and build packets."""

from __future__ import annotations

import gc
import os
from typing import Any, Iterable, Iterator, NamedTuple, Optional, Union

from bitrove_xtce._native import Layout, unpack_routed
from bitrove_xtce.decoding.column_reader import count_headers, read_columns
from bitrove_xtce.decoding.column_types import conform
from bitrove_xtce.decoding.column_values import exact_times, timed_types
from bitrove_xtce.decoding.source_columns import refuse_clashes, with_sources
from bitrove_xtce.decoding.columns import ColumnBuilder, joined_columns
from bitrove_xtce.decoding.compiled import Compiled
from bitrove_xtce.decoding.framing import Frame, batches, framing_of, frames
from bitrove_xtce.decoding.native_calibrations import Converters
from bitrove_xtce.decoding.segments import joined_frames
from bitrove_xtce.decoding.sources import Source, check_compression, opened, sources, whole
from bitrove_xtce.decoding.summary import CUT_SHORT, WHOLE_VALUES, ReadSummary
from bitrove_xtce.model.ccsds_header import length_field
from bitrove_xtce.model.loader import Loader, root_container, warn_roots
from bitrove_xtce.model.parts import Container, MetaCommand, ParameterEntry
from bitrove_xtce.model.repeat_depths import ChainTypes, RepeatDepths
from bitrove_xtce.decoding.packet import Packet
from bitrove_xtce.decoding.command_decoder import CommandDecoder, DecodedCommand, command_containers, command_roots
from bitrove_xtce.decoding.packet_decoder import PacketDecoder
from bitrove_xtce.decoding.structured_columns import spread_columns, structured_names
from bitrove_xtce.encoding.command_encoder import CommandEncoder
from bitrove_xtce.encoding.packet_encoder import PacketEncoder
from bitrove_xtce.model.problems import XtceDefinitionError
from bitrove_xtce.model.xml_source import document_bytes, read_document

# The problem of a Packet left out by the caller's choice of containers (never yielded).
SKIPPED = "skipped"


class ReadPlan(NamedTuple):
    """The checked arguments of one read: its sources, prefix, framing (None: CCSDS), the chosen
    containers (None: all) and those the walk passes through, and the summary it fills."""

    sources: list[Source]
    prefix_bytes: int
    framing: Any
    chosen: Optional[frozenset]
    wanted: Optional[frozenset]
    join: bool
    summary: ReadSummary
    compression: str = "auto"


class Definition:
    """The containers and parameters of an XTCE document (see load())."""

    # The XML it was loaded from (set by load()): the bytes of one document, or a tuple of several.
    document: Union[bytes, tuple[bytes, ...]]

    def __init__(self, loader: Loader, root: Optional[str], length_parameter: Optional[str] = None) -> None:
        self.containers: dict[str, Container] = loader.containers
        self.parameters = loader.parameters
        self.root = root_container(self.containers, root)
        # A repeated parameter's value is the list of its repeats: its type is wrapped as an array of its
        # declared type, here where every container chain placing it repeats it alike; where chains differ
        # (a container both repeated inside another and a packet of its own), `types` keeps the declared
        # type and each chain's packets take theirs from _types_of.
        depths = RepeatDepths(self.containers, self.root)
        # The same for command containers, now rather than when a command is first built, so that the load
        # names every container and command that will fail: none is partly usable in silence.
        RepeatDepths(loader.command_containers)
        loader.warn_unusable()
        self.types = depths.types({name: p.type for name, p in loader.parameters.items()})
        self._types_of = ChainTypes(self.types, depths) if depths.varying else None
        self._converter_table: Optional[Converters] = None       # built when first decoding
        self._by_shape: dict[tuple, tuple[Converters, dict]] = {}      # the same for the other chain types
        self._timed = timed_types(self.types)
        warn_roots(self.containers, self.root)
        self._decoder = PacketDecoder(self.containers, self.types, self.root, self._types_of)
        # The CCSDS packet length field that encode() fills: found in a CCSDS primary header, or named.
        self._length_field = length_field(self.containers, self.root, length_parameter)
        self.length_parameter = self._length_field[0] if self._length_field else None
        self._length_named = length_parameter
        self._encoder = PacketEncoder(self._decoder, self.types, self._length_field, self._types_of)
        self._compiled: Optional[Compiled] = None
        self.commands: dict[str, MetaCommand] = loader.commands
        self._command_containers = loader.command_containers
        self._commands: Optional[tuple[CommandEncoder, CommandDecoder]] = None
        # Containers with derived containers: a packet that ends in one matched none of them.
        self._branching = frozenset(name for name, c in self.containers.items() if c.children)
        self.last_summary = ReadSummary()       # what the last packets(), read() or decode() met

    @property
    def _converters(self) -> Converters:
        """Each parameter's conversion to its engineering value, built when a packet is first decoded: a
        definition loaded to describe itself or to build packets and commands never needs them. (Two
        threads that both build them get equal tables; the last one kept is used from then on.)"""
        table = self._converter_table
        if table is None:
            table = self._converter_table = Converters(self.types)
        return table

    def _types_for(self, container: Optional[str]) -> dict:
        """The types of the values a packet of `container` holds: `types`, but for a parameter repeated in
        some container chains and not in others, as this container's chain places it."""
        return self.types if self._types_of is None else self._types_of(container)

    def _shaped(self, container: Optional[str]) -> tuple[Converters, dict]:
        """(converters, timed types) of the packets of `container` (see _types_for)."""
        types_of = self._types_of
        key = () if types_of is None else types_of.key(container)
        if not key or types_of is None:
            return self._converters, self._timed
        found = self._by_shape.get(key)
        if found is None:
            types = types_of(container)
            found = self._by_shape[key] = (Converters(types), timed_types(types))
        return found

    def _compile(self) -> Compiled:
        """The compiled Layouts of the fixed-shape containers, built when first needed."""
        if self._compiled is None:
            self._compiled = Compiled(self._decoder, Layout, self._converters)
        return self._compiled

    def packets(self, source: Any, *, prefix_bytes: int = 0, strict: bool = False, framing: Any = "ccsds",
                containers: Optional[Iterable[str]] = None, join_segments: bool = False,
                summary: Optional[ReadSummary] = None, compression: str = "auto") -> Iterator[Packet]:
        """One Packet per packet of `source`, in order. `source` is a path, "-" (standard input), a glob
        pattern or a list of paths (each file its own stream, in order), bytes-like data, or a binary file
        object or socket; gzip, bzip2 and xz files are read through (compression="auto": told by their
        first bytes; "none": raw packets whatever they start with; "gzip", "bzip2", "xz": always). `framing` cuts the stream: "ccsds"
        (space packets), a fixed length in bytes, or a function (see README). With `containers`, only the
        packets of those containers (or containers derived from them) are decoded and yielded; the others
        are counted in the summary. With join_segments, the segments of a CCSDS segmented packet
        (sequence flags first, continuation, last) come as one packet. Problems are flagged on the packet
        and warned about (PacketWarning, the first few of each kind; then one ReadWarning), or raised
        (PacketError) with strict=True. What the read met is in `last_summary` (or `summary` if given)."""
        plan = self._read_plan(source, prefix_bytes, framing, containers, join_segments, summary, compression)
        return self._packets(plan, strict)

    def _read_plan(self, source: Any, prefix_bytes: Any, framing: Any, containers: Any, join_segments: bool,
                   summary: Optional[ReadSummary], compression: str = "auto") -> ReadPlan:
        """The checked arguments of a read, with the summary it fills (now `last_summary`)."""
        if isinstance(prefix_bytes, bool) or not isinstance(prefix_bytes, int):
            raise TypeError(f"prefix_bytes must be an int, not {type(prefix_bytes).__name__}")
        if prefix_bytes < 0:
            raise ValueError("prefix_bytes must be >= 0")
        check_compression(compression)
        summary = ReadSummary() if summary is None else summary
        self.last_summary = summary
        framing = framing_of(framing)
        if join_segments and framing is not None:
            raise ValueError("join_segments joins CCSDS space packets: it needs framing='ccsds'")
        chosen, wanted = self._chosen(containers)
        return ReadPlan(sources(source), prefix_bytes, framing, chosen, wanted, bool(join_segments), summary,
                        compression)

    def _chosen(self, containers: Any) -> tuple[Optional[frozenset], Optional[frozenset]]:
        """The containers= choice: (the containers named and those derived from them, the same with the
        containers they derive from), or (None, None) for every container."""
        if containers is None:
            return None, None
        names = [containers] if isinstance(containers, str) else list(containers)
        chosen: set[str] = set()
        wanted: set[str] = set()
        for name in names:
            if name not in self.containers:
                raise XtceDefinitionError(f"no container named {name!r}")
            path = self._decoder.chain(name)
            if self.root is not None and path[0] != self.root:
                raise XtceDefinitionError(f"container {name!r} does not derive from the root container {self.root!r}")
            wanted.update(path)
            pending = [name]
            while pending:
                current = pending.pop()
                if current not in chosen:
                    chosen.add(current)
                    pending.extend(self.containers[current].children)
        return frozenset(chosen), frozenset(wanted | chosen)

    def _packets(self, plan: ReadPlan, strict: bool) -> Iterator[Packet]:
        """The packets of every source of a read, then the end of its summary."""
        summary = plan.summary
        for source in plan.sources:
            summary.start(source.name)
            with opened(source, plan.compression) as stream:
                yield from self._packets_of(stream, plan, strict)
        summary.finish()

    def _packets_of(self, stream: Any, plan: ReadPlan, strict: bool) -> Iterator[Packet]:
        """The packets of one stream."""
        compiled = self._compile()
        prefix_bytes, summary, chosen, wanted = plan.prefix_bytes, plan.summary, plan.chosen, plan.wanted
        ccsds = plan.framing is None
        tally = self._tally
        if plan.join:
            for frame, why in joined_frames(_counted_headers(frames(stream, prefix_bytes), summary)):
                packet = self._decode_frame(frame, strict, summary, wanted, chosen, ccsds=ccsds)
                if why is not None and packet.problem is not SKIPPED:
                    packet.flag("unjoined", why)
                if tally(packet, ccsds, summary, False):
                    yield packet
            return
        if not compiled.usable:
            for frame in frames(stream, prefix_bytes, plan.framing):
                packet = self._decode_frame(frame, strict, summary, wanted, chosen, ccsds=ccsds)
                if tally(packet, ccsds, summary):
                    yield packet
            return
        converters, fast, end_of, dispatch = self._converters, compiled.unpack, compiled.end_of, compiled.dispatch
        source, plans, branching = summary.source, compiled.plans, self._branching
        by_container = summary.containers
        # Packets whose route is known are read natively in one call; the others through compiled.unpack.
        routes, (header_size, key_mask) = compiled.routes, compiled.route_key or (0, 0)
        routed = compiled.route_key is not None
        for batch in batches(stream, prefix_bytes, plan.framing):
            if isinstance(batch, Frame):       # the stream ends inside this packet
                packet = self._decode_frame(batch, strict, summary, wanted, chosen, ccsds=ccsds)
                if tally(packet, ccsds, summary):
                    yield packet
                continue
            data, base = batch.data, batch.base
            native = routed and type(data) is bytes
            index = batch.first - 1          # the last packet of this batch met so far
            whole = 0                        # packets of this batch read whole by their Layouts
            try:
                for index, (offset, length) in enumerate(zip(batch.offsets, batch.lengths), batch.first):
                    packet_bytes = data[offset:offset + length]
                    prefix = data[offset - prefix_bytes:offset] if prefix_bytes else b""
                    if wanted is not None:
                        found = dispatch(packet_bytes)
                        if found is not None and (found[0] not in wanted or (
                                found[0] not in chosen and found[1] is None and plans.get(found[0]) is not None)):
                            self._skip(found[0], packet_bytes, ccsds, summary, False)
                            continue
                    hit = unpack_routed(packet_bytes, routes, header_size, key_mask) if native else None
                    if hit is None:
                        hit = fast(packet_bytes)
                    if hit is None:
                        packet = self._decode_frame(Frame(index, base + offset, prefix, packet_bytes, False), strict,
                                                    summary, wanted, chosen, ccsds=ccsds)
                        if tally(packet, ccsds, summary, False):
                            yield packet
                        continue
                    container, raw, plan_of, values = hit
                    packet = Packet(container, raw, packet_bytes, index, base + offset, prefix, converters, strict,
                                    summary, source, values)
                    end = end_of(plan_of, raw)
                    if (end + 7) >> 3 < length:
                        packet.flag("too_long", f"{length} bytes, {container!r} ends after {end} bits")
                    # What _tally counts, inline: a packet read whole by its Layout has its values whole.
                    whole += 1
                    by_container[container] = by_container.get(container, 0) + 1
                    if container in branching and ccsds:
                        summary.count_unmatched(((packet_bytes[0] & 7) << 8) | packet_bytes[1])
                    yield packet
            finally:            # also when the caller stops early: the packets it met
                summary.packets += whole
                met = index + 1 - batch.first
                if ccsds and met:
                    count_headers(summary, data, batch.offsets[:met], batch.lengths[:met])

    def _tally(self, packet: Packet, ccsds: bool, summary: ReadSummary, headers: bool = True) -> bool:
        """Count a decoded packet in the summary (its APID and sequence count too, unless `headers` is
        False); False for one left out by the choice of containers."""
        data = packet.data
        if headers and ccsds and len(data) >= 4:
            summary.count_header(((data[0] & 7) << 8) | data[1], ((data[2] & 0x3F) << 8) | data[3])
        flags = packet.flags
        if packet.problem is SKIPPED:
            summary.count_skipped(packet.container)
            if ccsds and packet.container in self._branching and len(data) >= 2:
                summary.count_unmatched(((data[0] & 7) << 8) | data[1])
            return False
        container = packet.container
        summary.count_packet(container, flags, container is not None and all(f in WHOLE_VALUES for f in flags))
        if ccsds and (container is None or container in self._branching) and len(data) >= 2 \
                and not any(f in CUT_SHORT for f in flags):
            summary.count_unmatched(((data[0] & 7) << 8) | data[1])
        return True

    def _skip(self, container: Optional[str], data: bytes, ccsds: bool, summary: ReadSummary,
              headers: bool = True) -> None:
        """Count a packet left out at dispatch."""
        if headers and ccsds and len(data) >= 4:
            summary.count_header(((data[0] & 7) << 8) | data[1], ((data[2] & 0x3F) << 8) | data[3])
        summary.count_skipped(container)
        if ccsds and container in self._branching:
            summary.count_unmatched(((data[0] & 7) << 8) | data[1])

    def _decode_frame(self, frame: Frame, strict: bool, summary: Optional[ReadSummary] = None,
                      wanted: Optional[frozenset] = None, chosen: Optional[frozenset] = None,
                      path: Optional[list[str]] = None, ccsds: bool = True) -> Packet:
        """One packet decoded packet by packet, with its problems flagged (and warned about or raised).
        A packet left out by the choice of containers comes back undecoded, its problem SKIPPED."""
        out = self._decoder.decode(frame.data, path, wanted, chosen)
        summary = summary if summary is not None else self.last_summary
        packet = Packet(out.container, out.raw, frame.data, frame.index, frame.offset, frame.prefix,
                        self._shaped(out.container)[0], strict, summary, summary.source)
        if out.skipped and not frame.truncated:
            packet.problem = SKIPPED
            return packet
        if frame.truncated:
            declared = 7 + int.from_bytes(frame.data[4:6], "big") if ccsds and len(frame.data) >= 6 else None
            packet.flag("truncated", f"{len(frame.data)} bytes" + (f" of {declared}" if declared else ""))
        elif out.problem is not None:
            packet.flag(*out.problem)
        elif (out.end + 7) >> 3 < len(frame.data):      # a container may end inside its last byte
            packet.flag("too_long", f"{len(frame.data)} bytes, {out.container!r} ends after {out.end} bits")
        return packet

    def decode(self, data: Any, container: Optional[str] = None, *, strict: bool = False) -> Packet:
        """One packet's bytes, of any protocol, decoded from the root container (or as `container`, and
        whatever derives from it whose restriction criteria match): the Packet, its problems flagged and
        warned about (or raised with strict=True). `last_summary` is this packet's."""
        if isinstance(data, (str, os.PathLike)) or not isinstance(data, (bytes, bytearray, memoryview)):
            raise TypeError(f"decode() takes one packet's bytes, not {type(data).__name__}")
        summary = ReadSummary()
        self.last_summary = summary
        summary.start(None)
        path = self._decoder.chain(container) if container is not None else None
        packet = self._decode_frame(Frame(0, 0, b"", bytes(data), False), strict, summary, path=path, ccsds=False)
        summary.count_packet(packet.container, packet.flags, packet.container is not None
                             and all(f in WHOLE_VALUES for f in packet.flags))
        return packet

    def read(self, source: Any, *, prefix_bytes: int = 0, raw: bool = False, strict: bool = False,
             framing: Any = "ccsds", containers: Optional[Iterable[str]] = None, join_segments: bool = False,
             summary: Optional[ReadSummary] = None, source_columns: bool = False,
             compression: str = "auto") -> dict[str, dict[str, Any]]:
        """{container: {parameter: column}} of a whole stream (or several: see packets() for `source` and
        the options), engineering values unless raw=True. Packets that could not be decoded whole are
        warned about and left out, except those that are only longer than their container or have a
        value outside its calibration (None in that column). Files are read in order and their columns
        joined. With source_columns, each table also has source_file (None for bytes), source_index
        (the packet's index in its file) and source_offset (the byte offset of its primary header).
        What the read met is in `last_summary`."""
        if source_columns:
            refuse_clashes(self.parameters)
        plan = self._read_plan(source, prefix_bytes, framing, containers, join_segments, summary, compression)
        compiled = self._compile()
        parts = []
        conformed = True        # every column already in its dtype (read_columns gives them so)
        for source_of in plan.sources:
            plan.summary.start(source_of.name)
            positions: dict[str, tuple[Any, Any]] = {}
            with opened(source_of, plan.compression) as stream:
                if compiled.usable and not plan.join:
                    part = read_columns(compiled, self._types_for, self._decode_frame, whole(stream), plan, raw,
                                        strict, self._branching, positions if source_columns else None,
                                        lambda container: self._shaped(container)[0].columns)
                else:
                    part = self._read_packets(stream, plan, raw, strict, positions)
                    conformed = False
            parts.append(with_sources(part, positions, source_of.name) if source_columns else part)
        plan.summary.finish()
        if len(parts) == 1 and conformed:     # only the gathered aggregates and arrays are left to conform
            if all(structured_names(self._types_for(container)).isdisjoint(table)
                   for container, table in parts[0].items()):
                return parts[0]          # no aggregates or arrays: the columns as they are (the common case)
            return self._spread({container: table if structured.isdisjoint(table) else
                                 {name: conform(column, types[name], raw) if name in structured else column
                                  for name, column in table.items()}
                                 for container, table in parts[0].items()
                                 for types in (self._types_for(container),)
                                 for structured in (structured_names(types),)})
        columns = parts[0] if len(parts) == 1 else joined_columns(parts)
        return self._spread({container: {name: conform(column, types[name], raw) if name in types else column
                                         for name, column in table.items()}
                             for container, table in columns.items() for types in (self._types_for(container),)})

    def _spread(self, columns: dict[str, dict[str, Any]]) -> dict[str, dict[str, Any]]:
        """spread_columns of each container's table by the types of its packets."""
        if self._types_of is None:
            return spread_columns(self.types, columns)
        return {container: spread_columns(self._types_for(container), {container: table})[container]
                for container, table in columns.items()}

    def _read_packets(self, stream: Any, plan: ReadPlan, raw: bool, strict: bool,
                      positions: dict[str, tuple[Any, Any]]) -> dict[str, dict[str, Any]]:
        """read() of one stream packet by packet; `positions` is filled with {container: (packet indices,
        byte offsets)} of the rows."""
        builder = ColumnBuilder()
        for packet in self._packets_of(stream, plan, strict):
            if packet.container is not None and all(flag in WHOLE_VALUES for flag in packet.flags):
                builder.add(packet.container, packet.raw if raw else
                            exact_times(packet.raw, packet.values, self._shaped(packet.container)[1]))
                indices, offsets = positions.setdefault(packet.container, ([], []))
                indices.append(packet.index)
                offsets.append(packet.offset)
        return builder.result()

    def encode(self, container: str, values: Optional[dict] = None, *, raw: Optional[dict] = None,
               rounding: bool = False, trailing: bytes = b"") -> bytes:
        """The packet of `container` holding `values` (engineering values) and `raw` (raw values, which
        win), with its restriction-criteria values and CCSDS packet length filled in unless given, then the
        `trailing` bytes. What the packet cannot hold so that it reads back as given is refused
        (XtceEncodeError); an engineering value between two raw values of an integer field is refused
        unless `rounding` is true."""
        return self._encoder.encode(container, values, raw, rounding=rounding, trailing=trailing)

    def _command_side(self) -> tuple[CommandEncoder, CommandDecoder]:
        """The command packet writer and reader, made when first needed."""
        if self._commands is None:
            # (a field placed both inside and outside repeated entries in one command container's chain has
            # failed that container at load, in the table too)
            table = command_containers(self.containers, self._command_containers)
            root_of = command_roots(table, self._command_containers)
            declared = {name: p.type for name, p in self.parameters.items()}
            for command in self.commands.values():
                declared.update((argument.key, argument.type) for argument in command.arguments)
            for container in self._command_containers.values():
                declared.update((entry.parameter.name, entry.parameter.type) for entry in container.entries
                                if isinstance(entry, ParameterEntry))
            # a repeated argument's (or parameter's) value is the list of its repeats, as its command's chain places it
            depths = RepeatDepths(table)
            types = depths.types(declared)
            types_of = ChainTypes(types, depths) if depths.varying else None
            decoders = {root: PacketDecoder(table, types, root, types_of) for root in dict.fromkeys(root_of.values())}
            self._commands = (CommandEncoder(decoders, self.commands, types, root_of, depths.repeated_in, types_of),
                              CommandDecoder(list(decoders.values()), self.commands, types, types_of))
        return self._commands

    def encode_command(self, name: str, arguments: Optional[dict] = None, *, raw: bool = False,
                       rounding: bool = False, **fields: Any) -> bytes:
        """The packet of command `name` with `arguments` (argument name -> engineering value; raw values
        with raw=True), ready to send. Arguments are checked against their types before anything is built
        (XtceEncodeError naming the command, argument, value and what is allowed); arguments left out take
        their initial values. `fields` give the container's other parameters (such as SRC_SEQ_CTR); the
        packet length and checksums are computed and the sequence count, unless given, counted per APID."""
        return self._command_side()[0].encode(name, arguments, raw, fields, rounding)

    def decode_command(self, data: bytes, *, strict: bool = False) -> DecodedCommand:
        """Which command the packet `data` is (the most derived one whose container matches) and its
        arguments; problems are flagged on the result and warned about (strict=True raises PacketError)."""
        encoder, decoder = self._command_side()
        if not decoder.decoders:
            raise XtceDefinitionError("the definition has no commands")
        return decoder.decode(data, strict)

    def decode_commands(self, source: Any, *, prefix_bytes: int = 0, strict: bool = False, framing: Any = "ccsds",
                        summary: Optional[ReadSummary] = None) -> Iterator[DecodedCommand]:
        """Every packet of a command log (`source` as packets() takes it) read back as decode_command() reads
        one, in order, each with its `index` and byte `offset` in the stream. What the read met (packets per
        command, problems, APIDs and sequence-count gaps) is in `last_summary` (or `summary` if given)."""
        encoder, decoder = self._command_side()
        if not decoder.decoders:
            raise XtceDefinitionError("the definition has no commands")
        plan = self._read_plan(source, prefix_bytes, framing, None, False, summary)
        return self._commands_of(decoder, plan, strict)

    @staticmethod
    def _commands_of(decoder: CommandDecoder, plan: ReadPlan, strict: bool) -> Iterator[DecodedCommand]:
        """The commands of every source of a read, then the end of its summary."""
        summary = plan.summary
        for source in plan.sources:
            summary.start(source.name)
            with opened(source) as stream:
                yield from decoder.decode_frames(frames(stream, plan.prefix_bytes, plan.framing), summary, strict,
                                                 plan.framing is None)
        summary.finish()

    def to_pandas(self, source: Any, **options: Any) -> dict[str, Any]:
        """{container: pandas.DataFrame} of a stream (see read() for `options`); needs pandas."""
        from bitrove_xtce.decoding.tables import to_pandas

        return to_pandas(self, source, **options)

    def to_arrow(self, source: Any, **options: Any) -> dict[str, Any]:
        """{container: pyarrow.Table} of a stream (see read() for `options`; structs=True makes each aggregate
        one struct column); needs pyarrow."""
        from bitrove_xtce.decoding.tables import to_arrow

        return to_arrow(self, source, **options)

    def to_xarray(self, source: Any, **options: Any) -> dict[str, Any]:
        """{container: xarray.Dataset} of a stream, one variable per parameter along "packet", with
        units and descriptions as attributes (see read() for `options`); needs xarray."""
        from bitrove_xtce.decoding.tables import to_xarray

        return to_xarray(self, source, **options)

    def __reduce__(self) -> tuple:
        """Pickled as its XML document and root container, loaded again when unpickled."""
        return (_load_root, (self.document, self.root, self._length_named))

    def __repr__(self) -> str:
        return f"<Definition {len(self.parameters)} parameters, {len(self.containers)} containers, root {self.root!r}>"


def _counted_headers(frames: Iterable[Frame], summary: ReadSummary) -> Iterator[Frame]:
    """The frames, each one's APID and sequence count counted in the summary as it passes."""
    for frame in frames:
        data = frame.data
        if len(data) >= 4:
            summary.count_header(((data[0] & 7) << 8) | data[1], ((data[2] & 0x3F) << 8) | data[3])
        yield frame


def _load_root(document: Union[bytes, tuple[bytes, ...]], root: Optional[str],
               length_parameter: Optional[str] = None) -> Definition:
    """load() with its root given by position (what unpickling calls)."""
    return load(document, root=root, length_parameter=length_parameter)


def load(source: Any, *, root: Optional[str] = None, length_parameter: Optional[str] = None) -> Definition:
    """Load an XTCE document (a path, a binary file object or bytes), or a list of them that together make
    one definition, into a Definition. `root` names the container every packet starts from when the
    definition has several candidates. `length_parameter` names the field encode() fills with the CCSDS
    packet length (the bytes after the 6-byte primary header, minus one) when the root does not open with a
    CCSDS primary header, whose length field is found without it."""
    several = isinstance(source, (list, tuple))
    documents = tuple(document_bytes(s) for s in source) if several else (document_bytes(source),)
    if not documents:
        raise XtceDefinitionError("no XTCE document given")
    collecting = gc.isenabled()
    gc.disable()          # a definition is many small objects that live as long as it does
    try:
        # Of several documents, each is named in messages by its file name, else by its place in the list.
        names = [os.path.basename(os.fspath(s)) if isinstance(s, (str, os.PathLike)) else f"document {i + 1}"
                 for i, s in enumerate(source)] if several else [None]
        definition = Definition(Loader([read_document(d, n) for d, n in zip(documents, names)]), root,
                                length_parameter)
    finally:
        if collecting:
            gc.enable()
    # What a pickled copy or a worker process loads again.
    definition.document = documents if several else documents[0]
    return definition
