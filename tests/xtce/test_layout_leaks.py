"""Layout, its columns and split_ccsds, on success and failure paths, many times over: the
reference counts of the arguments do not move and memory stays flat as tracemalloc sees it
(column memory is allocated through the interpreter's raw allocator, which it traces)."""

import array
import gc
import os
import sys
import tracemalloc

import pytest

from bitrove_xtce import Layout, _native
from bitrove_xtce.model import leap_seconds

CALLS = 1_000 if os.environ.get("BITROVE_SANITIZED") == "1" else 20_000
RECIPE = [{"name": "apid", "encoding": "unsigned", "bits": 11, "offset_bits": 5},
          {"name": "temp", "encoding": "twos_complement", "bits": 12},
          {"name": "volts", "encoding": "ieee754", "bits": 32, "byte_order": "little"},
          {"name": "digit", "encoding": "bcd", "bits": 8},
          {"name": "label", "encoding": "utf-16be", "bits": 64},
          {"name": "raw", "encoding": "binary", "bits": 20, "reverse_bits": True}]
LAYOUT = Layout(RECIPE)
GOOD = bytes(8) + b"\x00A\x00B\x00C\x00D" + bytes(3)
DATA = GOOD * 50
BAD_DIGIT = GOOD[:7] + b"\x0b" + GOOD[8:]
OFFSETS = list(range(0, len(DATA), LAYOUT.size))
STREAM = (b"\x08\x01\xc0\x00\x00\x02abc" * 20) + b"\x08"
# Times from the TAI epoch: a coarse count (its fallback str, called for a count beyond range) and a
# fine count offset from it.
TAI = -378_691_200 * 10 ** 9
TABLE, HOLDER = leap_seconds.table(), vars(leap_seconds)
COARSE = _native.Calibration("instant", 1.0, 0.0, 1.0, TAI, str, TABLE, HOLDER, ())
FINE = _native.Calibration("instant", 2.0 ** -16, 0.0, 1.0, TAI, None, TABLE, HOLDER, (("C", (1.0, 0.0, 1.0)),))
TIMES = _native.EngineeringValues({"C": COARSE, "F": FINE, "B": COARSE})


class Made(dict):
    """Converters made on every lookup and never kept (C: a fresh Calibration), none for names but C and R."""

    def __missing__(self, name):
        if name not in ("C", "R"):
            raise KeyError(name)
        return _native.Calibration("polynomial", (1.0, 2.0)) if name == "C" else None


MADE = _native.EngineeringValues(Made())
COUNTS = array.array("I", range(1_861_920_000, 1_861_920_100))
FRACTIONS = array.array("H", range(0, 65_000, 650))


def column_round_trip():
    column = LAYOUT.read(DATA)["temp"]
    return column.tolist(), list(column), memoryview(column).tobytes(), repr(column)


CASES = [
    ("compile", lambda: Layout(RECIPE), None),
    ("compile-error", lambda: Layout(RECIPE + [{"name": "apid", "encoding": "unsigned", "bits": 1}]), ValueError),
    ("unpack", lambda: LAYOUT.unpack(GOOD), None),
    ("unpack-short", lambda: LAYOUT.unpack(GOOD[:5]), ValueError),
    ("unpack-bcd", lambda: LAYOUT.unpack(BAD_DIGIT), ValueError),
    ("read", lambda: LAYOUT.read(DATA), None),
    ("read-offsets", lambda: LAYOUT.read(bytearray(DATA), offsets=OFFSETS, lengths=[LAYOUT.size] * len(OFFSETS)), None),
    ("read-failure", lambda: LAYOUT.read(DATA + BAD_DIGIT), ValueError),
    ("read-bad-offsets", lambda: LAYOUT.read(DATA, offsets=[0, -1]), ValueError),
    ("columns", column_round_trip, None),
    ("split_ccsds", lambda: _native.split_ccsds(STREAM), None),
    ("time-make", lambda: _native.Calibration("instant", 1.0, 0.0, 1.0, TAI, str, TABLE, HOLDER,
                                              (("C", (1.0, 0.0, 1.0)),)), None),
    ("time-make-error", lambda: _native.Calibration("instant", 1.0, 0.0, 1.0, TAI, None, TABLE, HOLDER, (("C", 1.0),)),
     TypeError),
    ("time-values", lambda: TIMES({"C": 1_861_920_036, "F": 0x8000, "B": 1 << 62}), None),
    ("values-made", lambda: MADE({"C": 3, "R": b"x"}), None),
    ("values-unknown", lambda: MADE({"C": 3, "Z": 1}), KeyError),
    ("time-columns", lambda: (COARSE.column(COUNTS), FINE.column((FRACTIONS, COUNTS))), None),
]


@pytest.mark.parametrize("call, error", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_no_leaks(call, error):
    def once():
        try:
            call()
        except Exception as e:  # noqa: BLE001
            assert error is not None and isinstance(e, error), e
        else:
            assert error is None

    held = [RECIPE, LAYOUT, DATA, OFFSETS, STREAM]
    for _ in range(200):
        once()
    gc.collect()
    counts = [sys.getrefcount(obj) for obj in held]
    tracemalloc.start()
    start = tracemalloc.get_traced_memory()[0]
    for _ in range(CALLS):
        once()
    gc.collect()
    grown = tracemalloc.get_traced_memory()[0] - start
    tracemalloc.stop()
    assert [sys.getrefcount(obj) for obj in held] == counts
    assert grown < 20_000, grown


def test_a_dropped_definition_leaves_no_type_table_behind():
    # read() works out each column's dtype and which parameters are structured once per type table, and
    # keeps the answers with the table: nothing module-wide holds a definition's types after it is gone.
    import bitrove_xtce
    from bitrove_xtce.model.repeat_depths import TypeTable
    from conftest import ccsds, one_container_xtce

    def tables():
        return sum(isinstance(obj, TypeTable) for obj in gc.get_objects())

    gc.collect()
    before = tables()
    definition = bitrove_xtce.load(one_container_xtce("", [("X", "U8")]))
    definition.read(ccsds(1, b"\x2a") * 3)
    definition.read(ccsds(1, b"\x2a") * 3, raw=True)
    assert tables() > before
    del definition
    gc.collect()
    assert tables() == before
