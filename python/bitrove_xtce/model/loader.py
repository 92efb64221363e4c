"""From an XTCE element tree to the model: parameter types, parameters and containers."""

from __future__ import annotations

import copy
import functools
import math
import warnings
from bisect import bisect_right
from typing import Any, Callable, Optional

from lxml import etree

from bitrove_xtce.model.calibrations import OutOfCalibration, Polynomial, Spline
from bitrove_xtce.model.math_operation import SPELLINGS, MathOperation, arity
from bitrove_xtce.model.criteria import OPERATORS, AllOf, AnyOf, Comparison, Criterion, ParameterComparison
from bitrove_xtce.model.encodings import CHARSET_UNITS, CHECKSUM_WIDTHS, FLOAT_FORMATS, INTEGER_ENCODINGS
from bitrove_xtce.model.parts import (CALIBRATED_KINDS, TIME_KINDS, BinaryEncoding, Container, ContainerEntry,
                                ContextCalibration, DynamicSize, Entry, ErrorCheck, FloatEncoding, IntegerEncoding,
                                Location, LookupSize, Parameter, ParameterEntry, ParameterType, StringEncoding,
                                TimeReference)
from bitrove_xtce.model import times
from bitrove_xtce.model.member_paths import split_path, type_at
from bitrove_xtce.model.problems import XtceDefinitionError, XtceDefinitionWarning
from bitrove_xtce.model.scopes import Item, NameTable, Scopes
from bitrove_xtce.model import structure_reader
from bitrove_xtce.model.xml_source import is_xtce_namespace, place

TYPE_KINDS = {
    "IntegerParameterType": "integer", "FloatParameterType": "float", "EnumeratedParameterType": "enumerated",
    "BooleanParameterType": "boolean", "StringParameterType": "string", "BinaryParameterType": "binary",
    "AbsoluteTimeParameterType": "absolute_time", "RelativeTimeParameterType": "relative_time",
}
# Spellings met in real files beside the schema's own.
INTEGER_KINDS = {"twosCompliment": "twosComplement", "signed": "twosComplement"}
FLOAT_KINDS = {"IEEE754_1985": "IEEE754", "IEEE754": "IEEE754", "MILSTD_1750A": "MILSTD_1750A",
               "MIL-STD-1750A": "MILSTD_1750A", "IBM": "IBM", "DEC": "DEC", "TI": "TI"}
BYTE_ORDERS = {"mostSignificantByteFirst": False, "leastSignificantByteFirst": True}
BIT_ORDERS = {"mostSignificantBitFirst": False, "leastSignificantBitFirst": True}
# The highest polynomial exponent read: beyond it the dense coefficient table would only waste memory, and
# no calibration curve needs it.
MAX_EXPONENT = 64
# The largest size or location in bits read (half a gigabyte): beyond any packet, and small enough that no
# sum of sizes and locations outgrows the native integers the compiled layouts use.
MAX_BITS = 1 << 32
# Exceptions a malformed document could still raise from a conversion the loader did not foresee: turned
# into an XtceDefinitionError naming the item being read, never let through bare.
STRAY = (ValueError, TypeError, OverflowError, MemoryError, RecursionError, KeyError, IndexError, AttributeError)


# The data encodings read, as lxml matches a child of any namespace.
DATA_ENCODING_TAGS = ("IntegerDataEncoding", "FloatDataEncoding", "StringDataEncoding", "BinaryDataEncoding")
DATA_ENCODINGS = tuple("{*}" + tag for tag in DATA_ENCODING_TAGS)
# A type's children that hold its valid ranges and size ranges, read by the command reader's type_extras.
TYPE_EXTRA_TAGS = ("ValidRange", "ValidRangeSet", "SizeRangeInCharacters", "SizeRangeInBytes")

# Seconds per unit of a time Encoding's `units`.
TIME_UNITS = {"seconds": 1.0, "picoSeconds": 1e-12, "days": 86400.0}


def units(element: etree._Element, kids: Optional[dict[str, etree._Element]] = None) -> Optional[str]:
    """A parameter type's UnitSet as one text ("m/s", or "m^2*kg" for several units, each with its
    power); None when it has none. `kids`: the element's children() where the caller has them."""
    unit_set = child(element, "UnitSet") if kids is None else kids.get("UnitSet")
    if unit_set is None:
        return None
    parts = []
    for unit in named(unit_set, "Unit"):
        text = (unit.text or "").strip()
        power = unit.get("power", "1").strip()
        if text:
            parts.append(text if power in ("1", "1.0") else f"{text}^{power}")
    return "*".join(parts) or None


def descriptions(element: etree._Element, kids: Optional[dict[str, etree._Element]] = None
                 ) -> tuple[Optional[str], Optional[str]]:
    """An element's shortDescription (attribute, or ShortDescription child in older schemas) and
    LongDescription, with surrounding white space removed; None where absent or empty. `kids`: the
    element's children() where the caller has them."""
    short, long = element.get("shortDescription"), None
    if kids is not None:
        if short is None and "ShortDescription" in kids:
            short = kids["ShortDescription"].text
        if "LongDescription" in kids:
            long = kids["LongDescription"].text
    elif len(element):                 # one scan for both children (most elements have neither)
        short_child = long_child = None
        for sub in element.iterchildren("{*}ShortDescription", "{*}LongDescription"):
            if sub.tag.rpartition("}")[2] == "LongDescription":
                long_child = sub if long_child is None else long_child
            elif short_child is None:
                short_child = sub
        if short is None and short_child is not None:
            short = short_child.text
        long = long_child.text if long_child is not None else None
    # (most items have no description at all: no strip for them)
    return (short.strip() or None) if short else None, (long.strip() or None) if long else None


def data_encoding(holder: etree._Element, kids: Optional[dict[str, etree._Element]]) -> Optional[etree._Element]:
    """The first of a type's (or time Encoding's) children that is a data encoding read, or None. `kids`:
    its children() where the caller has them, which answer at once when they hold one such encoding."""
    if kids is not None:
        found = [kids[tag] for tag in DATA_ENCODING_TAGS if tag in kids]
        if len(found) == 1:
            return found[0]
        if not found:
            return None
    return next(holder.iterchildren(*DATA_ENCODINGS), None)      # several: the first in document order


class Unsupported(Exception):
    """A construct the loader does not support, raised where it was found."""


def local(element: etree._Element) -> str:
    """An element's name without its namespace."""
    return element.tag.rpartition("}")[2]


def where(element: etree._Element) -> str:
    """Element name and line (and document, of several), for messages."""
    return place(element)


def warn_algorithm_size(element: etree._Element, algorithm: str) -> None:
    """Say at load that a type's fields cannot be read or written: their size is what an algorithm (a
    ground system's code, not XTCE) finds, so a packet holding one is read up to it and flagged."""
    owner = next((a.get("name") for a in element.iterancestors() if a.get("name")), "?")
    warnings.warn(XtceDefinitionWarning(
        f"{where(element)}: type {owner!r} takes its size from the algorithm {algorithm!r}, which is not run: "
        "packets are read up to a field of it and flagged, and it is not written"), stacklevel=6)


def warn_transform(algorithm: etree._Element) -> None:
    """Say at load that a binary field's transform algorithm is not run: its value is its bytes as they are."""
    owner = next((a.get("name") for a in algorithm.iterancestors() if a.get("name")), "?")
    warnings.warn(XtceDefinitionWarning(
        f"{where(algorithm)}: type {owner!r} converts its field with the algorithm "
        f"{algorithm.get('name') or 'unnamed'!r}, which is not run: its value is the field's bytes as they are"),
        stacklevel=6)


def unread_container_encoding(encoding: Optional[etree._Element], container: Container) -> None:
    """A container's BinaryEncoding gives the whole container a size, an error check or a byte order, which
    are not read: Unsupported (the container, and those placing it, fail when used), but for a size that
    only repeats what its entries add up to."""
    if encoding is None:
        return
    size = child(encoding, "SizeInBits")
    fixed = child(size, "FixedValue") if size is not None else None
    if fixed is not None and len(encoding) == 1 and len(size) == 1:
        total: Optional[int] = 0
        for entry in container.entries:
            encoding_of = entry.parameter.type.encoding if isinstance(entry, ParameterEntry) else None
            bits = encoding_of.size if isinstance(encoding_of, BinaryEncoding) else getattr(encoding_of, "bits", None)
            if not isinstance(bits, int) or entry.location is not None or entry.repeat is not None \
                    or entry.include is not None or entry.parameter.type.kind in ("aggregate", "array"):
                total = None
                break
            total += bits
        if total is not None and total == integer_text(fixed.text, fixed, "FixedValue"):
            return
    raise fail(encoding, "a container's BinaryEncoding (its size, error check or byte order) is not supported")


def fail(element: etree._Element, what: str) -> Unsupported:
    """An Unsupported naming the element and its line."""
    return Unsupported(f"{what}: {where(element)}")


def children(element: etree._Element) -> dict[str, etree._Element]:
    """An element's children by local name (the first of each name)."""
    found: dict[str, etree._Element] = {}
    for sub in element:
        found.setdefault(sub.tag.rpartition("}")[2], sub)
    return found


def child(element: etree._Element, tag: str) -> Optional[etree._Element]:
    """The first child element whose local name is `tag`, or None. lxml matches the wildcard in C: this is
    called about ten times per item of a definition."""
    for sub in element.iterchildren("{*}" + tag):
        return sub
    return None


def named(element: etree._Element, tag: str) -> list[etree._Element]:
    """The child elements whose local name is `tag`."""
    return list(element.iterchildren("{*}" + tag))


# XTCE sets that bear on packets but are not read: what each leaves out.
UNREAD_SETS = {
    "MessageSet": "its Messages' identification of containers (restriction criteria identify them)",
    "StreamSet": "its frame streams (packets are cut by their framing)",
    "AlgorithmSet": "its algorithms' output parameters, which are not computed",
    "VerifierSet": "its command verifiers, which are not run: a command is built, never checked",
}


def warn_unread_sets(roots: list) -> None:
    """One warning naming the sets of a definition that are not read, and what that leaves out."""
    found = [element for root in roots for element in root.iter(*("{*}" + tag for tag in UNREAD_SETS))
             if is_xtce_element(element)]
    if found:
        listed = "; ".join(f"{place(element)}: {UNREAD_SETS[local(element)]}" for element in found[:5])
        more = f"; and {len(found) - 5} more" if len(found) > 5 else ""
        warnings.warn(XtceDefinitionWarning(f"{len(found)} sets are not read: {listed}{more}"), stacklevel=5)


def is_xtce_element(element: etree._Element) -> bool:
    """True for an element in no namespace or an XTCE one (an extension's element of the same name is not)."""
    tag = element.tag
    return not tag.startswith("{") or is_xtce_namespace(tag[1:tag.find("}")])


def malformed(element: etree._Element, what: str) -> XtceDefinitionError:
    """An XtceDefinitionError for a value the document gets wrong, naming the element and its line."""
    return XtceDefinitionError(f"{what}: {where(element)}")


def integer_text(text: Optional[str], element: etree._Element, what: str = "value") -> int:
    """A whole number written in decimal, hex (0x) or as an integer-valued float."""
    text = (text or "").strip()
    for parse in _WHOLE_NUMBER_PARSERS:
        try:
            value = parse(text)
        except (ValueError, OverflowError):
            continue
        if value is not None:
            return value
    raise malformed(element, f"{what} is not a whole number: {text!r}")


def _integral_float(text: str) -> Optional[int]:
    """A float's text that holds a whole number ("8.0", "1e3") as that number, else None."""
    value = float(text)
    return int(value) if value.is_integer() else None


# The spellings integer_text reads, tried in turn: decimal, any Python base prefix, an integral float. Made
# once, not per call: sizes and exponents are read for every field of a definition.
_WHOLE_NUMBER_PARSERS = (int, functools.partial(int, base=0), _integral_float)


def size_text(text: Optional[str], element: etree._Element, what: str) -> int:
    """A size or location in bits: a whole number, not negative."""
    try:
        value = int(text)          # the usual decimal spelling, at once (integer_text reads the others)
    except (TypeError, ValueError):
        value = integer_text(text, element, what)
    if value < 0:
        raise malformed(element, f"{what} is negative: {value}")
    if value > MAX_BITS:
        raise malformed(element, f"{what} of {value} is beyond the {MAX_BITS} bits read")
    return value


def offset_text(text: Optional[str], element: etree._Element, what: str) -> int:
    """A location in bits, which may be negative: an entry placed -n bits from the previous entry's end
    overlaps the last n bits of it (a decoded time read over the raw fields it is made of)."""
    value = integer_text(text, element, what)
    if abs(value) > MAX_BITS:
        raise malformed(element, f"{what} of {value} is beyond the {MAX_BITS} bits read")
    return value


def number_text(text: Optional[str], element: etree._Element, what: str) -> float:
    """A finite number (a coefficient, scale, slope, spline point, ...)."""
    try:
        value = float((text or "").strip())
    except ValueError:
        raise malformed(element, f"{what} is not a number: {text!r}") from None
    if not math.isfinite(value):
        raise malformed(element, f"{what} is not a finite number: {text!r}")
    return value


def hex_text(text: Optional[str], element: etree._Element, what: str) -> bytes:
    """Bytes written in hexadecimal (an optional 0x, whitespace between bytes allowed)."""
    digits = (text or "").strip()
    if digits[:2].lower() == "0x":
        digits = digits[2:]
    try:
        return bytes.fromhex(digits)
    except ValueError:
        raise malformed(element, f"{what} is not whole bytes in hexadecimal: {text!r}") from None


class Loader:
    """Walks the SpaceSystem trees of one or more documents (with their nested space systems) and builds
    the definition's parts. Parameters and containers are keyed by their public names (see Scopes)."""

    def __init__(self, roots: Any) -> None:
        self.scopes = Scopes.of(roots if isinstance(roots, (list, tuple)) else [roots])
        self.scope = ""                             # the SpaceSystem whose elements are being read
        self.types: dict[str, Any] = {}           # full path -> ParameterType, or Unsupported
        self.parameters: NameTable = NameTable(aliases=self.aliases("parameter"))
        self.parameter_errors: dict[str, str] = {}
        # While a command's container is read: its arguments (its bases' included) by name, each as the
        # parameter its fields are read and written as (named by the argument's key), for ArgumentInstanceRef.
        self.arguments: Optional[dict[str, Parameter]] = None
        self.in_argument_type = False       # reading an argument type: its ArgumentInstanceRefs wait for a command
        # Sizes naming no parameter, read as a sibling member's: (size, the error if no aggregate gives it).
        self.member_sizes: list[tuple[DynamicSize, XtceDefinitionError]] = []
        # Argument types' DiscreteLookupLists whose criteria name arguments: id(LookupSize) -> (element, scope)
        self.argument_lookups: dict[int, tuple[etree._Element, str]] = {}
        self.containers: NameTable = NameTable(aliases=self.aliases("container"))
        # (type path, its scope, completion): the parts of a type that name parameters, read once those
        # are known.
        self.pending: list[tuple[str, str, Callable[[ParameterType], None]]] = []
        self.deferred: list[Callable[[ParameterType], None]] = []        # the type being read's completions
        # (kind, path) -> element with inherited parts, for the types on a baseType chain (see type_element)
        self.merged: dict[tuple[str, str], etree._Element] = {}
        # Aggregate and array types whose parts are not resolved yet: path -> (element, its item)
        self.structures: dict[str, tuple[etree._Element, Item]] = {}
        self.cross_scope = False            # whether a type inherits parts from a base of another SpaceSystem
        # Paths of the types that may have valid ranges, size ranges or an initial value, in the order read:
        # the command reader reads those for them only (most types have none).
        self.with_extras: list[str] = []
        for item in self.scopes.of_kind("parameter_type"):
            self.read(item, self.add_type)
        for type_path in list(self.structures):
            self.resolve_type(type_path)
        for item in self.scopes.of_kind("parameter"):
            self.read(item, self.add_parameter)
        for type_path, scope, complete in self.pending:
            self.scope = scope
            self.read(self.scopes.items["parameter_type"][type_path],
                      lambda _, path=type_path, step=complete: self.complete_type(path, step))
        check_member_sizes(self.types, self.parameters, self.member_sizes)
        for item in self.scopes.of_kind("container"):
            self.read(item, self.add_container)
        for container in self.containers.values():
            if container.base is not None:
                self.containers[container.base].children.append(container.name)
        self.refuse_cycles()
        from bitrove_xtce.model.command_loader import read_commands     # it reads with this loader's helpers

        self.commands, self.command_containers = read_commands(self)
        # warn_unusable() is called by the Definition, once it has found the containers whose chains place a
        # parameter both inside and outside repeated entries (which depends on the root it is given).
        warn_unread_sets(roots if isinstance(roots, (list, tuple)) else [roots])

    def warn_unusable(self) -> None:
        """Containers and commands that use what is not read load, and fail when first used: say so now,
        naming them, so that a definition is never partly usable in silence."""
        items = (*self.containers.values(), *self.command_containers.values(), *self.commands.values())
        # each reason once: a command and its container may share one
        unusable = list(dict.fromkeys(item.deferred_error for item in items if item.deferred_error))
        for container in (*self.containers.values(), *self.command_containers.values()):
            # a ContainerRefEntry naming a container the definition lacks fails the containers placing it when
            # they are used ("no container named ..."): named here too
            missing = next((entry.container for entry in container.entries if isinstance(entry, ContainerEntry)
                            and entry.container not in self.containers
                            and entry.container not in self.command_containers), None)
            if missing is not None and not container.deferred_error:
                unusable.append(f"{container.describe()} cannot be decoded: no container named {missing!r}")
        if unusable:
            listed = "; ".join(unusable[:5]) + (f"; and {len(unusable) - 5} more" if len(unusable) > 5 else "")
            warnings.warn(XtceDefinitionWarning(f"{len(unusable)} containers or commands use what is not read and "
                                                f"fail when used: {listed}"), stacklevel=4)

    def read(self, item: Item, step: Callable[[Item], None]) -> None:
        """Read one item in its SpaceSystem; whatever a malformed document makes a conversion raise becomes
        an XtceDefinitionError naming the item's element and line."""
        self.scope = item.scope
        try:
            step(item)
        except XtceDefinitionError:
            raise
        except STRAY as error:
            raise XtceDefinitionError(f"{item.path!r} cannot be read ({type(error).__name__}: {error}): "
                                      f"{item.where()}") from None

    def aliases(self, kind: str) -> dict[str, str]:
        """Full path -> public name of every item of a kind."""
        return dict(self.scopes.public[kind])

    def reference(self, kind: str, text: Optional[str], element: etree._Element, who: str = "") -> str:
        """The public name (a type: the full path) of the item of `kind` that `text`, written in `element`
        of the current SpaceSystem, names; XtceDefinitionError when it names none. Any kind the scopes record
        resolves here, those of commanding included. A parameter reference may go on into a member or element
        (PARAM.member, PARAM[2]): its public name keeps that path."""
        if text and text[0] != "/" and not self.cross_scope:
            path = f"{self.scope}/{text}"          # a name of the item's own SpaceSystem, the most common
            if path in self.scopes.items[kind]:
                return path if kind.endswith("_type") else self.scopes.public[kind][path]
        scope = self.scope if not self.cross_scope else scope_of(element, self.scope)
        try:
            path = self.scopes.find(kind, text or "", scope, element, who)[1]   # (raises where it finds none)
        except XtceDefinitionError:
            if kind != "parameter":
                raise
            for parameter, steps in structure_reader.member_path_cuts(text or ""):
                try:
                    path = self.scopes.resolve(kind, parameter, scope, element, who)
                except XtceDefinitionError:
                    continue
                return self.scopes.public_name(kind, path) + steps
            # Generated documents also write a member as a path step (`PARAM/member`): read so only where
            # no SpaceSystem path names anything (the steps are then checked as any member path is).
            for parameter, steps in structure_reader.member_steps(text or ""):
                try:
                    path = self.scopes.resolve(kind, parameter, scope, element, who)
                except XtceDefinitionError:
                    continue
                name = self.scopes.public_name(kind, path)
                if name in self.parameters:          # its type is known: the steps must reach a member
                    found = split_path(name + steps, self.parameters)
                    if found is None or type_at(self.parameters[found[0]].type, found[1]) is None:
                        continue
                return name + steps
            raise
        return path if kind.endswith("_type") else self.scopes.public[kind][path]

    def refuse_cycles(self) -> None:
        """A container may not be its own base, nor contain itself, however indirectly. Both walks are
        iterative and visit each container once, so long chains load in linear time."""
        done: set[str] = set()
        for container in self.containers.values():
            walked: list[str] = []
            name: Optional[str] = container.name
            while name is not None and name not in done:
                if name in walked:
                    raise XtceDefinitionError(f"{self.containers[name].describe()} derives from itself through "
                                              f"{self.containers[name].base!r}")
                walked.append(name)
                name = self.containers[name].base
            done.update(walked)
        state: dict[str, int] = {}       # 1: being walked, 2: done
        for first in self.containers:
            if first in state:
                continue
            state[first] = 1
            stack = [(first, iter(self.containers[first].entries))]
            while stack:
                name, entries = stack[-1]
                for entry in entries:
                    if isinstance(entry, ContainerEntry) and entry.container in self.containers:
                        if state.get(entry.container) == 1:
                            raise XtceDefinitionError(f"{self.containers[name].describe()} contains itself "
                                                      f"through {entry.container!r}")
                        if entry.container not in state:
                            state[entry.container] = 1
                            stack.append((entry.container, iter(self.containers[entry.container].entries)))
                            break
                else:
                    state[name] = 2
                    stack.pop()

    # Parameter types -------------------------------------------------------------------------

    def add_type(self, item: Item) -> None:
        """Add one ParameterTypeSet member; an unsupported one fails only when a container uses it."""
        element = self.inherited("parameter_type", item)
        tag = local(element)
        try:
            if tag in structure_reader.STRUCTURE_KINDS:
                kind = structure_reader.STRUCTURE_KINDS[tag]
                self.types[item.path] = structure_reader.structure_type(self, element, item.name, kind)
                self.structures[item.path] = (element, item)
                self.with_extras.append(item.path)
                return
            kind = TYPE_KINDS.get(tag)
            if kind is None:
                raise fail(element, f"parameter type {tag} is not supported")
            self.types[item.path] = self.parameter_type(element, item.path, item.name, kind)
        except Unsupported as error:
            self.types[item.path] = error

    def resolve_type(self, path: str, resolving: Optional[set[str]] = None) -> None:
        """Give an aggregate or array type its member or element types (once), read in its SpaceSystem."""
        found = self.structures.pop(path, None)
        ptype = self.types.get(path)
        if found is None or isinstance(ptype, Unsupported):
            return
        element, item = found
        outer = self.scope
        self.scope = item.scope
        try:
            structure_reader.resolve_structure(self, element, path, ptype, set() if resolving is None else resolving)
        except Unsupported as error:
            self.types[path] = error
        finally:
            self.scope = outer

    def inherited(self, kind: str, item: Item) -> etree._Element:
        """A type's element with what it takes from its baseType chain: every child (attribute) of a base
        that it does not have itself, nearest base first. Walked without recursion and once per type, so
        a long chain in any order of definition loads in linear time."""
        if item.element.get("baseType") is None:      # most types derive from none: nothing to merge
            return item.element
        chain: list[tuple[Item, str]] = []            # (derived type, its base's path), nearest first
        seen = {item.path}
        current = item
        while (kind, current.path) not in self.merged:
            reference = current.element.get("baseType")
            if reference is None:      # the chain's first base: kept as the start of every type on it
                self.merged[kind, current.path] = current.element
                break
            base = self.scopes.resolve(kind, reference, current.scope, current.element,
                                       f"the baseType of type {current.name!r}")
            if base in seen:
                raise XtceDefinitionError(f"type {item.path!r} derives from itself through {base!r}: "
                                          f"{where(item.element)}")
            seen.add(base)
            chain.append((current, base))
            current = self.scopes.items[kind][base]
        for derived, base in reversed(chain):
            base_scope = self.scopes.items[kind][base].scope
            self.cross_scope |= base_scope != derived.scope
            self.merged[kind, derived.path] = merged_type(derived.element, self.merged[kind, base],
                                                          None if base_scope == derived.scope else base_scope)
        return self.merged[kind, item.path]

    def type_element(self, kind: str, path: str) -> Optional[etree._Element]:
        """A type's element as inherited() gave it (with what it takes from its bases); None for a path the
        definition does not have."""
        element = self.merged.get((kind, path))
        if element is None:
            item = self.scopes.items[kind].get(path)
            element = item.element if item is not None else None
        return element

    def parameter_type(self, element: etree._Element, path: str, name: str, kind: str) -> ParameterType:
        """A supported parameter type from its element."""
        extra: dict[str, Any] = {}
        holder = element
        self.deferred = []
        kids = children(element)               # one walk over the type's children serves every part below
        if kind in TIME_KINDS:
            holder = kids.get("Encoding")
            if holder is None:
                raise fail(element, "time type without an <Encoding>")
            extra["time_scale"] = number_text(holder.get("scale", "1"), holder, "scale")
            extra["time_offset"] = number_text(holder.get("offset", "0"), holder, "offset")
            extra["time_unit"] = self.time_unit(holder)
            extra["reference"] = self.time_reference(kids.get("ReferenceTime"), kind)
        encoding_element = data_encoding(holder, kids if holder is element else None)
        if encoding_element is None:         # an encoding that is not read: named in the refusal below
            encoding_element = next((e for e in holder if local(e).endswith("DataEncoding")), None)
        if encoding_element is None:
            raise fail(element, f"type {name!r} has no data encoding, so its parameters cannot be in a packet")
        parts = children(encoding_element)
        encoding, calibrator = self.encoding(encoding_element, parts)
        contexts = parts.get("ContextCalibratorList")
        if contexts is not None:
            self.deferred.append(lambda ptype: self.set_contexts(ptype, contexts))
        if kind == "enumerated":
            listing = kids.get("EnumerationList")
            extra["labels"], extra["ranges"], extra["ranges_disjoint"] = self.enumeration(listing)
        elif kind == "boolean":
            extra["true_text"] = element.get("oneStringValue", "True")
            extra["false_text"] = element.get("zeroStringValue", "False")
        if self.deferred:
            self.pending.extend((path, self.scope, complete) for complete in self.deferred)
        if not kids.keys().isdisjoint(TYPE_EXTRA_TAGS) or element.get("initialValue") is not None:
            self.with_extras.append(path)
        short, long = descriptions(element, kids)
        return ParameterType(name, kind, encoding, calibrator, unit=units(element, kids) if "UnitSet" in kids else None,
                             description=short, long_description=long, **extra)

    @staticmethod
    def time_unit(element: etree._Element) -> float:
        """Seconds per unit of a time Encoding (seconds, picoSeconds, days; months and years are not
        whole numbers of seconds)."""
        unit = element.get("units", "seconds")
        if unit not in TIME_UNITS:
            raise fail(element, f"time units {unit!r} are not supported (seconds, picoSeconds and days are)")
        return TIME_UNITS[unit]

    def time_reference(self, holder: Optional[etree._Element], kind: str) -> Optional[TimeReference]:
        """A time type's ReferenceTime (`holder`, its first ReferenceTime child, None without one); an
        OffsetFrom is joined to its parameter's type once parameters are known."""
        if holder is None:
            return None
        epoch, offset = child(holder, "Epoch"), child(holder, "OffsetFrom")
        if epoch is not None:
            try:
                times.epoch(epoch.text or "")
            except ValueError as error:
                raise fail(epoch, str(error)) from None
            return TimeReference(epoch=(epoch.text or "").strip())
        if offset is None:
            raise fail(holder, "ReferenceTime without an <Epoch> or <OffsetFrom>")
        reference = TimeReference(offset_from=self.reference("parameter", offset.get("parameterRef"), offset,
                                                             "OffsetFrom"))

        def complete(ptype: ParameterType) -> None:
            found = self.parameters.get(reference.offset_from or "")
            if found is None or found.type.kind != "absolute_time" or found.type.reference is None:
                raise fail(offset, f"OffsetFrom names {reference.offset_from!r}, not an absolute time parameter "
                                   f"with a ReferenceTime")
            reference.offset_type = found.type
            seen, link = {ptype.name}, found.type
            while link.reference is not None and link.reference.offset_from is not None:
                if link.name in seen:
                    raise fail(offset, f"OffsetFrom chain of {ptype.name!r} comes back to {link.name!r}")
                seen.add(link.name)
                following = self.parameters.get(link.reference.offset_from)
                if following is None:
                    break          # that parameter's own OffsetFrom is refused where it is read
                link = following.type
        if kind == "absolute_time":
            self.deferred.append(complete)
        return reference

    def enumeration(self, listing: Optional[etree._Element]
                    ) -> tuple[dict[int, str], tuple[tuple[int, int, str], ...], bool]:
        """A type's EnumerationList (`listing`, None without one) as raw value -> label, the maxValue ranges
        as (low, high, label), not expanded, and whether those ranges are disjoint (then sorted, else in
        document order). The first Enumeration that covers a value gives its label."""
        singles: list[tuple[int, int, str]] = []            # (position, value, label)
        ranges: list[tuple[int, int, int, str]] = []         # (position, low, high, label)
        for position, item in enumerate(named(listing, "Enumeration") if listing is not None else ()):
            value = integer_text(item.get("value", ""), item, "enumeration value")
            top_text = item.get("maxValue")
            top = integer_text(top_text, item, "maxValue") if top_text is not None else value
            if top < value:
                raise malformed(item, f"maxValue {top} is below value {value}")
            if top > value:
                ranges.append((position, value, top, item.get("label", "")))
            else:
                singles.append((position, value, item.get("label", "")))
        by_low = sorted(ranges, key=lambda r: r[1])
        disjoint = all(a[2] < b[1] for a, b in zip(by_low, by_low[1:]))
        lows = [r[1] for r in by_low]
        labels: dict[int, str] = {}
        for position, value, label in singles:
            if value in labels:
                continue
            if disjoint:
                i = bisect_right(lows, value) - 1
                covering = [by_low[i]] if i >= 0 and by_low[i][2] >= value else []
            else:
                covering = [r for r in ranges if r[1] <= value <= r[2]]
            if not any(r[0] < position for r in covering):      # no range listed before it covers it
                labels[value] = label
        kept = by_low if disjoint else ranges
        return labels, tuple((low, high, label) for _, low, high, label in kept), disjoint

    def encoding(self, element: etree._Element, parts: Optional[dict[str, etree._Element]] = None) -> tuple[Any, Any]:
        """A data encoding and its default calibrator. `parts`: the element's children() where the caller
        has them."""
        byte_order = element.get("byteOrder", "mostSignificantByteFirst").strip()
        little = BYTE_ORDERS.get(byte_order)
        byte_list: tuple[int, ...] = ()
        if little is None:
            byte_list = self.byte_list(element, byte_order)
            little = False
        lsb = BIT_ORDERS.get(element.get("bitOrder", "mostSignificantBitFirst"))
        if lsb is None:
            raise fail(element, f"bitOrder {element.get('bitOrder')!r} is not supported")
        tag = local(element)
        if parts is None:
            parts = children(element)
        if tag == "IntegerDataEncoding":
            kind = element.get("encoding", "unsigned")
            kind = INTEGER_KINDS.get(kind, kind)
            if kind not in INTEGER_ENCODINGS:
                raise fail(element, f"integer encoding {kind!r} is not supported")
            bits = size_text(element.get("sizeInBits", "8"), element, "sizeInBits")
            if bits < 1:
                raise fail(element, "an integer of no bits")       # refused where a container places it
            if kind != "unsigned" and bits > 64:
                raise fail(element, f"{bits}-bit {kind} integers are not supported")
            result: Any = IntegerEncoding(bits, kind, little, lsb)
            if "ErrorDetectCorrect" in parts:
                result.check = self.error_check(parts["ErrorDetectCorrect"], bits)
        elif tag == "FloatDataEncoding":
            kind = FLOAT_KINDS.get(element.get("encoding", "IEEE754_1985"))
            bits = size_text(element.get("sizeInBits", "32"), element, "sizeInBits")
            if kind is None or (kind, bits) not in FLOAT_FORMATS:
                raise fail(element, f"{element.get('encoding')} {bits}-bit floats are not supported")
            result = FloatEncoding(bits, kind, little, lsb)
        elif tag == "StringDataEncoding":
            result = self.string_encoding(element)
            result.lsb = lsb
            little = False
        elif tag == "BinaryDataEncoding":
            size = parts.get("SizeInBits")
            if size is None:
                raise fail(element, "binary encoding without <SizeInBits>")
            leading = child(size, "LeadingSize")
            fixed = child(size, "FixedValue")
            algorithm = child(element, "FromBinaryTransformAlgorithm")
            if algorithm is None:          # an argument's encoding names the algorithm that writes it
                algorithm = child(element, "ToBinaryTransformAlgorithm")
            if leading is not None:       # a ground-system extension: a size tag counting the bytes after it
                result = BinaryEncoding(None, lsb, self.tag_bits(leading))
            elif fixed is not None and algorithm is not None and (fixed.text or "").strip().startswith("-"):
                # A ground system's convention: a negative size says the transform algorithm finds it.
                result = BinaryEncoding(None, lsb, algorithm=algorithm.get("name") or "unnamed")
                warn_algorithm_size(element, result.algorithm)
            else:
                result = BinaryEncoding(self.integer_value(size, lookup=True), lsb)
                if algorithm is not None:
                    warn_transform(algorithm)
            little = False
        else:
            raise fail(element, f"data encoding {tag} is not supported")
        if little and result.bits % 8:
            raise fail(element, f"leastSignificantByteFirst on {result.bits} bits, not a whole number of bytes")
        if byte_list:
            if not isinstance(result, (IntegerEncoding, FloatEncoding)) or len(byte_list) * 8 != result.bits:
                raise fail(element, f"byteOrder {byte_order!r} does not name every byte of this field")
            if byte_list == tuple(range(len(byte_list) - 1, -1, -1)):
                pass                                   # most significant byte first
            elif byte_list == tuple(range(len(byte_list))):
                result.little = True
            else:
                result.byte_list = byte_list
        return result, self.calibrator(parts) if parts else None

    @staticmethod
    def byte_list(element: etree._Element, text: str) -> tuple[int, ...]:
        """A byteOrder list ("3,2,1,0"): the significance of each byte in memory order, each once."""
        try:
            order = tuple(int(part) for part in text.split(","))
        except ValueError:
            raise fail(element, f"byteOrder {text!r} is not supported") from None
        if sorted(order) != list(range(len(order))):
            raise malformed(element, f"byteOrder {text!r} does not give each byte's significance once")
        return order

    def error_check(self, element: etree._Element, bits: int) -> ErrorCheck:
        """ErrorDetectCorrect of an integer field: a CRC, a named checksum, or a parity bit."""
        inner = next(iter(element), None)
        if inner is None:
            raise fail(element, "empty ErrorDetectCorrect")
        tag = local(inner)
        reference = inner.get("reference", "start")
        if reference not in ("start", "end"):
            raise fail(inner, f"reference {reference!r} is neither start nor end")
        offset = inner.get("bitsFromReference")
        common: dict[str, Any] = {"reference": reference,
                                  "bits_from_reference": integer_text(offset, inner) if offset is not None else None}
        if tag == "CRC":
            check = ErrorCheck("crc", **common)
            polynomial = child(inner, "Polynomial")
            if polynomial is None:
                raise fail(inner, "CRC without a <Polynomial>")
            terms = named(polynomial, "Term")
            if terms:          # the older form: one Term per coefficient of 1
                exponents = [integer_text(t.get("exponent", ""), t) for t in terms
                             if t.get("coefficient", "1").strip() in ("1", "true")]
                check.width = max(exponents, default=0)
                check.polynomial = sum(1 << e for e in exponents if e < check.width)
            else:
                check.width = integer_text(inner.get("width"), inner) if inner.get("width") else bits
                check.polynomial = self.hex_value(polynomial)
            for tag_name, attribute in (("InitRemainder", "initial"), ("FinalXOR", "final_xor")):
                holder = child(inner, tag_name)
                if holder is not None:
                    setattr(check, attribute, self.hex_value(holder))
            check.reflect_data = inner.get("reflectData", "false").strip().lower() in ("true", "1")
            check.reflect_remainder = inner.get("reflectRemainder", "false").strip().lower() in ("true", "1")
            if not 1 <= check.width <= 64 or check.width > bits:
                raise fail(inner, f"a {check.width}-bit CRC in a {bits}-bit field")
            if (check.polynomial | check.initial | check.final_xor) >> check.width:
                raise fail(inner, f"CRC polynomial, initial remainder or final XOR wider than {check.width} bits")
            return check
        if tag == "Checksum":
            name = inner.get("name", "")
            size = inner.get("hashSizeInBits")
            size = integer_text(size, inner) if size is not None else None
            if name == "custom":          # kept to name it when a packet needs it: its algorithm cannot run
                if size is not None and size > bits:
                    raise fail(inner, f"a {size}-bit custom checksum in a {bits}-bit field")
                algorithm = child(inner, "InputAlgorithm")
                return ErrorCheck(name, width=size or bits, **common,
                                  algorithm=algorithm.get("name") if algorithm is not None else None)
            if name not in CHECKSUM_WIDTHS:
                raise fail(inner, f"checksum {name!r} is not supported")
            if CHECKSUM_WIDTHS[name] > bits:
                raise fail(inner, f"a {CHECKSUM_WIDTHS[name]}-bit {name} in a {bits}-bit field")
            if size is not None and size != CHECKSUM_WIDTHS[name]:
                raise fail(inner, f"hashSizeInBits {size} for a {name}, which has {CHECKSUM_WIDTHS[name]} bits")
            return ErrorCheck(name, width=CHECKSUM_WIDTHS[name], **common)
        if tag == "Parity":
            kind = {"Even": "parity_even", "Odd": "parity_odd"}.get(inner.get("type", ""))
            if kind is None:
                raise fail(inner, f"parity type {inner.get('type')!r} is neither Even nor Odd")
            return ErrorCheck(kind, width=1, **common)
        raise fail(inner, f"error detection {tag} is not supported")

    @staticmethod
    def hex_value(element: etree._Element) -> int:
        """A hexBinary element's value (an 0x prefix, met in files, is allowed)."""
        text = (element.text or "").strip()
        try:
            return int(text[2:] if text[:2].lower() == "0x" else text, 16)
        except ValueError:
            raise fail(element, f"not a hexadecimal value: {text!r}") from None

    def string_encoding(self, element: etree._Element) -> StringEncoding:
        """StringDataEncoding with SizeInBits (Fixed, TerminationChar, LeadingSize) or Variable."""
        charset = element.get("encoding", "UTF-8").upper()
        if charset in ("UTF-16", "UTF-32") and element.get("byteOrder") is not None:
            # The attribute fixes the order of the code units: no byte order mark is looked for.
            charset += "LE" if BYTE_ORDERS.get(element.get("byteOrder")) else "BE"
        if charset not in CHARSET_UNITS:
            raise fail(element, f"string encoding {element.get('encoding')!r} is not supported")
        holder = child(element, "SizeInBits")
        size: Any = None
        if holder is not None:
            fixed = child(holder, "Fixed")
            if fixed is not None:
                size = self.integer_value(fixed, lookup=True)
        else:
            holder = child(element, "Variable")
            if holder is None:
                raise fail(element, "string encoding without <SizeInBits> or <Variable>")
            dynamic = child(holder, "DynamicValue")
            lookup = child(holder, "DiscreteLookupList")
            if dynamic is not None and self.unknown_buffer_size(holder, dynamic):
                dynamic = None
            size = self.dynamic_value(dynamic) if dynamic is not None else \
                self.lookup_size(lookup) if lookup is not None else None
        terminator = child(holder, "TerminationChar")
        leading = child(holder, "LeadingSize")
        termination = None if terminator is None else hex_text(terminator.text or "00", terminator, "TerminationChar")
        if termination is not None and not termination:
            raise malformed(terminator, "an empty TerminationChar")
        leading_bits = self.tag_bits(leading) if leading is not None else None
        if size is None and termination is None and leading_bits is None:
            raise fail(element, "string encoding without a size, terminator or size tag")
        return StringEncoding(charset, size, None if leading_bits is not None else termination, leading_bits)

    def unknown_buffer_size(self, variable: etree._Element, dynamic: etree._Element) -> bool:
        """True when a Variable string's DynamicValue names a parameter the definition does not have while
        its LeadingSize or TerminationChar says where the text ends: generated documents write such a
        placeholder (`_yamcs_ignore`) because the schema asks for a DynamicValue there. The text is then
        read from its size tag or up to its terminator, and the load warns that the buffer size is left out.
        Without a size tag or terminator an unknown name stays an error."""
        ends = child(variable, "LeadingSize")
        if ends is None:
            ends = child(variable, "TerminationChar")
        ref = child(dynamic, "ParameterInstanceRef")
        if ends is None or ref is None:
            return False
        try:
            self.reference("parameter", ref.get("parameterRef"), ref, "DynamicValue")
        except XtceDefinitionError:
            warnings.warn(XtceDefinitionWarning(
                f"{where(ref)}: the string's buffer size names {ref.get('parameterRef')!r}, which the definition "
                f"does not have; its text is read up to its {local(ends)} alone"), stacklevel=2)
            return True
        return False

    @staticmethod
    def tag_bits(leading: etree._Element) -> int:
        """A LeadingSize's sizeInBitsOfSizeTag (1 to 64 bits)."""
        bits = size_text(leading.get("sizeInBitsOfSizeTag", "16"), leading, "sizeInBitsOfSizeTag")
        if not 1 <= bits <= 64:
            raise malformed(leading, f"a size tag of {bits} bits (1 to 64 are read)")
        return bits

    def integer_value(self, element: etree._Element, lookup: bool = False, signed: bool = False) -> Any:
        """An IntegerValueType (FixedValue, DynamicValue, and where `lookup` a DiscreteLookupList) as an
        int, a DynamicSize or a LookupSize; a negative FixedValue only where `signed` (a location)."""
        fixed = child(element, "FixedValue")
        if fixed is not None:
            return (offset_text if signed else size_text)(fixed.text, fixed, "FixedValue")
        dynamic = child(element, "DynamicValue")
        if dynamic is not None:
            return self.dynamic_value(dynamic)
        lookups = child(element, "DiscreteLookupList")
        if lookup and lookups is not None:
            return self.lookup_size(lookups)
        raise fail(element, "a value other than FixedValue or DynamicValue is not supported here")

    def dynamic_value(self, element: etree._Element) -> DynamicSize:
        """DynamicValue: a ParameterInstanceRef (or, in a command, an ArgumentInstanceRef) and an optional
        LinearAdjustment."""
        ref = child(element, "ParameterInstanceRef")
        if ref is None:
            ref = child(element, "ArgumentInstanceRef")
        if ref is None:
            raise fail(element, "DynamicValue without a ParameterInstanceRef or ArgumentInstanceRef")
        adjustment = child(element, "LinearAdjustment")
        slope = number_text(adjustment.get("slope", "1"), adjustment, "slope") if adjustment is not None else 1.0
        intercept = number_text(adjustment.get("intercept", "0"), adjustment, "intercept") \
            if adjustment is not None else 0.0
        if local(ref) == "ArgumentInstanceRef" and self.in_argument_type:      # resolved by each command using it
            return DynamicSize((ref.get("argumentRef") or "").strip(), self.calibrated_flag(ref), slope, intercept,
                               argument=True)
        text = (ref.get("parameterRef") or "").strip() if local(ref) == "ParameterInstanceRef" else ""
        short = text if text and not any(mark in text for mark in "/.[") else None
        try:
            name = self.instance(ref, "DynamicValue")
        except XtceDefinitionError as error:
            if short is None:
                raise
            # Maybe a member before this one in the aggregates that use the type: checked once types are known.
            size = DynamicSize(short, self.calibrated_flag(ref), slope, intercept, member=short)
            self.member_sizes.append((size, error))
            return size
        # A name the definition has, marked as a member by the ground system's hint: the member wins.
        member = short if short is not None and short in aggregate_member_hints(ref) else None
        return DynamicSize(name, self.calibrated_flag(ref), slope, intercept, member=member)

    @staticmethod
    def calibrated_flag(element: etree._Element) -> bool:
        """useCalibratedValue (default true)."""
        return element.get("useCalibratedValue", "true").strip().lower() in ("true", "1")

    def calibrator(self, parts: dict[str, etree._Element]) -> Any:
        """The DefaultCalibrator among an integer or float encoding's children, or None."""
        holder = parts.get("DefaultCalibrator")
        if holder is None or len(holder) == 0:
            return None
        return self.calibrator_element(holder[0])

    def calibrator_element(self, calibrator: etree._Element) -> Any:
        """A PolynomialCalibrator or SplineCalibrator."""
        tag = local(calibrator)
        if tag == "PolynomialCalibrator":
            coefficients: dict[int, float] = {}
            isfinite = math.isfinite
            for term in calibrator:
                get = term.get
                exponent_text, coefficient_text = get("exponent", "0"), get("coefficient", "0")
                try:              # the common case, a decimal exponent and a finite coefficient, read at once
                    exponent, coefficient = int(exponent_text), float(coefficient_text)
                    usual = 0 <= exponent <= MAX_EXPONENT and isfinite(coefficient)
                except ValueError:
                    usual = False
                if not usual:
                    exponent = size_text(exponent_text, term, "exponent")
                    if exponent > MAX_EXPONENT:
                        raise malformed(term, f"a polynomial exponent of {exponent} (up to {MAX_EXPONENT} are read)")
                    coefficient = number_text(coefficient_text, term, "coefficient")
                coefficients[exponent] = coefficients.get(exponent, 0.0) + coefficient
            if not coefficients:          # (every exponent read is at least 0)
                raise fail(calibrator, "polynomial without terms of non-negative exponents")
            return Polynomial(tuple([coefficients.get(i, 0.0) for i in range(max(coefficients) + 1)]))
        if tag == "SplineCalibrator":
            return self.spline(calibrator)
        if tag == "MathOperationCalibrator":
            return self.math_operation(calibrator)
        raise fail(calibrator, f"calibrator {tag} is not supported")

    def spline(self, calibrator: etree._Element) -> Spline:
        """A SplineCalibrator of any order (an order on a point sets the order of the segment it starts)."""
        order = size_text(calibrator.get("order", "1"), calibrator, "order")
        points = []
        for point in named(calibrator, "SplinePoint"):
            raw = number_text(point.get("raw"), point, "raw")
            calibrated = number_text(point.get("calibrated"), point, "calibrated")
            own = point.get("order")
            points.append((raw, calibrated, size_text(own, point, "order") if own is not None else order))
        points.sort()
        if len(points) < 2 or len({r for r, _, _ in points}) != len(points):
            raise fail(calibrator, "spline calibrator needs at least two points with distinct raw values")
        orders = tuple(o for _, _, o in points)
        if max(orders) > MAX_EXPONENT:       # the polynomial through that many points: no curve needs more
            raise fail(calibrator, f"a spline of order {max(orders)} (up to {MAX_EXPONENT} are read)")
        if min(orders) < 0 or max(orders) + 1 > len(points):
            raise fail(calibrator, f"a spline of order {max(orders)} needs at least {max(orders) + 1} points")
        extrapolate = calibrator.get("extrapolate", "false").strip().lower() in ("true", "1")
        return Spline(tuple(r for r, _, _ in points), tuple(c for _, c, _ in points), order, extrapolate,
                      orders if any(o != order for o in orders) else ())

    def math_operation(self, calibrator: etree._Element) -> MathOperation:
        """A MathOperationCalibrator: its postfix steps, checked to leave one value on the stack."""
        steps: list[tuple] = []
        depth = 0
        for item in calibrator:
            if not isinstance(item.tag, str):
                continue
            tag = local(item)
            text = (item.text or "").strip()
            if tag == "ValueOperand":
                try:
                    number: Any = int(text, 10)
                except ValueError:
                    number = number_text(text, item, "operand")
                steps.append(("value", number))
                depth += 1
            elif tag == "ThisParameterOperand":
                steps.append(("this",))
                depth += 1
            elif tag == "ParameterInstanceRefOperand":
                name = self.reference("parameter", item.get("parameterRef"), item, "ParameterInstanceRefOperand")
                steps.append(("parameter", name, self.calibrated_flag(item)))
                depth += 1
            elif tag == "Operator":
                op = SPELLINGS.get(text, text)
                counts = arity(op)
                if counts is None:
                    raise malformed(item, f"math operator {text!r} is not one of the schema's")
                if depth < counts[0]:
                    raise malformed(item, f"math operator {text!r} needs {counts[0]} operands, the stack holds {depth}")
                depth += counts[1] - counts[0]
                steps.append(("op", op))
            else:
                raise fail(calibrator, f"math operation element <{tag}> is not supported")
        if depth != 1:
            raise malformed(calibrator, f"math operation leaves {depth} values on its stack, not 1")
        return MathOperation(tuple(steps))

    def complete_type(self, type_path: str, complete: Callable[[ParameterType], None]) -> None:
        """Read the part of a type that names parameters; one that is not supported makes the type's
        parameters fail when a container uses them."""
        ptype = self.types[type_path]
        if isinstance(ptype, Unsupported):
            return
        try:
            complete(ptype)
        except Unsupported as error:
            self.types[type_path] = error
            for name in [name for name, p in self.parameters.items() if p.type is ptype]:
                del self.parameters[name]
                self.parameter_errors[name] = f"parameter {name!r} has an unsupported type: {error}"

    def set_contexts(self, ptype: ParameterType, element: etree._Element) -> None:
        """Give a parameter type its ContextCalibratorList."""
        if ptype.kind not in CALIBRATED_KINDS:
            raise fail(element, f"context calibrators on a {ptype.kind} type")
        contexts = []
        for item in named(element, "ContextCalibrator"):
            match, holder = child(item, "ContextMatch"), child(item, "Calibrator")
            if match is None or holder is None or len(holder) == 0:
                raise fail(item, "context calibrator without a <ContextMatch> and a <Calibrator>")
            contexts.append(ContextCalibration(self.match_criteria(match), self.calibrator_element(holder[0])))
        ptype.contexts = tuple(contexts)

    def lookup_size(self, element: etree._Element) -> LookupSize:
        """A DiscreteLookupList, its lookups read once the parameters their criteria name are known."""
        size = LookupSize()

        def complete(_: ParameterType) -> None:
            if self.in_argument_type and any(local(ref) == "ArgumentInstanceRef" for ref in element.iter()):
                # its criteria name arguments: each command that uses the type reads them (argument_lookup)
                self.argument_lookups[id(size)] = (element, self.scope)
                return
            lookups = []
            for item in named(element, "DiscreteLookup"):
                lookups.append((self.match_criteria(item), size_text(item.get("value", ""), item, "value")))
            if not lookups or any(bits < 0 for _, bits in lookups):
                raise fail(element, "a DiscreteLookupList needs lookups of non-negative sizes")
            size.lookups = tuple(lookups)
        self.deferred.append(complete)
        return size

    def argument_lookup(self, size: LookupSize) -> LookupSize:
        """An argument type's DiscreteLookupList whose criteria name arguments, read for the command whose
        arguments are known now (`arguments`); `size` itself when its criteria name none."""
        if id(size) not in self.argument_lookups:
            return size
        element, scope = self.argument_lookups[id(size)]
        saved, self.scope = self.scope, scope
        try:
            lookups = tuple((self.match_criteria(item), size_text(item.get("value", ""), item, "value"))
                            for item in named(element, "DiscreteLookup"))
        finally:
            self.scope = saved
        if not lookups or any(bits < 0 for _, bits in lookups):
            raise fail(element, "a DiscreteLookupList needs lookups of non-negative sizes")
        return LookupSize(lookups)

    # Parameters and containers --------------------------------------------------------------

    def add_parameter(self, item: Item) -> None:
        """Add one ParameterSet member."""
        element = item.element
        if local(element) != "Parameter":
            raise XtceDefinitionError(f"unexpected element in ParameterSet: {where(element)}")
        name = self.scopes.public_name("parameter", item.path)
        type_path = self.reference("parameter_type", element.get("parameterTypeRef"), element, f"parameter {name!r}")
        parameter_type = self.types[type_path]
        if isinstance(parameter_type, Unsupported):
            self.parameter_errors[name] = f"parameter {name!r} has an unsupported type: {parameter_type}"
        else:
            short, long = descriptions(element)
            self.parameters[name] = Parameter(name, parameter_type, item.path, parameter_type.unit,
                                              short or parameter_type.description,
                                              long or parameter_type.long_description)

    def add_container(self, item: Item) -> None:
        """Add one SequenceContainer; what it uses that is not supported fails when it is first used."""
        element = item.element
        if local(element) != "SequenceContainer":
            raise XtceDefinitionError(f"unexpected element in ContainerSet: {where(element)}")
        name = self.scopes.public_name("container", item.path)
        container = Container(name, [], abstract=element.get("abstract", "false").lower() in ("true", "1"),
                              line=element.sourceline or 0, path=item.path)
        self.containers[name] = container
        kids = children(element)               # one walk finds both its base and its entries
        base = kids.get("BaseContainer")
        if base is not None:
            container.base = self.reference("container", base.get("containerRef"), base,
                                            f"{container.describe()}'s base")
        try:
            if base is not None:
                criteria = child(base, "RestrictionCriteria")
                if criteria is not None:
                    container.criteria = self.match_criteria(criteria)
            entries = kids.get("EntryList")
            listed = list(entries) if entries is not None else []         # one walk serves both passes
            for entry in listed:
                container.entries.append(self.entry(entry))
            structure_reader.check_next_entries(container.entries, listed)
            unread_container_encoding(kids.get("BinaryEncoding"), container)
        except Unsupported as error:
            container.deferred_error = f"{container.describe()} cannot be decoded: {error}"

    def entry(self, element: etree._Element) -> Entry:
        """An entry of an EntryList with its location, repeat and include condition."""
        tag = local(element)
        if tag in structure_reader.REFUSED_ENTRIES:
            raise fail(element, f"{tag} ({structure_reader.REFUSED_ENTRIES[tag]}) is not supported")
        location = repeat = include = None      # an entry without children (the most) has none of them
        if len(element):
            location = structure_reader.location(self, element)
            repeat = structure_reader.repeat(self, element)
            include_element = child(element, "IncludeCondition")
            include = self.match_criteria(include_element) if include_element is not None else None
        if tag in ("ParameterRefEntry", "ArrayParameterRefEntry"):
            name = self.reference("parameter", element.get("parameterRef"), element, "entry")
            if name in self.parameter_errors:
                raise Unsupported(self.parameter_errors[name])
            parameter = self.parameters[name]
            listing = child(element, "DimensionList") if tag == "ArrayParameterRefEntry" else None
            dimensions = structure_reader.dimensions(self, listing) if listing is not None else ()
            if parameter.type.kind == "array":
                if not (dimensions or parameter.type.dimensions):
                    raise fail(element, f"array parameter {name!r} has no dimensions in its ArrayParameterType nor "
                                        f"in its entry")
                if dimensions and parameter.type.dimensions and len(dimensions) != len(parameter.type.dimensions):
                    raise fail(element, f"{len(dimensions)} dimensions given for an array of "
                                        f"{len(parameter.type.dimensions)}")
            elif dimensions:
                raise fail(element, f"a DimensionList on parameter {name!r}, which is not an array")
            return ParameterEntry(parameter, location, include, repeat, dimensions)
        if tag == "ContainerRefEntry":
            # A container the definition lacks is named as written, so that only the containers that place
            # it fail, when used (and `info` says which): the rest of the definition stays usable.
            text = (element.get("containerRef") or "").strip()
            found = self.scopes.find("container", text, self.scope, element, "entry", missing_ok=True)
            name = text if found is None else self.scopes.public_name("container", found[1])
            return ContainerEntry(name, location, include, repeat)
        if tag == "IndirectParameterRefEntry":
            entry = structure_reader.indirect_entry(self, element)
            entry.location, entry.include, entry.repeat = location, include, repeat
            return entry
        raise fail(element, f"entry {tag} is not supported")

    def placement(self, element: etree._Element,
                  repeats: bool = False) -> tuple[Optional[Location], Optional[Criterion]]:
        """A command container entry's LocationInContainerInBits and IncludeCondition (locations counted
        backwards are refused there, and a RepeatEntry unless the caller reads it: `repeats`)."""
        repeat = child(element, "RepeatEntry")
        if repeat is not None and not repeats:
            raise fail(repeat, "repeated entries are not supported")
        location = None
        where_at = child(element, "LocationInContainerInBits")
        if where_at is not None:
            reference = where_at.get("referenceLocation", "previousEntry")
            if reference not in ("previousEntry", "containerStart"):
                raise fail(where_at, f"referenceLocation {reference!r} is not supported")
            bits = self.integer_value(where_at, signed=True)
            if not isinstance(bits, int):
                raise fail(where_at, "locations from a DynamicValue are not supported")
            if bits < 0 and reference == "containerStart":
                raise XtceDefinitionError(f"location {bits} bits lies outside its container: "
                                          f"<LocationInContainerInBits> at line {where_at.sourceline}")
            location = Location(reference, bits)
        include_element = child(element, "IncludeCondition")
        include = self.match_criteria(include_element) if include_element is not None else None
        return location, include

    def match_criteria(self, element: etree._Element) -> Criterion:
        """RestrictionCriteria or IncludeCondition: Comparison, ComparisonList or BooleanExpression."""
        inner = next(iter(element), None)
        if inner is None:
            raise fail(element, "empty criteria")
        tag = local(inner)
        if tag == "Comparison":
            return self.comparison(inner)
        if tag == "ComparisonList":
            return AllOf(tuple(self.comparison(c) for c in named(inner, "Comparison")))
        if tag == "BooleanExpression":
            first = next(iter(inner), None)
            if first is None:
                raise fail(inner, "empty BooleanExpression")
            return self.boolean(first)
        raise fail(inner, f"criteria {tag} are not supported")

    def boolean(self, element: etree._Element) -> Criterion:
        """Condition, ANDedConditions or ORedConditions."""
        tag = local(element)
        if tag in ("ANDedConditions", "ORedConditions") and len(element) == 0:
            raise fail(element, f"empty {tag}")
        if tag == "ANDedConditions":
            return AllOf(tuple(self.boolean(c) for c in element))
        if tag == "ORedConditions":
            return AnyOf(tuple(self.boolean(c) for c in element))
        if tag != "Condition":
            raise fail(element, f"boolean expression part {tag} is not supported")
        refs = [ref for ref in element if local(ref) in ("ParameterInstanceRef", "ArgumentInstanceRef")]
        op_element = child(element, "ComparisonOperator")
        op = (op_element.text or "").strip() if op_element is not None else "=="
        if op not in OPERATORS or not refs:
            raise fail(element, f"condition with operator {op!r}")
        left = self.instance(refs[0], "condition")
        calibrated = self.calibrated_flag(refs[0])
        if len(refs) > 1:
            right = self.instance(refs[1], "condition")
            return ParameterComparison(left, calibrated, op, right, self.calibrated_flag(refs[1]))
        value = child(element, "Value")
        text = value.text if value is not None else ""
        return Comparison(left, op, self.comparison_value(left, calibrated, text or "", element), calibrated)

    def comparison(self, element: etree._Element) -> Comparison:
        """A Comparison element: its parameterRef, or (in a command container) the ParameterInstanceRef or
        ArgumentInstanceRef it holds."""
        holder = element
        if element.get("parameterRef") is None:
            holder = next((ref for ref in element if local(ref) in ("ParameterInstanceRef", "ArgumentInstanceRef")),
                          element)
        name = self.reference("parameter", element.get("parameterRef"), element, "comparison") \
            if holder is element else self.instance(holder, "comparison")
        op = element.get("comparisonOperator", "==").strip()
        if op not in OPERATORS:
            raise fail(element, f"comparison operator {op!r} is not supported")
        # useCalibratedValue sits on the reference in a command's comparison (files also write it on the Comparison)
        calibrated = self.calibrated_flag(holder if holder.get("useCalibratedValue") is not None else element)
        return Comparison(name, op, self.comparison_value(name, calibrated, element.get("value", ""), element),
                          calibrated)

    def instance(self, ref: etree._Element, who: str) -> str:
        """The name a ParameterInstanceRef or ArgumentInstanceRef refers to: a parameter's public name, or the
        key of an argument of the command being read (with any member or index path after it)."""
        if local(ref) != "ArgumentInstanceRef":
            return self.reference("parameter", ref.get("parameterRef"), ref, who)
        text = (ref.get("argumentRef") or "").strip()
        if self.arguments is None:
            raise fail(ref, f"an ArgumentInstanceRef to {text!r} outside a command")
        found = split_path(text, self.arguments)
        if found is None:
            raise XtceDefinitionError(f"{who} names argument {text!r}, which is no argument of the command or its "
                                      f"bases ({', '.join(self.arguments)}): {where(ref)}")
        return self.arguments[found[0]].name + text[len(found[0]):]

    def comparison_value(self, name: str, calibrated: bool, text: str, element: etree._Element) -> Any:
        """The comparison's value text as the type the parameter's (or argument's) raw or calibrated value has
        (the member's or element's, for a path into a structured one)."""
        by_key = {parameter.name: parameter for parameter in (self.arguments or {}).values()}
        table: Any = by_key if split_path(name, by_key) is not None else self.parameters
        found = split_path(name, table)
        if found is None:
            raise Unsupported(f"{self.parameter_errors.get(name, name)}: {where(element)}")
        ptype = type_at(table[found[0]].type, found[1])
        if ptype is None:
            raise XtceDefinitionError(f"comparison names {name!r}, which is no member or element of "
                                      f"{found[0]!r}: {where(element)}")
        if ptype.encoding is None:
            raise fail(element, f"comparison of {name!r}, an {ptype.kind} value, with a single value")
        encoding = ptype.encoding
        if calibrated and ptype.kind == "boolean" and text not in (ptype.true_text, ptype.false_text):
            # Files often compare a boolean with true/false or 1/0 rather than with its own texts.
            spelled = text.strip().lower()
            if spelled in ("true", "1", "false", "0"):
                return ptype.true_text if spelled in ("true", "1") else ptype.false_text
        if calibrated and ptype.kind in ("enumerated", "boolean", "string"):
            return text
        if isinstance(encoding, BinaryEncoding):
            return hex_text(text, element, "comparison value")
        if isinstance(encoding, StringEncoding) and not (calibrated and ptype.text_number()):
            return text.encode()
        if calibrated and ptype.kind in TIME_KINDS and not (ptype.kind == "absolute_time" and ptype.reference is None):
            return time_text(ptype.kind, text, element)
        if calibrated and (ptype.calibrator is not None or ptype.contexts or ptype.kind in ("float", *TIME_KINDS)):
            return number_text(text, element, "comparison value")
        if isinstance(encoding, FloatEncoding):
            return number_text(text, element, "comparison value")
        return integer_text(text, element, "comparison value")


def time_text(kind: str, text: str, element: etree._Element) -> Any:
    """A time's engineering value written as text (a comparison, initial or assigned value): a UTC datetime
    from an xs:dateTime, or a timedelta from a number of seconds or an xs:duration."""
    try:
        if kind == "absolute_time":
            return times.as_datetime(times.instant(text))
        return times.as_timedelta(times.duration(text))
    except (ValueError, OutOfCalibration) as error:
        raise malformed(element, f"time value {text!r}: {error}") from None


def part_slot(element: etree._Element) -> str:
    """What a child of a type element stands for: a derived type's data encoding replaces its base's, of
    whatever kind; any other child replaces the base's child of the same name."""
    name = local(element)
    return "DataEncoding" if name.endswith("DataEncoding") else name


# Marks a part a type inherits from a base in another SpaceSystem with that SpaceSystem's path: the names
# written in the part resolve from where it was written.
SCOPE_MARK = "{urn:bitrove-xtce:loader}scope"


def scope_of(element: etree._Element, scope: str) -> str:
    """The SpaceSystem whose names `element` is written with: that of the inherited part holding it, if
    any, else `scope`."""
    while element is not None:
        marked = element.get(SCOPE_MARK)
        if marked is not None:
            return marked
        element = element.getparent()
    return scope


def merged_type(derived: etree._Element, base: etree._Element, base_scope: Optional[str]) -> etree._Element:
    """A copy of `derived` (its tag, line and name) with the attributes and children of `base` that it
    does not override; those children marked with `base_scope` when the base is of another SpaceSystem."""
    attributes = dict(base.attrib)
    attributes.update(derived.attrib)
    result = etree.Element(derived.tag, attributes)
    result.sourceline = derived.sourceline
    own = {part_slot(part) for part in derived}
    for part in base:
        if part_slot(part) not in own:
            inherited = copy.deepcopy(part)
            if base_scope is not None and inherited.get(SCOPE_MARK) is None:
                inherited.set(SCOPE_MARK, base_scope)
            result.append(inherited)
    for part in derived:
        result.append(copy.deepcopy(part))
    return result


def root_container(containers: dict[str, Container], root: Optional[str]) -> Optional[str]:
    """The container every packet starts from: `root` if given, else the one container that has no
    base and is no other container's entry ("CCSDSPacket" when there are several)."""
    if root is not None:
        if root not in containers:
            raise XtceDefinitionError(f"no container named {root!r}")
        return containers[root].name
    candidates = root_candidates(containers)
    if len(candidates) == 1:
        return candidates[0]
    if "CCSDSPacket" in candidates:
        return "CCSDSPacket"
    return None


def root_candidates(containers: dict[str, Container]) -> list[str]:
    """The containers that have no base and are no other container's entry."""
    referenced = {e.container for c in containers.values() for e in c.entries if isinstance(e, ContainerEntry)}
    return [n for n, c in containers.items() if c.base is None and n not in referenced]


def warn_roots(containers: dict[str, Container], root: Optional[str]) -> None:
    """Warn at load when no container is the root: packets() and read() then cannot choose where a packet
    starts, though decode(data, container=...) reads any container from the top of its own chain."""
    if root is not None or not containers:
        return
    candidates = root_candidates(containers)
    listed = ", ".join(repr(n) for n in candidates[:10]) + (f" and {len(candidates) - 10} more" if len(candidates) > 10
                                                             else "")
    warnings.warn(XtceDefinitionWarning(
        f"{len(candidates)} containers could each be the root ({listed}): packets() and read() need "
        f"load(..., root=NAME); decode(data, container=NAME) reads any container"), stacklevel=4)


# The AncillaryData a ground system writes on a type to say which names in its sizes are sibling members.
MEMBER_HINT = "Yamcs:AggregateMember"


def aggregate_member_hints(ref: etree._Element) -> set[str]:
    """The names the type holding `ref` marks as members of its aggregate (AncillaryData MEMBER_HINT)."""
    for ancestor in ref.iterancestors():
        if isinstance(ancestor.tag, str) and local(ancestor).endswith("Type") and ancestor.get("name") is not None:
            return {(data.text or "").strip() for data in ancestor.iter()
                    if isinstance(data.tag, str) and local(data) == "AncillaryData" and data.get("name") == MEMBER_HINT}
    return set()


def own_sizes(ptype: Any) -> list[Any]:
    """The sizes and array dimensions of a type itself (not of its members or elements)."""
    if not isinstance(ptype, ParameterType):
        return []
    return [getattr(ptype.encoding, "size", None)] + [c for d in ptype.dimensions for c in (d.start, d.end)]


def check_member_sizes(types: dict[str, Any], parameters: Any, pending: list) -> None:
    """A size that names no parameter must name a member before it in every aggregate that holds its type,
    and its type may not be a parameter's own: else the document's reference names nothing, and the load
    fails with the reference's element and line."""
    if not pending:
        return
    wanted = {id(size): error for size, error in pending}
    given: set[int] = set()
    for ptype in types.values():
        if not isinstance(ptype, ParameterType) or ptype.kind != "aggregate":
            continue
        for at, member in enumerate(ptype.members):
            before = {m.name for m in ptype.members[:at]}
            for size in own_sizes(member.type):
                if id(size) in wanted:
                    if size.member not in before:
                        raise wanted[id(size)]
                    given.add(id(size))
    for parameter in parameters.values():
        for size in own_sizes(parameter.type):
            if id(size) in wanted:
                raise wanted[id(size)]
    for size, error in pending:
        if id(size) not in given:
            raise error
