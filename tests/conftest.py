"""Suite-wide settings and the helpers that several test files share.

Property tests are judged on their results, never on time. CI machines vary and the suite
also runs under AddressSanitizer, where generating examples is several times slower, so
hypothesis's deadline and speed health check are off."""

import importlib.util
import pathlib
import re
import subprocess
import sys

import pytest
from hypothesis import HealthCheck, settings

settings.register_profile("bitrove", deadline=None, suppress_health_check=[HealthCheck.too_slow])
settings.load_profile("bitrove")

ROOT = pathlib.Path(__file__).resolve().parent.parent
STUBS = ROOT / "stubs" / "bitrove-stubs" / "__init__.pyi"

# The module's functions in registration order, as the type stubs declare them: the one list
# of the 62 names that the tests use.
FUNCTION_NAMES = re.findall(r"^def (\w+)\(", STUBS.read_text(encoding="utf-8"), flags=re.M)

# A recipe key given this value is left out of the item.
OMITTED = object()


def item(encoding="unsigned", bits=8, value=1, byte_order="big", reverse_bits=False, name="p", **extra):
    """A recipe item with the keys in the documented order, then `extra`; keys given as
    OMITTED are left out."""
    entry = {"name": name, "encoding": encoding, "bits": bits, "byte_order": byte_order,
             "reverse_bits": reverse_bits, "value": value, **extra}
    return {key: value for key, value in entry.items() if value is not OMITTED}


# Encoding names for the packet reader: each kind of field, a refused format, and no encoding.
READER_ENCODINGS = ["unsigned", "twos_complement", "ones_complement", "sign_magnitude", "bcd", "bcd_signed",
                    "packed_bcd", "packed_bcd_signed", "ieee754_f16", "ieee754_f32", "ieee754_f64", "ieee754_f128",
                    "ti_f32", "dec_f32", "ieee754_1985_f32", "ti_f40", "utf8", "utf16", "utf16le", "utf16be", "utf32",
                    "utf32le", "utf32be", "us_ascii", "latin1", "windows_1252", "no_such_encoding"]


class FailsAt:
    """A sequence of `count` elements (each a copy of `element`) whose element `at` raises `error`."""

    def __init__(self, count, at, error, element):
        self.count, self.at, self.error, self.element = count, at, error, element

    def __len__(self):
        return self.count

    def __getitem__(self, index):
        if index >= self.count:
            raise IndexError(index)
        if index == self.at:
            raise self.error
        return dict(self.element) if isinstance(self.element, dict) else self.element


def raised(call, *args, **kwargs):
    """The exception that call(*args, **kwargs) raises; the test fails if it returns."""
    with pytest.raises(BaseException) as info:
        call(*args, **kwargs)
    return info.value


def outcome(call, *args, **kwargs):
    """What a call gives, for comparing two calls: ("ok", result) or (exception type, args).
    Exceptions outside the Exception hierarchy are not outcomes: they propagate."""
    try:
        return "ok", call(*args, **kwargs)
    except Exception as error:  # noqa: BLE001 - the outcome is what is compared
        return type(error), error.args


def pack_bits(*fields):
    """Bytes of (value, width) fields written most significant bit first with plain integer arithmetic,
    padded with zero bits to a whole byte (an independent reference for the XTCE tests)."""
    word, width = 0, 0
    for value, bits in fields:
        assert 0 <= value < 1 << bits, (value, bits)
        word, width = (word << bits) | value, width + bits
    pad = -width % 8
    return (word << pad).to_bytes((width + pad) // 8, "big")


def ccsds(apid, body, *, sequence=0, packet_type=0, flags=3, length=None):
    """A CCSDS packet: the primary header (length field from the body unless given) and the body bytes."""
    length = len(body) - 1 if length is None else length
    return pack_bits((0, 3), (packet_type, 1), (0, 1), (apid, 11), (flags, 2), (sequence, 14), (length, 16)) + body


# The CCSDS primary header's fields as `ccsds` writes them: (name, bits).
CCSDS_HEADER = [("VERSION", 3), ("TYPE", 1), ("SEC_HDR_FLG", 1), ("PKT_APID", 11), ("SEQ_FLGS", 2),
                ("SRC_SEQ_CTR", 14), ("PKT_LEN", 16)]


def one_container_xtce(types, parameters, containers="", entries=None):
    """An XTCE document whose container CCSDSPacket holds the primary header and then `parameters`,
    (name, type name) in order. `types` holds the parameter types beyond U1 to U16 (unsigned, 1 to 16
    bits), which are always there; `containers` more containers. `entries`, when given, are the entry
    elements (XML text) that follow the header instead of one ParameterRefEntry per parameter."""
    unsigned = "".join(f'<IntegerParameterType name="U{n}"><IntegerDataEncoding sizeInBits="{n}"/>'
                       f'</IntegerParameterType>' for n in range(1, 17))
    fields = [(name, f"U{bits}") for name, bits in CCSDS_HEADER] + list(parameters)
    return (f'<SpaceSystem xmlns="http://www.omg.org/spec/XTCE/20180204" name="TEST"><TelemetryMetaData>'
            f'<ParameterTypeSet>{unsigned}{types}</ParameterTypeSet><ParameterSet>'
            + "".join(f'<Parameter name="{name}" parameterTypeRef="{ptype}"/>' for name, ptype in fields)
            + '</ParameterSet><ContainerSet><SequenceContainer name="CCSDSPacket"><EntryList>'
            + "".join(f'<ParameterRefEntry parameterRef="{name}"/>'
                      for name, _ in (fields if entries is None else fields[:len(CCSDS_HEADER)]))
            + "".join(entries or ())
            + f"</EntryList></SequenceContainer>{containers}</ContainerSet></TelemetryMetaData></SpaceSystem>").encode()


def poly(*coefficients):
    """A PolynomialCalibrator of the coefficients, by exponent."""
    return ("<PolynomialCalibrator>" + "".join(f'<Term exponent="{n}" coefficient="{c}"/>'
                                               for n, c in enumerate(coefficients)) + "</PolynomialCalibrator>")


def context(match, calibrator):
    """A ContextCalibrator: `calibrator` where `match` (a ContextMatch's content) holds."""
    return f"<ContextCalibrator><ContextMatch>{match}</ContextMatch><Calibrator>{calibrator}</Calibrator></ContextCalibrator>"


# What the context-calibrator tests choose by and convert with: a spline with nothing outside 100 to
# 4000, an enumeration of labels A, B and C, and an 8-bit spline with no value below 10 or above 250.
CONTEXT_SPLINE = ('<SplineCalibrator order="1"><SplinePoint raw="100" calibrated="0"/><SplinePoint raw="2000" '
                  'calibrated="10"/><SplinePoint raw="4000" calibrated="30"/></SplineCalibrator>')


def selector_types(labels_type, spline_type="H_T"):
    """The enumeration (labels A, B, C over 2 bits) and the gapped 8-bit spline type, named as given."""
    return (f'<EnumeratedParameterType name="{labels_type}"><IntegerDataEncoding sizeInBits="2"/><EnumerationList>'
            '<Enumeration value="0" label="A"/><Enumeration value="1" label="B"/><Enumeration value="2" label="C"/>'
            f'</EnumerationList></EnumeratedParameterType><IntegerParameterType name="{spline_type}">'
            '<IntegerDataEncoding sizeInBits="8"><DefaultCalibrator><SplineCalibrator><SplinePoint raw="10" '
            'calibrated="0"/><SplinePoint raw="250" calibrated="120"/></SplineCalibrator></DefaultCalibrator>'
            '</IntegerDataEncoding></IntegerParameterType>')


def condition(left, op, right=None, value=None, calibrated=False):
    """A BooleanExpression Condition: parameter `left` against parameter `right` or a value."""
    flag = f' useCalibratedValue="{str(calibrated).lower()}"'
    other = f'<ParameterInstanceRef parameterRef="{right}"{flag}/>' if right else f"<Value>{value}</Value>"
    return (f'<Condition><ParameterInstanceRef parameterRef="{left}"{flag}/>'
            f"<ComparisonOperator>{op}</ComparisonOperator>{other}</Condition>")


def with_commands(document, command_metadata):
    """An XTCE document (bytes, as one_container_xtce writes it) with `command_metadata`, the content of a
    CommandMetaData element, added to its SpaceSystem."""
    return document.replace(b"</SpaceSystem>", f"<CommandMetaData>{command_metadata}</CommandMetaData>"
                                                  f"</SpaceSystem>".encode())


# The DEMOSAT example (examples/demosat.xml) and packet files of random values for the tool tests.
EXAMPLES = pathlib.Path(__file__).resolve().parent.parent / "examples"
DEMOSAT_XML = EXAMPLES / "demosat.xml"
DEMOSAT_PASS = EXAMPLES / "demosat_pass.bin"


def demosat_packets_module():
    """examples/demosat_packets.py, which builds DEMOSAT packets of random raw values."""
    spec = importlib.util.spec_from_file_location("demosat_packets", EXAMPLES / "demosat_packets.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.fixture(scope="session")
def demosat():
    import bitrove_xtce

    return bitrove_xtce.load(DEMOSAT_XML)


@pytest.fixture(scope="session")
def packet_files(demosat, tmp_path_factory):
    """Three files of DEMOSAT packets (random raw values, every container, different sizes)."""
    make = demosat_packets_module().packets
    folder = tmp_path_factory.mktemp("packets")
    paths = []
    for seed, count in ((1, 300), (2, 50), (3, 200)):
        path = folder / f"pass_{seed}.bin"
        path.write_bytes(b"".join(make(demosat, count, seed)))
        paths.append(path)
    return paths


def quietly(call, *args, **kwargs):
    """(result, [PacketWarning]) of a call, every warning recorded."""
    import warnings

    import bitrove_xtce

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = call(*args, **kwargs)
        if hasattr(result, "__next__"):
            result = list(result)
    return result, [w.message for w in caught if isinstance(w.message, bitrove_xtce.PacketWarning)]


def columns_of(packets, raw=False):
    """{container: {parameter: list}} from decoded Packets as read() gathers them: the packets decoded whole
    or only too long or out of calibration, None where a packet has no value of a parameter."""
    rows = {}
    for packet in packets:
        if packet.container is None or not all(flag in ("too_long", "calibration") for flag in packet.flags):
            continue
        rows.setdefault(packet.container, []).append(packet.raw if raw else packet.values)
    out = {}
    for container, values in rows.items():
        names = list(dict.fromkeys(name for row in values for name in row))
        out[container] = {name: [row.get(name) for row in values] for name in names}
    return out


def as_lists(columns):
    """read()'s columns as plain lists, to compare with columns_of(): a float column's NaN (how it holds a
    row without a value) as None."""
    def plain(column):
        values = column.tolist() if hasattr(column, "tolist") else list(column)
        return [None if isinstance(v, float) and v != v else v for v in values]
    return {container: {name: plain(column) for name, column in table.items()} for container, table in columns.items()}


def container_chain_xtce(count, nesting):
    """An XTCE document whose parameter X (16 bits) sits at the end of a chain of `count` containers after
    the CCSDS header of packets of APID 5: with nesting="base" each container C{i} derives from the one
    before (X in the last), with nesting="ref" container HK places R0, whose only entry is a
    ContainerRefEntry to R1, and so on to R{count-1}, which places X."""
    if nesting == "base":
        chain = "".join(f'<SequenceContainer name="C{i}"><EntryList>'
                        + ('<ParameterRefEntry parameterRef="X"/>' if i == count - 1 else "")
                        + f'</EntryList><BaseContainer containerRef="{"CCSDSPacket" if i == 0 else f"C{i - 1}"}">'
                        + ('<RestrictionCriteria><Comparison parameterRef="PKT_APID" value="5"/></RestrictionCriteria>'
                           if i == 0 else "")
                        + "</BaseContainer></SequenceContainer>" for i in range(count))
    else:
        chain = "".join(f'<SequenceContainer name="R{i}"><EntryList>'
                        + (f'<ContainerRefEntry containerRef="R{i + 1}"/>' if i < count - 1
                           else '<ParameterRefEntry parameterRef="X"/>')
                        + "</EntryList></SequenceContainer>" for i in range(count))
        chain += ('<SequenceContainer name="HK"><EntryList><ContainerRefEntry containerRef="R0"/></EntryList>'
                  '<BaseContainer containerRef="CCSDSPacket"><RestrictionCriteria><Comparison parameterRef="PKT_APID" '
                  'value="5"/></RestrictionCriteria></BaseContainer></SequenceContainer>')
    return one_container_xtce("", [], chain).replace(
        b"</ParameterSet>", b'<Parameter name="X" parameterTypeRef="U16"/></ParameterSet>', 1)


def cli(*args, code=None, input=None, env=None, cwd=None):
    """Run `python -m bitrove_xtce ARGS` (or `python -c CODE ARGS`) as a user would, `input` (bytes) on its
    standard input; the finished process, its output as text."""
    command = [sys.executable, "-c", code, *map(str, args)] if code else \
        [sys.executable, "-m", "bitrove_xtce", *map(str, args)]
    done = subprocess.run(command, capture_output=True, input=input if input is not None else b"", timeout=120,
                          env=env, cwd=cwd)
    return subprocess.CompletedProcess(done.args, done.returncode, done.stdout.decode("utf-8", "replace"),
                                       done.stderr.decode("utf-8", "replace"))


def with_prefix(data, prefix):
    """A stream of CCSDS packets with `prefix` written before each packet, as some ground systems do."""
    out, position = bytearray(), 0
    while position + 6 <= len(data):
        length = 7 + int.from_bytes(data[position + 4:position + 6], "big")
        out += prefix + data[position:position + length]
        position += length
    return bytes(out)


# Independent references of the checksums that are not byte sums: Fletcher's sums over pieces of any width,
# and the acceptance rule of each check-digit scheme (a number ending with its check digit validates).
def fletcher_pieces(data, piece):
    """Fletcher's two sums over `piece`-bit pieces of the data read as one big-endian bit string."""
    bits = "".join(format(byte, "08b") for byte in data)
    modulus, low, high = (1 << piece) - 1, 0, 0
    for i in range(0, len(bits), piece):
        low = (low + int(bits[i:i + piece], 2)) % modulus
        high = (high + low) % modulus
    return high << piece | low


def luhn_valid(digits):
    total = 0
    for position, digit in enumerate(reversed(digits)):
        total += sum(divmod(digit * 2, 10)) if position % 2 else digit
    return total % 10 == 0


def verhoeff_valid(digits):
    """Verhoeff's rule with the dihedral group D5 computed, not looked up: 0-4 rotations, 5-9 reflections."""
    def multiply(a, b):
        (sa, ra), (sb, rb) = divmod(a, 5), divmod(b, 5)
        return (sa ^ sb) * 5 + ((ra - rb) if sa else (ra + rb)) % 5
    sigma = [1, 5, 7, 6, 2, 8, 3, 0, 9, 4]
    c = 0
    for position, digit in enumerate(reversed(digits)):
        for _ in range(position % 8):
            digit = sigma[digit]
        c = multiply(c, digit)
    return c == 0


DAMM = ["0317598642", "7092154863", "4206871359", "1750983426", "6123045978", "3674209581", "5869720134",
        "8945362017", "9438617205", "2581436790"]


def damm_valid(digits):
    interim = 0
    for digit in digits:
        interim = int(DAMM[interim][digit])
    return interim == 0


VALID = {"luhn": luhn_valid, "verhoeff": verhoeff_valid, "damm": damm_valid}


def by_the_formula(definition, raw):
    """A packet's engineering values as engineering() works each out from its type, one by one (None
    where it has none): what packets() must give, however it gets there."""
    from bitrove_xtce.decoding.engineering import PacketValues, engineering

    types = {name: definition.parameters[name].type for name in raw}
    packet = PacketValues(raw, lambda name, value, get: engineering(types[name], value, get))
    values = {}
    for name in raw:
        try:
            values[name] = packet.get(name, True)
        except KeyError:                 # no engineering value (a time beyond datetime64's years)
            values[name] = None
    return values
