"""One packet layout written both ways: as a ccsdspy FixedLength/VariableLength definition and as an
XTCE document, so that the two readers can be run over the same recorded files and compared.

A layout is a list of `Field`s, ccsdspy's own vocabulary (uint, int, float, str, fill; bit offsets
from the packet's first bit; byte orders "big", "little" or a digit string such as "3412"; array
shapes as a count, a tuple of dimensions, "expand" or the name of an earlier count field). The XTCE
document puts the CCSDS primary header, under ccsdspy's column names, in an abstract root container,
and each layout in a SpaceSystem of its own, in a container chosen by APID (two layouts may have
fields of the same name)."""

from __future__ import annotations

import csv
import json
import math
import pathlib
import re
from dataclasses import dataclass
from xml.sax.saxutils import quoteattr

HEADER = [("CCSDS_VERSION_NUMBER", 3), ("CCSDS_PACKET_TYPE", 1), ("CCSDS_SECONDARY_FLAG", 1), ("CCSDS_APID", 11),
          ("CCSDS_SEQUENCE_FLAG", 2), ("CCSDS_SEQUENCE_COUNT", 14), ("CCSDS_PACKET_LENGTH", 16)]
HEADER_BITS = 48


@dataclass(frozen=True)
class Field:
    name: str
    kind: str                                   # "uint", "int", "float", "str" or "fill"
    bits: int                                   # of one element for an array
    offset: int | None = None                   # from the packet's first bit; None: after the previous field
    byte_order: str = "big"
    shape: int | tuple[int, ...] | str | None = None
    poly: tuple[float, ...] | None = None       # coefficients from the constant term up
    enum: tuple[tuple[int, int, str], ...] | None = None   # (first, last, label) ranges

    @property
    def count(self) -> int:
        """Elements of a fixed array (1 for a plain field)."""
        if self.shape is None:
            return 1
        return math.prod(self.shape) if isinstance(self.shape, tuple) else int(self.shape)


# ccsdspy's side ---------------------------------------------------------------------------------

def ccsdspy_packet(fields: list[Field], variable: bool = False):
    """The ccsdspy definition of `fields` (no converters: the test applies ccsdspy's converters
    to the raw columns itself)."""
    import ccsdspy

    items = []
    for f in fields:
        extra = {} if f.offset is None else {"bit_offset": f.offset}
        if f.shape is None:
            items.append(ccsdspy.PacketField(name=f.name, data_type=f.kind, bit_length=f.bits,
                                             byte_order=f.byte_order, **extra))
        else:
            items.append(ccsdspy.PacketArray(name=f.name, data_type=f.kind, bit_length=f.bits,
                                             byte_order=f.byte_order, array_shape=f.shape, **extra))
    return (ccsdspy.VariableLength if variable else ccsdspy.FixedLength)(items)


# XTCE's side ------------------------------------------------------------------------------------

def _byte_order(f: Field) -> str:
    """The XTCE byteOrder of a ccsdspy byte order. ccsdspy's digit string names, from the last byte
    in memory to the first, which byte of the value (1 the least significant) sits there; XTCE's
    list gives each byte's significance in memory order, 0 the least significant."""
    if f.byte_order == "big" or f.bits <= 8:
        return "mostSignificantByteFirst"
    if f.byte_order == "little":
        return "leastSignificantByteFirst"
    return ",".join(str(int(d) - 1) for d in reversed(f.byte_order))


def _encoding(f: Field) -> str:
    order = f' byteOrder="{_byte_order(f)}"'
    calibrator = ""
    if f.poly is not None:
        terms = "".join(f'<Term coefficient="{c!r}" exponent="{k}"/>' for k, c in enumerate(f.poly))
        calibrator = f"<DefaultCalibrator><PolynomialCalibrator>{terms}</PolynomialCalibrator></DefaultCalibrator>"
    if f.kind in ("uint", "int"):
        kind = "unsigned" if f.kind == "uint" else "twosComplement"
        return f'<IntegerDataEncoding sizeInBits="{f.bits}" encoding="{kind}"{order}>{calibrator}</IntegerDataEncoding>'
    if f.kind == "float":
        return f'<FloatDataEncoding sizeInBits="{f.bits}" encoding="IEEE754_1985"{order}>{calibrator}</FloatDataEncoding>'
    if f.kind == "str":
        return (f'<StringDataEncoding encoding="US-ASCII"><SizeInBits><Fixed><FixedValue>{f.bits}</FixedValue>'
                f"</Fixed></SizeInBits></StringDataEncoding>")
    if f.kind == "fill":
        return (f"<BinaryDataEncoding><SizeInBits><FixedValue>{f.bits}</FixedValue></SizeInBits>"
                f"</BinaryDataEncoding>")
    raise ValueError(f"no XTCE encoding for a {f.kind!r} field")


def _scalar_type(name: str, f: Field) -> str:
    encoding = _encoding(f)
    if f.enum is not None:
        labels = "".join(f'<Enumeration value="{lo}"' + ("" if hi == lo else f' maxValue="{hi}"')
                         + f" label={quoteattr(label)}/>" for lo, hi, label in f.enum)
        return (f'<EnumeratedParameterType name="{name}">{encoding}<EnumerationList>{labels}</EnumerationList>'
                f"</EnumeratedParameterType>")
    if f.poly is not None or f.kind == "float":
        return f'<FloatParameterType name="{name}" sizeInBits="64">{encoding}</FloatParameterType>'
    if f.kind in ("uint", "int"):
        signed = "true" if f.kind == "int" else "false"
        return f'<IntegerParameterType name="{name}" signed="{signed}" sizeInBits="64">{encoding}</IntegerParameterType>'
    if f.kind == "str":
        return f'<StringParameterType name="{name}">{encoding}</StringParameterType>'
    return f'<BinaryParameterType name="{name}">{encoding}</BinaryParameterType>'


def _value(ref: str, slope: float, intercept: float) -> str:
    return (f'<DynamicValue><ParameterInstanceRef parameterRef="{ref}" useCalibratedValue="false"/>'
            f'<LinearAdjustment slope="{slope!r}" intercept="{intercept!r}"/></DynamicValue>')


def _dimensions(f: Field, fields: list[Field]) -> str:
    """The DimensionList of an array: fixed counts, a count field's value, or ("expand") as many
    elements as the packet length leaves after every other field."""
    if isinstance(f.shape, str) and f.shape == "expand":
        others = HEADER_BITS + sum(g.bits * g.count for g in fields if g is not f)
        # the packet holds 48 + 8 * (length + 1) bits: elements = (that - others) / bits, the last index one less
        end = _value("CCSDS_PACKET_LENGTH", 8 / f.bits, (8 + HEADER_BITS - others) / f.bits - 1)
        ends = [f"<EndingIndex>{end}</EndingIndex>"]
    elif isinstance(f.shape, str):
        ends = [f"<EndingIndex>{_value(f.shape, 1, -1)}</EndingIndex>"]
    else:
        dims = f.shape if isinstance(f.shape, tuple) else (f.shape,)
        ends = [f"<EndingIndex><FixedValue>{n - 1}</FixedValue></EndingIndex>" for n in dims]
    return "".join(f"<Dimension><StartingIndex><FixedValue>0</FixedValue></StartingIndex>{e}</Dimension>"
                   for e in ends)


def xtce_document(packets: dict[str, tuple[int, list[Field]]]) -> str:
    """An XTCE document with one container per `{name: (apid, fields)}`. Fields with an offset are
    placed there; the others follow the previous field. Every container of fixed fields ends with a
    binary spare whose size the packet length gives, so that undescribed trailing bits are part of
    the packet."""
    types, parameters, containers, systems = [], [], [], []
    header_entries = []
    for name, bits in HEADER:
        types.append(f'<IntegerParameterType name="{name}_T" signed="false"><IntegerDataEncoding '
                     f'sizeInBits="{bits}" encoding="unsigned"/></IntegerParameterType>')
        parameters.append(f'<Parameter name="{name}" parameterTypeRef="{name}_T"/>')
        header_entries.append(f'<ParameterRefEntry parameterRef="{name}"/>')
    containers.append(f'<SequenceContainer name="CCSDSPacket" abstract="true"><EntryList>'
                      f'{"".join(header_entries)}</EntryList></SequenceContainer>')
    header_types, header_parameters, header_containers = types, parameters, containers
    for container, (apid, fields) in packets.items():
        types, parameters, containers = [], [], []
        entries, end, fixed = [], HEADER_BITS, True
        for f in fields:
            type_name = f"{f.name}_T"
            scalar = _scalar_type(type_name + ("_E" if f.shape is not None else ""), f)
            types.append(scalar)
            if f.shape is not None:
                types.append(f'<ArrayParameterType name="{type_name}" arrayTypeRef="{type_name}_E">'
                             f"<DimensionList>{_dimensions(f, fields)}</DimensionList></ArrayParameterType>")
                fixed = fixed and not isinstance(f.shape, str)
            parameter = f.name
            parameters.append(f'<Parameter name="{parameter}" parameterTypeRef="{type_name}"/>')
            location = ""
            start = end
            if f.offset is not None:
                start = f.offset
                location = (f'<LocationInContainerInBits referenceLocation="containerStart">'
                            f"<FixedValue>{f.offset}</FixedValue></LocationInContainerInBits>")
            entries.append(f'<ParameterRefEntry parameterRef="{parameter}">{location}</ParameterRefEntry>')
            end = max(end, start + f.bits * f.count) if fixed else end
        if fixed:
            spare = "SPARE_BITS"
            types.append(f'<BinaryParameterType name="{spare}_T"><BinaryDataEncoding><SizeInBits>'
                         f"{_value('CCSDS_PACKET_LENGTH', 8, 8 + HEADER_BITS - end)}"
                         f"</SizeInBits></BinaryDataEncoding></BinaryParameterType>")
            parameters.append(f'<Parameter name="{spare}" parameterTypeRef="{spare}_T"/>')
            entries.append(f'<ParameterRefEntry parameterRef="{spare}"><LocationInContainerInBits '
                           f'referenceLocation="containerStart"><FixedValue>{end}</FixedValue>'
                           f"</LocationInContainerInBits></ParameterRefEntry>")
        criteria = (f'<RestrictionCriteria><Comparison parameterRef="CCSDS_APID" value="{apid}" '
                    f'useCalibratedValue="false"/></RestrictionCriteria>')
        containers.append(f'<SequenceContainer name="{container}"><EntryList>{"".join(entries)}</EntryList>'
                          f'<BaseContainer containerRef="CCSDSPacket">{criteria}</BaseContainer></SequenceContainer>')
        systems.append(f'<SpaceSystem name="{container}">{_telemetry(types, parameters, containers)}</SpaceSystem>')
    return (f'<?xml version="1.0" encoding="UTF-8"?>\n<SpaceSystem xmlns="http://www.omg.org/spec/XTCE/20180204" '
            f'name="CCSDSPY">{_telemetry(header_types, header_parameters, header_containers)}'
            f'{"".join(systems)}</SpaceSystem>\n')


def _telemetry(types, parameters, containers):
    return (f'<TelemetryMetaData><ParameterTypeSet>{"".join(types)}</ParameterTypeSet>'
            f'<ParameterSet>{"".join(parameters)}</ParameterSet><ContainerSet>{"".join(containers)}</ContainerSet>'
            f"</TelemetryMetaData>")


# The layouts of the files ccsdspy ships, as its own tests define them --------------------------

NUMBER = r"[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?"
COEFFICIENTS = re.compile(rf"\s*{NUMBER}(?:\s+{NUMBER})+\s*")
SCALE = re.compile(rf"\s*[xX]\s*\*\s*({NUMBER})\s*")


def hs_layout(defs: pathlib.Path) -> list[Field]:
    """A `data/hs/apidNNN/defs.csv`: name, data_type, bit_offset (from the end of the primary
    header), bit_length, calibration (JSON: an enumeration {"3": label, "[4,9]": label} or a
    polynomial {"0": c0, "1": c1, ...}). Rows `name[i]` are the elements of one array that starts
    at the first one's offset (`test_hs_apid035_PacketArray` reads them so)."""
    fields, arrays = [], {}
    with open(defs, newline="") as f:
        for row in csv.DictReader(f):
            poly = enum = None
            if row["calibration"]:
                table = json.loads(row["calibration"])
                if all(isinstance(v, str) for v in table.values()):
                    enum = tuple((int(a), int(b or a), label) for key, label in table.items()
                                 for a, b in [re.fullmatch(r"\[?(\d+)(?:,(\d+))?\]?", key).groups()])
                else:
                    poly = tuple(float(table.get(str(k), 0)) for k in range(1 + max(map(int, table))))
            element = re.fullmatch(r"(.*)\[(\d+)\]", row["name"])
            if element:
                arrays.setdefault(element[1], []).append(row)
                continue
            fields.append(Field(row["name"], row["data_type"], int(row["bit_length"]),
                                HEADER_BITS + int(row["bit_offset"]), poly=poly, enum=enum))
    for name, rows in arrays.items():
        fields.append(Field(name, rows[0]["data_type"], int(rows[0]["bit_length"]),
                            HEADER_BITS + int(rows[0]["bit_offset"]), shape=len(rows)))
    return fields


def cygnss_layout(defs: pathlib.Path) -> list[Field]:
    """A CYGNSS packet table of `data/split/defs` read as `test_split_by_apid_and_decode` reads it
    (fields one after another, fill where the mnemonic says FILL, little endian where the type's
    byte digits fall, the primary header's seven rows dropped), with the conversions that are
    polynomials ("0 57.29577951": coefficients from the constant up; "X*0.8") as calibrations."""
    fields = []
    with open(defs, newline="") as f:
        for row in csv.DictReader(f):
            name, kind, formula = row["Mnemonic       "], row["Type           "], row["Conversion Formula"]
            data_type = "fill" if "FILL" in name.upper().strip() else {"U": "uint", "F": "float", "I": "int"}[kind[0]]
            little = len(kind) > 2 and int(kind[1]) > int(kind[2])
            poly = None
            if COEFFICIENTS.fullmatch(formula):
                poly = tuple(float(c) for c in formula.split())
            elif SCALE.fullmatch(formula):
                poly = (0.0, float(SCALE.fullmatch(formula)[1]))
            fields.append(Field(name, data_type, int(row["Data Size"]), byte_order="little" if little else "big",
                                poly=poly if data_type != "fill" else None))
    return fields[7:]


def clipper_fgx_layout(expand: bool) -> list[Field]:
    """Europa Clipper's APID 1227 as `test_odd_length_neg_ints` defines it (160 samples of three
    24-bit channels), or as `test_expand_with_footer_bits` does (the samples one expanding byte array)."""
    fields = [Field("Instrument SCLK Time second", "uint", 32), Field("Instrument SCLK Time subsec", "uint", 16),
              Field("Accountability ID", "uint", 32)]
    if expand:
        fields.append(Field("FGX_CHANNELS", "uint", 8, shape="expand"))
    else:
        fields += [Field(f"FGx_CH{c}_{i}", "int", 24) for i in range(160) for c in (3, 2, 1)]
    housekeeping = ["FGx_-4.7VHK", "FGx_+4.7VHK", "FGx_2VREF", "FGx_1VREF", "FGx_DRV_SNS", "FGx_OP_PRTA", "FGx_FBX",
                    "FGx_FBY", "FGx_FBZ", "FGx_BPFX", "FGx_BPFY", "FGx_BPFZ", "FGx_+4.7_I", "FGx_-4.7_I",
                    "FGx_HK_CH14", "FGx_HK_CH15"]
    return fields + [Field(n, "int", 24) for n in housekeeping] + [
        Field("Register 80", "uint", 16), Field("PEC (CRC-16-CCITT)", "uint", 16)]


def byte_order_layout(order: str, method: str) -> list[Field]:
    """`test_byte_order`: 80 values of len(order) bytes, as fields, one array or a 40 x 2 array."""
    bits = 8 * len(order)
    if method == "fields":
        return [Field(f"body{i}", "uint", bits, byte_order=order) for i in range(80)]
    return [Field("body", "uint", bits, byte_order=order, shape=80 if method == "array" else (40, 2))]
