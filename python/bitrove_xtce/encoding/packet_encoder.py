"""Building a packet bit-exactly from values: the container chain's entries in order, with the restriction
criteria's values and the CCSDS packet length filled in unless given."""

from __future__ import annotations

from typing import Any, Callable, Optional

from bitrove_xtce.model.criteria import AllOf, AnyOf, Comparison, Criterion
from bitrove_xtce.decoding.engineering import NotInvertible, engineering, raw_from_engineering
from bitrove_xtce.decoding.field_codec import (FieldOutside, MalformedField, encode_string, fixed_bits, size_bits,
                                               write_bits, write_pattern, write_raw)
from bitrove_xtce.model.parts import (BinaryEncoding, Container, ContainerEntry, DynamicSize, LookupSize, ParameterEntry,
                                StringEncoding)
from bitrove_xtce.decoding.packet_decoder import PacketDecoder
from bitrove_xtce.model.problems import XtceEncodeError


def chain(decoder: PacketDecoder, name: str) -> list[Container]:
    """The containers from the root down to `name`, following base containers."""
    containers = [decoder.container(name)]
    while containers[-1].base is not None:
        containers.append(decoder.container(containers[-1].base))
    containers.reverse()
    if decoder.root is not None and containers[0].name != decoder.root:
        raise XtceEncodeError(f"container {name!r} does not derive from the root container {decoder.root!r}")
    return containers


def implied(criterion: Optional[Criterion]) -> list[Comparison]:
    """The equality comparisons a packet must satisfy to match `criterion` (the first branch of an or)."""
    if criterion is None:
        return []
    if isinstance(criterion, Comparison):
        return [criterion] if criterion.op in ("==", "=", "eq") else []
    if isinstance(criterion, AllOf):
        return [c for part in criterion.parts for c in implied(part)]
    if isinstance(criterion, AnyOf) and criterion.parts:
        return implied(criterion.parts[0])
    return []


class PacketEncoder:
    """Encodes packets for the containers of one definition."""

    def __init__(self, decoder: PacketDecoder, types: dict, length_field: Optional[tuple[str, int, int]]) -> None:
        # length_field: (name, start bit, bits) of the CCSDS packet length field, or None
        self.decoder, self.types, self.length_field = decoder, types, length_field
        self.length_parameter = length_field[0] if length_field else None

    def encode(self, name: str, values: Optional[dict], raw: Optional[dict]) -> bytes:
        """The packet of container `name` holding `values` (engineering) and `raw` (raw; these win)."""
        containers = chain(self.decoder, name)
        if containers[-1].abstract:
            raise XtceEncodeError(f"container {name!r} is abstract; encode one of its derived containers")
        given_values = dict(values or {})
        given_raw = dict(raw or {})
        for container in containers:
            for comparison in implied(container.criteria):
                if comparison.parameter not in given_values and comparison.parameter not in given_raw:
                    (given_values if comparison.calibrated else given_raw)[comparison.parameter] = comparison.value
        fill_length = self.length_parameter is not None and self.length_parameter not in given_values \
            and self.length_parameter not in given_raw
        if fill_length:
            given_raw[self.length_parameter] = 0
        writer = _Writer(self.types, given_values, given_raw)
        self._fill_sizes(containers, writer)
        cursor = 0
        for container in containers:
            cursor = writer.entries(self.decoder, container, 0, cursor)
        buffer = writer.buffer
        if fill_length:
            _, start, bits = self.length_field
            if len(buffer) < 7 or len(buffer) - 7 >= 1 << bits:
                raise XtceEncodeError(f"a packet of {len(buffer)} bytes has no CCSDS packet length")
            write_bits(buffer, start, bits, len(buffer) - 7)
        return bytes(buffer)

    def _fill_sizes(self, containers: list[Container], writer: "_Writer") -> None:
        """Give size parameters that were left out the size of the field they measure."""
        for container in containers:
            for entry in container.entries:
                if not isinstance(entry, ParameterEntry):
                    continue
                encoding = entry.parameter.type.encoding
                size = getattr(encoding, "size", None)
                if not isinstance(size, DynamicSize) or size.parameter in writer.values \
                        or size.parameter in writer.raw or entry.parameter.name not in (writer.values.keys()
                                                                                       | writer.raw.keys()):
                    continue
                _, bits = writer.field(entry.parameter.name, encoding, None)
                amount = (bits - size.intercept) / size.slope
                (writer.values if size.calibrated else writer.raw)[size.parameter] = round(amount)


class _OwnValueNeeded(XtceEncodeError):
    """A value whose conversion needs that very value (a context calibrator matching on it)."""


class _Writer:
    """The packet being built, with the values it is built from."""

    def __init__(self, types: dict, values: dict, raw: dict) -> None:
        self.types, self.values, self.raw = types, values, raw
        self.buffer = bytearray()
        self.busy: set[str] = set()       # parameters whose value is being converted

    def get(self, name: str, calibrated: bool) -> Any:
        """A value for criteria and sizes, raw or engineering, from whichever was given."""
        if calibrated:
            if name in self.values:
                return self.values[name]
            return self._converting(name, lambda: engineering(self.types[name], self.raw_value(name),
                                                              self._criteria_get))
        return self.raw_value(name)

    def _converting(self, name: str, convert: Callable[[], Any]) -> Any:
        """convert(), refused when a context calibrator of `name` needs the very value being converted."""
        if name in self.busy:
            raise _OwnValueNeeded(f"parameter {name!r}: which context calibrator applies depends on its own raw value; "
                                  f"give its raw value in raw=")
        self.busy.add(name)
        try:
            return convert()
        finally:
            self.busy.discard(name)

    def raw_value(self, name: str) -> Any:
        """The raw value of a parameter: given, or converted back from its engineering value."""
        if name in self.raw:
            return self.raw[name]
        if name not in self.values:
            raise XtceEncodeError(f"no value given for parameter {name!r}")
        try:
            return self._converting(name, lambda: raw_from_engineering(self.types[name], self.values[name],
                                                                       self._criteria_get))
        except XtceEncodeError:
            raise
        except NotInvertible as error:
            raise XtceEncodeError(f"parameter {name!r}: {error}; give its raw value in raw=") from None
        except (TypeError, ValueError, OverflowError) as error:
            raise XtceEncodeError(f"parameter {name!r}: {error}") from None

    def field(self, name: str, encoding: Any, size: Optional[int]) -> tuple[int, int]:
        """(pattern, bits) of the field of parameter `name`."""
        try:
            if isinstance(encoding, StringEncoding):
                # A text is written as text: a string's value, a number's or a boolean's text, or a raw str.
                if name not in self.raw and self.types[name].kind == "string":
                    return encode_string(encoding, self.values[name], size)
                raw = self.raw_value(name)
                if isinstance(raw, str):
                    return encode_string(encoding, raw, size)
                return write_raw(encoding, raw, size)
            return write_raw(encoding, self.raw_value(name), size)
        except XtceEncodeError:
            raise
        except (TypeError, ValueError, OverflowError, NotImplementedError) as error:
            raise XtceEncodeError(f"parameter {name!r}: {error}") from None

    def entries(self, decoder: PacketDecoder, container: Container, start: int, cursor: int) -> int:
        """Write a container's entries from bit `cursor` (its start at bit `start`); return the new cursor.
        A ContainerRefEntry's entries are written in its place, without recursion however deep they nest."""
        stack = [(iter(container.entries), start)]
        while stack:
            entries, start = stack[-1]
            for entry in entries:
                if entry.include is not None and not entry.include.evaluate(self._criteria_get):
                    continue
                if entry.location is not None:
                    cursor = (start if entry.location.reference == "containerStart" else cursor) + entry.location.bits
                if isinstance(entry, ContainerEntry):
                    stack.append((iter(decoder.container(entry.container).entries), cursor))
                    break
                encoding = entry.parameter.type.encoding
                size = fixed_bits(encoding)
                if size is None and isinstance(getattr(encoding, "size", None), (DynamicSize, LookupSize)):
                    try:
                        size = size_bits(encoding.size, self._criteria_get)
                    except MalformedField as error:
                        raise XtceEncodeError(f"parameter {entry.parameter.name!r}: {error}") from None
                pattern, bits = self.field(entry.parameter.name, encoding, size)
                if isinstance(encoding, BinaryEncoding) and size is not None and bits != size:
                    raise XtceEncodeError(f"parameter {entry.parameter.name!r}: {bits} bits given for a "
                                          f"{size}-bit field")
                end = cursor + bits
                if (end + 7) >> 3 > len(self.buffer):
                    self.buffer.extend(bytes(((end + 7) >> 3) - len(self.buffer)))
                try:
                    write_pattern(encoding, self.buffer, cursor, bits, pattern)
                except ValueError as error:
                    raise XtceEncodeError(f"parameter {entry.parameter.name!r}: {error}") from None
                cursor = end
            else:
                stack.pop()
        return cursor

    def _criteria_get(self, name: str, calibrated: bool) -> Any:
        """get() for include conditions and sizes: KeyError when the parameter has no value."""
        if name not in self.values and name not in self.raw:
            raise KeyError(name)
        try:
            return self.get(name, calibrated)
        except _OwnValueNeeded:
            raise
        except (XtceEncodeError, FieldOutside) as error:
            raise KeyError(name) from error
