"""Decode an archive across cores: bitrove's functions pickle by reference, so they can be
sent to a concurrent.futures process pool like any module-level function.

    python examples/process_pool.py [--count N] [--workers W]
"""

import argparse
import pickle
from concurrent.futures import ProcessPoolExecutor

import bitrove

RECIPE = [
    {"name": "apid", "encoding": "unsigned", "bits": 16, "byte_order": "big", "reverse_bits": False},
    {"name": "temp", "encoding": "twos_complement", "bits": 16, "byte_order": "big", "reverse_bits": False},
    {"name": "volts", "encoding": "ieee754_f32", "bits": 32, "byte_order": "big", "reverse_bits": False},
]
PACKET_SIZE = 8


def decode_chunk(chunk):
    """Decodes a run of back-to-back packets; runs in a worker process."""
    return [bitrove.unpack_parameters(chunk[i:i + PACKET_SIZE], 0, RECIPE) for i in range(0, len(chunk), PACKET_SIZE)]


def make_archive(count):
    write = [dict(RECIPE[0], value=0x1AB), dict(RECIPE[1], value=0), dict(RECIPE[2], encoding="ieee754", value=0.0)]
    out = bytearray()
    for n in range(count):
        write[1]["value"] = n % 1000 - 500
        write[2]["value"] = n / 4
        out += bitrove.pack_parameters(write)
    return bytes(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--count", type=int, default=100_000)
    parser.add_argument("--workers", type=int, default=2)
    args = parser.parse_args()

    # Functions pickle by reference (module and name), not by value.
    assert pickle.loads(pickle.dumps(bitrove.unpack_parameters)) is bitrove.unpack_parameters

    archive = make_archive(args.count)
    step = PACKET_SIZE * max(1, args.count // (args.workers * 4))
    chunks = [archive[i:i + step] for i in range(0, len(archive), step)]
    with ProcessPoolExecutor(max_workers=args.workers) as pool:
        decoded = [p for part in pool.map(decode_chunk, chunks) for p in part]
        # A bitrove function itself can be the task.
        assert list(pool.map(bitrove.decode_twos_complement, [0xFFB, 0x7FF], [12, 12])) == [-5, 2047]
    assert len(decoded) == args.count and decoded[-1]["volts"] == (args.count - 1) / 4
    print(f"decoded {len(decoded)} packets in {len(chunks)} chunks on {args.workers} processes")


if __name__ == "__main__":
    main()
