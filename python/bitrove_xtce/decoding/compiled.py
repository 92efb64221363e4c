"""Compiled Layouts for the containers of fixed shape: every field of the container chain at a position
the definition fixes. Packets are sent to their container by a dispatch key, the raw values of the
parameters that restriction criteria read, whose outcome is worked out once per distinct key."""

from __future__ import annotations

from typing import Any, Optional

from bitrove_xtce.decoding.compiled_structures import Structure, assembler, leaf_types, structure_of
from bitrove_xtce.decoding.engineering import checked_at_decode, needs_packet
from bitrove_xtce.decoding.field_codec import fixed_bits
from bitrove_xtce.decoding.lazy_table import LazyTable
from bitrove_xtce.model.parts import (BinaryEncoding, Container, ContainerEntry, DynamicSize, FloatEncoding,
                                IndirectEntry, IntegerEncoding, ParameterEntry, StringEncoding)
from bitrove_xtce.decoding.packet_decoder import PacketDecoder

# One row per IntegerDataEncoding / FloatDataEncoding: its Layout encoding name.
LAYOUT_INTEGERS = {"unsigned": "unsigned", "twosComplement": "twos_complement", "onesComplement": "ones_complement",
                   "signMagnitude": "sign_magnitude", "BCD": "bcd", "packedBCD": "packed_bcd"}
LAYOUT_FLOATS = {"IEEE754": "ieee754", "MILSTD_1750A": "mil_std_1750a", "IBM": "ibm", "DEC": "dec", "TI": "ti"}


def layout_item(name: str, encoding: Any, start: int) -> Optional[dict]:
    """The Layout recipe item that reads a field as its raw value, or None when a Layout cannot."""
    order = "little" if getattr(encoding, "little", False) else "big"
    bits = fixed_bits(encoding)
    if bits is None or bits < 0:
        return None
    if getattr(encoding, "byte_list", ()):         # a byte order other than big or little endian
        return None
    if getattr(encoding, "lsb", False) and (start % 8 or bits % 8):
        # Least significant bit first reads like most significant bit first only for whole bytes.
        return None
    if isinstance(encoding, IntegerEncoding):
        if encoding.bits > 64 or encoding.check is not None:
            return None          # an error-detecting code is verified packet by packet
        kind = LAYOUT_INTEGERS[encoding.kind]
    elif isinstance(encoding, FloatEncoding):
        if encoding.kind == "IEEE754" and encoding.bits == 128:
            return None
        kind = LAYOUT_FLOATS[encoding.kind]
    elif isinstance(encoding, (StringEncoding, BinaryEncoding)):
        # A string's raw value is its buffer's bytes; whole bytes read the same either way.
        if not isinstance(encoding.size, int) or encoding.size % 8:
            return None
        if isinstance(encoding, StringEncoding) and (encoding.size == 0):
            return None
        kind = "binary"
    else:
        return None
    return {"name": name, "encoding": kind, "bits": fixed_bits(encoding), "byte_order": order,
            "offset_bits": start}


def extend_fields(decoder: PacketDecoder, container: Container, cursor: int, fields: list, tail: list,
                  structures: Optional[list] = None, order: Optional[list] = None) -> Optional[int]:
    """Add the (name, encoding, start bit) of a container's entries from bit `cursor` to `fields`, and to
    `tail` the one field of dynamic size that may end the chain; the new cursor, or None when a field's
    place depends on the packet. ContainerRefEntries are read in place without recursion. An aggregate or
    array of fixed shape gives a field per leaf (see compiled_structures) and is added to `structures`;
    `order` gets the parameters in entry order."""
    if container.deferred_error:
        return None
    structures = [] if structures is None else structures
    order = [] if order is None else order
    stack = [(iter(container.entries), 0)]       # containerStart of a chain's containers is the packet's start
    while stack:
        entries, start = stack[-1]
        for entry in entries:
            if type(entry) is ParameterEntry and entry.include is None and entry.repeat is None and \
                    entry.location is None and not tail:
                # The common entry, a number read as a number (never checked_at_decode), in brief: the same
                # as the steps below give it.
                parameter = entry.parameter
                ptype = parameter.type
                encoding = ptype.encoding
                if type(encoding) is IntegerEncoding or (type(encoding) is FloatEncoding and ptype.kind != "boolean"):
                    order.append(parameter.name)
                    fields.append((parameter.name, encoding, cursor))
                    cursor += encoding.bits
                    continue
            if entry.include is not None or tail:
                return None
            # Repeats, entries placed by where they end and entries chosen per packet go packet by packet.
            if entry.repeat is not None or isinstance(entry, IndirectEntry) or \
                    (entry.location is not None and entry.location.backward):
                return None
            if entry.location is not None:
                cursor = (start if entry.location.reference == "containerStart" else cursor) + entry.location.bits
                if cursor < start:
                    return None            # packet by packet, where the decoder names the entry
            if isinstance(entry, ContainerEntry):
                inner = decoder.containers.get(entry.container)
                if inner is None or inner.deferred_error:
                    return None
                stack.append((iter(inner.entries), cursor))
                break
            assert isinstance(entry, ParameterEntry)
            order.append(entry.parameter.name)
            if checked_at_decode(entry.parameter.type):
                return None
            encoding = entry.parameter.type.encoding
            if encoding is None:
                structure = structure_of(entry.parameter.name, entry.parameter.type, entry.dimensions)
                # members written as text are checked packet by packet, as parameters written as text are
                if structure is None or any(checked_at_decode(leaf.type) for leaf in structure.leaves):
                    return None
                structures.append(structure)
                for leaf in structure.leaves:
                    fields.append((leaf.name, leaf.type.encoding, cursor))
                    cursor += fixed_bits(leaf.type.encoding)
                continue
            bits = fixed_bits(encoding)
            if bits is None:
                if not isinstance(getattr(encoding, "size", None), DynamicSize):
                    return None
                tail.append((entry.parameter.name, encoding, cursor))
                continue
            fields.append((entry.parameter.name, encoding, cursor))
            cursor += bits
        else:
            stack.pop()
    return cursor


def fixed_fields(decoder: PacketDecoder, chain: list[Container], structures: Optional[list] = None,
                 order: Optional[list] = None) -> Optional[tuple[list, Optional[tuple]]]:
    """(name, encoding, start bit) of every field of a container chain when they are all fixed, and the
    one field of dynamic size that may end the chain as (name, encoding, start bit); None otherwise
    (`structures` and `order` as extend_fields fills them)."""
    fields: list[tuple[str, Any, int]] = []
    tail: list[tuple[str, Any, int]] = []
    cursor: Optional[int] = 0
    for container in chain:
        cursor = extend_fields(decoder, container, cursor, fields, tail, structures, order)
        if cursor is None:
            return None
    return fields, (tail[0] if tail else None)


class Plan:
    """A compiled Layout of one container chain: `size` bytes, fields read as raw values."""

    __slots__ = ("layout", "size", "end", "names", "tail", "structures", "order", "structure_map", "leaf_types",
                 "assemble", "calibrations")

    def __init__(self, layout: Any, end: int, names: list[str]) -> None:
        self.layout, self.end, self.size, self.names = layout, end, (end + 7) >> 3, names
        # Aggregates and arrays read leaf by leaf (none: the Layout's values are the raw values as they are),
        # the parameters in entry order, the structures by name and each leaf's type.
        self.structures: list[Structure] = []
        self.order: list[str] = []
        self.structure_map: dict[str, Structure] = {}
        self.leaf_types: dict[str, Any] = {}
        self.assemble: Optional[Any] = None      # raw values of the Layout's values, where it has structures
        # (name, size parameter, slope, intercept, start byte): a last field of dynamic size, or None
        self.tail: Optional[tuple[str, str, float, float, int]] = None
        # Each field's native Calibration for Layout.unpack_values, or None: engineering values later
        self.calibrations: Optional[tuple] = None

    def tail_bytes(self, size_value: Any) -> Optional[int]:
        """The tail field's length in whole bytes for its size parameter's raw value, else None."""
        _, _, slope, intercept, _ = self.tail
        bits = slope * size_value + intercept
        if not 0 <= bits < 1 << 40 or bits % 8:
            return None
        return int(bits) >> 3


class Compiled:
    """Dispatch and Layouts for a definition; `usable` is False when the stream must go packet by packet."""

    def __init__(self, decoder: PacketDecoder, layout_class: Any, converters: Any = None) -> None:
        # converters: native_calibrations.Converters, whose native calibrations a plan's packets are
        # unpacked with (raw and engineering values in one pass); None: raw values alone
        self.decoder = decoder
        # Dispatch bits -> (container, plan, layout, calibrations, size, no dynamic tail), or False:
        # packets a compiled Layout does not read whole (the route _native.unpack_routed takes)
        self.routes: dict[int, Any] = {}
        # (header size, key mask) for _native.unpack_routed, or None when the dispatch bits do not fit
        self.route_key: Optional[tuple[int, int]] = None
        # Each container's Plan (None: packet by packet), made when a packet first meets the container
        # (its Layout and calibrations): the walk below finds the fields alone.
        self.owners: dict[str, Optional[str]] = {}       # container -> the one whose fields make its plan
        self.recipes: dict[str, tuple[list, list, list, list]] = {}      # (fields, tail, structures, order)
        self.layout_class, self.converters = layout_class, converters
        self.plans: dict[str, Optional[Plan]] = LazyTable(self.owners, self._plan_of)
        self.outcomes: dict[tuple, tuple[Optional[str], Optional[tuple[str, str]]]] = {}
        self.decoded: dict[str, set[str]] = {}        # container -> names decoded up to and including it
        self.header: Optional[Plan] = None
        self.usable = False
        if layout_class is None or decoder.root is None:
            return
        positions: dict[str, tuple[Any, int]] = {}
        self.leaf_types: dict[str, Any] = {}           # leaf path name -> type, of every structured plan
        # Down the container tree from the root, each container's shape its base's extended by its own
        # entries: linear in the tree, however deep. A container that adds nothing shares its base's plan.
        shapes: dict[str, Optional[tuple[list, list, int, list, list]]] = {}
        pending: list[tuple[str, Optional[str]]] = [(decoder.root, None)]
        while pending:
            name, base = pending.pop()
            container = decoder.containers[name]
            pending.extend((child, name) for child in container.children)
            before = ([], [], 0, [], []) if base is None else shapes[base]
            if before is None:
                shapes[name], self.owners[name] = None, None
                continue
            if base is not None and not container.entries and not container.deferred_error:
                shapes[name], self.owners[name] = before, self.owners[base]
                if base in self.decoded:
                    self.decoded[name] = self.decoded[base]
                continue
            fields, tail, structures, order = list(before[0]), list(before[1]), list(before[3]), list(before[4])
            end = extend_fields(decoder, container, before[2], fields, tail, structures, order)
            shapes[name] = None if end is None else (fields, tail, end, structures, order)
            self.owners[name] = None
            if end is None:
                continue
            self.decoded[name] = {f[0] for f in fields}
            for field_name, encoding, start in fields:
                positions.setdefault(field_name, (encoding, start))
            if tail:
                self.decoded[name].add(tail[0][0])
            self.owners[name] = name
            self.recipes[name] = (fields, tail, structures, order)
            if structures:          # the leaves' types, also where no Layout reads them: dispatch reads them
                self.leaf_types.update(leaf_types(structures))
        keys = sorted({p for c in decoder.containers.values() if c.criteria is not None for p in c.criteria.parameters()})
        if any(name not in positions for name in keys) or decoder.containers[decoder.root].children and not keys:
            return
        if any(needs_packet(self.type_of(name)) for name in keys):    # the outcome would depend on more than the keys
            return
        self.key_names = keys
        self.header = self._plan(layout_class, [(name, *positions[name]) for name in keys]) if keys else None
        # The bits of the first header.size bytes that the dispatch fields occupy: packets whose bits there
        # are equal go to the same container, so one int (masked) finds the outcome of most packets.
        self.key_mask = 0
        if self.header is not None:
            span = self.header.size * 8
            for name in keys:
                encoding, start = positions[name]
                bits = fixed_bits(encoding)
                self.key_mask |= ((1 << bits) - 1) << (span - start - bits)
        self.by_bits: dict[int, tuple[Optional[str], Optional[tuple[str, str]]]] = {}
        if keys and self.header is None:
            return
        self.usable = True
        if self.header is None or self.header.size <= 8:
            self.route_key = (self.header.size if self.header is not None else 0, self.key_mask)

    def _plan_of(self, name: str) -> Optional[Plan]:
        """The plan of a container the walk reached (the entry of `plans` made on its first lookup)."""
        owner = self.owners[name]
        if owner is None:
            return None
        if owner != name:        # a container that adds nothing to its base: the base's plan itself
            return self.plans[owner]
        fields, tail, structures, order = self.recipes[name]
        plan = self._plan(self.layout_class, fields)
        if tail:
            plan = self._with_tail(plan, tail[0], {f[0] for f in fields})
        if plan is not None and structures:
            plan.structures, plan.order = structures, order
            plan.assemble = assembler(plan.names, structures, order)
            plan.structure_map = {s.name: s for s in structures}
            plan.leaf_types = dict(leaf_types(structures))
        # Engineering values in the unpacking pass: flat fields only (structures are assembled after).
        converters = self.converters
        if plan is not None and converters is not None and not structures and \
                (not tail or converters.get(tail[0][0]) is None):
            plan.calibrations = converters.aligned(plan.names)
        return plan

    def type_of(self, name: str) -> Any:
        """The type of a parameter, or of a leaf of a structured one (`V.x`)."""
        found = self.leaf_types.get(name)
        return self.decoder.types[name] if found is None else found

    @staticmethod
    def _plan(layout_class: Any, fields: list[tuple[str, Any, int]]) -> Optional[Plan]:
        """A Plan of the fields, or None when a Layout cannot read one of them."""
        items = []
        for name, encoding, start in fields:
            item = layout_item(name, encoding, start)
            if item is None:
                return None
            items.append(item)
        if len({item["name"] for item in items}) != len(items):
            return None
        try:
            layout = layout_class(items)
        except (ValueError, TypeError, NotImplementedError):
            return None
        end = max((start + fixed_bits(encoding) for _, encoding, start in fields), default=0)
        return Plan(layout, end, [item["name"] for item in items])

    def _with_tail(self, plan: Optional[Plan], tail: tuple[str, Any, int], prefix: set[str]) -> Optional[Plan]:
        """The plan with its last field of dynamic size, when whole bytes at a byte boundary whose size
        is the raw value of a field before it; else None (such packets go packet by packet)."""
        name, encoding, start = tail
        size = encoding.size
        size_type = self.decoder.types.get(size.parameter)
        plain = size_type is not None and size_type.kind == "integer" and size_type.calibrator is None \
            and not size_type.contexts and not size_type.text_number()
        # A tail placed beyond any packet's reach (2**40 bits) would overflow the column reader's offsets.
        if plan is None or start % 8 or start < plan.end or start >= 1 << 40 or size.parameter not in prefix or \
                (size_type is not None and not isinstance(size_type.encoding, (IntegerEncoding, FloatEncoding))) or \
                (size.calibrated and not plain):
            return None
        if isinstance(encoding, StringEncoding) and (encoding.leading_bits is not None):
            return None
        plan.tail = (name, size.parameter, size.slope, size.intercept, start >> 3)
        return plan

    def outcome(self, key: tuple) -> tuple[Optional[str], Optional[tuple[str, str]]]:
        """(container, problem) of packets whose dispatch parameters have the raw values `key`, worked out
        once: the walk down the container tree that the per-packet decoder does, on those values alone."""
        found = self.outcomes.get(key)
        if found is not None:
            return found
        decoder = self.decoder
        values = dict(zip(self.key_names, key))
        container = decoder.containers[decoder.root]
        visible: set[str] = set()
        calibrated: dict[str, Any] = {}

        def get(name: str, use_calibrated: bool) -> Any:
            if name not in visible:
                raise KeyError(name)
            if not use_calibrated:
                return values[name]
            if name not in calibrated:
                from bitrove_xtce.decoding.engineering import engineering
                try:
                    calibrated[name] = engineering(self.type_of(name), values[name])
                except ValueError:
                    raise KeyError(name) from None
            return calibrated[name]

        problem = None
        while container.name in self.decoded:        # below a container of variable shape: packet by packet
            visible = self.decoded[container.name]
            matches = [c for c in container.children
                       if decoder.containers[c].criteria is None or decoder.containers[c].criteria.evaluate(get)]
            if not matches:
                if container.abstract:
                    problem = ("unmatched", f"abstract container {container.name!r}")
                break
            if len(matches) > 1:
                problem = ("ambiguous", f"containers {', '.join(matches)}")
                break
            container = decoder.containers[matches[0]]
            if container.deferred_error:
                break
        found = (container.name, problem)
        self.outcomes[key] = found
        return found

    def dispatch(self, data: bytes) -> Optional[tuple[Optional[str], Optional[tuple[str, str]]]]:
        """(container, problem) of a packet by its dispatch key alone; None when its key cannot be read.
        The container is the packet's own unless it has derived containers of variable shape."""
        header = self.header
        if header is None:
            return self.outcomes.get(()) or self.outcome(())
        if len(data) < header.size:
            return None
        bits = int.from_bytes(data[:header.size], "big") & self.key_mask
        found = self.by_bits.get(bits)
        if found is None:
            try:
                key = tuple(header.layout.unpack(data).values())
            except ValueError:
                return None
            found = self.outcomes.get(key) or self.outcome(key)
            if len(self.by_bits) < 1 << 16:
                self.by_bits[bits] = found
        return found

    def unpack(self, data: bytes) -> Optional[tuple[str, dict, Plan, Optional[dict]]]:
        """(container, raw values, plan, engineering values) of a packet that a compiled Layout reads
        whole, else None. The engineering values are None unless the plan's calibrations made them
        all in the same pass."""
        header = self.header          # dispatch() inline: this runs once a packet
        if header is None:
            bits = 0
        elif len(data) < header.size:
            return None
        else:
            bits = int.from_bytes(data[:header.size], "big") & self.key_mask
        route = self.routes.get(bits)
        if route is None:
            found = self.dispatch(data)
            if found is None:
                return None
            leaf, problem = found
            plan = self.plans.get(leaf)
            route = (leaf, plan, plan.layout, plan.calibrations, plan.size, plan.tail is None and plan.assemble is None) \
                if problem is None and plan is not None else False
            if len(self.routes) < 1 << 16:
                self.routes[bits] = route
        if not route:
            return None
        leaf, plan = route[0], route[1]
        if len(data) < plan.size:
            return None
        try:
            if plan.calibrations is not None:
                raw, values = plan.layout.unpack_values(data, plan.calibrations)
            else:
                raw, values = plan.layout.unpack(data), None
        except ValueError:          # a field whose bits do not convert: the per-packet path says which
            return None
        if plan.tail is not None:
            name, size_name, _, _, first = plan.tail
            length = plan.tail_bytes(raw[size_name])
            if length is None or first + length > len(data):
                return None
            raw[name] = data[first:first + length]
            if values is not None:
                values[name] = raw[name]
        if plan.assemble is not None:
            raw, values = plan.assemble(raw), None
        return leaf, raw, plan, values

    def end_of(self, plan: Plan, raw: dict) -> int:
        """The bit where a packet's last field ends."""
        if plan.tail is None:
            return plan.end
        return (plan.tail[4] + len(raw[plan.tail[0]])) * 8
