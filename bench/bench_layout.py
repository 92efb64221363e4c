"""Decoding a whole file of CCSDS-shaped packets: bitrove_xtce.Layout beside the readers
people use for the same job.

The packet: a CCSDS primary header and 24 payload fields of mixed widths, some off the byte
grid, some little-endian, binary32 and binary64 floats. Every implementation is first checked
against the others on every packet of the file; then all are timed in one run (best of
interleaved repeats). Peers are optional, one by one (pip install ".[bench]").

    python bench/bench_layout.py            # full run
    python bench/bench_layout.py --quick    # smoke run
"""

from __future__ import annotations

import argparse
import gc
import hashlib
import importlib
import io
import logging
import math
import os
import random
import struct
import sys
import tempfile
import threading
import time
import tracemalloc

import bitrove
from bitrove_xtce import Layout

# (name, encoding, bits, byte_order): the primary header, then the payload.
FIELDS = [
    ("version", "unsigned", 3, "big"), ("type", "unsigned", 1, "big"), ("sec_hdr_flag", "unsigned", 1, "big"),
    ("apid", "unsigned", 11, "big"), ("seq_flags", "unsigned", 2, "big"), ("seq_count", "unsigned", 14, "big"),
    ("pkt_len", "unsigned", 16, "big"),
    ("time_coarse", "unsigned", 32, "big"), ("time_fine", "unsigned", 16, "big"),
    ("mode", "unsigned", 4, "big"), ("flag_a", "unsigned", 1, "big"), ("flag_b", "unsigned", 1, "big"),
    ("spare", "unsigned", 2, "big"),
    ("temp_1", "twos_complement", 12, "big"), ("temp_2", "twos_complement", 12, "big"),
    ("bus_volt", "unsigned", 16, "little"), ("bus_curr", "twos_complement", 16, "little"),
    ("counter", "unsigned", 24, "big"),
    ("q1", "ieee754", 32, "big"), ("q2", "ieee754", 32, "big"), ("q3", "ieee754", 32, "big"),
    ("q4", "ieee754", 32, "little"),
    ("position", "ieee754", 64, "big"), ("velocity", "ieee754", 64, "little"),
    ("status", "unsigned", 3, "big"), ("level", "unsigned", 13, "big"),
    ("heater", "unsigned", 1, "big"), ("pump", "unsigned", 1, "big"), ("valve", "unsigned", 6, "big"),
    ("checksum", "unsigned", 16, "big"),
]
HEADER = 7
PACKET_BITS = sum(f[2] for f in FIELDS)
assert PACKET_BITS % 8 == 0
PACKET_BYTES = PACKET_BITS // 8


def recipe():
    return [{"name": n, "encoding": e, "bits": b, "byte_order": o, "reverse_bits": False} for n, e, b, o in FIELDS]


def reader_recipe():
    """The same items under bitrove's reader names (its reader reads whole-byte windows)."""
    return [dict(item, encoding=f"ieee754_f{item['bits']}" if item["encoding"] == "ieee754" else item["encoding"])
            for item in recipe()]


def random_value(rng, name, encoding, bits, index):
    if name == "version":
        return 0
    if name == "pkt_len":
        return PACKET_BYTES - 7
    if name == "apid":
        return 0x123
    if name == "seq_count":
        return index % (1 << 14)
    if encoding == "ieee754":
        v = rng.uniform(-1e6, 1e6)
        return struct.unpack(">f", struct.pack(">f", v))[0] if bits == 32 else v
    if encoding == "twos_complement":
        return rng.randrange(-(1 << (bits - 1)), 1 << (bits - 1))
    return rng.randrange(1 << bits)


def packet_file(count, seed=7):
    rng = random.Random(seed)
    packets = []
    for i in range(count):
        items = [dict(item, value=random_value(rng, item["name"], item["encoding"], item["bits"], i)) for item in recipe()]
        packets.append(bitrove.pack_parameters(items))
    return b"".join(packets)


# ----------------------------------------------------------------------------- peers

def ccsdspy_reader(ccsdspy):
    fields = []
    for name, encoding, bits, order in FIELDS[HEADER:]:
        kind = {"unsigned": "uint", "twos_complement": "int", "ieee754": "float"}[encoding]
        fields.append(ccsdspy.PacketField(name=name, data_type=kind, bit_length=bits, byte_order=order))
    pkt = ccsdspy.FixedLength(fields)

    def read(data):
        return pkt.load(io.BytesIO(data), include_primary_header=True)
    return read


CCSDSPY_HEADER = {"version": "CCSDS_VERSION_NUMBER", "type": "CCSDS_PACKET_TYPE", "sec_hdr_flag": "CCSDS_SECONDARY_FLAG",
                  "apid": "CCSDS_APID", "seq_flags": "CCSDS_SEQUENCE_FLAG", "seq_count": "CCSDS_SEQUENCE_COUNT",
                  "pkt_len": "CCSDS_PACKET_LENGTH"}


def xtce_document():
    types, params, entries = [], [], []
    for name, encoding, bits, order in FIELDS:
        byte_order = ' byteOrder="leastSignificantByteFirst"' if order == "little" else ""
        if encoding == "ieee754":
            types.append(f'<xtce:FloatParameterType name="{name}_t"><xtce:FloatDataEncoding sizeInBits="{bits}" '
                         f'encoding="IEEE754_1985"{byte_order}/></xtce:FloatParameterType>')
        else:
            kind = "twosComplement" if encoding == "twos_complement" else "unsigned"
            signed = "true" if encoding == "twos_complement" else "false"
            types.append(f'<xtce:IntegerParameterType name="{name}_t" signed="{signed}"><xtce:IntegerDataEncoding '
                         f'sizeInBits="{bits}" encoding="{kind}"{byte_order}/></xtce:IntegerParameterType>')
        params.append(f'<xtce:Parameter name="{name}" parameterTypeRef="{name}_t"/>')
        entries.append(f'<xtce:ParameterRefEntry parameterRef="{name}"/>')
    return (
        '<?xml version="1.0" encoding="UTF-8"?>'
        '<xtce:SpaceSystem xmlns:xtce="http://www.omg.org/space/xtce" name="Bench"><xtce:TelemetryMetaData>'
        f'<xtce:ParameterTypeSet>{"".join(types)}</xtce:ParameterTypeSet>'
        f'<xtce:ParameterSet>{"".join(params)}</xtce:ParameterSet>'
        '<xtce:ContainerSet><xtce:SequenceContainer name="CCSDSPacket"><xtce:EntryList>'
        f'{"".join(entries)}</xtce:EntryList></xtce:SequenceContainer></xtce:ContainerSet>'
        '</xtce:TelemetryMetaData></xtce:SpaceSystem>')


def spp_reader(spp):
    with tempfile.NamedTemporaryFile("w", suffix=".xml", delete=False) as f:
        f.write(xtce_document())
    try:
        definition = spp.xtce.definitions.XtcePacketDefinition.from_xtce(f.name)
    finally:
        os.unlink(f.name)

    def read(data):
        return [definition.parse_bytes(bytes(p)) for p in spp.ccsds_generator(data)]
    return read


# ----------------------------------------------------------------------------- checks

def same(a, b):
    return a == b or (isinstance(a, float) and math.isnan(a) and math.isnan(b))


def check_all(data, layout, peers, count):
    """Every implementation against Layout.read, on every packet of `data`."""
    columns = {name: (c if isinstance(c, list) else c.tolist()) for name, c in layout.read(data).items()}
    packets = [data[i:i + PACKET_BYTES] for i in range(0, len(data), PACKET_BYTES)]
    for i, p in enumerate(packets):
        row = layout.unpack(p)
        assert all(same(row[n], columns[n][i]) for n in layout.names), ("unpack", i)
    if "ccsdspy" in peers:
        arrays = peers["ccsdspy"](data)
        for name in layout.names:
            got = arrays[CCSDSPY_HEADER.get(name, name)].tolist()
            assert got == columns[name], ("ccsdspy", name, got[:3], columns[name][:3])
    if "space_packet_parser" in peers:
        for i, packet in enumerate(peers["space_packet_parser"](data[:PACKET_BYTES * min(count, 200)])):
            for name in layout.names:
                assert same(float(packet[name]) if isinstance(columns[name][i], float) else int(packet[name]),
                            columns[name][i]), ("space_packet_parser", i, name)
    # bitrove's own reader reads whole-byte windows: it agrees wherever a field starts and ends on a byte.
    aligned, start = [], 0
    for name, _, bits, _ in FIELDS:
        if start % 8 == 0 and bits % 8 == 0:
            aligned.append(name)
        start += bits
    rows = [bitrove.unpack_parameters(p, 0, reader_recipe()) for p in packets[:200]]
    assert all(same(row[n], columns[n][i]) for i, row in enumerate(rows) for n in aligned)
    return len(aligned)


# ----------------------------------------------------------------------------- timing

def best_time(fn, repeats, number):
    """Best time of `number` calls over `repeats` tries, the cyclic garbage collector off as
    timeit turns it off."""
    best = math.inf
    enabled = gc.isenabled()
    gc.disable()
    try:
        for _ in range(repeats):
            t0 = time.perf_counter()
            for _ in range(number):
                fn()
            best = min(best, (time.perf_counter() - t0) / number)
    finally:
        if enabled:
            gc.enable()
    return best


def unpack_each(unpack, packets):
    """A streaming loop: each packet's dict is made and dropped."""
    for p in packets:
        unpack(p)


def timed(cases, repeats):
    """Times each case (name -> (callable, packets per call)); repeats interleaved, best kept."""
    numbers = {}
    for name, (fn, _) in cases.items():
        t = best_time(fn, 1, 1)
        numbers[name] = max(1, int(0.05 / max(t, 1e-9)))
    best = {name: math.inf for name in cases}
    for _ in range(repeats):
        for name, (fn, _) in cases.items():
            best[name] = min(best[name], best_time(fn, 1, numbers[name]))
    return {name: best[name] / cases[name][1] for name in cases}


def threads_time(fn, threads, repeats):
    """Wall time of `threads` threads each making the call (best of `repeats`)."""
    best = math.inf
    for _ in range(repeats):
        workers = [threading.Thread(target=fn) for _ in range(threads)]
        t0 = time.perf_counter()
        for t in workers:
            t.start()
        for t in workers:
            t.join()
        best = min(best, time.perf_counter() - t0)
    return best


def column_memory(layout, data):
    """Bytes that tracemalloc sees allocated by read() and kept, beside the bytes of the values."""
    tracemalloc.start()
    before = tracemalloc.get_traced_memory()[0]
    columns = layout.read(data)
    kept = tracemalloc.get_traced_memory()[0] - before
    tracemalloc.stop()
    values = sum(memoryview(c).nbytes for c in columns.values())
    return kept, values


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="small file, few repeats (smoke run)")
    parser.add_argument("--packets", type=int, default=None, help="packets in the file (default 20000, quick 300)")
    parser.add_argument("--peers", default="ccsdspy,space_packet_parser", help="comma-separated peers to try")
    args = parser.parse_args(argv)
    count = args.packets or (300 if args.quick else 20000)
    repeats = 2 if args.quick else 7

    peers = {}
    logging.getLogger("ccsdspy").setLevel(logging.ERROR)  # its start-up note and sequence-count warnings
    for name in filter(None, args.peers.split(",")):
        logging.disable(logging.INFO)  # ccsdspy's start-up note
        try:
            module = importlib.import_module(name)
        except ImportError:
            continue
        finally:
            logging.disable(logging.NOTSET)
        if name == "ccsdspy":
            logging.getLogger("ccsdspy").setLevel(logging.ERROR)
            peers[name] = ccsdspy_reader(module)
        elif name == "space_packet_parser":
            peers[name] = spp_reader(module)

    data = packet_file(count)
    layout = Layout(recipe())
    fields = len(FIELDS)
    aligned = check_all(data, layout, peers, count)
    print(f"{count} packets of {PACKET_BYTES} bytes, {fields} fields ({aligned} of them on whole bytes); "
          f"checked: Layout.read = Layout.unpack = {' = '.join(peers) or '(no peers installed)'}; "
          f"bitrove.unpack_parameters on the {aligned} whole-byte fields")
    print(f"Python {sys.version.split()[0]}; {os.cpu_count()} CPUs, load average "
          f"{' '.join(f'{x:.2f}' for x in os.getloadavg())} before the run")

    packets = [data[i:i + PACKET_BYTES] for i in range(0, len(data), PACKET_BYTES)]
    few = packets[:min(count, 2000)]
    reader = reader_recipe()
    cases = {
        "floor: copy of the file's bytes (bytearray)": (lambda: bytearray(data), count),
        "Layout.read (columns)": (lambda: layout.read(data), count),
        "Layout.unpack, one call per packet": (lambda: unpack_each(layout.unpack, few), len(few)),
        "bitrove.unpack_parameters, one call per packet": (
            lambda: unpack_each(lambda p: bitrove.unpack_parameters(p, 0, reader), few), len(few)),
    }
    if "ccsdspy" in peers:
        cases["ccsdspy FixedLength.load"] = (lambda: peers["ccsdspy"](data), count)
    if "space_packet_parser" in peers:
        spp_count = min(count, 100 if args.quick else 1000)
        spp_data = data[:spp_count * PACKET_BYTES]
        cases["space_packet_parser parse_bytes"] = (lambda: peers["space_packet_parser"](spp_data), spp_count)
    per_packet = timed(cases, repeats)

    base = per_packet["Layout.read (columns)"]
    print()
    print("| implementation | ns/packet | ns/field | time / Layout.read |")
    print("|---|---:|---:|---:|")
    for name, ns in ((n, t * 1e9) for n, t in per_packet.items()):
        print(f"| {name} | {ns:,.1f} | {ns / fields:,.2f} | {ns / (base * 1e9):,.2f} |")
    unpack = per_packet["Layout.unpack, one call per packet"]
    print()
    print(f"Layout.unpack per packet: {per_packet['bitrove.unpack_parameters, one call per packet'] / unpack:.2f}x "
          "faster than bitrove.unpack_parameters")
    for name in ("ccsdspy FixedLength.load", "space_packet_parser parse_bytes"):
        if name in per_packet:
            print(f"Layout.read: {per_packet[name] / base:,.1f}x faster than {name}")

    # Each thread reads the same bytes many times over, so that starting threads does not
    # count: the first 2,000 packets (whose columns stay in the cache) and the whole file. The
    # same measure of hashlib.sha256 over the same bytes (which releases the interpreter lock
    # too) shows what two threads can gain on this machine at this moment.
    for part, times in ((data[:2000 * PACKET_BYTES], 50), (data, 5)):
        def reads(part=part, times=times):
            for _ in range(times):
                layout.read(part)

        def hashes(part=part, times=times):
            for _ in range(times):
                hashlib.sha256(part).digest()
        gains = []
        for work in (reads, hashes):
            one = threads_time(work, 1, 3 * repeats)
            two = threads_time(work, 2, 3 * repeats)
            gains.append((one, two, 2 * one / two))
        (one, two, gain), (_, _, sha) = gains
        print(f"threads, {len(part) // PACKET_BYTES:,} packets read {times} times: one thread {one * 1e3:.2f} ms, "
              f"two threads at once {two * 1e3:.2f} ms: throughput x{gain:.2f} with 2 threads "
              f"(hashlib.sha256 of the same bytes: x{sha:.2f})")
    kept, values = column_memory(layout, data)
    print(f"memory: read() keeps {kept:,} bytes for {values:,} bytes of values "
          f"({(kept - values) / fields:,.0f} bytes per column beyond them, nothing per packet)")


if __name__ == "__main__":
    main()
