"""From an XTCE element tree to the model: parameter types, parameters and containers."""

from __future__ import annotations

from typing import Any, Callable, Optional

from lxml import etree

from bitrove_xtce.model.calibrations import Polynomial, Spline
from bitrove_xtce.model.criteria import OPERATORS, AllOf, AnyOf, Comparison, Criterion, ParameterComparison
from bitrove_xtce.model.encodings import CHARSET_UNITS, FLOAT_FORMATS, INTEGER_ENCODINGS
from bitrove_xtce.model.parts import (CALIBRATED_KINDS, TIME_KINDS, BinaryEncoding, Container, ContainerEntry,
                                ContextCalibration, DynamicSize, Entry, FloatEncoding, IntegerEncoding, Location,
                                LookupSize, Parameter, ParameterEntry, ParameterType, StringEncoding)
from bitrove_xtce.model.member_paths import split_path, type_at
from bitrove_xtce.model.problems import XtceDefinitionError
from bitrove_xtce.model import structure_reader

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


class Unsupported(Exception):
    """A construct the loader does not support, raised where it was found."""


def local(element: etree._Element) -> str:
    """An element's name without its namespace."""
    return element.tag.rpartition("}")[2]


def where(element: etree._Element) -> str:
    """Element name and line, for messages."""
    return f"<{local(element)}> at line {element.sourceline}"


def fail(element: etree._Element, what: str) -> Unsupported:
    """An Unsupported naming the element and its line."""
    return Unsupported(f"{what}: {where(element)}")


def base_name(reference: str) -> str:
    """A parameter or container name from a reference that may carry a space-system path."""
    return reference.rpartition("/")[2]


def children(element: etree._Element) -> dict[str, etree._Element]:
    """An element's children by local name (the first of each name)."""
    found: dict[str, etree._Element] = {}
    for sub in element:
        found.setdefault(sub.tag.rpartition("}")[2], sub)
    return found


def child(element: etree._Element, tag: str) -> Optional[etree._Element]:
    """The first child element whose local name is `tag`, or None."""
    for sub in element:
        if sub.tag.endswith(tag) and sub.tag.rpartition("}")[2] == tag:
            return sub
    return None


def named(element: etree._Element, tag: str) -> list[etree._Element]:
    """The child elements whose local name is `tag`."""
    return [sub for sub in element if sub.tag.rpartition("}")[2] == tag]


def integer_text(text: str, element: etree._Element) -> int:
    """A whole number written in decimal, hex (0x) or as an integer-valued float."""
    text = (text or "").strip()
    for parse in (int, lambda t: int(t, 0), lambda t: int(float(t)) if float(t).is_integer() else None):
        try:
            value = parse(text)
        except ValueError:
            continue
        if value is not None:
            return value
    raise fail(element, f"not a whole number: {text!r}")


class Loader:
    """Walks a SpaceSystem tree (with its nested space systems) and builds the definition's parts."""

    def __init__(self, root: etree._Element) -> None:
        self.types: dict[str, Any] = {}           # name -> ParameterType, or Unsupported
        self.parameters: dict[str, Parameter] = {}
        self.parameter_errors: dict[str, str] = {}
        self.containers: dict[str, Container] = {}
        # (type name, completion): the parts of a type that name parameters, read once those are known.
        self.pending: list[tuple[str, Callable[[ParameterType], None]]] = []
        self.deferred: list[Callable[[ParameterType], None]] = []        # the type being read's completions
        self.structures: dict[str, etree._Element] = {}    # aggregate and array types whose parts are unresolved
        self.repeated: set[str] = set()                     # parameters placed by a RepeatEntry
        self.depths: dict[str, int] = {}                    # structured type -> how deep its parts nest
        namespace = root.tag[:root.tag.index("}") + 1] if root.tag.startswith("{") else ""
        telemetry = list(root.iter(namespace + "TelemetryMetaData"))
        for tm in telemetry:
            for type_set in named(tm, "ParameterTypeSet"):
                for element in type_set:
                    self.add_type(element)
        for type_name in list(self.structures):
            self.resolve_type(type_name)
        for tm in telemetry:
            for parameter_set in named(tm, "ParameterSet"):
                for element in parameter_set:
                    self.add_parameter(element)
        for type_name, complete in self.pending:
            self.complete_type(type_name, complete)
        for tm in telemetry:
            for container_set in named(tm, "ContainerSet"):
                for element in container_set:
                    self.add_container(element)
        for container in self.containers.values():
            if container.base is not None:
                if container.base not in self.containers:
                    raise XtceDefinitionError(f"{container.describe()} names an unknown base container "
                                              f"{container.base!r}")
                self.containers[container.base].children.append(container.name)
        self.refuse_cycles()

    def refuse_cycles(self) -> None:
        """A container may not be its own base, nor contain itself, however indirectly."""
        for container in self.containers.values():
            seen = {container.name}
            base = container.base
            while base is not None:
                if base in seen:
                    raise XtceDefinitionError(f"{container.describe()} derives from itself through {base!r}")
                seen.add(base)
                base = self.containers[base].base
        state: dict[str, int] = {}       # 1: being walked, 2: done

        def walk(name: str) -> None:
            state[name] = 1
            for entry in self.containers[name].entries:
                if isinstance(entry, ContainerEntry) and entry.container in self.containers:
                    if state.get(entry.container) == 1:
                        raise XtceDefinitionError(f"{self.containers[name].describe()} contains itself through "
                                                  f"{entry.container!r}")
                    if entry.container not in state:
                        walk(entry.container)
            state[name] = 2

        for name in self.containers:
            if name not in state:
                walk(name)

    # Parameter types -------------------------------------------------------------------------

    def add_type(self, element: etree._Element) -> None:
        """Add one ParameterTypeSet member; an unsupported one fails only when a container uses it."""
        name = element.get("name")
        if name is None:
            raise XtceDefinitionError(f"parameter type without a name: {where(element)}")
        if name in self.types:
            raise XtceDefinitionError(f"parameter type {name!r} defined twice: {where(element)}")
        try:
            if local(element) in structure_reader.STRUCTURE_KINDS:
                kind = structure_reader.STRUCTURE_KINDS[local(element)]
                self.types[name] = structure_reader.structure_type(self, element, name, kind)
                self.structures[name] = element
                return
            kind = TYPE_KINDS.get(local(element))
            if kind is None:
                raise fail(element, f"parameter type {local(element)} is not supported")
            self.types[name] = self.parameter_type(element, name, kind)
        except Unsupported as error:
            self.types[name] = error

    def resolve_type(self, name: str, resolving: Optional[set[str]] = None) -> None:
        """Give an aggregate or array type its member or element types (once)."""
        element = self.structures.pop(name, None)
        ptype = self.types.get(name)
        if element is None or isinstance(ptype, Unsupported):
            return
        try:
            structure_reader.resolve_structure(self, element, ptype, set() if resolving is None else resolving)
        except Unsupported as error:
            self.types[name] = error

    def parameter_type(self, element: etree._Element, name: str, kind: str) -> ParameterType:
        """A supported parameter type from its element."""
        extra: dict[str, Any] = {}
        holder = element
        if kind in TIME_KINDS:
            holder = child(element, "Encoding")
            if holder is None:
                raise fail(element, "time type without an <Encoding>")
            extra["time_scale"] = float(holder.get("scale", "1"))
            extra["time_offset"] = float(holder.get("offset", "0"))
        encoding_element = next((e for e in holder if local(e).endswith("DataEncoding")), None)
        if encoding_element is None:
            raise fail(element, "parameter type without a data encoding")
        self.deferred = []
        encoding, calibrator = self.encoding(encoding_element)
        contexts = child(encoding_element, "ContextCalibratorList")
        if contexts is not None:
            self.deferred.append(lambda ptype: self.set_contexts(ptype, contexts))
        if kind == "enumerated":
            extra["labels"] = self.enumeration(element)
        elif kind == "boolean":
            extra["true_text"] = element.get("oneStringValue", "True")
            extra["false_text"] = element.get("zeroStringValue", "False")
        self.pending.extend((name, complete) for complete in self.deferred)
        return ParameterType(name, kind, encoding, calibrator, **extra)

    def enumeration(self, element: etree._Element) -> dict[int, str]:
        """EnumerationList as raw value -> label (maxValue ranges of up to 4096 values are expanded)."""
        labels: dict[int, str] = {}
        listing = child(element, "EnumerationList")
        for item in (named(listing, "Enumeration") if listing is not None else ()):
            value = integer_text(item.get("value", ""), item)
            top = integer_text(item.get("maxValue"), item) if item.get("maxValue") is not None else value
            if top - value > 4096:
                raise fail(item, "enumeration range wider than 4096 values")
            for raw in range(value, top + 1):
                labels.setdefault(raw, item.get("label", ""))
        return labels

    def encoding(self, element: etree._Element) -> tuple[Any, Any]:
        """A data encoding and its default calibrator."""
        little = BYTE_ORDERS.get(element.get("byteOrder", "mostSignificantByteFirst"))
        if little is None:
            raise fail(element, f"byteOrder {element.get('byteOrder')!r} is not supported")
        if element.get("bitOrder", "mostSignificantBitFirst") != "mostSignificantBitFirst":
            raise fail(element, "bitOrder leastSignificantBitFirst is not supported")
        tag = local(element)
        parts = children(element)
        if tag == "IntegerDataEncoding":
            kind = element.get("encoding", "unsigned")
            kind = INTEGER_KINDS.get(kind, kind)
            if kind not in INTEGER_ENCODINGS:
                raise fail(element, f"integer encoding {kind!r} is not supported")
            bits = integer_text(element.get("sizeInBits", "8"), element)
            if bits < 1 or (kind != "unsigned" and bits > 64):
                raise fail(element, f"{bits}-bit {kind} integers are not supported")
            result: Any = IntegerEncoding(bits, kind, little)
        elif tag == "FloatDataEncoding":
            kind = FLOAT_KINDS.get(element.get("encoding", "IEEE754_1985"))
            bits = integer_text(element.get("sizeInBits", "32"), element)
            if kind is None or (kind, bits) not in FLOAT_FORMATS:
                raise fail(element, f"{element.get('encoding')} {bits}-bit floats are not supported")
            result = FloatEncoding(bits, kind, little)
        elif tag == "StringDataEncoding":
            result = self.string_encoding(element)
            little = False
        elif tag == "BinaryDataEncoding":
            size = parts.get("SizeInBits")
            if size is None:
                raise fail(element, "binary encoding without <SizeInBits>")
            result = BinaryEncoding(self.integer_value(size, lookup=True))
            little = False
        else:
            raise fail(element, f"data encoding {tag} is not supported")
        if little and result.bits % 8:
            raise fail(element, f"leastSignificantByteFirst on {result.bits} bits, not a whole number of bytes")
        return result, self.calibrator(parts) if parts else None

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
            size = self.dynamic_value(dynamic) if dynamic is not None else \
                self.lookup_size(lookup) if lookup is not None else None
        terminator = child(holder, "TerminationChar")
        leading = child(holder, "LeadingSize")
        termination = bytes.fromhex(terminator.text or "00") if terminator is not None else None
        leading_bits = integer_text(leading.get("sizeInBitsOfSizeTag", "16"), leading) if leading is not None else None
        if size is None and termination is None and leading_bits is None:
            raise fail(element, "string encoding without a size, terminator or size tag")
        return StringEncoding(charset, size, None if leading_bits is not None else termination, leading_bits)

    def integer_value(self, element: etree._Element, lookup: bool = False) -> Any:
        """An IntegerValueType (FixedValue, DynamicValue, and where `lookup` a DiscreteLookupList) as an
        int, a DynamicSize or a LookupSize."""
        fixed = child(element, "FixedValue")
        if fixed is not None:
            return integer_text(fixed.text, fixed)
        dynamic = child(element, "DynamicValue")
        if dynamic is not None:
            return self.dynamic_value(dynamic)
        lookups = child(element, "DiscreteLookupList")
        if lookup and lookups is not None:
            return self.lookup_size(lookups)
        raise fail(element, "a value other than FixedValue or DynamicValue is not supported here")

    def dynamic_value(self, element: etree._Element) -> DynamicSize:
        """DynamicValue: a ParameterInstanceRef and an optional LinearAdjustment."""
        ref = child(element, "ParameterInstanceRef")
        if ref is None:
            raise fail(element, "DynamicValue without a ParameterInstanceRef")
        adjustment = child(element, "LinearAdjustment")
        slope = float(adjustment.get("slope", "1")) if adjustment is not None else 1.0
        intercept = float(adjustment.get("intercept", "0")) if adjustment is not None else 0.0
        return DynamicSize(base_name(ref.get("parameterRef", "")), self.calibrated_flag(ref), slope, intercept)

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
            for term in calibrator:
                exponent = integer_text(term.get("exponent", "0"), term)
                coefficients[exponent] = coefficients.get(exponent, 0.0) + float(term.get("coefficient", "0"))
            if not coefficients or min(coefficients) < 0:
                raise fail(calibrator, "polynomial without terms of non-negative exponents")
            return Polynomial(tuple(coefficients.get(i, 0.0) for i in range(max(coefficients) + 1)))
        if tag == "SplineCalibrator":
            order = integer_text(calibrator.get("order", "1"), calibrator)
            if order > 1:
                raise fail(calibrator, f"spline calibrators of order {order} are not supported (0 and 1 are)")
            points = sorted((float(p.get("raw")), float(p.get("calibrated"))) for p in named(calibrator, "SplinePoint"))
            if len(points) < 2 or len({r for r, _ in points}) != len(points):
                raise fail(calibrator, "spline calibrator needs at least two points with distinct raw values")
            extrapolate = calibrator.get("extrapolate", "false").strip().lower() in ("true", "1")
            return Spline(tuple(r for r, _ in points), tuple(c for _, c in points), order, extrapolate)
        raise fail(calibrator, f"calibrator {tag} is not supported")

    def complete_type(self, type_name: str, complete: Callable[[ParameterType], None]) -> None:
        """Read the part of a type that names parameters; one that is not supported makes the type's
        parameters fail when a container uses them."""
        ptype = self.types[type_name]
        if isinstance(ptype, Unsupported):
            return
        try:
            complete(ptype)
        except Unsupported as error:
            self.types[type_name] = error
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
            lookups = []
            for item in named(element, "DiscreteLookup"):
                lookups.append((self.match_criteria(item), integer_text(item.get("value", ""), item)))
            if not lookups or any(bits < 0 for _, bits in lookups):
                raise fail(element, "a DiscreteLookupList needs lookups of non-negative sizes")
            size.lookups = tuple(lookups)
        self.deferred.append(complete)
        return size

    # Parameters and containers --------------------------------------------------------------

    def add_parameter(self, element: etree._Element) -> None:
        """Add one ParameterSet member."""
        name = element.get("name")
        if local(element) != "Parameter" or name is None:
            raise XtceDefinitionError(f"unexpected element in ParameterSet: {where(element)}")
        if name in self.parameters or name in self.parameter_errors:
            raise XtceDefinitionError(f"parameter {name!r} defined twice: {where(element)}")
        type_name = base_name(element.get("parameterTypeRef", ""))
        parameter_type = self.types.get(type_name)
        if parameter_type is None:
            raise XtceDefinitionError(f"parameter {name!r} names an unknown type {type_name!r}: {where(element)}")
        if isinstance(parameter_type, Unsupported):
            self.parameter_errors[name] = f"parameter {name!r} has an unsupported type: {parameter_type}"
        else:
            self.parameters[name] = Parameter(name, parameter_type)

    def add_container(self, element: etree._Element) -> None:
        """Add one SequenceContainer; what it uses that is not supported fails when it is first used."""
        name = element.get("name")
        if local(element) != "SequenceContainer" or name is None:
            raise XtceDefinitionError(f"unexpected element in ContainerSet: {where(element)}")
        if name in self.containers:
            raise XtceDefinitionError(f"container {name!r} defined twice: {where(element)}")
        container = Container(name, [], abstract=element.get("abstract", "false").lower() in ("true", "1"),
                              line=element.sourceline or 0)
        self.containers[name] = container
        base = child(element, "BaseContainer")
        if base is not None:
            container.base = base_name(base.get("containerRef", ""))
        try:
            if base is not None:
                criteria = child(base, "RestrictionCriteria")
                if criteria is not None:
                    container.criteria = self.match_criteria(criteria)
            entries = child(element, "EntryList")
            for entry in (entries if entries is not None else ()):
                container.entries.append(self.entry(entry))
            structure_reader.check_next_entries(container.entries, list(entries if entries is not None else ()))
        except Unsupported as error:
            container.deferred_error = f"{container.describe()} cannot be decoded: {error}"

    def entry(self, element: etree._Element) -> Entry:
        """A ParameterRefEntry or ContainerRefEntry with its location and include condition."""
        tag = local(element)
        if tag in structure_reader.REFUSED_ENTRIES:
            raise fail(element, f"{tag} ({structure_reader.REFUSED_ENTRIES[tag]}) is not supported")
        location = structure_reader.location(self, element)
        repeat = structure_reader.repeat(self, element)
        include_element = child(element, "IncludeCondition")
        include = self.match_criteria(include_element) if include_element is not None else None
        if tag in ("ParameterRefEntry", "ArrayParameterRefEntry"):
            name = base_name(element.get("parameterRef", ""))
            if name in self.parameter_errors:
                raise Unsupported(self.parameter_errors[name])
            if name not in self.parameters:
                raise XtceDefinitionError(f"entry names an unknown parameter {name!r}: {where(element)}")
            parameter = self.parameters[name]
            listing = child(element, "DimensionList") if tag == "ArrayParameterRefEntry" else None
            dimensions = structure_reader.dimensions(self, listing) if listing is not None else ()
            if parameter.type.kind == "array":
                wanted = dimensions or parameter.type.dimensions
                if not wanted:
                    raise fail(element, f"array parameter {name!r} has no dimensions in its ArrayParameterType nor in its entry")
                if dimensions and parameter.type.dimensions and len(dimensions) != len(parameter.type.dimensions):
                    raise fail(element, f"{len(dimensions)} dimensions given for an array of "
                                        f"{len(parameter.type.dimensions)}")
            elif dimensions:
                raise fail(element, f"a DimensionList on parameter {name!r}, which is not an array")
            if repeat is not None:
                self.repeated.add(name)
            return ParameterEntry(parameter, location, include, repeat, dimensions)
        if tag == "ContainerRefEntry":
            return ContainerEntry(base_name(element.get("containerRef", "")), location, include, repeat)
        if tag == "IndirectParameterRefEntry":
            entry = structure_reader.indirect_entry(self, element)
            entry.location, entry.include, entry.repeat = location, include, repeat
            return entry
        raise fail(element, f"entry {tag} is not supported")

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
            return self.boolean(next(iter(inner)))
        raise fail(inner, f"criteria {tag} are not supported")

    def boolean(self, element: etree._Element) -> Criterion:
        """Condition, ANDedConditions or ORedConditions."""
        tag = local(element)
        if tag == "ANDedConditions":
            return AllOf(tuple(self.boolean(c) for c in element))
        if tag == "ORedConditions":
            return AnyOf(tuple(self.boolean(c) for c in element))
        if tag != "Condition":
            raise fail(element, f"boolean expression part {tag} is not supported")
        refs = named(element, "ParameterInstanceRef")
        op_element = child(element, "ComparisonOperator")
        op = (op_element.text or "").strip() if op_element is not None else "=="
        if op not in OPERATORS or not refs:
            raise fail(element, f"condition with operator {op!r}")
        left, calibrated = base_name(refs[0].get("parameterRef", "")), self.calibrated_flag(refs[0])
        if len(refs) > 1:
            return ParameterComparison(left, calibrated, op, base_name(refs[1].get("parameterRef", "")),
                                       self.calibrated_flag(refs[1]))
        value = child(element, "Value")
        text = value.text if value is not None else ""
        return Comparison(left, op, self.comparison_value(left, calibrated, text or "", element), calibrated)

    def comparison(self, element: etree._Element) -> Comparison:
        """A Comparison element."""
        name = base_name(element.get("parameterRef", ""))
        op = element.get("comparisonOperator", "==").strip()
        if op not in OPERATORS:
            raise fail(element, f"comparison operator {op!r} is not supported")
        calibrated = self.calibrated_flag(element)
        return Comparison(name, op, self.comparison_value(name, calibrated, element.get("value", ""), element),
                          calibrated)

    def value_type(self, name: str, element: etree._Element) -> ParameterType:
        """The type of the value a reference reads: a parameter, or a member or element of one."""
        found = split_path(name, self.parameters)
        ptype = type_at(self.parameters[found[0]].type, found[1]) if found is not None else None
        if ptype is None:
            raise XtceDefinitionError(f"comparison names an unknown parameter {name!r}: {where(element)}")
        if ptype.encoding is None:
            raise fail(element, f"comparison of {name!r}, an {ptype.kind} value, with a single value")
        return ptype

    def comparison_value(self, name: str, calibrated: bool, text: str, element: etree._Element) -> Any:
        """The comparison's value text as the type the parameter's raw or calibrated value has."""
        ptype = self.value_type(name, element)
        encoding = ptype.encoding
        if calibrated and ptype.kind == "boolean" and text not in (ptype.true_text, ptype.false_text):
            # Files often compare a boolean with true/false or 1/0 rather than with its own texts.
            spelled = text.strip().lower()
            if spelled in ("true", "1", "false", "0"):
                return ptype.true_text if spelled in ("true", "1") else ptype.false_text
        if calibrated and ptype.kind in ("enumerated", "boolean", "string"):
            return text
        if isinstance(encoding, BinaryEncoding):
            return bytes.fromhex(text)
        if isinstance(encoding, StringEncoding):
            return text.encode()
        if calibrated and (ptype.calibrator is not None or ptype.contexts or ptype.kind in ("float", *TIME_KINDS)):
            return float(text)
        if isinstance(encoding, FloatEncoding):
            return float(text)
        return integer_text(text, element)


def root_container(containers: dict[str, Container], root: Optional[str]) -> Optional[str]:
    """The container every packet starts from: `root` if given, else the one container that has no
    base and is no other container's entry ("CCSDSPacket" when there are several)."""
    if root is not None:
        if root not in containers:
            raise XtceDefinitionError(f"no container named {root!r}")
        return root
    referenced = {e.container for c in containers.values() for e in c.entries if isinstance(e, ContainerEntry)}
    candidates = [n for n, c in containers.items() if c.base is None and n not in referenced]
    if len(candidates) == 1:
        return candidates[0]
    if "CCSDSPacket" in candidates:
        return "CCSDSPacket"
    return None
