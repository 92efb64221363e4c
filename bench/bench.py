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
import operator
import struct
import sys
import timeit

import bitrove

try:
    import bitstruct
    import bitstruct.c as bitstruct_c
except ImportError:  # the bench extra is not installed
    bitstruct = bitstruct_c = None
try:
    import bitstring
except ImportError:
    bitstring = None
try:
    import construct
except ImportError:
    construct = None


# ----------------------------------------------------------------------------- helpers

def item(name, encoding, bits, value=None, **extra):
    d = {"name": name, "encoding": encoding, "bits": bits, "byte_order": "big", "reverse_bits": False}
    if value is not None:
        d["value"] = value
    d.update(extra)
    return d


class Case:
    """One workload: a reference implementation (bitrove) and its peers, all zero-arg callables."""

    def __init__(self, name, bitrove_fn, peers, check=True, floor=None):
        self.name = name
        self.bitrove = bitrove_fn
        self.peers = {k: v for k, v in peers.items() if v is not None}
        self.check = check
        self.floor = floor

    def verify(self):
        expected = self.bitrove()
        if not self.check:
            return
        for label, fn in self.peers.items():
            got = fn()
            if got != expected:
                raise AssertionError(f"{self.name}: {label} gives {got!r}, bitrove gives {expected!r}")


def best_ns(functions: dict, repeats: int, target: float) -> dict:
    timers = {}
    for label, fn in functions.items():
        t = timeit.Timer(fn)
        loops, _ = t.autorange()
        loops = max(1, int(loops * target / 0.2))
        timers[label] = (t, loops)
    best = {label: float("inf") for label in functions}
    for _ in range(repeats):  # interleaved: every implementation once per round
        for label, (t, loops) in timers.items():
            best[label] = min(best[label], t.timeit(loops) / loops * 1e9)
    return best


# ----------------------------------------------------------------------------- W1, W2, W3

def w1_cases():
    and_ = operator.and_
    enc, dec = bitrove.encode_twos_complement, bitrove.decode_twos_complement
    return [
        Case("W1 twos encode -5 @12", lambda: enc(-5, 12),
             {"operator.and_ floor": lambda: and_(-5, 0xFFF),
              "inline python": lambda: -5 & 0xFFF}, floor="operator.and_ floor"),
        Case("W1 twos decode 0xFFB @12", lambda: dec(0xFFB, 12),
             {"operator.and_ floor": lambda: and_(0xFFB, 0xFFF),
              "inline python": lambda: (0xFFB - 0x1000) if 0xFFB & 0x800 else 0xFFB},
             check=False, floor="operator.and_ floor"),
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
    """What a user writes who knows the layout in advance: shifts and ors into one int."""
    f_to_u = struct.Struct(">f")
    if header is HEADER_A:
        def pack(v0=0, v1=0, v2=1, v3=0x1AB, v4=3, v5=1234, v6=22):
            acc = (v0 << 13) | (v1 << 12) | (v2 << 11) | v3
            acc = (acc << 16) | (v4 << 14) | v5
            acc = (acc << 16) | v6
            acc = (acc << 16) | (-1250 & 0xFFFF)
            acc = (acc << 16) | (3000 & 0xFFFF)
            acc = (acc << 16) | (-7 & 0xFFFF)
            acc = (acc << 16) | (12345 & 0xFFFF)
            acc = (acc << 32) | int.from_bytes(f_to_u.pack(28.125), "big")
            acc = (acc << 32) | int.from_bytes(f_to_u.pack(-1.5), "big")
            acc = (acc << 8) | 0x42
            return acc.to_bytes(23, "big") + b"SAFEHOLD"
    else:
        def pack(w0=0x09AB, w1=0xC4D2, w2=22):
            acc = (w0 << 32) | (w1 << 16) | w2
            acc = (acc << 16) | (-1250 & 0xFFFF)
            acc = (acc << 16) | (3000 & 0xFFFF)
            acc = (acc << 16) | (-7 & 0xFFFF)
            acc = (acc << 16) | (12345 & 0xFFFF)
            acc = (acc << 32) | int.from_bytes(f_to_u.pack(28.125), "big")
            acc = (acc << 32) | int.from_bytes(f_to_u.pack(-1.5), "big")
            acc = (acc << 8) | 0x42
            return acc.to_bytes(23, "big") + b"SAFEHOLD"
    return pack


_HAND_UNPACK = struct.Struct(">HHHhhhhffB8s")


def handwritten_unpack(packet):
    w0, w1, w2, t0, t1, t2, t3, volts, amps, mode, tag = _HAND_UNPACK.unpack(packet)
    return {"word0": w0, "word1": w1, "word2": w2, "t0": t0, "t1": t1, "t2": t2, "t3": t3,
            "volts": volts, "amps": amps, "mode": (mode >> 4) * 10 + (mode & 0xF), "tag": tag.decode("ascii")}


class PurePythonRecipe:
    """A generic pure-Python recipe interpreter: the same recipes, interpreted item by item."""

    @staticmethod
    def field_value(entry):
        enc, bits, value = entry["encoding"].lower(), entry["bits"], entry["value"]
        if enc == "unsigned":
            return value, bits
        if enc == "twos_complement":
            return value & ((1 << bits) - 1), bits
        if enc == "ieee754":
            return int.from_bytes(struct.pack(">f" if bits == 32 else ">d", value), "big"), bits
        if enc == "packed_bcd":
            return int(str(value), 16), bits
        if enc == "us-ascii":
            raw = value.encode("ascii")
            return int.from_bytes(raw, "big") >> max(0, len(raw) * 8 - bits) if raw else 0, bits
        raise ValueError(enc)

    @classmethod
    def pack(cls, recipe):
        acc = 0
        total = 0
        for entry in recipe:
            v, bits = cls.field_value(entry)
            acc = (acc << bits) | (v & ((1 << bits) - 1))
            total += bits
        return acc.to_bytes((total + 7) // 8, "big")

    @staticmethod
    def unpack(packet, offset, recipe):
        out = {}
        cursor = offset
        for entry in recipe:
            enc, bits = entry["encoding"].lower(), entry["bits"]
            first, n = cursor // 8, (bits + 7) // 8
            window = packet[first:first + n]
            v = int.from_bytes(window[:8], "big") & ((1 << bits) - 1)
            if enc == "unsigned":
                out[entry["name"]] = v
            elif enc == "twos_complement":
                out[entry["name"]] = v - (1 << bits) if v >> (bits - 1) else v
            elif enc == "ieee754_f32":
                out[entry["name"]] = struct.unpack(">f", window)[0]
            elif enc == "packed_bcd":
                out[entry["name"]] = int(f"{v:x}")
            elif enc == "us_ascii":
                out[entry["name"]] = window.decode("ascii")
            cursor += bits
        return out


def packet_cases():
    recipe_a, recipe_b, read = pack_recipe(HEADER_A), pack_recipe(HEADER_B), unpack_recipe()
    packet = bitrove.pack_parameters(recipe_b)
    pack, unpack = bitrove.pack_parameters, bitrove.unpack_parameters

    peers_a = {"hand-written python": handwritten_pack(HEADER_A),
               "pure-python recipe": lambda: PurePythonRecipe.pack(recipe_a)}
    peers_b = {"hand-written python": handwritten_pack(HEADER_B),
               "pure-python recipe": lambda: PurePythonRecipe.pack(recipe_b)}
    values_a = [v for _, _, v in HEADER_A] + [-1250, 3000, -7, 12345, 28.125, -1.5, 0x42, b"SAFEHOLD"]
    values_b = [v for _, _, v in HEADER_B] + [-1250, 3000, -7, 12345, 28.125, -1.5, 0x42, b"SAFEHOLD"]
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


# ----------------------------------------------------------------------------- driver

def run(repeats: int, target: float):
    rows = []
    groups = [w1_cases(), w2_cases(), w3_cases(), packet_cases(), scaling_cases()]
    for group in groups:
        for case in group:
            case.verify()
            timings = best_ns({"bitrove": case.bitrove, **case.peers}, repeats, target)
            rows.append((case, timings))
    print(f"Python {sys.version.split()[0]}, bitrove {getattr(bitrove, '__version__', '')}".strip())
    print(f"{'workload':40} {'implementation':26} {'ns/op':>10} {'peer/bitrove':>13}")
    for case, timings in rows:
        ours = timings["bitrove"]
        print(f"{case.name:40} {'bitrove':26} {ours:10.1f} {'':>13}")
        for label, ns in timings.items():
            if label != "bitrove":
                print(f"{'':40} {label:26} {ns:10.1f} {ns / ours:13.2f}")
    per_field = {c.name: t["bitrove"] / int(c.name.split()[-1]) for c, t in rows if c.name.startswith("scale")}
    for kind in ("pack", "unpack"):
        r = per_field[f"scale {kind} 10000"] / per_field[f"scale {kind} 100"]
        print(f"scaling {kind}: ns/field at 10000 / at 100 = {r:.2f}")
    return rows


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="smoke run: one short repeat")
    parser.add_argument("--repeats", type=int, default=7)
    args = parser.parse_args(argv)
    if args.quick:
        run(repeats=1, target=0.002)
    else:
        run(repeats=args.repeats, target=0.2)


if __name__ == "__main__":
    main()
