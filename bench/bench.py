"""Side-by-side timings of bitrove and the libraries users pick for the same jobs.

Every workload is defined explicitly below. Each implementation is first checked to
produce the same bytes or values as bitrove; then all are timed in one process with
timeit (loops calibrated once, repeats interleaved, best repeat kept), and the table
gives ns per operation and the ratio peer / bitrove (above 1: bitrove is faster).

    python bench/bench.py            # full run
    python bench/bench.py --quick    # smoke run with a tiny repeat count
"""

from __future__ import annotations

import argparse
import codecs
import importlib
import operator
import os
import struct
import sys
import timeit

import bitrove

PEER_MODULES = ("bitstruct", "bitstruct.c", "bitstring", "construct")


def import_peers(wanted):
    """The third-party peers that import, by module name (None for the others): the bench
    extra may be missing, or only partly installed."""
    peers = {}
    for name in PEER_MODULES:
        peers[name] = None
        if name.split(".")[0] in wanted:
            try:
                peers[name] = importlib.import_module(name)
            except ImportError:
                pass
    return peers


bitstruct = bitstruct_c = bitstring = construct = None  # set by main() from import_peers


# ----------------------------------------------------------------------------- helpers

def item(name, encoding, bits, value=None, **extra):
    d = {"name": name, "encoding": encoding, "bits": bits, "byte_order": "big", "reverse_bits": False}
    if value is not None:
        d["value"] = value
    d.update(extra)
    return d


class Case:
    """One workload: bitrove and its peers, all zero-argument callables. Every peer must give
    the same bytes or values as bitrove, except a `floor`: a cheaper operation that is not the
    same job, timed only as the lower bound of any call."""

    def __init__(self, name, bitrove_fn, peers, floor=None):
        self.name = name
        self.bitrove = bitrove_fn
        self.peers = {k: v for k, v in peers.items() if v is not None}
        self.floor = floor

    def verify(self):
        expected = self.bitrove()
        for label, fn in self.peers.items():
            if label == self.floor:
                continue
            got = fn()
            if got != expected:
                raise AssertionError(f"{self.name}: {label} gives {got!r}, bitrove gives {expected!r}")


def calibrate(timer, target):
    """Loops for one repeat of about `target` seconds, from doubling runs of a tenth of it."""
    loops = 1
    while True:
        elapsed = timer.timeit(loops)
        if elapsed >= target / 10 or loops >= 1 << 30:
            return max(1, int(loops * target / max(elapsed, 1e-9)))
        loops *= 2


def best_ns(functions: dict, repeats: int, target: float) -> dict:
    timers = {label: timeit.Timer(fn) for label, fn in functions.items()}
    loops = {label: calibrate(t, target) for label, t in timers.items()}
    best = {label: float("inf") for label in functions}
    for _ in range(repeats):  # interleaved: every implementation once per round
        for label, t in timers.items():
            best[label] = min(best[label], t.timeit(loops[label]) / loops[label] * 1e9)
    return best


# ----------------------------------------------------------------------------- W1, W2, W3

def w1_cases():
    and_ = operator.and_
    enc, dec = bitrove.encode_twos_complement, bitrove.decode_twos_complement
    return [
        Case("W1 twos encode -5 @12", lambda: enc(-5, 12),
             {"operator.and_ floor": lambda: and_(-5, 0xFFF),
              "inline python": lambda v=-5, b=12: v & ((1 << b) - 1)}, floor="operator.and_ floor"),
        Case("W1 twos decode 0xFFB @12", lambda: dec(0xFFB, 12),
             {"operator.and_ floor": lambda: and_(0xFFB, 0xFFF),
              "inline python": lambda v=0xFFB, b=12: v - (1 << b) if v >> (b - 1) else v},
             floor="operator.and_ floor"),
    ]


def w2_cases():
    f32, u32 = struct.Struct(">f"), struct.Struct(">I")
    f16, u16 = struct.Struct(">e"), struct.Struct(">H")
    from_bytes = int.from_bytes
    return [
        Case("W2 f32 encode 0.1", lambda: bitrove.encode_ieee754_f32(0.1),
             {"struct f->I": lambda: u32.unpack(f32.pack(0.1))[0],
              "int.from_bytes(struct)": lambda: from_bytes(f32.pack(0.1), "big")}),
        Case("W2 f32 decode", lambda: bitrove.decode_ieee754_f32(0x3DCCCCCD),
             {"struct I->f": lambda: f32.unpack(u32.pack(0x3DCCCCCD))[0],
              "struct(to_bytes)": lambda: f32.unpack((0x3DCCCCCD).to_bytes(4, "big"))[0]}),
        Case("W2 f16 encode 1.0", lambda: bitrove.encode_ieee754_f16(1.0),
             {"struct e->H": lambda: u16.unpack(f16.pack(1.0))[0],
              "int.from_bytes(struct)": lambda: from_bytes(f16.pack(1.0), "big")}),
        Case("W2 f16 decode", lambda: bitrove.decode_ieee754_f16(0x3C00),
             {"struct H->e": lambda: f16.unpack(u16.pack(0x3C00))[0],
              "struct(to_bytes)": lambda: f16.unpack((0x3C00).to_bytes(2, "big"))[0]}),
    ]


def w3_cases():
    short = "telemetry-ok-016"
    long_text = ("Température 温度 28.5°C, tension 電圧 OK; " * 200)[:1400]
    while len(long_text.encode("utf-8")) < 4096:
        long_text += "é"
    long_text = long_text.encode("utf-8")[:4096].decode("utf-8", "ignore")
    short_b, long_b = short.encode(), long_text.encode()
    u16be = codecs.utf_16_be_encode
    return [
        Case("W3 utf8 decode 16 ascii", lambda: bitrove.decode_utf8(short_b), {"bytes.decode": lambda: short_b.decode("utf-8")}),
        Case(f"W3 utf8 decode {len(long_b)} B mixed", lambda: bitrove.decode_utf8(long_b),
             {"bytes.decode": lambda: long_b.decode("utf-8")}),
        Case("W3 utf16be encode 16 ascii", lambda: bitrove.encode_utf16be(short), {"codecs.utf_16_be_encode": lambda: u16be(short)[0]}),
        Case(f"W3 utf16be encode {len(long_text)} ch mixed", lambda: bitrove.encode_utf16be(long_text),
             {"codecs.utf_16_be_encode": lambda: u16be(long_text)[0]}),
    ]


# ----------------------------------------------------------------------------- W4, W5 packets

HEADER_A = [("version", 3, 0), ("type", 1, 0), ("sec_hdr", 1, 1), ("apid", 11, 0x1AB),
            ("seq_flags", 2, 3), ("seq_count", 14, 1234), ("length", 16, 22)]
HEADER_B = [("word0", 16, 0x09AB), ("word1", 16, 0xC4D2), ("word2", 16, 22)]
PAYLOAD = [("t0", "twos_complement", 16, -1250), ("t1", "twos_complement", 16, 3000),
           ("t2", "twos_complement", 16, -7), ("t3", "twos_complement", 16, 12345),
           ("volts", "ieee754", 32, 28.125), ("amps", "ieee754", 32, -1.5),
           ("mode", "packed_bcd", 8, 42), ("tag", "us-ascii", 64, "SAFEHOLD")]


def pack_recipe(header):
    return [item(n, "unsigned", b, v) for n, b, v in header] + [item(n, e, b, v) for n, e, b, v in PAYLOAD]


READ_NAMES = {"ieee754": "ieee754_f32", "us-ascii": "us_ascii"}


def unpack_recipe():
    return [item(n, "unsigned", b) for n, b, _ in HEADER_B] + [item(n, READ_NAMES.get(e, e), b) for n, e, b, _ in PAYLOAD]


def handwritten_pack(header):
    """What a user writes who knows the layout in advance: shifts and ors into one int. The
    values come in as arguments, as they would for each new packet."""
    f32 = struct.Struct(">f").pack
    from_bytes = int.from_bytes
    if header is HEADER_A:
        def pack(version, type_, sec_hdr, apid, seq_flags, seq_count, length, t0, t1, t2, t3, volts, amps, mode, tag):
            acc = (version << 13) | (type_ << 12) | (sec_hdr << 11) | apid
            acc = (acc << 16) | (seq_flags << 14) | seq_count
            acc = (acc << 16) | length
            acc = (acc << 16) | (t0 & 0xFFFF)
            acc = (acc << 16) | (t1 & 0xFFFF)
            acc = (acc << 16) | (t2 & 0xFFFF)
            acc = (acc << 16) | (t3 & 0xFFFF)
            acc = (acc << 32) | from_bytes(f32(volts), "big")
            acc = (acc << 32) | from_bytes(f32(amps), "big")
            acc = (acc << 8) | ((mode // 10) << 4) | (mode % 10)
            return acc.to_bytes(23, "big") + tag.encode("ascii")
    else:
        def pack(w0, w1, w2, t0, t1, t2, t3, volts, amps, mode, tag):
            acc = (w0 << 32) | (w1 << 16) | w2
            acc = (acc << 16) | (t0 & 0xFFFF)
            acc = (acc << 16) | (t1 & 0xFFFF)
            acc = (acc << 16) | (t2 & 0xFFFF)
            acc = (acc << 16) | (t3 & 0xFFFF)
            acc = (acc << 32) | from_bytes(f32(volts), "big")
            acc = (acc << 32) | from_bytes(f32(amps), "big")
            acc = (acc << 8) | ((mode // 10) << 4) | (mode % 10)
            return acc.to_bytes(23, "big") + tag.encode("ascii")
    values = tuple(v for _, _, v in header) + tuple(v for _, _, _, v in PAYLOAD)
    return lambda: pack(*values)


_HAND_UNPACK = struct.Struct(">HHHhhhhffB8s")


def handwritten_unpack(packet):
    w0, w1, w2, t0, t1, t2, t3, volts, amps, mode, tag = _HAND_UNPACK.unpack(packet)
    return {"word0": w0, "word1": w1, "word2": w2, "t0": t0, "t1": t1, "t2": t2, "t3": t3,
            "volts": volts, "amps": amps, "mode": (mode >> 4) * 10 + (mode & 0xF), "tag": tag.decode("ascii")}


def _reversed_bits(v, bits):
    return int(format(v, f"0{bits}b")[::-1], 2) if bits else 0


class PurePythonRecipe:
    """A generic pure-Python recipe interpreter for the encodings these workloads use: the
    same recipes, read item by item with the same rules (offsets, byte order, bit reversal),
    without the checks and error texts."""

    @staticmethod
    def field_bits(entry, bits):
        enc, value = entry["encoding"].lower(), entry["value"]
        if enc == "unsigned":
            v = value
        elif enc == "twos_complement":
            v = value & ((1 << bits) - 1)
        elif enc == "ieee754":
            v = int.from_bytes(struct.pack({16: ">e", 32: ">f", 64: ">d"}[bits], value), "big")
        elif enc == "packed_bcd":
            v = int(str(value), 16)
        elif enc == "us-ascii":
            raw = value.encode("ascii")
            v = int.from_bytes(raw, "big")
            if len(raw) * 8 < bits:
                v <<= bits - len(raw) * 8
        else:
            raise ValueError(f"Unsupported encoding type: {entry['encoding']}")
        v &= (1 << bits) - 1
        if entry["reverse_bits"]:
            v = _reversed_bits(v, bits)
        if entry["byte_order"].lower() == "little":
            v = int.from_bytes(v.to_bytes(bits // 8, "big"), "little")
        return v

    @classmethod
    def pack(cls, recipe):
        placed = []
        cursor = extent = 0
        for entry in recipe:
            bits = entry["bits"]
            start = entry.get("offset_bits", cursor)
            placed.append((start, bits, cls.field_bits(entry, bits)))
            cursor = start + bits
            extent = max(extent, cursor)
        size = (extent + 7) // 8
        acc = 0
        for start, bits, v in placed:
            shift = size * 8 - start - bits
            acc = (acc & ~(((1 << bits) - 1) << shift)) | (v << shift)
        return acc.to_bytes(size, "big")

    @staticmethod
    def unpack(packet, offset, recipe):
        out = {}
        cursor = offset
        for entry in recipe:
            enc, bits = entry["encoding"].lower(), entry["bits"]
            start = offset + entry["offset_bits"] if "offset_bits" in entry else cursor
            first, n = start // 8, (bits + 7) // 8
            window = packet[first:first + n]
            if len(window) < n:
                raise IndexError("field past the end of the packet")
            if entry["byte_order"].lower() == "little":
                window = window[::-1]
            v = int.from_bytes(window[:8], "big") & ((1 << bits) - 1)
            if entry["reverse_bits"]:
                v = _reversed_bits(v, bits)
            if enc == "unsigned":
                value = v
            elif enc == "twos_complement":
                value = v - (1 << bits) if v >> (bits - 1) else v
            elif enc == "ieee754_f32":
                value = struct.unpack(">f", v.to_bytes(4, "big"))[0]
            elif enc == "packed_bcd":
                value = int(f"{v:x}")
            elif enc == "us_ascii":
                value = window.decode("ascii")
            else:
                raise ValueError(f"Unsupported encoding type: {entry['encoding']}")
            out[entry["name"]] = value
            cursor = start + bits
        return out


def packet_cases():
    recipe_a, recipe_b, read = pack_recipe(HEADER_A), pack_recipe(HEADER_B), unpack_recipe()
    packet = bitrove.pack_parameters(recipe_b)
    pack, unpack = bitrove.pack_parameters, bitrove.unpack_parameters

    peers_a = {"hand-written python": handwritten_pack(HEADER_A),
               "pure-python recipe": lambda: PurePythonRecipe.pack(recipe_a)}
    peers_b = {"hand-written python": handwritten_pack(HEADER_B),
               "pure-python recipe": lambda: PurePythonRecipe.pack(recipe_b)}
    # bitstruct, bitstring and construct take the BCD byte and the tag as raw bits.
    raw_payload = [-1250, 3000, -7, 12345, 28.125, -1.5, 0x42, b"SAFEHOLD"]
    values_a = [v for _, _, v in HEADER_A] + raw_payload
    values_b = [v for _, _, v in HEADER_B] + raw_payload
    fmt_a = "u3u1u1u11u2u14u16s16s16s16s16f32f32u8r64"
    fmt_b = "u16u16u16s16s16s16s16f32f32u8r64"
    if bitstruct is not None:
        ca, cb = bitstruct_c.compile(fmt_a), bitstruct_c.compile(fmt_b)
        pa, pb = bitstruct.compile(fmt_a), bitstruct.compile(fmt_b)
        peers_a["bitstruct.c (compiled)"] = lambda: ca.pack(*values_a)
        peers_a["bitstruct (compiled)"] = lambda: pa.pack(*values_a)
        peers_b["bitstruct.c (compiled)"] = lambda: cb.pack(*values_b)
        peers_b["bitstruct (compiled)"] = lambda: pb.pack(*values_b)
    if bitstring is not None:
        bs_a = "uint:3, uint:1, uint:1, uint:11, uint:2, uint:14, uint:16, int:16, int:16, int:16, int:16, floatbe:32, floatbe:32, uint:8, bytes:8"
        bs_b = "uint:16, uint:16, uint:16, int:16, int:16, int:16, int:16, floatbe:32, floatbe:32, uint:8, bytes:8"
        peers_a["bitstring"] = lambda: bitstring.pack(bs_a, *values_a).tobytes()
        peers_b["bitstring"] = lambda: bitstring.pack(bs_b, *values_b).tobytes()
    if construct is not None:
        c = construct
        cs_a = c.Struct("h" / c.BitStruct("version" / c.BitsInteger(3), "type" / c.BitsInteger(1), "sec" / c.BitsInteger(1),
                                          "apid" / c.BitsInteger(11), "flags" / c.BitsInteger(2), "count" / c.BitsInteger(14)),
                        "length" / c.Int16ub, "t" / c.Array(4, c.Int16sb), "f" / c.Array(2, c.Float32b), "mode" / c.Int8ub,
                        "tag" / c.Bytes(8))
        cs_b = c.Struct("w" / c.Array(3, c.Int16ub), "t" / c.Array(4, c.Int16sb), "f" / c.Array(2, c.Float32b),
                        "mode" / c.Int8ub, "tag" / c.Bytes(8))
        da = {"h": {"version": 0, "type": 0, "sec": 1, "apid": 0x1AB, "flags": 3, "count": 1234}, "length": 22,
              "t": [-1250, 3000, -7, 12345], "f": [28.125, -1.5], "mode": 0x42, "tag": b"SAFEHOLD"}
        db = {"w": [0x09AB, 0xC4D2, 22], "t": [-1250, 3000, -7, 12345], "f": [28.125, -1.5], "mode": 0x42,
              "tag": b"SAFEHOLD"}
        peers_a["construct"] = lambda: cs_a.build(da)
        peers_b["construct"] = lambda: cs_b.build(db)

    expected = unpack(packet, 0, read)
    peers_u = {"hand-written python": lambda: handwritten_unpack(packet),
               "pure-python recipe": lambda: PurePythonRecipe.unpack(packet, 0, read)}
    names = list(expected)
    struct_u = struct.Struct(">HHHhhhhffB8s")

    def via_struct():
        values = list(struct_u.unpack(packet))
        values[9] = (values[9] >> 4) * 10 + (values[9] & 0xF)
        values[10] = values[10].decode("ascii")
        return dict(zip(names, values))
    peers_u["struct.Struct.unpack"] = via_struct
    if bitstruct is not None:
        cu = bitstruct_c.compile(fmt_b, names=names)
        pu = bitstruct.compile(fmt_b, names=names)

        def fix(d):
            d["mode"] = (d["mode"] >> 4) * 10 + (d["mode"] & 0xF)
            d["tag"] = d["tag"].decode("ascii")
            return d
        peers_u["bitstruct.c (compiled)"] = lambda: fix(cu.unpack(packet))
        peers_u["bitstruct (compiled)"] = lambda: fix(pu.unpack(packet))

    return [
        Case("W4a pack 15 fields (bit header)", lambda: pack(recipe_a), peers_a),
        Case("W4b pack 11 fields (word header)", lambda: pack(recipe_b), peers_b),
        Case("W5 unpack 11 fields to dict", lambda: unpack(packet, 0, read), peers_u),
    ]


def scaling_cases():
    cases = []
    for n in (10, 100, 1000, 10000):
        recipe = [item(f"p{i}", "unsigned", 16, i & 0xFFFF) for i in range(n)]
        read = [item(f"p{i}", "unsigned", 16) for i in range(n)]
        packet = bitrove.pack_parameters(recipe)
        cases.append(Case(f"scale pack {n}", lambda r=recipe: bitrove.pack_parameters(r), {}))
        cases.append(Case(f"scale unpack {n}", lambda p=packet, r=read: bitrove.unpack_parameters(p, 0, r), {}))
    return cases


# ----------------------------------------------------------------------------- figures

def figures(results):
    """The figures that bitrove aims at, each as (text, measured, goal, met), from the timings
    of one run; `met` is None for a ratio that is only reported. A figure whose peer did not
    run is left out."""
    out = []

    def ns(case, label="bitrove"):
        return results.get(case, {}).get(label)

    def at_most(text, case, peer, goal):  # bitrove time / peer time
        if ns(case) is not None and ns(case, peer) is not None:
            r = ns(case) / ns(case, peer)
            out.append((f"{text}: bitrove / {peer}", f"{r:.2f}x", f"<= {goal}x", r <= goal))

    def faster(text, case, peers, goal):  # best peer time / bitrove time
        times = [ns(case, p) for p in peers if ns(case, p) is not None]
        if ns(case) is not None and times:
            r = min(times) / ns(case)
            out.append((f"{text}: best of {', '.join(peers)} / bitrove", f"{r:.2f}x",
                        "none" if goal is None else f">= {goal}x", None if goal is None else r >= goal))

    for case in results:
        if case.startswith("W1"):
            at_most(case, case, "operator.and_ floor", 1.3)
        elif case.startswith("W2"):
            faster(case, case, [p for p in results[case] if p != "bitrove"], 1.6)
        elif case.startswith("W3"):
            peer = next(p for p in results[case] if p != "bitrove")
            at_most(case, case, peer, 1.3 if "16 ascii" in case else 1.2)
    w4, w5 = "W4a pack 15 fields (bit header)", "W5 unpack 11 fields to dict"
    at_most("W4a", w4, "hand-written python", 1.5)
    faster("W4a", w4, ["pure-python recipe"], 10)
    faster("W4a", w4, ["bitstruct (compiled)"], 5)
    faster("W4a, reported only", w4, ["bitstruct.c (compiled)"], None)
    at_most("W5", w5, "hand-written python", 1.0)
    faster("W5", w5, ["pure-python recipe"], 6)
    for kind in ("pack", "unpack"):
        small, large = ns(f"scale {kind} 100"), ns(f"scale {kind} 10000")
        if small is not None and large is not None:
            r = (large / 10000) / (small / 100)
            out.append((f"scale {kind}: ns/field at 10000 / at 100", f"{r:.2f}x", "<= 1.2x", r <= 1.2))
    return out


# ----------------------------------------------------------------------------- driver

def machine_note():
    load = os.getloadavg() if hasattr(os, "getloadavg") else None
    cpus = os.cpu_count()
    return f"{cpus} CPUs, load average {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}" if load else f"{cpus} CPUs"


def run(repeats: int, target: float):
    results = {}
    before = machine_note()
    groups = [w1_cases(), w2_cases(), w3_cases(), packet_cases(), scaling_cases()]
    for group in groups:
        for case in group:
            case.verify()
            results[case.name] = best_ns({"bitrove": case.bitrove, **case.peers}, repeats, target)
    print(f"Python {sys.version.split()[0]}; {before} before the run, {machine_note()} after")
    print(f"best of {repeats} interleaved repeats of about {target * 1e3:.0f} ms each")
    print()
    print(f"| {'workload':34} | {'implementation':26} | {'ns/op':>10} | {'peer/bitrove':>12} |")
    print(f"|{'-' * 36}|{'-' * 28}|{'-' * 11}:|{'-' * 13}:|")
    for name, timings in results.items():
        ours = timings["bitrove"]
        print(f"| {name:34} | {'bitrove':26} | {ours:10.1f} | {'':>12} |")
        for label, t in timings.items():
            if label != "bitrove":
                print(f"| {'':34} | {label:26} | {t:10.1f} | {t / ours:12.2f} |")
    print()
    for text, measured, goal, met in figures(results):
        verdict = "report " if met is None else "met    " if met else "NOT met"
        print(f"{verdict} {text}: {measured} (goal {goal})")
    return results


def main(argv=None):
    global bitstruct, bitstruct_c, bitstring, construct
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="smoke run: one short repeat")
    parser.add_argument("--repeats", type=int, default=7)
    parser.add_argument("--peers", default="bitstruct,bitstring,construct",
                        help="comma-separated third-party peers to time when they import (default: all)")
    args = parser.parse_args(argv)
    peers = import_peers({p.strip() for p in args.peers.split(",") if p.strip()})
    bitstruct, bitstruct_c = peers["bitstruct"], peers["bitstruct.c"]
    bitstring, construct = peers["bitstring"], peers["construct"]
    if args.quick:
        run(repeats=1, target=0.002)
    else:
        run(repeats=args.repeats, target=0.2)


if __name__ == "__main__":
    main()
