"""The packet files ccsdspy ships with its tests (CYGNSS L0, Europa Clipper, CSA, the `hs` set of
CCSDS oddities, byte orders, variable lengths), read by bitrove_xtce from an XTCE document written
from the layout ccsdspy's own tests use, against ccsdspy reading the same file: the same packets,
every raw value equal (floats bit for bit), and the engineering values of the calibrations that
ccsdspy's converters express."""

import logging
import pathlib
import warnings

import pytest

import bitrove_xtce
from ccsdspy_xtce import (Field, byte_order_layout, ccsdspy_packet, clipper_fgx_layout, cygnss_layout,
                          hs_layout, xtce_document)

np = pytest.importorskip("numpy")
ccsdspy = pytest.importorskip("ccsdspy")
from ccsdspy.converters import EnumConverter, PolyConverter  # noqa: E402
from ccsdspy.utils import split_by_apid  # noqa: E402

DATA = pathlib.Path(ccsdspy.__file__).parent / "tests" / "data"
HS_APIDS = [1, 10, 35, 130, 251, 895]
CYGNSS = {384: "ENG_LZ", 386: "ENG_HI", 391: "ENG_FILL", 392: "ENG_ADCS", 393: "ENG_ADCSIO", 394: "ENG_PVT",
          1313: "DIAG_DDMI_PROCESSED_DATA"}
BYTE_ORDERS = ["1", "12", "21", "123", "321", "1234", "2143", "3412", "4321", "123456", "1234567", "12345678",
               "78563412", "87654321"]


def hs_case(apid):
    folder = DATA / "hs" / f"apid{apid:03d}"
    packets = next(folder.glob("*.tlm"), folder / "missing.tlm")
    return packets, {f"HS{apid}": (apid, lambda: hs_layout(folder / "defs.csv"))}


def cygnss(apid):
    return {CYGNSS[apid]: (apid, lambda: cygnss_layout(DATA / "split" / "defs" / f"{CYGNSS[apid]}.csv"))}


def var_length(name, fields):
    return (DATA / "var_length" / name, {"VAR": (226, lambda: fields)}, True)


# (file, {container: (APID, layout maker)}, ccsdspy's VariableLength rather than FixedLength)
CASES = {
    **{f"hs-{apid}": (*hs_case(apid), False) for apid in HS_APIDS},
    **{f"cygnss-{apid}": (DATA / "split" / f"apid{apid:05d}.tlm", cygnss(apid), False) for apid in CYGNSS},
    "cygnss-mixed": (DATA / "split" / "CYGNSS_F7_L0_2022_086_10_15_V01_F__first101pkts.tlm",
                     {k: v for apid in CYGNSS for k, v in cygnss(apid).items()}, False),
    "clipper-1227": (DATA / "europa_clipper" / "apid01227.tlm", {"FGX": (1227, lambda: clipper_fgx_layout(False))}, False),
    "clipper-expand": (DATA / "europa_clipper" / "expanding_footer_packet.bin",
                       {"FGX": (1223, lambda: clipper_fgx_layout(True))}, True),
    **{f"csa-{name}": (DATA / "csa" / "apid00400.tlm", {"CSA": (400, lambda fill=fill, name=name: [
        Field("filler", "fill", fill), Field(name, "uint", 7), Field("filler2", "fill", 1120 - fill - 7)])}, False)
       for name, fill in [("param1", 954), ("param2", 970)]},
    **{f"byte-order-{order}-{method}": (DATA / "byte_order" / f"byteorder_{order}.bin",
                                        {"BODY": (226, lambda o=order, m=method: byte_order_layout(o, m))}, False)
       for order in BYTE_ORDERS for method in ("fields", "array", "multiarray")},
    "var-length": var_length("var_length_packets.bin", [Field("data", "uint", 16, shape="expand")]),
    "var-length-footer": var_length("var_length_packets_with_footer.bin", [
        Field("data", "uint", 16, shape="expand"), Field("footer", "uint", 16)]),
    "var-length-two-counts": var_length("var_length_packets_double_varfield_with_footer.bin", [
        Field("data1_len", "uint", 8), Field("data1", "uint", 16, shape="data1_len"),
        Field("data2_len", "uint", 8), Field("data2", "uint", 16, shape="data2_len"), Field("footer", "uint", 16)]),
}


def decode_both(case):
    """(layouts, ccsdspy's columns per container, our definition written from the layouts, the file)."""
    path, makers, variable = CASES[case]
    if not path.exists():
        pytest.skip(f"this ccsdspy does not ship {path.name}")
    layouts = {name: (apid, make()) for name, (apid, make) in makers.items()}
    quiet = logging.getLogger("ccsdspy")          # it logs every sequence count it finds missing
    level, quiet.level = quiet.level, logging.ERROR
    try:
        streams = split_by_apid(str(path)) if len(layouts) > 1 else {apid: str(path) for apid, _ in layouts.values()}
        theirs = {name: ccsdspy_packet(fields, variable).load(streams[apid], include_primary_header=True)
                  for name, (apid, fields) in layouts.items()}
    finally:
        quiet.setLevel(level)
    definition = bitrove_xtce.load(xtce_document(layouts).encode())
    return layouts, theirs, definition, path


def same(ours, theirs):
    """Every value of `ours` (a column, or a list of packet values) equals ccsdspy's `theirs`: floats
    bit for bit (NaN equal to NaN), text by its whole buffer. Returns the number of values compared."""
    if theirs.dtype == object:                    # variable-length arrays: one array per packet
        assert len(ours) == len(theirs)
        return sum(same(o, t) for o, t in zip(ours, theirs))
    if theirs.dtype.kind == "S":                  # NumPy hides trailing NULs; compare the buffers
        buffers = theirs.view(np.uint8).reshape(len(theirs), -1)
        assert list(ours) == [bytes(b) for b in buffers]
        return len(theirs)
    if theirs.dtype.kind in "iu":
        # Python ints stay Python ints (NumPy would make a list holding 2**64 - 1 float64)
        ours = ours if isinstance(ours, np.ndarray) else np.array(ours, dtype=object)
        assert ours.shape == theirs.shape and ours.dtype.kind in "iuO"
        mismatch = ours != theirs
        assert not mismatch.any(), (np.flatnonzero(mismatch)[:5], ours[mismatch][:5], theirs[mismatch][:5])
        return theirs.size
    ours = np.asarray(ours)
    assert ours.shape == theirs.shape
    if theirs.dtype.kind == "f" and ours.dtype == theirs.dtype.newbyteorder("="):
        mismatch = ours.view(f"u{ours.itemsize}") != theirs.astype(ours.dtype).view(f"u{ours.itemsize}")
    elif theirs.dtype.kind == "f":
        # Python floats: both sides widened by the same hardware conversion (which quiets a
        # signalling NaN of the file, as making a Python float of it does)
        assert ours.dtype == np.float64
        with np.errstate(invalid="ignore"):
            mismatch = ours.view(np.uint64) != theirs.astype(np.float64).view(np.uint64)
    else:
        raise AssertionError(f"no comparison for ccsdspy's {theirs.dtype}")
    assert not mismatch.any(), (np.flatnonzero(mismatch)[:5], ours[mismatch][:5], theirs[mismatch][:5])
    return theirs.size


def compare_raw(theirs, fills, definition, path, packets):
    """Every raw value of `read(raw=True)` and of `packets()` against ccsdspy's columns; returns the
    number of values compared (of read(); packets() gives the same number again)."""
    columns = definition.read(path, raw=True)
    assert all(p.ok for p in packets), [p.problem for p in packets if not p.ok][:3]
    assert len(packets) == sum(len(t["CCSDS_APID"]) for t in theirs.values())
    values = 0
    for name, expected in theirs.items():
        ours = [p for p in packets if p.container == name]
        assert len(ours) == len(expected["CCSDS_APID"])
        for field, column in expected.items():
            if field in fills[name]:
                continue        # ccsdspy gives a fill field as the whole bytes its bits touch, not its bits
            key = public_name(definition, name, field)
            values += same(columns[name][key], column)
            same([p.raw[key] for p in ours], column)
    return values


def public_name(definition, container, field):
    """A parameter's name in our packets and columns: its own, or its path where another layout
    has a field of the same name."""
    return definition.parameters[f"/CCSDSPY/{container}/{field}"].name if field not in definition.parameters else field


def ccsdspy_engineering(field, raw):
    """ccsdspy's converter applied to its raw column: (engineering values, mask of the packets they
    are for), or None where no converter of ccsdspy expresses the calibration."""
    if field.poly is not None:
        with np.errstate(invalid="ignore"):     # a signalling NaN of the file, widened to float64
            return PolyConverter(list(reversed(field.poly))).convert(raw), np.ones(len(raw), bool)
    labels = {v: label for lo, hi, label in field.enum if hi - lo < 1 << 16 for v in range(lo, hi + 1)}
    if len(labels) < sum(hi - lo + 1 for lo, hi, _ in field.enum):
        return None                              # a range of millions of values: no dict holds it
    covered = np.isin(raw, list(labels))         # EnumConverter raises on a value it has no label for
    return EnumConverter(labels).convert(raw[covered]), covered


def same_engineering(field, ours, want, raw):
    """Our engineering values of the packets ccsdspy converts against its values."""
    ours = np.asarray(ours, dtype=object)
    if field.poly is None:
        assert list(ours) == list(want)
        return
    # ccsdspy adds c_k * x**k term by term and bitrove_xtce uses Horner's rule: the two roundings
    # differ by a few units in the last place of the largest term
    with np.errstate(invalid="ignore", over="ignore"):
        x, ours = raw.astype(np.float64), ours.astype(np.float64)
        terms = sum(abs(c) * np.abs(x) ** k for k, c in enumerate(field.poly))
        close = np.abs(ours - want) <= 8 * np.finfo(float).eps * terms
    assert np.all(close | (ours == want) | (np.isnan(ours) & np.isnan(want)))


def compare_engineering(layouts, theirs, definition, path, packets):
    """The engineering values of `read()` and of `packets()` for every calibration ccsdspy's converters
    express; a raw value that no enumeration names has none. Returns the number of values compared."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        columns = definition.read(path)
        values = {name: [p.values for p in packets if p.container == name] for name in layouts}
    # the only problem: raw values that no enumeration names (told one by one, then in the read's summary)
    problems = [str(w.message) for w in caught if w.category is not bitrove_xtce.ReadWarning]
    assert all("is not in the enumeration" in text for text in problems), problems[:3]
    assert all(set(w.message.summary.problems) == {"calibration"} for w in caught
               if w.category is bitrove_xtce.ReadWarning)
    compared = 0
    for name, (_, fields) in layouts.items():
        for field in (f for f in fields if f.poly is not None or f.enum is not None):
            raw = theirs[name][field.name]
            key = public_name(definition, name, field.name)
            packet_values = [v[key] for v in values[name]]
            if field.enum is not None:
                named = np.zeros(len(raw), bool)
                for lo, hi, _ in field.enum:
                    named |= (raw >= lo) & (raw <= hi)
                assert all(v is None for v in np.asarray(packet_values, dtype=object)[~named])
            expected = ccsdspy_engineering(field, raw)
            if expected is None:
                continue
            want, covered = expected
            for ours in (columns[name][key], packet_values):
                same_engineering(field, np.asarray(ours, dtype=object)[covered], want, raw[covered])
            compared += int(covered.sum())
    return compared


@pytest.mark.parametrize("case", list(CASES))
def test_values_match_ccsdspy(case):
    layouts, theirs, definition, path = decode_both(case)
    packets = list(definition.packets(path))
    fills = {name: {f.name for f in fields if f.kind == "fill"} for name, (_, fields) in layouts.items()}
    assert compare_raw(theirs, fills, definition, path, packets) > len(packets) > 0
    if any(f.poly is not None or f.enum is not None for _, fields in layouts.values() for f in fields):
        assert compare_engineering(layouts, theirs, definition, path, packets) > 0
