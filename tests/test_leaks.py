"""Calls of every family, on success and on failure paths, many times over: the reference
counts of arguments and results do not move and memory stays flat, both as the
interpreter's allocator sees it (tracemalloc) and as the process does (RSS). Payloads are
a few hundred bytes so that a leak of one buffer per call would show in the RSS."""

import gc
import os
import sys
import tracemalloc

import pytest

import bitrove
from conftest import OMITTED, item

SANITIZED = os.environ.get("BITROVE_SANITIZED") == "1"
# Under the sanitizers each call is far slower and freed memory is held in quarantine, so
# the loops are shorter there and only tracemalloc and reference counts are judged.
CALLS = 2_000 if SANITIZED else 100_000
WARM_UP = 500
# Far below CALLS, far above what unrelated code may do to a shared object meanwhile.
LEAK_THRESHOLD = 100

TEXT = "telemetry \u00e9\u20ac\U0001f600 " * 12
LATIN = "telemetry \u00e9\u00ff " * 20
ASCII = "telemetry frame " * 20


PACK_RECIPE = [
    item("unsigned", 16, 0x1ABC, name="apid"),
    item("twos_complement", 16, -300, name="temp"),
    item("ieee754", 32, 3.25, name="volts", byte_order="little"),
    item("utf16", 8 * 64, TEXT[:20], name="label"),
    item("binary", 8 * 32, bytes(range(32)), name="raw", reverse_bits=True),
]
PACKET = bytes(range(256)) * 2
UNPACK_RECIPE = [
    item("unsigned", 16, OMITTED, name="apid"),
    item("twos_complement", 16, OMITTED, name="temp", byte_order="little"),
    item("latin1", 8 * 200, OMITTED, name="label"),
    item("utf16be", 8 * 64, OMITTED, name="wide", offset_bits=8 * 256),
]

# (id, function, args, exception or None). Results are fresh objects where they can be.
CASES = [
    ("encode_twos_complement", bitrove.encode_twos_complement, (-123456, 32), None),
    ("encode_twos_complement-range", bitrove.encode_twos_complement, (2**40, 32), ValueError),
    ("decode_sign_magnitude", bitrove.decode_sign_magnitude, (2**63 + 99999, 64), None),
    ("encode_ones_complement-width", bitrove.encode_ones_complement, (5, 0), ValueError),
    ("encode_packed_bcd", bitrove.encode_packed_bcd, (-1234567, 32, True), None),
    ("decode_unpacked_bcd-digit", bitrove.decode_unpacked_bcd, (0x3A, 8), ValueError),
    ("decode_packed_bcd-signed", bitrove.decode_packed_bcd, (0x1234567D, 32, True), None),
    ("encode_ieee754_f16", bitrove.encode_ieee754_f16, (1.5,), None),
    ("encode_ieee754_f64", bitrove.encode_ieee754_f64, (-2.75,), None),
    ("decode_ieee754_f32", bitrove.decode_ieee754_f32, (0x40490FDB,), None),
    ("decode_ieee754_f128", bitrove.decode_ieee754_f128, ((0x4000 << 112) | 12345,), None),
    ("encode_ieee754_f128-refused", bitrove.encode_ieee754_f128, (1.0,), NotImplementedError),
    ("decode_ibm_f64-refused", bitrove.decode_ibm_f64, (7,), NotImplementedError),
    ("encode_utf8", bitrove.encode_utf8, (TEXT,), None),
    ("encode_utf16", bitrove.encode_utf16, (TEXT,), None),
    ("encode_utf16le", bitrove.encode_utf16le, (TEXT,), None),
    ("encode_utf32be", bitrove.encode_utf32be, (TEXT,), None),
    ("encode_us_ascii", bitrove.encode_us_ascii, (ASCII,), None),
    ("encode_us_ascii-refused", bitrove.encode_us_ascii, (ASCII + "\u00e9",), ValueError),
    ("encode_iso_8859_1", bitrove.encode_iso_8859_1, (LATIN,), None),
    ("encode_iso_8859_1-refused", bitrove.encode_iso_8859_1, (LATIN + "\u20ac",), ValueError),
    ("encode_windows_1252", bitrove.encode_windows_1252, (LATIN + "\u20ac",), None),
    ("encode_windows_1252-refused", bitrove.encode_windows_1252, (LATIN + "\u0100",), ValueError),
    ("encode_utf8-surrogate", bitrove.encode_utf8, (TEXT + "\ud800",), UnicodeEncodeError),
    ("decode_utf8", bitrove.decode_utf8, (TEXT.encode(),), None),
    ("decode_utf8-truncated", bitrove.decode_utf8, (TEXT.encode()[:-1],), ValueError),
    ("decode_utf16", bitrove.decode_utf16, (b"\xff\xfe" + TEXT.encode("utf-16-le"),), None),
    ("decode_utf16be-surrogate", bitrove.decode_utf16be, (TEXT.encode("utf-16-be") + b"\xd8\x00",), ValueError),
    ("decode_utf32le", bitrove.decode_utf32le, (TEXT.encode("utf-32-le"),), None),
    ("decode_utf32-odd", bitrove.decode_utf32, (TEXT.encode("utf-32-be") + b"\x00",), ValueError),
    ("decode_us_ascii", bitrove.decode_us_ascii, (ASCII.encode(),), None),
    ("decode_us_ascii-high", bitrove.decode_us_ascii, (ASCII.encode() + b"\x80",), ValueError),
    ("decode_iso_8859_1", bitrove.decode_iso_8859_1, (LATIN.encode("latin-1"),), None),
    ("decode_windows_1252", bitrove.decode_windows_1252, (bytes(range(256)),), None),
    ("decode_windows_1252-mark", bitrove.decode_windows_1252, (b"\xef\xbb\xbf" + TEXT.encode(),), None),
    ("decode_windows_1252-bad", bitrove.decode_windows_1252, (b"\xfe\xff" + bytes(301),), ValueError),
    ("pack_parameters", bitrove.pack_parameters, (PACK_RECIPE,), None),
    ("pack_parameters-value", bitrove.pack_parameters, (PACK_RECIPE + [item("unsigned", 4, 99, name="x")],),
     ValueError),
    ("pack_parameters-missing", bitrove.pack_parameters,
     (PACK_RECIPE + [item("unsigned", 4, OMITTED, name="x")],), ValueError),
    ("pack_parameters-memory", bitrove.pack_parameters, ([item("unsigned", 8, 1, name="x", offset_bits=2**63)],),
     MemoryError),
    ("unpack_parameters", bitrove.unpack_parameters, (PACKET, 8, UNPACK_RECIPE), None),
    ("unpack_parameters-short", bitrove.unpack_parameters, (PACKET[:40], 8, UNPACK_RECIPE), ValueError),
    ("unpack_parameters-decode", bitrove.unpack_parameters,
     (PACKET, 0, UNPACK_RECIPE + [item("us_ascii", 8 * 200, OMITTED, name="x")]), ValueError),
    ("unpack_parameters-type", bitrove.unpack_parameters, (PACKET, 0, UNPACK_RECIPE + [7]), ValueError),
    ("argument-type", bitrove.decode_utf8, (bytearray(300),), TypeError),
    ("argument-count", bitrove.encode_packed_bcd, (1, 8, False, 4), TypeError),
]


def objects_in(value):
    """`value` and every object it holds, recursively through lists, tuples and dicts."""
    found = [value]
    if isinstance(value, (list, tuple)):
        for element in value:
            found += objects_in(element)
    elif isinstance(value, dict):
        for key, element in value.items():
            found += objects_in(key) + objects_in(element)
    return found


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def run(function, args, exception, count):
    if exception is None:
        for _ in range(count):
            function(*args)
    else:
        for _ in range(count):
            try:
                function(*args)
            except exception:
                pass


@pytest.mark.parametrize("function, args, exception", [case[1:] for case in CASES], ids=[case[0] for case in CASES])
def test_reference_counts_and_memory_stay_flat(function, args, exception):
    held = objects_in(args)
    run(function, args, exception, WARM_UP)
    gc.collect()
    counts = [sys.getrefcount(obj) for obj in held]
    rss = resident_bytes()

    tracemalloc.start()
    try:
        run(function, args, exception, CALLS // 20)
        gc.collect()
        traced, _ = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    run(function, args, exception, CALLS)
    gc.collect()

    after = [sys.getrefcount(obj) for obj in held]
    for obj, before, now in zip(held, counts, after):
        # Small ints, None, True and interned names such as a recipe's "label" are shared
        # with the rest of the interpreter, whose own objects may take or drop a reference
        # meanwhile. A reference leaked or dropped per call shows as a change of CALLS.
        change = now - before
        assert abs(change) < LEAK_THRESHOLD, (obj, change)
    assert traced < 16 * 1024, f"{traced} bytes still traced after {CALLS // 20} calls"
    if not SANITIZED:
        growth = resident_bytes() - rss
        assert growth < 2 * 1024 * 1024, f"RSS grew by {growth} bytes over {CALLS} calls"


@pytest.mark.parametrize("function, args, exception",
                         [case[1:] for case in CASES if case[3] is None], ids=[c[0] for c in CASES if c[3] is None])
def test_results_are_owned_by_the_caller_alone(function, args, exception):
    result = function(*args)
    # One reference in `result`, one in getrefcount's argument; a float or int result may
    # be a cached small object, every other result is new.
    if not isinstance(result, (int, float)) or abs(result) > 256:
        assert sys.getrefcount(result) == 2
    if isinstance(result, dict):
        for value in result.values():
            # The dict's own reference plus the loop variable and the argument.
            if not isinstance(value, int) or abs(value) > 256:
                assert sys.getrefcount(value) == 3
