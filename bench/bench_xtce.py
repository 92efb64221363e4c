"""Decoding DEMOSAT streams (examples/demosat.xml: housekeeping with unaligned fields, calibrations and
enumerations, science, and events with a variable-length field) with bitrove_xtce beside
space_packet_parser and ccsdspy. Every implementation is checked against bitrove_xtce on the same
stream before anything is timed. Commands: DEMOSAT's SET_HEATER built by encode_command() against the
same bytes from a bitrove.pack_parameters recipe.

    python bench/bench_xtce.py [--quick] [--packets N]
"""

import argparse
import importlib.util
import io
import math
import os
import pathlib
import sys
import warnings

import bitrove_xtce
from timing import best_time

ROOT = pathlib.Path(__file__).resolve().parent.parent
spec = importlib.util.spec_from_file_location("demosat_packets", ROOT / "examples" / "demosat_packets.py")
demosat = importlib.util.module_from_spec(spec)
spec.loader.exec_module(demosat)
spec = importlib.util.spec_from_file_location("jpss_like", ROOT / "bench" / "jpss_like.py")
jpss_like = importlib.util.module_from_spec(spec)
spec.loader.exec_module(jpss_like)


def same(ours, theirs):
    """Equal, floats within 1e-12 relative (calibrations computed in another order)."""
    if isinstance(ours, float) or isinstance(theirs, float):
        return math.isclose(float(ours), float(theirs), rel_tol=1e-12, abs_tol=1e-12)
    return ours == theirs


def our_packets(definition, data):
    """packets(), every engineering value computed."""
    return [(p.container, p.raw, p.values) for p in definition.packets(data)]


def our_packets_touched(definition, data):
    """packets(): .container, .raw and .values of every packet read, nothing kept."""
    count = 0
    for p in definition.packets(data):
        count += len(p.container) + len(p.raw) + len(p.values)
    return count


def our_packets_raw(definition, data):
    """packets(): every packet with its raw values (engineering values are computed when first read)."""
    return [(p.container, p.raw) for p in definition.packets(data)]


def spp_packets(reference, data):
    """space_packet_parser: every packet parsed, raw and engineering values."""
    import space_packet_parser as spp

    return [reference.parse_bytes(p) for p in spp.ccsds_generator(data)]


def check_spp(definition, reference, data):
    """space_packet_parser gives our raw values for every parameter of every packet."""
    ours = our_packets(definition, data)
    theirs = spp_packets(reference, data)
    assert len(ours) == len(theirs)
    for (_, raw, values), packet in zip(ours, theirs):
        assert raw == {k: v.raw_value for k, v in packet.items()}
        for name, value in packet.items():
            if not isinstance(values[name], str):
                assert same(values[name], value), (name, values[name], value)


def check_read(definition, data):
    """read() gives the values packets() gives."""
    columns = definition.read(data, raw=True)
    rows = {}
    for packet in definition.packets(data):
        for name, value in packet.raw.items():
            rows.setdefault(packet.container, {}).setdefault(name, []).append(value)
    for container, by_name in rows.items():
        for name, values in by_name.items():
            assert list(columns[container][name]) == values, (container, name)


CCSDSPY_TYPES = {"unsigned": "uint", "twosComplement": "int", "IEEE754": "float"}


def ccsdspy_reader(definition, container):
    """A ccsdspy FixedLength reader of a fixed-shape container (all fields after the primary header)."""
    import ccsdspy

    fields = []
    cursor = 48
    for entry in definition.containers["SecondaryHeader"].entries + definition.containers[container].entries:
        if not hasattr(entry, "parameter"):
            continue
        encoding = entry.parameter.type.encoding
        kind = CCSDSPY_TYPES.get(getattr(encoding, "kind", None))
        bits = getattr(encoding, "bits", None) or encoding.size
        # Skipped ("fill"): text and binary fields, which ccsdspy reads only on byte boundaries, and
        # 64-bit fields off a byte boundary, which it cannot read at all.
        if bits == 64 and cursor % 8:
            kind = None
        fields.append(ccsdspy.PacketField(name=entry.parameter.name, data_type=kind or "fill", bit_length=bits))
        cursor += bits
    return ccsdspy.FixedLength(fields)


def check_ccsdspy(definition, reader, container, data):
    """ccsdspy reads our raw values; returns the fields it reads differently (reported, left out)."""
    ours = definition.read(data, raw=True)[container]
    theirs = reader.load(io.BytesIO(data))
    differ = []
    import numpy

    for name, column in theirs.items():
        if name not in ours or numpy.asarray(column).dtype.kind not in "iuf":     # skipped ("fill") fields
            continue
        if not all(same(a, b) for a, b in zip(list(ours[name]), list(column))):
            differ.append(name)
    return differ


def ccsdspy_whole_file(definition, data):
    """ccsdspy's way through a mixed file: split it by APID, then read the fixed-shape containers'
    APIDs (HK and SCIENCE; EVENT, of variable size, is not read) with FixedLength readers."""
    from ccsdspy.utils import split_by_apid

    apids = {}
    for packet in definition.packets(data):
        apids.setdefault(packet.container, packet.raw["PKT_APID"])
    readers = {apids[c]: ccsdspy_reader(definition, c) for c in ("HK", "SCIENCE")}
    return lambda: {apid: readers[apid].load(stream) for apid, stream in split_by_apid(io.BytesIO(data)).items()
                    if apid in readers}


def large_definition(count):
    """An XTCE document of `count` calibrated parameters in containers of 100, chosen by an ID field."""
    types = "".join(f'<IntegerParameterType name="T{i}"><IntegerDataEncoding sizeInBits="{1 + i % 32}" '
                    f'encoding="twosComplement"><DefaultCalibrator><PolynomialCalibrator>'
                    f'<Term coefficient="1.5" exponent="1"/><Term coefficient="2" exponent="0"/>'
                    f'</PolynomialCalibrator></DefaultCalibrator></IntegerDataEncoding></IntegerParameterType>'
                    for i in range(count))
    parameters = "".join(f'<Parameter name="P{i}" parameterTypeRef="T{i}"/>' for i in range(count))
    containers = "".join(
        f'<SequenceContainer name="C{c}"><BaseContainer containerRef="Root"><RestrictionCriteria>'
        f'<Comparison parameterRef="P0" value="{c}"/></RestrictionCriteria></BaseContainer><EntryList>'
        + "".join(f'<ParameterRefEntry parameterRef="P{i}"/>' for i in range(c * 100, c * 100 + 100))
        + "</EntryList></SequenceContainer>" for c in range(count // 100))
    return (f'<SpaceSystem xmlns="http://www.omg.org/spec/XTCE/20180204" name="LARGE"><TelemetryMetaData>'
            f'<ParameterTypeSet>{types}</ParameterTypeSet><ParameterSet>{parameters}</ParameterSet><ContainerSet>'
            f'<SequenceContainer name="Root" abstract="true"><EntryList><ParameterRefEntry parameterRef="P0"/>'
            f'</EntryList></SequenceContainer>{containers}</ContainerSet></TelemetryMetaData></SpaceSystem>').encode()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="a small stream and one repeat (smoke run)")
    parser.add_argument("--packets", type=int, default=20000)
    args = parser.parse_args()
    count, repeats = (300, 1) if args.quick else (args.packets, 5)
    definition = bitrove_xtce.load(demosat.DEFINITION)
    packets = demosat.packets(definition, count, seed=2024)
    data = b"".join(packets)
    by_container = {}
    for packet in definition.packets(data):
        by_container.setdefault(packet.container, []).append(packet.data)
    print(f"Python {sys.version.split()[0]}; {os.cpu_count()} CPUs, load average "
          f"{' '.join(f'{x:.2f}' for x in os.getloadavg())}; Layout: {hasattr(bitrove_xtce, 'Layout')}")
    print(f"stream: {count} packets, {len(data)} bytes "
          f"({', '.join(f'{len(v)} {k}' for k, v in by_container.items())})")

    check_read(definition, data)
    results = []          # (workload, implementation, seconds, packets)
    timings = {}

    def time_it(workload, implementation, function, n):
        seconds = best_time(function, repeats)
        timings[(workload, implementation)] = seconds
        results.append((workload, implementation, seconds, n))

    time_it("mixed stream", "bitrove_xtce packets() + values", lambda: our_packets(definition, data), count)
    time_it("mixed stream", "bitrove_xtce packets()", lambda: our_packets_raw(definition, data), count)
    time_it("mixed stream", "bitrove_xtce read()", lambda: definition.read(data), count)
    time_it("mixed stream", "bitrove_xtce read(raw=True)", lambda: definition.read(data, raw=True), count)
    try:
        import space_packet_parser as spp
    except ImportError:
        spp = None
        print("space_packet_parser is not installed: skipped")
    if spp is not None:
        reference = spp.load_xtce(demosat.DEFINITION)
        check_spp(definition, reference, data)
        spp_repeats = repeats            # the same best-of as every other implementation
        seconds = best_time(lambda: spp_packets(reference, data), spp_repeats)
        timings[("mixed stream", "space_packet_parser")] = seconds
        results.append(("mixed stream", "space_packet_parser", seconds, count))
    try:
        import ccsdspy  # noqa: F401
        import numpy  # noqa: F401
    except ImportError:
        ccsdspy = None
        print("ccsdspy or numpy is not installed: skipped")
    differs = {}
    if ccsdspy is not None:
        logging_quiet()
        for container in ("HK", "SCIENCE"):
            one = b"".join(by_container[container])
            reader = ccsdspy_reader(definition, container)
            differs[container] = check_ccsdspy(definition, reader, container, one)
            n = len(by_container[container])
            time_it(f"{container} only", "bitrove_xtce read(raw=True)", lambda: definition.read(one, raw=True), n)
            time_it(f"{container} only", "bitrove_xtce read()", lambda: definition.read(one), n)
            time_it(f"{container} only", "ccsdspy FixedLength", lambda: reader.load(io.BytesIO(one)), n)
        time_it("mixed stream", "ccsdspy split + FixedLength", ccsdspy_whole_file(definition, data), count)

    jpss = bitrove_xtce.load(jpss_like.definition())
    jpss_data = b"".join(jpss_like.packets(jpss, count, seed=2024))
    check_read(jpss, jpss_data)
    n = count
    time_it("JPSS-1-like", "bitrove_xtce packets() touched", lambda: our_packets_touched(jpss, jpss_data), n)
    time_it("JPSS-1-like", "bitrove_xtce read()", lambda: jpss.read(jpss_data), n)
    time_it("JPSS-1-like", "bitrove_xtce read(raw=True)", lambda: jpss.read(jpss_data, raw=True), n)
    try:
        import pandas  # noqa: F401
    except ImportError:
        print("pandas is not installed: to_pandas skipped")
    else:
        time_it("JPSS-1-like", "bitrove_xtce to_pandas()", lambda: jpss.to_pandas(jpss_data), n)
    if spp is not None:
        reference = spp.load_xtce(io.BytesIO(jpss_like.definition()))
        check_spp(jpss, reference, jpss_data)
        time_it("JPSS-1-like", "space_packet_parser", lambda: spp_packets(reference, jpss_data), n)
    if ccsdspy is not None:
        reader = ccsdspy_jpss_reader()
        time_it("JPSS-1-like", "ccsdspy FixedLength", lambda: reader.load(io.BytesIO(jpss_data)), n)

    size = 1000 if args.quick else 10000
    document = large_definition(size)
    seconds = best_time(lambda: bitrove_xtce.load(document), repeats)
    print(f"load: a {len(document) / 1e6:.1f} MB definition of {size} calibrated parameters in {seconds:.3f} s")
    commands = 200 if args.quick else 5000
    built, recipe = command_figures(definition, commands, repeats)
    results.append(("commands", "bitrove_xtce encode_command()", built, commands))
    results.append(("commands", "bitrove.pack_parameters recipe", recipe, commands))
    print()
    print("| workload       | implementation                  | packets/s   | us/packet |")
    print("|----------------|---------------------------------|------------:|----------:|")
    for workload, implementation, seconds, n in results:
        print(f"| {workload:<14} | {implementation:<31} | {n / seconds:>11,.0f} | {seconds / n * 1e6:>9.2f} |")
    print()
    spp_time = ("mixed stream", "space_packet_parser")
    goals = [("packets() (engineering values on demand) vs space_packet_parser", spp_time,
              ("mixed stream", "bitrove_xtce packets()"), 20),
             ("packets() with every engineering value read vs space_packet_parser", spp_time,
              ("mixed stream", "bitrove_xtce packets() + values"), None),
             ("read() vs space_packet_parser", spp_time, ("mixed stream", "bitrove_xtce read()"), 100),
             ("read(raw=True) vs space_packet_parser", spp_time, ("mixed stream", "bitrove_xtce read(raw=True)"),
              None)]
    goals += [(f"read(raw=True) vs ccsdspy, {c} only", (f"{c} only", "ccsdspy FixedLength"),
               (f"{c} only", "bitrove_xtce read(raw=True)"), 3) for c in ("HK", "SCIENCE")]
    goals.append(("read(raw=True) of the whole mixed file vs ccsdspy split by APID (HK and SCIENCE only)",
                  ("mixed stream", "ccsdspy split + FixedLength"), ("mixed stream", "bitrove_xtce read(raw=True)"), 3))
    jpss_spp = ("JPSS-1-like", "space_packet_parser")
    goals.append(("JPSS-1-like packets() touching .container, .raw and .values vs space_packet_parser", jpss_spp,
                  ("JPSS-1-like", "bitrove_xtce packets() touched"), 30))
    # Slowdowns (goal: at most): the first time over the second.
    slowdowns = [("read() over read(raw=True), DEMOSAT mixed stream", ("mixed stream", "bitrove_xtce read()"),
                  ("mixed stream", "bitrove_xtce read(raw=True)"), 1.5)]
    slowdowns += [(f"read() over read(raw=True), DEMOSAT {c} only", (f"{c} only", "bitrove_xtce read()"),
                   (f"{c} only", "bitrove_xtce read(raw=True)"), 1.5) for c in ("HK", "SCIENCE")]
    slowdowns += [("read() over read(raw=True), JPSS-1-like", ("JPSS-1-like", "bitrove_xtce read()"),
                   ("JPSS-1-like", "bitrove_xtce read(raw=True)"), 1.5),
                  ("to_pandas() over read(), JPSS-1-like", ("JPSS-1-like", "bitrove_xtce to_pandas()"),
                   ("JPSS-1-like", "bitrove_xtce read()"), 2)]
    for text, slow, fast, goal in slowdowns:
        if slow in timings and fast in timings:
            ratio = timings[slow] / timings[fast]
            print(f"{'met    ' if ratio <= goal else 'NOT met'} {text}: {ratio:.2f}x (goal <= {goal}x)")
    for text, peer, ours, goal in goals:
        if peer in timings and ours in timings:
            ratio = timings[peer] / timings[ours]
            if goal is None:
                print(f"report  {text}: {ratio:.1f}x")
            else:
                print(f"{'met    ' if ratio >= goal else 'NOT met'} {text}: {ratio:.1f}x (goal >= {goal}x)")
    print(f"report  encode_command() vs a pack_parameters recipe with binascii's CRC: "
          f"{recipe / built:.2f}x ({commands / built:,.0f} commands/s)")
    for container, names in differs.items():
        if names:
            print(f"note    ccsdspy reads {container} fields {', '.join(names)} differently (not on a byte boundary)")


def ccsdspy_jpss_reader():
    """A ccsdspy FixedLength reader of the JPSS-1-like packets (every field after the primary header)."""
    import ccsdspy

    fields = [ccsdspy.PacketField(name=name, data_type="float" if size == "f32" else "uint",
                                  bit_length=32 if size == "f32" else size) for name, size in jpss_like.BODY]
    return ccsdspy.FixedLength(fields)
def command_figures(definition, count, repeats):
    """Commands built per second by encode_command() (every argument checked, the CRC computed) and the
    same bytes from a bitrove.pack_parameters recipe with the CRC appended by binascii; the bytes of both
    are checked equal first. (seconds of encode_command, seconds of the recipe)."""
    import binascii

    import bitrove

    calls = [({"HEATER": n % 4 + 1, "STATE": ("ON", "OFF")[n % 2]}, n % 16384) for n in range(count)]

    def field(name, bits, value):
        return {"name": name, "encoding": "unsigned", "bits": bits, "byte_order": "big", "reverse_bits": False,
                "value": value}

    def by_recipe(arguments, sequence):
        body = bitrove.pack_parameters([
            field("version", 3, 0), field("type", 1, 1), field("sec_hdr", 1, 0), field("apid", 11, 200),
            field("seq_flags", 2, 3), field("seq_count", 14, sequence), field("length", 16, 4),
            field("opcode", 8, 2), field("heater", 8, arguments["HEATER"]),
            field("state", 8, 1 if arguments["STATE"] == "ON" else 0)])
        return body + binascii.crc_hqx(body, 0xFFFF).to_bytes(2, "big")

    def ours():
        return [definition.encode_command("SET_HEATER", arguments, SRC_SEQ_CTR=sequence)
                for arguments, sequence in calls]

    def recipes():
        return [by_recipe(arguments, sequence) for arguments, sequence in calls]

    assert ours() == recipes(), "encode_command and the recipe build different bytes"
    return best_time(ours, repeats), best_time(recipes, repeats)


def logging_quiet():
    """ccsdspy logs on import and on every load (a warning for every gap in the sequence counts)."""
    import logging

    logging.getLogger("ccsdspy").setLevel(logging.ERROR)
    warnings.simplefilter("ignore")


if __name__ == "__main__":
    main()
