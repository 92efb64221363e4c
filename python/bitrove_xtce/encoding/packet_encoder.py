"""Building a packet bit-exactly from values: the container chain's entries in order, with the restriction
criteria's values and the CCSDS packet length filled in unless given."""

from __future__ import annotations

from typing import Any, Callable, Optional

from bitrove_xtce.model.calibrations import OutOfCalibration
from bitrove_xtce.model.criteria import AllOf, AnyOf, Comparison, Criterion
from bitrove_xtce.decoding.engineering import NotExact, NotInvertible, engineering, raw_from_engineering
from bitrove_xtce.decoding.field_codec import (FieldOutside, MalformedField, MemberScope, encode_string, fixed_bits,
                                               read_bits, size_bits, write_bits, write_pattern, write_raw)
from bitrove_xtce.decoding.structure_codec import count_value, dimension_counts, member_types
from bitrove_xtce.model.member_paths import split_path, type_at, value_at
from bitrove_xtce.model.parts import (BinaryEncoding, Container, ContainerEntry, DynamicSize, ErrorCheck, IndirectEntry,
                                LookupSize, ParameterEntry, StringEncoding)
from bitrove_xtce.decoding.error_checks import CheckNotComputable, NotDigits, compute, covered
from bitrove_xtce.decoding.packet_decoder import PacketDecoder, before_start
from bitrove_xtce.encoding.read_order import read_back_problem
from bitrove_xtce.model.problems import XtceEncodeError
from bitrove_xtce.encoding.unplaced_values import refuse_unplaced


def chain(decoder: PacketDecoder, name: str) -> list[Container]:
    """The containers from the top of `name`'s chain of base containers (the root, or for a container outside
    the root's tree, its own top) down to `name`."""
    containers = [decoder.container(name)]
    while containers[-1].base is not None:
        containers.append(decoder.container(containers[-1].base))
    containers.reverse()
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
                try:         # a member of an aggregate given whole is found by its path too
                    given = repr(writer.criteria_get(comparison.parameter, comparison.calibrated))
                except KeyError as error:
                    # a raw value given that has no engineering value (a number no enumeration label has)
                    cause = error.__cause__
                    given = (f"a raw value with no engineering value ({cause})" if isinstance(cause, OutOfCalibration)
                             else "nothing")
                except (XtceEncodeError, IndexError, TypeError):
                    given = "nothing"
                return (f"parameter {comparison.parameter!r}: {given} given, but container {container.name!r} "
                        f"needs {comparison.parameter} {comparison.op} {comparison.value!r}")
    return f"the values given do not meet the restriction criteria of container {container.name!r}"


class PacketEncoder:
    """Encodes packets for the containers of one definition."""

    def __init__(self, decoder: PacketDecoder, types: dict, length_field: Optional[tuple[str, int, int]],
                 types_of: Optional[Callable[[Optional[str]], dict]] = None) -> None:
        # length_field: (name, start bit, bits) of the CCSDS packet length field, or None
        # types_of(container): the types of its packets' values, where repeat depths differ between containers
        self.decoder, self.types, self.length_field, self.types_of = decoder, types, length_field, types_of
        self.length_parameter = length_field[0] if length_field else None
        self.read_back: dict[str, Optional[str]] = {}     # container -> why its packets could not be read back

    def encode(self, name: str, values: Optional[dict], raw: Optional[dict], *, rounding: bool = False,
               trailing: bytes = b"", asked: Optional[dict] = None) -> bytes:
        """The packet of container `name` holding `values` (engineering) and `raw` (raw; these win), then
        the `trailing` bytes (what a packet longer than its container holds past its end). Every value of
        `asked` (name -> value as the caller gave it; by default every value given) must be written into the
        packet: one for a parameter it lacks or leaves out is refused (refuse_unplaced)."""
        containers = chain(self.decoder, name)
        if containers[-1].abstract:
            raise XtceEncodeError(f"container {name!r} is abstract; encode one of its derived containers")
        if name not in self.read_back:
            self.read_back[name] = read_back_problem(containers, self.decoder.container)
        if self.read_back[name] is not None:
            raise XtceEncodeError(f"{containers[-1].describe()} cannot be built: {self.read_back[name]}")
        if not isinstance(trailing, (bytes, bytearray, memoryview)):
            raise XtceEncodeError(f"trailing takes bytes, not {type(trailing).__name__}")
        given_values = dict(values or {})
        given_raw = dict(raw or {})
        if asked is None:
            asked = {**given_values, **given_raw}
        for container in containers:
            for comparison in implied(container.criteria):
                if comparison.parameter not in given_values and comparison.parameter not in given_raw:
                    if not self._fill_member(comparison, given_values, given_raw):
                        (given_values if comparison.calibrated else given_raw)[comparison.parameter] = comparison.value
        # The length field is the root's: a container outside the root's tree has none to fill.
        length = self.length_parameter if containers[0].name == self.decoder.root else None
        fill_length = length is not None and length not in given_values and length not in given_raw
        if fill_length:
            given_raw[length] = 0
        types = self.types if self.types_of is None else self.types_of(containers[-1].name)
        writer = _Writer(types, given_values, given_raw, rounding, length if fill_length else None)
        self._fill_sizes(containers, writer)
        cursor: Optional[int] = 0
        for container in containers:
            cursor = writer.entries(self.decoder, container, 0, cursor)
        writer.place_at_end()
        refuse_unplaced(self.decoder, containers, asked, writer.placed)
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
                self._fill_counts(entry, writer)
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


    def _fill_member(self, comparison: Comparison, values: dict, raw: dict) -> bool:
        """Put a criterion's value on a member path (PARAM.member) into the aggregate given for PARAM
        (where it leaves that member out); False when the criterion does not name a member. An aggregate
        given in the other form (raw where the criterion compares engineering values, or the reverse)
        takes the member's value converted to that form. The caller's dicts are copied, never changed."""
        found = split_path(comparison.parameter, self.types)
        if found is None or not found[1] or not all(isinstance(step, str) for step in found[1]):
            return False
        parameter, steps = found
        store, other = (values, raw) if comparison.calibrated else (raw, values)
        value = comparison.value
        if not isinstance(store.get(parameter), dict) and isinstance(other.get(parameter), dict):
            member = type_at(self.types[parameter], steps)
            try:
                if member is None:
                    return True
                value = raw_from_engineering(member, value) if comparison.calibrated else engineering(member, value)
            except Exception:       # noqa: BLE001 - no value of the other form: the member stays unfilled
                return True         # (encode then names it as missing)
            store = other
        elif parameter in store and not isinstance(store[parameter], dict):
            return True             # given as something else: the writer says what is wrong with it
        elif parameter not in store and parameter in other:
            return True             # given in the other form, not as an aggregate: the same
        holder = store[parameter] = dict(store.get(parameter) or {})
        *path, last = steps
        for step in path:
            inner = holder.get(step, {})
            if not isinstance(inner, dict):
                return True
            holder = holder[step] = dict(inner)
        holder.setdefault(last, value)
        return True

    @staticmethod
    def _fill_counts(entry: ParameterEntry, writer: "_Writer") -> None:
        """Give repeat-count and ending-index parameters that were left out the value the lists given for
        the entry's parameter need (a list's length; an ending index: start + length - 1)."""
        name = entry.parameter.name
        given = writer.raw.get(name, writer.values.get(name))
        if not isinstance(given, (list, tuple)):
            return

        def fill(count: Any, amount: int) -> None:
            if isinstance(count, DynamicSize) and count.parameter in writer.types and \
                    count.parameter not in writer.values and count.parameter not in writer.raw:
                (writer.values if count.calibrated else writer.raw)[count.parameter] = \
                    round((amount - count.intercept) / count.slope)

        if entry.repeat is not None:
            fill(entry.repeat.count, len(given))
            given = given[0] if given else None
        dimensions = entry.dimensions or entry.parameter.type.dimensions
        for dimension in dimensions:
            if not isinstance(given, (list, tuple)):
                return
            if isinstance(dimension.start, int):
                fill(dimension.end, dimension.start + len(given) - 1)
            given = given[0] if given else None


class _OwnValueNeeded(XtceEncodeError):
    """A value whose conversion needs that very value (a context calibrator matching on it)."""


def overlap_agrees(entry: Any, at: int, bits: int, before: bytes, after: bytearray) -> None:
    """Refuse an entry written back over the end of the previous one with other bits than those already
    there: a value given for one of them would silently not read back."""
    bits = min(bits, len(before) * 8 - at)          # the bits written before it
    if bits > 0 and read_bits(before, at, bits) != read_bits(after, at, bits):
        name = getattr(getattr(entry, "parameter", None), "name", "an indirect entry")
        raise XtceEncodeError(f"parameter {name!r} lies over the {bits} bits before it, which the values given "
                              "for those entries write otherwise; give values that agree")


class _Writer:
    """The packet being built, with the values it is built from."""

    def __init__(self, types: dict, values: dict, raw: dict, rounding: bool = False,
                 counted_length: Optional[str] = None) -> None:
        # types is a copy: a repeated container's parameters take their element types while it is written
        self.types, self.values, self.raw, self.rounding = dict(types), values, raw, rounding
        self.at_end: list[tuple] = []     # entries placed from the packet's end, written last
        self.counted_length = counted_length     # the length parameter, while it is still to be counted
        self.buffer = bytearray()
        self.busy: set[str] = set()       # parameters whose value is being converted
        self.sized_by_length: list[tuple[str, DynamicSize, int]] = []   # (parameter, size, bits written)
        self.checks: list[tuple[str, ErrorCheck, int, Any, Any]] = []     # (parameter, check, start, encoding, given)
        self.placed: set[str] = set()     # parameters whose entries were written

    def write_checks(self) -> None:
        """Compute the packet's error-detecting codes, in order, once every byte they cover is written; a
        value given for one must be what it computes to."""
        for name, check, start, encoding, given in self.checks:
            try:
                first, end = covered(check, start)
                value = compute(check, bytes(self.buffer[first:end]))
            except (CheckNotComputable, NotDigits) as error:
                raise XtceEncodeError(f"parameter {name!r}: the {check.kind} cannot be computed: {error}") from None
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
                    if name not in self.values:
                        raise XtceEncodeError(f"no value given for parameter {name!r}")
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

    def entries(self, decoder: PacketDecoder, container: Container, start: int, cursor: Optional[int]) -> Optional[int]:
        """Write a container's entries from bit `cursor` (its start at bit `start`); return the new cursor
        (None after an entry placed from the packet's end, whose place is known only once the rest is written).
        A ContainerRefEntry's entries are written in its place, without recursion however deep they nest."""
        stack = [(container, iter(enumerate(container.entries)), start)]
        while stack:
            current, entries, start = stack[-1]
            for at, entry in entries:
                if entry.include is not None and not entry.include.evaluate(self.criteria_get):
                    continue
                location, overlap = entry.location, None
                if location is not None and not location.backward:
                    if location.reference != "containerStart" and cursor is None:
                        raise XtceEncodeError(f"{current.describe()}: an entry follows one placed from the packet's end")
                    cursor = (start if location.reference == "containerStart" else cursor) + location.bits
                    if cursor < start:
                        raise XtceEncodeError(before_start(current, location))
                    if location.bits < 0 and location.reference == "previousEntry":
                        overlap = (cursor, -location.bits, bytes(self.buffer))     # the bits it lies over
                elif cursor is None and not (location is not None and location.reference == "containerEnd"):
                    raise XtceEncodeError(f"{current.describe()}: an entry follows one placed from the packet's end")
                if isinstance(entry, ContainerEntry):
                    inner = decoder.container(entry.container)
                    if entry.repeat is None:
                        stack.append((inner, iter(enumerate(inner.entries)), cursor))
                        break
                    cursor = self.repeated_container(decoder, inner, entry, cursor)
                    continue
                if type(entry) is ParameterEntry and entry.repeat is None and \
                        (location is None or not location.backward) and entry.parameter.type.encoding is not None:
                    cursor = self.parameter_entry(entry, cursor)      # one field where the entries before end
                else:
                    cursor = self.entry(current.entries, at, start, cursor)
                if overlap is not None:
                    overlap_agrees(entry, *overlap, self.buffer)
            else:
                stack.pop()
        return cursor

    def entry(self, entries: list, at: int, start: int, cursor: Optional[int]) -> Optional[int]:
        """Write one parameter entry (repeated, structured, placed by where it ends, indirect) from bit
        `cursor`; return the new cursor."""
        entry, location = entries[at], entries[at].location
        if isinstance(entry, IndirectEntry):
            name = self._indirect_name(entry)
            ptype, dimensions = self.types[name], ()
        else:
            name, ptype, dimensions = entry.parameter.name, self.types[entry.parameter.name], entry.dimensions
        self.placed.add(name)
        check = getattr(ptype.encoding, "check", None) if entry.repeat is None else None
        if check is not None:       # computed once the bytes it covers are written (write_checks)
            given = self.raw_value(name) if name in self.raw or name in self.values else None
            self.raw[name] = 0
            check = (check, given)
        value = self.tree_value(name)
        if entry.repeat is not None:
            items = self._repeats(name, entry.repeat, value)
            ptype = ptype.element
        else:
            items = [value]
        if location is not None and location.backward:
            bits = sum(self.tree_bits(name, ptype, item, dimensions) for item in items)
            if entry.repeat is not None and len(items) > 1:
                bits += entry.repeat.offset * (len(items) - 1)
            if location.reference == "containerEnd":
                self.at_end.append((location.bits + bits, name, ptype, items, dimensions, entry.repeat, check))
                return None
            cursor = start + entries[at + 1].location.bits - location.bits - bits
            if cursor < start:
                raise XtceEncodeError(f"parameter {name!r} would start before its container")
        assert cursor is not None
        if check is not None:
            self.checks.append((name, check[0], cursor, ptype.encoding, check[1]))
        return self._write_items(name, ptype, items, dimensions, entry.repeat, cursor)

    def _write_items(self, name: str, ptype: Any, items: list, dimensions: tuple, repeat: Any, cursor: int) -> int:
        """Write the repeats of an entry (one item when it is not repeated) from bit `cursor`."""
        for n, item in enumerate(items):
            if n:
                cursor += repeat.offset
            cursor = self.write_tree(name, ptype, item, dimensions, cursor)
        return cursor

    def place_at_end(self) -> None:
        """Write the entries placed from the packet's end: the packet grows to whole bytes where each fits
        after what is written."""
        if not self.at_end:
            return
        written = len(self.buffer) * 8
        total = max(written + back for back, *_ in self.at_end)
        total += -total % 8
        self.buffer.extend(bytes((total >> 3) - len(self.buffer)))
        for back, name, ptype, items, dimensions, repeat, check in self.at_end:
            if check is not None:
                self.checks.append((name, check[0], total - back, ptype.encoding, check[1]))
            self._write_items(name, ptype, items, dimensions, repeat, total - back)

    def _repeats(self, name: str, repeat: Any, value: Any) -> list:
        """The list of a repeated entry's values, as long as its count says."""
        if not isinstance(value, (list, tuple)):
            raise XtceEncodeError(f"parameter {name!r} is repeated: give the list of its values")
        try:
            count = count_value(repeat.count, self.criteria_get, "repeat count")
        except MalformedField as error:
            raise XtceEncodeError(f"parameter {name!r}: {error}") from None
        if count != len(value):
            raise XtceEncodeError(f"parameter {name!r}: {len(value)} values given for {count} repeats")
        return list(value)

    def repeated_container(self, decoder: PacketDecoder, inner: Container, entry: ContainerEntry, cursor: int) -> int:
        """Write a container `count` times, its parameters taking their values from the lists given for them."""
        names = decoder.placed_names(inner)
        self.placed.update(names)          # as lists, however many times the count repeats them
        try:
            count = count_value(entry.repeat.count, self.criteria_get, "repeat count")
        except MalformedField as error:
            raise XtceEncodeError(f"{inner.describe()}: {error}") from None
        given = {name: (self.values.get(name), self.raw.get(name), self.types[name]) for name in names}
        for name, (value, raw, _) in given.items():
            for lists in (value, raw):
                if lists is not None and (not isinstance(lists, (list, tuple)) or len(lists) != count):
                    raise XtceEncodeError(f"parameter {name!r} is repeated {count} times with its container: give "
                                          f"the list of its {count} values")
        try:
            for n in range(count):
                if n:
                    cursor += entry.repeat.offset
                for name, (value, raw, ptype) in given.items():
                    self.types[name] = ptype.element
                    for store, lists in ((self.values, value), (self.raw, raw)):
                        if lists is not None and lists[n] is not None:
                            store[name] = lists[n]
                        else:
                            store.pop(name, None)
                cursor = self.entries(decoder, inner, cursor, cursor)
        finally:
            for name, (value, raw, ptype) in given.items():
                self.types[name] = ptype
                for store, lists in ((self.values, value), (self.raw, raw)):
                    if lists is not None:
                        store[name] = lists
                    else:
                        store.pop(name, None)
        return cursor

    def _indirect_name(self, entry: IndirectEntry) -> str:
        """The parameter an IndirectParameterRefEntry places, as the value of its selector names it."""
        try:
            name = self.criteria_get(entry.selector, entry.calibrated)
        except KeyError:
            raise XtceEncodeError(f"no value given for parameter {entry.selector!r}, which names the parameter "
                                  f"placed by an IndirectParameterRefEntry") from None
        if not isinstance(name, str) or name not in self.types:
            raise XtceEncodeError(f"parameter {entry.selector!r} names {name!r}, which is not a parameter")
        return name

    def tree_value(self, name: str) -> Any:
        """A parameter's value for writing: its engineering value where given for a string (written as its
        text), else its raw value."""
        ptype = self.types[name]
        if ptype.encoding is None:
            return self.raw_value(name)
        return self.values[name] if isinstance(ptype.encoding, StringEncoding) and name not in self.raw \
            and name in self.values else self.raw_value(name)

    def _leaf_size(self, name: str, encoding: Any, get: Any = None) -> Optional[int]:
        """A field's width when the definition or the values before it (or the members before it) give it."""
        size = fixed_bits(encoding)
        if size is None and isinstance(getattr(encoding, "size", None), (DynamicSize, LookupSize)):
            try:
                size = size_bits(encoding.size, get or self.criteria_get)
            except MalformedField as error:
                raise XtceEncodeError(f"parameter {name!r}: {error}") from None
        return size

    def _leaf(self, name: str, encoding: Any, value: Any, get: Any = None) -> tuple[int, int]:
        """(pattern, bits) of one field holding `value` (a raw value, or a string's text)."""
        size = self._leaf_size(name, encoding, get)
        try:
            if isinstance(encoding, StringEncoding) and isinstance(value, str):
                pattern, bits = encode_string(encoding, value, size)
            else:
                pattern, bits = write_raw(encoding, value, size)
        except (TypeError, ValueError, OverflowError, NotImplementedError) as error:
            raise XtceEncodeError(f"parameter {name!r}: {error}") from None
        if isinstance(encoding, BinaryEncoding) and size is not None and bits != size:
            raise XtceEncodeError(f"parameter {name!r}: {bits} bits given for a {size}-bit field")
        return pattern, bits

    def _elements(self, name: str, ptype: Any, value: Any, dimensions: tuple, get: Any = None) -> list:
        """The elements of an array value in packet order (the last dimension fastest), checked against
        the dimensions' counts (read with `get`, the getter of the aggregate holding the array, if any)."""
        try:
            counts = dimension_counts(dimensions or ptype.dimensions, get or self.criteria_get)
        except MalformedField as error:
            raise XtceEncodeError(f"parameter {name!r}: {error}") from None
        flat: list = []

        def walk(items: Any, depth: int) -> None:
            if not isinstance(items, (list, tuple)) or len(items) != counts[depth]:
                got = len(items) if isinstance(items, (list, tuple)) else type(items).__name__
                raise XtceEncodeError(f"parameter {name!r}: an array of {counts} elements, given {got} at "
                                      f"dimension {depth + 1}")
            for item in items:
                walk(item, depth + 1) if depth + 1 < len(counts) else flat.append(item)
        walk(value, 0)
        return flat

    def _members(self, name: str, ptype: Any, value: Any, get: Any) -> tuple[dict, Any]:
        """An aggregate value checked to be a dict, and the getter its members' sizes read (a member's
        size may name a member before it)."""
        if not isinstance(value, dict):
            raise XtceEncodeError(f"parameter {name!r}: an aggregate value is a dict of its members, not "
                                  f"{type(value).__name__}")
        for member in ptype.members:
            if member.name not in value:
                raise XtceEncodeError(f"parameter {name!r}: no value given for member {member.name!r} of type "
                                      f"{ptype.name!r}")
        return value, MemberScope(get or self.criteria_get, value, member_types(ptype))

    def tree_bits(self, name: str, ptype: Any, value: Any, dimensions: tuple = (), get: Any = None) -> int:
        """The width in bits a value of `ptype` takes."""
        if ptype.encoding is not None:
            return self._leaf(name, ptype.encoding, value, get)[1]
        if ptype.kind == "aggregate":
            value, scope = self._members(name, ptype, value, get)
            return sum(self.tree_bits(f"{name}.{m.name}", m.type, value[m.name], (), scope) for m in ptype.members)
        return sum(self.tree_bits(name, ptype.element, item)
                   for item in self._elements(name, ptype, value, dimensions, get))

    def write_tree(self, name: str, ptype: Any, value: Any, dimensions: tuple, cursor: int, get: Any = None) -> int:
        """Write a value of `ptype` (a dict of members, nested lists of elements, or one field) from bit
        `cursor`; return the bit where it ends."""
        if ptype.encoding is not None:
            pattern, bits = self._leaf(name, ptype.encoding, value, get)
            end = cursor + bits
            if (end + 7) >> 3 > len(self.buffer):
                self.buffer.extend(bytes(((end + 7) >> 3) - len(self.buffer)))
            write_bits(self.buffer, cursor, bits, pattern)
            return end
        if ptype.kind == "aggregate":
            value, scope = self._members(name, ptype, value, get)
            for member in ptype.members:
                cursor = self.write_tree(f"{name}.{member.name}", member.type, value[member.name], (), cursor, scope)
            return cursor
        for item in self._elements(name, ptype, value, dimensions, get):
            cursor = self.write_tree(name, ptype.element, item, (), cursor)
        return cursor

    def parameter_entry(self, entry: Any, cursor: int) -> int:
        """Write one ParameterRefEntry's field at bit `cursor`; return the bit after it."""
        self.placed.add(entry.parameter.name)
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
        if isinstance(encoding, BinaryEncoding) and encoding.algorithm is not None:    # said before asking for a value it cannot take
            raise XtceEncodeError(f"parameter {entry.parameter.name!r}: a binary field whose size algorithm "
                                  f"{encoding.algorithm!r} finds is not written")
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
            found = split_path(name, self.values.keys() | self.raw.keys())
            if found is None or not found[1]:
                raise KeyError(name)
            return value_at(self.criteria_get(found[0], calibrated), found[1])
        try:
            return self.get(name, calibrated)
        except _OwnValueNeeded:
            raise
        except (XtceEncodeError, FieldOutside, OutOfCalibration) as error:
            raise KeyError(name) from error
