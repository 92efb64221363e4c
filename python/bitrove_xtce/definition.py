"""A loaded XTCE definition: decode packet streams packet by packet or into columns, and build packets."""

from __future__ import annotations

import gc
from typing import Any, Iterator, Optional

from bitrove_xtce._native import Layout
from bitrove_xtce.decoding.column_reader import WHOLE_VALUES, read_columns
from bitrove_xtce.decoding.columns import ColumnBuilder
from bitrove_xtce.decoding.compiled import Compiled
from bitrove_xtce.decoding.field_codec import fixed_bits
from bitrove_xtce.decoding.framing import Frame, batches, frames
from bitrove_xtce.decoding.native_calibrations import Converters
from bitrove_xtce.model.loader import Loader, root_container
from bitrove_xtce.model.parts import Container, IntegerEncoding, ParameterEntry
from bitrove_xtce.decoding.packet import Packet
from bitrove_xtce.decoding.packet_decoder import PacketDecoder
from bitrove_xtce.encoding.packet_encoder import PacketEncoder
from bitrove_xtce.model.xml_source import document_bytes, read_document


class Definition:
    """The containers and parameters of an XTCE document (see load())."""

    document: bytes       # the XML it was loaded from (set by load())

    def __init__(self, loader: Loader, root: Optional[str]) -> None:
        self.containers: dict[str, Container] = loader.containers
        self.parameters = loader.parameters
        self.types = {name: p.type for name, p in loader.parameters.items()}
        self._converters = Converters(self.types)
        self.root = root_container(self.containers, root)
        self._decoder = PacketDecoder(self.containers, self.types, self.root)
        self.length_parameter = self._find_length_parameter()
        self._encoder = PacketEncoder(self._decoder, self.types, self.length_parameter)
        self._compiled: Optional[Compiled] = None

    def _compile(self) -> Compiled:
        """The compiled Layouts of the fixed-shape containers, built when first needed."""
        if self._compiled is None:
            self._compiled = Compiled(self._decoder, Layout, self._converters)
        return self._compiled

    def _find_length_parameter(self) -> Optional[str]:
        """The root's 16-bit unsigned parameter at bit 32: the CCSDS packet length field."""
        if self.root is None or self.containers[self.root].deferred_error:
            return None
        cursor = 0
        for entry in self.containers[self.root].entries:
            if not isinstance(entry, ParameterEntry) or entry.include is not None or entry.location is not None:
                return None
            encoding = entry.parameter.type.encoding
            if cursor == 32:
                ok = isinstance(encoding, IntegerEncoding) and encoding.bits == 16 and encoding.kind == "unsigned" \
                    and not encoding.little and entry.parameter.type.calibrator is None \
                    and not entry.parameter.type.contexts
                return entry.parameter.name if ok else None
            bits = fixed_bits(encoding)
            if bits is None:
                return None
            cursor += bits
        return None

    def packets(self, source: Any, *, prefix_bytes: int = 0, strict: bool = False) -> Iterator[Packet]:
        """One Packet per packet of `source` (path, bytes-like, binary file object or socket), in order.
        Problems are warned about (PacketWarning) and flagged on the packet; strict=True raises PacketError."""
        compiled = self._compile()
        if not compiled.usable:
            for frame in frames(source, prefix_bytes):
                yield self._decode_frame(frame, strict)
            return
        converters, fast, end_of = self._converters, compiled.unpack, compiled.end_of
        for batch in batches(source, prefix_bytes):
            if isinstance(batch, Frame):       # the stream ends inside this packet
                yield self._decode_frame(batch, strict)
                continue
            data, base = batch.data, batch.base
            for index, (offset, length) in enumerate(zip(batch.offsets, batch.lengths), batch.first):
                packet_bytes = data[offset:offset + length]
                prefix = data[offset - prefix_bytes:offset] if prefix_bytes else b""
                hit = fast(packet_bytes)
                if hit is None:
                    yield self._decode_frame(Frame(index, base + offset, prefix, packet_bytes, False), strict)
                    continue
                container, raw, plan, values = hit
                packet = Packet(container, raw, packet_bytes, index, base + offset, prefix, converters, strict, values)
                end = end_of(plan, raw)
                if (end + 7) >> 3 < length:
                    packet.flag("too_long", f"{length} bytes, {container!r} ends after {end} bits")
                yield packet

    def _decode_frame(self, frame: Frame, strict: bool) -> Packet:
        """One packet decoded packet by packet, with its problems flagged (and warned about or raised)."""
        out = self._decoder.decode(frame.data)
        packet = Packet(out.container, out.raw, frame.data, frame.index, frame.offset, frame.prefix,
                        self._converters, strict)
        if frame.truncated:
            declared = 7 + int.from_bytes(frame.data[4:6], "big") if len(frame.data) >= 6 else None
            packet.flag("truncated", f"{len(frame.data)} bytes" + (f" of {declared}" if declared else ""))
        elif out.problem is not None:
            packet.flag(*out.problem)
        elif (out.end + 7) >> 3 < len(frame.data):      # a container may end inside its last byte
            packet.flag("too_long", f"{len(frame.data)} bytes, {out.container!r} ends after {out.end} bits")
        return packet

    def read(self, source: Any, *, prefix_bytes: int = 0, raw: bool = False,
             strict: bool = False) -> dict[str, dict[str, Any]]:
        """{container: {parameter: column}} of a whole stream, engineering values unless raw=True.
        Packets that could not be decoded whole are warned about and left out, except those that are only
        longer than their container or have a value outside its calibration (None in that column)."""
        compiled = self._compile()
        if compiled.usable:
            return read_columns(compiled, self.types, self._decode_frame, source, prefix_bytes, raw, strict,
                                self._converters.calibrations)
        builder = ColumnBuilder()
        for packet in self.packets(source, prefix_bytes=prefix_bytes, strict=strict):
            if packet.container is not None and all(flag in WHOLE_VALUES for flag in packet.flags):
                builder.add(packet.container, packet.raw if raw else packet.values)
        return builder.result()

    def encode(self, container: str, values: Optional[dict] = None, *, raw: Optional[dict] = None) -> bytes:
        """The packet of `container` holding `values` (engineering values) and `raw` (raw values, which
        win), with its restriction-criteria values and CCSDS packet length filled in unless given."""
        return self._encoder.encode(container, values, raw)

    def to_pandas(self, source: Any, **options: Any) -> dict[str, Any]:
        """{container: pandas.DataFrame} of a stream (see read() for `options`); needs pandas."""
        from bitrove_xtce.decoding.tables import to_pandas

        return to_pandas(self, source, **options)

    def to_arrow(self, source: Any, **options: Any) -> dict[str, Any]:
        """{container: pyarrow.Table} of a stream (see read() for `options`); needs pyarrow."""
        from bitrove_xtce.decoding.tables import to_arrow

        return to_arrow(self, source, **options)

    def __reduce__(self) -> tuple:
        """Pickled as its XML document and root container, loaded again when unpickled."""
        return (_load_root, (self.document, self.root))

    def __repr__(self) -> str:
        return f"<Definition {len(self.parameters)} parameters, {len(self.containers)} containers, root {self.root!r}>"


def _load_root(document: bytes, root: Optional[str]) -> Definition:
    """load() with its root given by position (what unpickling calls)."""
    return load(document, root=root)


def load(source: Any, *, root: Optional[str] = None) -> Definition:
    """Load an XTCE document (a path, a binary file object or bytes) into a Definition. `root` names the
    container every packet starts from when the document has several candidates."""
    document = document_bytes(source)
    collecting = gc.isenabled()
    gc.disable()          # a definition is many small objects that live as long as it does
    try:
        definition = Definition(Loader(read_document(document)), root)
    finally:
        if collecting:
            gc.enable()
    definition.document = document          # what a pickled copy or a worker process loads again
    return definition
