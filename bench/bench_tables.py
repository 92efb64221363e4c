"""Writing decoded tables: bitrove-xtce's JSON Lines and CSV writers against pandas' to_json(lines=True) and
to_csv on the same columns (DEMOSAT housekeeping: integers, floats, labels, as decode writes them).

Before timing, the JSON Lines file is read back and compared with the columns (exact floats). pandas
writes floats with 10 significant digits by default (double_precision=10); its figure with
double_precision=15, closer to an exact writer, is shown beside it. Times are the best of interleaved
repeats.

    python bench/bench_tables.py [--rows N] [--repeats R]
"""

from __future__ import annotations

import argparse
import json
import os
import pathlib
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent


def columns(rows: int) -> dict:
    """HK's engineering columns of `rows` random packets."""
    import importlib.util

    import bitrove_xtce

    spec = importlib.util.spec_from_file_location("demosat_packets", ROOT / "examples" / "demosat_packets.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    definition = bitrove_xtce.load(ROOT / "examples" / "demosat.xml")
    packets = [p for p in module.packets(definition, rows * 2, 7)]
    hk = [p for p in packets if p[:2] == packets[0][:2]]        # one APID
    while len(hk) < rows:
        hk += hk
    return definition.read(b"".join(hk[:rows]))


def best(work, repeats: int) -> float:
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return min(times)


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=288_000)
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()

    import pandas

    from bitrove_xtce.tools.table_files import write_csv, write_jsonl

    tables = columns(args.rows)
    name, table = next(iter(tables.items()))
    rows = len(next(iter(table.values())))
    frame = pandas.DataFrame({k: (v if hasattr(v, "dtype") else list(v)) for k, v in table.items()})
    folder = pathlib.Path(tempfile.mkdtemp())
    jsonl = folder / "t.jsonl"
    write_jsonl(table, str(jsonl))
    with open(jsonl) as f:
        for i, line in enumerate(f):
            row = json.loads(line)
            for key, column in table.items():
                value = column[i]
                value = value.item() if hasattr(value, "item") else value
                assert row[key] == value or (value != value and row[key] == "nan"), (key, i)
    cases = {
        "bitrove-xtce write_jsonl": lambda: write_jsonl(table, str(folder / "a.jsonl")),
        "pandas to_json(lines=True)": lambda: frame.to_json(folder / "b.jsonl", orient="records", lines=True),
        "pandas to_json(lines=True, double_precision=15)": lambda: frame.to_json(
            folder / "c.jsonl", orient="records", lines=True, double_precision=15),
        "bitrove-xtce write_csv": lambda: write_csv(table, str(folder / "a.csv")),
        "pandas to_csv": lambda: frame.to_csv(folder / "b.csv", index=False),
    }
    results = {label: float("inf") for label in cases}
    for _ in range(args.repeats):            # interleaved, so that a busy moment hits every case alike
        for label, work in cases.items():
            results[label] = min(results[label], best(work, 1))
    print(f"{name}: {rows} rows x {len(table)} columns, best of {args.repeats}, Python {sys.version.split()[0]}")
    for label, seconds in results.items():
        print(f"  {label:<50} {seconds:7.3f} s  {rows / seconds / 1e3:8.0f} k rows/s")
    for path in folder.iterdir():
        os.remove(path)
    os.rmdir(folder)


if __name__ == "__main__":
    main()
