"""One decoded packet of a stream."""

from __future__ import annotations

from typing import Any, Optional

from bitrove_xtce.model.calibrations import OutOfCalibration
from bitrove_xtce.decoding.engineering import NeedsContext, PacketValues
from bitrove_xtce.decoding.packet_pass import convert_with
from bitrove_xtce.decoding.field_codec import MalformedField
from bitrove_xtce.decoding.summary import ReadSummary


class Packet:
    """A packet: its container, raw and engineering values by parameter name, its bytes, its place in the
    stream (`source` names the file it came from, None for bytes), and the flags of anything that kept it
    from being decoded whole (empty when all is well).
    Engineering values are computed when `values` is first read."""

    __slots__ = ("container", "raw", "data", "index", "offset", "prefix", "flags", "problem", "_types", "_values",
                 "_strict", "source", "_summary")

    def __init__(self, container: Optional[str], raw: dict, data: bytes, index: int, offset: int, prefix: bytes,
                 types: dict, strict: bool, summary: Optional[ReadSummary] = None,
                 source: Optional[str] = None, values: Optional[dict] = None) -> None:
        # types: native_calibrations.Converters, each parameter's converter of its raw value
        # values: the engineering values when they were made with the raw ones, else None (made when asked for)
        self.container, self.raw, self.data = container, raw, data
        self.index, self.offset, self.prefix = index, offset, prefix
        self.flags: tuple[str, ...] = ()
        self.problem: Optional[str] = None
        self._types, self._values, self._strict = types, values, strict
        # The read this packet belongs to, which counts (and warns about) its problems.
        self._summary = summary if summary is not None else ReadSummary()
        self.source = source

    def flag(self, kind: str, detail: str) -> None:
        """Record (and warn about, or strictly raise for) one problem of this packet."""
        message = self._summary.report(kind, detail, self.index, self.offset, self._strict)
        self.flags += (kind,)
        self.problem = message if self.problem is None else f"{self.problem}; {message}"

    @property
    def values(self) -> dict[str, Any]:
        """Engineering values by parameter name (None where a raw value lies outside its calibration)."""
        if self._values is None:
            converters = self._types      # native_calibrations.Converters
            try:
                values = converters.native(self.raw)        # None when some value has none
            except (OutOfCalibration, MalformedField, NeedsContext):
                values = None
            self._values = values if values is not None else self._values_one_by_one(converters)
        return self._values

    def _values_one_by_one(self, converters: dict) -> dict[str, Any]:
        """values, each computed when first needed (context calibrators read other values), with each
        value that has none flagged."""
        packet = PacketValues(self.raw, convert_with(converters))
        values: dict[str, Any] = {}
        for name in self.raw:
            try:
                values[name] = packet.get(name, True)
            except KeyError:
                values[name] = None
                self.flag("calibration", f"{name}: {packet.errors[name]}")
        return values

    @property
    def ok(self) -> bool:
        """True when the packet was decoded whole."""
        return not self.flags

    def __repr__(self) -> str:
        flags = f", flags={self.flags}" if self.flags else ""
        return f"<Packet {self.index} {self.container} at {self.offset}, {len(self.data)} bytes{flags}>"
