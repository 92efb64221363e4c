"""The table writers' native row text: numbers exactly as repr() writes them, and CSV and JSON Lines files
byte for byte what the Python writers they replaced (reference_table_writers) write, for every column type
decode produces."""

from __future__ import annotations

import json
import math
import struct

import numpy
import pytest
from hypothesis import given, strategies as st

import reference_table_writers as reference
from bitrove_xtce._native import table_rows
from bitrove_xtce.tools.table_files import ROWS_PER_STEP, write_csv, write_jsonl

WRITERS = [(write_csv, reference.write_csv), (write_jsonl, reference.write_jsonl)]

# Doubles from every part of the range, by bit pattern: subnormals, huge and tiny, NaN payloads.
DOUBLE_BITS = st.integers(0, 2**64 - 1).map(lambda bits: struct.unpack("<d", struct.pack("<Q", bits))[0])
EDGE_FLOATS = [0.0, -0.0, 1e16, 1e15, 9999999999999998.0, 1.5e16, 1e-4, 1e-5, 0.00012, 5e-324, -5e-324,
               2.2250738585072014e-308, 1.7976931348623157e308, 0.1, 1e22, 1e23, 123456789012345680.0,
               math.nan, math.inf, -math.inf]


@given(st.lists(st.one_of(DOUBLE_BITS, st.floats(), st.sampled_from(EDGE_FLOATS)), max_size=50))
def test_doubles_are_written_as_repr_writes_them(values):
    """Shortest round-trip digits laid out as repr lays them out, against repr itself; quoted when asked."""
    column = numpy.array(values, dtype="float64")
    plain = table_rows([column], [""], "\n", 0, len(values), False).decode()
    quoted = table_rows([column], [""], "\n", 0, len(values), True).decode()
    assert plain == "".join(repr(v) + "\n" for v in values)
    assert quoted == "".join((repr(v) if math.isfinite(v) else f'"{v!r}"') + "\n" for v in values)


@pytest.mark.parametrize("dtype", ["int8", "uint8", "int16", "uint16", "int32", "uint32", "int64", "uint64",
                                   "float32"])
def test_every_number_type_is_written_as_its_python_value(dtype):
    """The extremes of each integer type, and float32 values widened to double, as repr writes tolist()."""
    if dtype == "float32":
        column = numpy.array([0.1, -0.0, 3.4028235e38, 1e-45, math.nan, -math.inf, 16777217.0], dtype=dtype)
    else:
        info = numpy.iinfo(dtype)
        column = numpy.array([info.min, info.max, 0, 1, info.max // 3], dtype=dtype)
    text = table_rows([column, column[::-2]], ["<", "|"], ">", 1, 3, False).decode()
    values, backwards = column.tolist(), column[::-2].tolist()
    assert text == "".join(f"<{values[i]!r}|{backwards[i]!r}>" for i in range(1, 3))


@pytest.mark.parametrize("columns, between, problem", [
    ([numpy.zeros(3, "float16")], [""], TypeError),                 # no native half floats
    ([numpy.zeros(3, ">f8")], [""], TypeError),                     # foreign byte order
    ([numpy.zeros((3, 1))], [""], TypeError),                       # two dimensions
    ([numpy.zeros(3, bool)], [""], TypeError),
    ([["a", 1, "c"]], [""], TypeError),                             # a text column holds str only
    ([numpy.zeros(2)], [""], ValueError),                           # fewer rows than asked for
    ([numpy.zeros(3)], ["", ""], ValueError),                       # one between text per column
    ([["\ud800", "b", "c"]], [""], UnicodeEncodeError),             # a lone surrogate has no UTF-8
])
def test_columns_it_cannot_write_are_refused(columns, between, problem):
    with pytest.raises(problem):
        table_rows(columns, between, "\n", 0, 3, False)


# One column of each kind decode hands the writers, drawn for `rows` rows.
def column_of(kind: str, rows: int):
    numbers = {"float64": st.one_of(DOUBLE_BITS, st.sampled_from(EDGE_FLOATS)),
               "float32": st.floats(width=32), "float16": st.floats(width=16),
               "int64": st.integers(-2**63, 2**63 - 1), "uint64": st.integers(0, 2**64 - 1),
               "int8": st.integers(-128, 127), "uint16": st.integers(0, 2**16 - 1), "bool": st.booleans(),
               ">f8": st.floats(), "datetime64[ns]": st.integers(-2**62, 2**62), "timedelta64[ns]": st.integers(-2**62, 2**62)}
    if kind in numbers:
        values = st.lists(numbers[kind], min_size=rows, max_size=rows)
        if kind.startswith(("datetime", "timedelta")):
            return values.map(lambda v: numpy.array(v, dtype="int64").view(kind))
        return values.map(lambda v: numpy.array(v, dtype=kind))
    if kind == "labels":          # enumerations: a few labels, some needing CSV quoting or JSON escapes
        return st.lists(st.sampled_from(["ON", "OFF", "A,B", 'say "hi"', "line\nbreak", "tab\t", "é", ""]),
                        min_size=rows, max_size=rows)
    cells = st.one_of(st.none(), st.booleans(), st.integers(-2**70, 2**70), st.floats(), st.text(max_size=5),
                      st.binary(max_size=4))
    return st.lists(cells, min_size=rows, max_size=rows)


KINDS = ["float64", "float32", "float16", "int64", "uint64", "int8", "uint16", "bool", ">f8", "datetime64[ns]",
         "timedelta64[ns]", "labels", "objects"]


@given(st.data())
def test_files_are_byte_for_byte_what_the_python_writers_wrote(tmp_path_factory, data):
    """Tables of every column kind (one column alone too: CSV quotes its empty fields) and both writers."""
    rows = data.draw(st.integers(0, 8))
    kinds = data.draw(st.lists(st.sampled_from(KINDS), min_size=1, max_size=4))
    table = {f"p{i},{kind}": data.draw(column_of(kind, rows)) for i, kind in enumerate(kinds)}
    folder = tmp_path_factory.mktemp("tables")
    for new, old in WRITERS:
        new(table, str(folder / "new"))
        old(table, str(folder / "old"))
        assert (folder / "new").read_bytes() == (folder / "old").read_bytes(), new.__name__


def test_long_tables_are_written_in_steps_with_the_same_bytes(tmp_path):
    """More rows than one step, NaT among times, repeated values: the same bytes, every row told to on_rows."""
    rows = ROWS_PER_STEP * 2 + 5
    rng = numpy.random.default_rng(3)
    times = rng.integers(0, 2**60, rows).view("datetime64[ns]")
    times[7] = numpy.datetime64("NaT")
    table = {"t": times, "x": rng.normal(size=rows), "n": rng.integers(0, 5, rows).astype("uint16"),
             "label": ["ON", "OFF"] * (rows // 2) + ["ON"], "f": rng.normal(size=rows).astype("float32")}
    for new, old in WRITERS:
        told: list[int] = []
        new(table, str(tmp_path / "new"), told.append)
        old(table, str(tmp_path / "old"))
        assert (tmp_path / "new").read_bytes() == (tmp_path / "old").read_bytes()
        assert sum(told) == rows and len(told) == 3


def test_non_finite_floats_make_valid_json(tmp_path):
    """JSON has no NaN or infinity: they are written as strings, so a strict parser reads every line."""
    table = {"x": numpy.array([math.nan, math.inf, -math.inf, -0.0])}
    write_jsonl(table, str(tmp_path / "t.jsonl"))

    def refuse(name):
        raise ValueError(name)

    lines = (tmp_path / "t.jsonl").read_text().splitlines()
    assert [json.loads(line, parse_constant=refuse)["x"] for line in lines] == ["nan", "inf", "-inf", -0.0]


@pytest.mark.parametrize("table", [
    {"only": ["", None, "x"]},                           # a row of one empty field is written as ""
    {"a": ["", None, "x"], "b": numpy.arange(3)},        # beside another field it stays empty
    {"a": ['"', ",", "\r"], "b": [b"", b"\x00", None]},
    {},
])
def test_csv_edge_rows_match_the_python_writer(tmp_path, table):
    write_csv(table, str(tmp_path / "new"))
    reference.write_csv(table, str(tmp_path / "old"))
    assert (tmp_path / "new").read_bytes() == (tmp_path / "old").read_bytes()
