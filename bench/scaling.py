"""How the recipe functions scale with the number of items, and what the widest widths cost.

pack_parameters and unpack_parameters are timed on recipes of 10^3, 10^4 and 10^5 items of
mixed encodings; the time per item should stay about the same (linear scaling). Then every
decoder that takes a width is called with bits = 2^32 - 1, and the reader is given a field of
that width beyond a short packet: each call should take about as long as at 8 bits, since
none of them may walk the width.

    python bench/scaling.py
"""

from __future__ import annotations

import time

import bitrove

MAX_U32 = 2**32 - 1


def best_of(repeat, function, *args):
    """The shortest of `repeat` timings of one call, in seconds."""
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        function(*args)
        best = min(best, time.perf_counter() - start)
    return best


def item(i):
    """One field of a mixed recipe; whole bytes so that the packet reads back as written."""
    kinds = [
        ("unsigned", 16, i % 65536),
        ("twos_complement", 32, -i),
        ("ieee754", 32, i / 7),
        ("packed_bcd", 16, i % 10000),
        ("utf8", 64, f"p{i % 10**6}"),
        ("binary", 24, (i % 2**24).to_bytes(3, "big")),
    ]
    encoding, bits, value = kinds[i % len(kinds)]
    return {"name": f"f{i}", "encoding": encoding, "bits": bits, "byte_order": "big", "reverse_bits": False,
            "value": value}


READER_NAMES = {"ieee754": "ieee754_f32", "binary": "unsigned"}


def reader_item(entry):
    entry = dict(entry, encoding=READER_NAMES.get(entry["encoding"], entry["encoding"]))
    del entry["value"]
    return entry


def scaling():
    print("items     pack ns/item   unpack ns/item")
    for count in (10**3, 10**4, 10**5):
        recipe = [item(i) for i in range(count)]
        reader = [reader_item(entry) for entry in recipe]
        packet = bitrove.pack_parameters(recipe)
        assert len(bitrove.unpack_parameters(packet, 0, reader)) == count
        repeat = max(3, 10**6 // (count * 10))
        pack = best_of(repeat, bitrove.pack_parameters, recipe) / count * 1e9
        unpack = best_of(repeat, bitrove.unpack_parameters, packet, 0, reader) / count * 1e9
        print(f"{count:>6}   {pack:>12.1f}   {unpack:>14.1f}")


def widest_widths():
    print("\ncall at bits = 2^32 - 1                      us (at 8 bits)")
    calls = [
        ("decode_ones_complement", bitrove.decode_ones_complement, (0xFA,)),
        ("decode_twos_complement", bitrove.decode_twos_complement, (0xFA,)),
        ("decode_sign_magnitude", bitrove.decode_sign_magnitude, (0x85,)),
        ("decode_packed_bcd", bitrove.decode_packed_bcd, (0x12,)),
        ("decode_unpacked_bcd", bitrove.decode_unpacked_bcd, (0x01,)),
    ]
    for name, function, args in calls:
        wide = best_of(200, function, *args, MAX_U32) * 1e6
        narrow = best_of(200, function, *args, 8) * 1e6
        print(f"{name:<44} {wide:>6.2f}  ({narrow:.2f})")

    def reader(bits):
        field = {"name": "f", "encoding": "utf8", "bits": bits, "byte_order": "big", "reverse_bits": False}
        try:
            bitrove.unpack_parameters(b"\x00" * 16, 0, [field])
        except ValueError:
            pass

    # Both widths run past the 16-byte packet, so both calls fail the same way.
    wide, narrow = best_of(200, reader, MAX_U32) * 1e6, best_of(200, reader, 8 * 17) * 1e6
    print(f"{'unpack_parameters, field past the packet':<44} {wide:>6.2f}  ({narrow:.2f} at 136 bits)")


if __name__ == "__main__":
    scaling()
    widest_widths()
