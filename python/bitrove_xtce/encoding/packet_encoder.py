"""Building a packet bit-exactly from values: the container chain's entries in order, with the restriction
criteria's values and the CCSDS packet length filled in unless given."""

from __future__ import annotations

from typing import Any, Callable, Optional

from bitrove_xtce.model.criteria import AllOf, AnyOf, Comparison, Criterion
from bitrove_xtce.decoding.engineering import NotExact, NotInvertible, engineering, raw_from_engineering
from bitrove_xtce.decoding.field_codec import (FieldOutside, MalformedField, encode_string, fixed_bits, size_bits,
                                               write_bits, write_pattern, write_raw)
from bitrove_xtce.model.parts import (BinaryEncoding, Container, ContainerEntry, DynamicSize, ErrorCheck, LookupSize,
                                ParameterEntry,
                                StringEncoding)
from bitrove_xtce.decoding.error_checks import CheckNotComputable, compute, covered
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


def contradiction(container: Container, writer: "_Writer") -> str:
    """Why the values given do not make a packet of `container`: the first comparison they break."""
    for comparison in implied(container.criteria) or [container.criteria]:
        if not comparison.evaluate(writer.criteria_get):
            if isinstance(comparison, Comparison):
                try:
                    given = repr(writer.get(comparison.parameter, comparison.calibrated))
                except (XtceEncodeError, KeyError):
                    given = "nothing"
                return (f"parameter {comparison.parameter!r}: {given} given, but container {container.name!r} "
                        f"needs {comparison.parameter} {comparison.op} {comparison.value!r}")
    return f"the values given do not meet the restriction criteria of container {container.name!r}"


class PacketEncoder:
    """Encodes packets for the containers of one definition."""

    def __init__(self, decoder: PacketDecoder, types: dict, length_field: Optional[tuple[str, int, int]]) -> None:
        # length_field: (name, start bit, bits) of the CCSDS packet length field, or None
        self.decoder, self.types, self.length_field = decoder, types, length_field
        self.length_parameter = length_field[0] if length_field else None

    def encode(self, name: str, values: Optional[dict], raw: Optional[dict], *, rounding: bool = False,
               trailing: bytes = b"") -> bytes:
        """The packet of container `name` holding `values` (engineering) and `raw` (raw; these win), then
        the `trailing` bytes (what a packet longer than its container holds past its end)."""
        containers = chain(self.decoder, name)
        if containers[-1].abstract:
            raise XtceEncodeError(f"container {name!r} is abstract; encode one of its derived containers")
        if not isinstance(trailing, (bytes, bytearray, memoryview)):
            raise XtceEncodeError(f"trailing takes bytes, not {type(trailing).__name__}")
        given_values = dict(values or {})
        given_raw = dict(raw or {})
        for container in containers:
            for comparison in implied(container.criteria):
                if comparison.parameter not in given_values and comparison.parameter not in given_raw:
                    (given_values if comparison.calibrated else given_raw)[comparison.parameter] = comparison.value
        length = self.length_parameter
        fill_length = length is not None and length not in given_values and length not in given_raw
        if fill_length:
            given_raw[length] = 0
        writer = _Writer(self.types, given_values, given_raw, rounding, length if fill_length else None)
        self._fill_sizes(containers, writer)
        cursor = 0
        for container in containers:
            cursor = writer.entries(self.decoder, container, 0, cursor)
        buffer = writer.buffer
        buffer += trailing
        if length is not None:
            assert self.length_field is not None
            _, start, bits = self.length_field
            if len(buffer) < 7 or len(buffer) - 7 >= 1 << bits:
                raise XtceEncodeError(f"a packet of {len(buffer)} bytes has no CCSDS packet length")
            if fill_length:
                write_bits(buffer, start, bits, len(buffer) - 7)
                writer.raw[length] = len(buffer) - 7
                writer.check_sizes_from_length()
            elif writer.raw_value(length) != len(buffer) - 7:
                raise XtceEncodeError(f"parameter {length!r}: {writer.raw_value(length)!r} given, but the packet "
                                      f"built is {len(buffer)} bytes long ({length} {len(buffer) - 7}); leave it out "
                                      f"to have it counted, or give the bytes past the container's end in trailing=")
        writer.write_checks()
        for container in containers:
            if container.criteria is not None and not container.criteria.evaluate(writer.criteria_get):
                raise XtceEncodeError(contradiction(container, writer))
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
                if size.parameter == self.length_parameter:
                    continue       # the field sizes the packet: its size follows from the value given
                _, bits = writer.field(entry.parameter.name, encoding, None)
                amount = (bits - size.intercept) / size.slope
                (writer.values if size.calibrated else writer.raw)[size.parameter] = round(amount)


class _OwnValueNeeded(XtceEncodeError):
    """A value whose conversion needs that very value (a context calibrator matching on it)."""


class _Writer:
    """The packet being built, with the values it is built from."""

    def __init__(self, types: dict, values: dict, raw: dict, rounding: bool = False,
                 counted_length: Optional[str] = None) -> None:
        self.types, self.values, self.raw, self.rounding = types, values, raw, rounding
        self.counted_length = counted_length     # the length parameter, while it is still to be counted
        self.buffer = bytearray()
        self.busy: set[str] = set()       # parameters whose value is being converted
        self.sized_by_length: list[tuple[str, DynamicSize, int]] = []   # (parameter, size, bits written)
        self.checks: list[tuple[str, ErrorCheck, int, Any, Any]] = []     # (parameter, check, start, encoding, given)

    def write_checks(self) -> None:
        """Compute the packet's error-detecting codes, in order, once every byte they cover is written; a
        value given for one must be what it computes to."""
        for name, check, start, encoding, given in self.checks:
            try:
                first, end = covered(check, start)
            except CheckNotComputable as error:
                raise XtceEncodeError(f"parameter {name!r}: the {check.kind} cannot be computed: {error}") from None
            value = compute(check, bytes(self.buffer[first:end]))
            if given is not None and given != value:
                raise XtceEncodeError(f"parameter {name!r}: {given!r} given, but the {check.kind} of the packet is "
                                      f"{value:#x}; leave it out to have it computed")
            pattern, bits = write_raw(encoding, value, None)
            write_pattern(encoding, self.buffer, start, bits, pattern)
            self.raw[name] = value

    def check_sizes_from_length(self) -> None:
        """Refuse a packet whose counted length does not give back the size of the fields it sizes."""
        for name, size, bits in self.sized_by_length:
            try:
                needed = size_bits(size, self.criteria_get)
            except MalformedField as error:
                raise XtceEncodeError(f"parameter {name!r}: {error}") from None
            if needed != bits:
                raise XtceEncodeError(f"parameter {name!r}: its {bits} bits would be read back as {needed} bits "
                                      f"from the packet length; give a value of {needed} bits")

    def get(self, name: str, calibrated: bool) -> Any:
        """A value for criteria and sizes, raw or engineering, from whichever was given."""
        if calibrated:
            if name in self.values:
                return self.values[name]
            return self._converting(name, lambda: engineering(self.types[name], self.raw_value(name),
                                                              self.criteria_get))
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
                                                                       self.criteria_get, self.rounding))
        except XtceEncodeError:
            raise
        except NotExact as error:
            raise XtceEncodeError(f"parameter {name!r}: {error}") from None
        except NotInvertible as error:
            raise XtceEncodeError(f"parameter {name!r}: {error}; give its raw value in raw=") from None
        except (TypeError, ValueError, OverflowError) as error:
            raise XtceEncodeError(f"parameter {name!r}: {error}") from None

    def field(self, name: str, encoding: Any, size: Optional[int]) -> tuple[int, int]:
        """(pattern, bits) of the field of parameter `name`."""
        try:
            if isinstance(encoding, StringEncoding):
                # A text is written as text: a string's value, or the text of a number's or a boolean's
                # value. A raw value given is the field's bytes, as packets give it.
                if name not in self.raw and self.types[name].kind == "string":
                    return encode_string(encoding, self.values[name], size)
                raw = self.raw_value(name)
                if isinstance(raw, str) and name not in self.raw:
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
                if entry.include is not None and not entry.include.evaluate(self.criteria_get):
                    continue
                if entry.location is not None:
                    cursor = (start if entry.location.reference == "containerStart" else cursor) + entry.location.bits
                if isinstance(entry, ContainerEntry):
                    stack.append((iter(decoder.container(entry.container).entries), cursor))
                    break
                cursor = self.parameter_entry(entry, cursor)
            else:
                stack.pop()
        return cursor

    def parameter_entry(self, entry: Any, cursor: int) -> int:
        """Write one ParameterRefEntry's field at bit `cursor`; return the bit after it."""
        encoding = entry.parameter.type.encoding
        if getattr(encoding, "check", None) is not None:
            name = entry.parameter.name
            given = self.raw_value(name) if name in self.raw or name in self.values else None
            self.checks.append((name, encoding.check, cursor, encoding, given))
            self.raw[name] = 0          # written when the bytes it covers are
        size = fixed_bits(encoding)
        sized_by_length = isinstance(getattr(encoding, "size", None), DynamicSize) \
            and encoding.size.parameter == self.counted_length
        if sized_by_length:
            size = None        # as long as the value given; the length counted afterwards must agree
        elif size is None and isinstance(getattr(encoding, "size", None), (DynamicSize, LookupSize)):
            try:
                size = size_bits(encoding.size, self.criteria_get)
            except MalformedField as error:
                raise XtceEncodeError(f"parameter {entry.parameter.name!r}: {error}") from None
        pattern, bits = self.field(entry.parameter.name, encoding, size)
        if sized_by_length:
            self.sized_by_length.append((entry.parameter.name, encoding.size, bits))
        if isinstance(encoding, BinaryEncoding) and size is not None and bits != size:
            raise XtceEncodeError(f"parameter {entry.parameter.name!r}: {bits} bits given for a {size}-bit field")
        end = cursor + bits
        if (end + 7) >> 3 > len(self.buffer):
            self.buffer.extend(bytes(((end + 7) >> 3) - len(self.buffer)))
        try:
            write_pattern(encoding, self.buffer, cursor, bits, pattern)
        except ValueError as error:
            raise XtceEncodeError(f"parameter {entry.parameter.name!r}: {error}") from None
        return end

    def criteria_get(self, name: str, calibrated: bool) -> Any:
        """get() for include conditions and sizes: KeyError when the parameter has no value."""
        if name not in self.values and name not in self.raw:
            raise KeyError(name)
        try:
            return self.get(name, calibrated)
        except _OwnValueNeeded:
            raise
        except (XtceEncodeError, FieldOutside) as error:
            raise KeyError(name) from error
