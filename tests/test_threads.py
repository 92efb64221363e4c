"""Several threads calling every family at once get exactly what one thread gets, on
success and failure paths, also when Python code run by a conversion lets other threads
in halfway through a call."""

import os
import random
import sys
import threading

import pytest

import bitrove
from conftest import OMITTED, item, outcome

SANITIZED = os.environ.get("BITROVE_SANITIZED") == "1"
THREADS = 6
ROUNDS = 3 if SANITIZED else 20


class Yielding:
    """An integer that hands the interpreter lock to other threads while it is converted."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        threading.Event().wait(0.0001)
        return self.value


TEXT = "Sat \u00e9\u20ac\U0001f600"
RECIPE = [
    item("unsigned", 11, 0x5A5, name="apid", offset_bits=5),
    item("twos_complement", 16, -2, name="temp"),
    item("ieee754", 32, 3.25, name="volts", byte_order="little"),
    item("packed_bcd_signed", 16, -123, name="count"),
    item("utf16le", 8 * 24, TEXT, name="label"),
    item("binary", 20, [0x0A, 0xBC, 0xDE], name="raw", reverse_bits=True),
]
YIELDING_RECIPE = [item("unsigned", Yielding(8), Yielding(i), name=f"f{i}") for i in range(6)]
READ_RECIPE = [
    item("unsigned", 16, OMITTED, name="apid"),
    item("twos_complement", 16, OMITTED, name="temp"),
    item("ieee754_f32", 32, OMITTED, name="volts", byte_order="little"),
    item("packed_bcd_signed", 16, OMITTED, name="count"),
    item("utf16le", 8 * 24, OMITTED, name="label"),
]

CALLS = [
    (bitrove.encode_twos_complement, (-5, 12)),
    (bitrove.encode_twos_complement, (128, 8)),
    (bitrove.decode_ones_complement, (0xFA, 8)),
    (bitrove.encode_sign_magnitude, (Yielding(-5), Yielding(8))),
    (bitrove.decode_sign_magnitude, (2**64 - 1, 64)),
    (bitrove.encode_packed_bcd, (-123, 16, True)),
    (bitrove.decode_packed_bcd, (0xA, 4)),
    (bitrove.encode_unpacked_bcd, (1234, 32)),
    (bitrove.decode_unpacked_bcd, (0x313233, 24, True)),
    (bitrove.encode_ieee754_f16, (0.1,)),
    (bitrove.encode_ieee754_f32, (Yielding(3),)),
    (bitrove.decode_ieee754_f64, (0x400921FB54442D18,)),
    (bitrove.decode_ieee754_f128, (0x3FFF << 112,)),
    (bitrove.encode_ti_f40, (1.0,)),
    (bitrove.decode_mil_std_1750a_f48, (1,)),
    (bitrove.encode_utf8, (TEXT,)),
    (bitrove.encode_utf16, (TEXT,)),
    (bitrove.encode_utf32le, (TEXT,)),
    (bitrove.encode_us_ascii, (TEXT,)),
    (bitrove.encode_iso_8859_1, ("caf\u00e9",)),
    (bitrove.encode_windows_1252, ("\u20ac\u00e9",)),
    (bitrove.decode_utf8, (b"ab\xe2\x82",)),
    (bitrove.decode_utf16, (b"\xff\xfeA\x00",)),
    (bitrove.decode_utf16be, (b"\xd8\x3d\xde\x00",)),
    (bitrove.decode_utf32, (b"\x00\x00\xfe\xff\x00\x01\xf6\x00",)),
    (bitrove.decode_utf32be, (b"\x00\x11\x00\x00",)),
    (bitrove.decode_us_ascii, (b"\x41\x80",)),
    (bitrove.decode_iso_8859_1, (bytes(range(256)),)),
    (bitrove.decode_windows_1252, (bytes(range(256)),)),
    (bitrove.pack_parameters, (RECIPE,)),
    (bitrove.pack_parameters, (YIELDING_RECIPE,)),
    (bitrove.pack_parameters, (RECIPE + [item("unsigned", 4, 99, name="x")],)),
    (bitrove.unpack_parameters, (bitrove.pack_parameters(RECIPE[1:5]) * 2, 0, READ_RECIPE)),
    (bitrove.unpack_parameters, (b"\x12", 0, READ_RECIPE)),
    (bitrove.unpack_parameters, (b"\x12\x34", Yielding(8), [item("unsigned", Yielding(8), OMITTED, name="a")])),
]


@pytest.fixture
def frequent_switches():
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(interval)


def test_concurrent_calls_match_single_thread_results(frequent_switches):
    expected = [outcome(function, *args) for function, args in CALLS]
    assert sum(result[0] == "ok" for result in expected) > len(CALLS) // 2
    start = threading.Barrier(THREADS)
    mismatches = []

    def worker(seed):
        order = list(range(len(CALLS)))
        shuffle = random.Random(seed).shuffle
        start.wait()
        for _ in range(ROUNDS):
            shuffle(order)
            for index in order:
                got = outcome(CALLS[index][0], *CALLS[index][1])
                if got != expected[index]:
                    mismatches.append((index, got, expected[index]))

    threads = [threading.Thread(target=worker, args=(seed,)) for seed in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert mismatches == []


def test_one_recipe_read_by_many_threads_while_its_values_yield(frequent_switches):
    # The same dicts and the same Yielding objects are read by every thread at once.
    packet = bytes(range(6))
    expected = bitrove.pack_parameters(YIELDING_RECIPE)
    assert expected == packet
    reads = {f"f{i}": i for i in range(6)}
    results = []

    def worker():
        for _ in range(ROUNDS):
            results.append((bitrove.pack_parameters(YIELDING_RECIPE),
                            bitrove.unpack_parameters(packet, 0, YIELDING_RECIPE)))

    threads = [threading.Thread(target=worker) for _ in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results == [(expected, reads)] * (THREADS * ROUNDS)
