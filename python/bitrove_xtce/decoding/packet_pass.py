"""A packet's engineering values in one pass where some need the packet's other values: the native pass
converts the values that stand alone, then times counted from another time read its count from the raw
values, then context calibrators choose their calibrator from the values already worked out (those the
native pass chose itself, it gives; where it could not decide, their Calibration stands in their value's
place, and they are worked out here as any other).

Without this a single such parameter would send every value of the packet through Python one by one.
Any value that has no engineering value raises NeedsContext, and the packet is then worked out one by
one (which flags it), so what a packet holds never depends on which path took it."""

from __future__ import annotations

from typing import Any, Callable, Optional

from bitrove_xtce._native import Calibration
from bitrove_xtce.decoding.engineering import Contextual, NeedsContext, OffsetContextual, PacketValues
from bitrove_xtce.decoding.time_converters import NotAtSpeed


def convert_with(converters: dict) -> Callable[[str, Any, Any], Any]:
    """PacketValues' convert(name, raw, get) over converters (name -> engineering.converter)."""
    def convert(name: str, raw: Any, get: Any) -> Any:
        function = converters[name]
        if function is None:
            return raw
        return function.convert(raw, get) if isinstance(function, Contextual) else function(raw)
    return convert


class PacketPass:
    """Called with a packet's raw values: its engineering values, or None (from the native pass) when
    some value has none, or NeedsContext where the packet needs the one-by-one path."""

    __slots__ = ("native", "offsets", "contextual", "chosen", "convert")

    def __init__(self, native: Any, converters: dict, names: Any, skip: Any = frozenset(),
                 chosen: Any = frozenset()) -> None:
        # native: an EngineeringValues that copies the raw values of the names below, left to this pass;
        # names: those whose converters are Contextual (the others' converters are not needed here);
        # skip: times counted from another time's count that the native pass works out itself;
        # chosen: names with context calibrators that the native pass chooses, when it can
        self.native = native
        functions = [(name, converters[name]) for name in names]
        self.offsets = tuple((name, function.offset) for name, function in functions
                             if isinstance(function, OffsetContextual) and name not in skip)
        self.contextual = frozenset(name for name, function in functions
                                    if isinstance(function, Contextual) and not isinstance(function, OffsetContextual)
                                    and name not in chosen)
        self.chosen = tuple(chosen)
        self.convert = convert_with(converters)

    def __call__(self, raw: dict) -> Optional[dict]:
        out = self.native(raw)
        if out is None:
            return None
        for name, offset in self.offsets:
            if name in raw:
                try:
                    out[name] = offset.value(raw[name], raw)
                except NotAtSpeed:
                    raise NeedsContext(name) from None
        contextual = self.contextual
        if self.chosen:
            undecided = [name for name in self.chosen if type(out.get(name)) is Calibration]
            if undecided:
                contextual = contextual.union(undecided)
        if contextual and not contextual.isdisjoint(raw):
            # The values worked out so far, as the one-by-one path would work them out; the contextual
            # ones in the packet's order, as it does (one may read another's value).
            packet = PacketValues(raw, self.convert)
            packet.values = {name: value for name, value in out.items() if name not in contextual}
            for name in raw:
                if name in contextual:
                    try:
                        out[name] = packet.get(name, True)
                    except KeyError:
                        raise NeedsContext(name) from None
        return out
