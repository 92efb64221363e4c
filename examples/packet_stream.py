"""Decode a stream of fixed-size telemetry packets from a binary file and report throughput.

    python examples/packet_stream.py [--count N] [--file PATH]

Without --file it first writes N packets to a temporary file with pack_parameters.
"""

import argparse
import os
import tempfile
import time

import bitrove


def item(name, encoding, bits, value=None):
    d = {"name": name, "encoding": encoding, "bits": bits, "byte_order": "big", "reverse_bits": False}
    if value is not None:
        d["value"] = value
    return d


def packet_recipe(count):
    """The writing recipe of packet number `count`."""
    return [
        item("word0", "unsigned", 16, 0x0800 | 0x1AB),          # version 0, type 0, APID 0x1AB
        item("word1", "unsigned", 16, 0xC000 | (count & 0x3FFF)),  # unsegmented, sequence count
        item("length", "unsigned", 16, 13),
        item("temp", "twos_complement", 16, (count % 400) - 200),
        item("volts", "ieee754", 32, 28.0 + (count % 8) / 8),
        item("mode", "packed_bcd", 8, count % 100),
        item("counter", "unsigned", 32, count),
        item("state", "us-ascii", 16, "OK"),
    ]


READ_RECIPE = [
    item("word0", "unsigned", 16), item("word1", "unsigned", 16), item("length", "unsigned", 16),
    item("temp", "twos_complement", 16), item("volts", "ieee754_f32", 32),
    item("mode", "packed_bcd", 8), item("counter", "unsigned", 32), item("state", "us_ascii", 16),
]
PACKET_SIZE = sum(i["bits"] for i in READ_RECIPE) // 8


def write_stream(path, count):
    with open(path, "wb") as f:
        for n in range(count):
            f.write(bitrove.pack_parameters(packet_recipe(n)))


def decode_stream(path):
    """Returns the decoded packets of the file, in order."""
    with open(path, "rb") as f:
        data = f.read()
    unpack = bitrove.unpack_parameters
    return [unpack(data[i:i + PACKET_SIZE], 0, READ_RECIPE) for i in range(0, len(data), PACKET_SIZE)]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--count", type=int, default=200_000)
    parser.add_argument("--file")
    args = parser.parse_args()
    path = args.file
    with tempfile.TemporaryDirectory() as tmp:
        if path is None:
            path = os.path.join(tmp, "stream.bin")
            write_stream(path, args.count)
        start = time.perf_counter()
        packets = decode_stream(path)
        elapsed = time.perf_counter() - start
    assert all(p["counter"] == n for n, p in enumerate(packets))
    print(f"decoded {len(packets)} packets of {PACKET_SIZE} bytes in {elapsed:.3f} s: "
          f"{len(packets) / elapsed:,.0f} packets/s, {len(packets) * len(READ_RECIPE) / elapsed:,.0f} fields/s")
    print("last packet:", packets[-1] if packets else None)


if __name__ == "__main__":
    main()
