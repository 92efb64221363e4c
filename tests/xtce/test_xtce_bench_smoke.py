"""The XTCE benchmark runs end to end: every peer agrees with bitrove_xtce on the stream before
anything is timed (the script asserts it), and the table and the goal lines come out."""

import pathlib
import subprocess
import sys

BENCH = pathlib.Path(__file__).resolve().parents[2] / "bench" / "bench_xtce.py"


def test_quick_run():
    run = subprocess.run([sys.executable, str(BENCH), "--quick"], capture_output=True, text=True, timeout=600)
    assert run.returncode == 0, run.stderr
    assert "load: a " in run.stdout and "| mixed stream   | bitrove_xtce read()" in run.stdout
    assert "read() vs space_packet_parser" in run.stdout


def test_structures_quick_run():
    bench = BENCH.parent / "bench_structures.py"
    run = subprocess.run([sys.executable, str(bench), "--quick"], capture_output=True, text=True, timeout=600)
    assert run.returncode == 0, run.stderr
    assert "| fixed size (Layout)     | bitrove_xtce read()" in run.stdout
    assert "| counted (per packet)    | bitrove_xtce packets()" in run.stdout


def test_times_bench_runs():
    """bench_times.py checks its time columns against the packets' datetimes, then prints its table."""
    script = BENCH.parent / "bench_times.py"
    run = subprocess.run([sys.executable, str(script), "--packets", "2000"], capture_output=True, text=True,
                         timeout=600)
    assert run.returncode == 0, run.stderr
    assert "| read() (datetime64[ns] times, float64 volts) |" in run.stdout


def test_load_bench_quick_run():
    """bench/bench_xtce_load.py builds its chains, checks the first packet of each and prints the table."""
    script = BENCH.parent / "bench_xtce_load.py"
    run = subprocess.run([sys.executable, str(script), "--quick"], capture_output=True, text=True, timeout=600)
    assert run.returncode == 0, run.stderr
    assert "| BaseContainer | 2,000 |" in run.stdout and "| ContainerRefEntry | 200 |" in run.stdout


def test_tables_bench_runs():
    """bench_tables.py reads its JSON Lines file back against the columns before timing, then prints one
    line per writer."""
    script = BENCH.parent / "bench_tables.py"
    run = subprocess.run([sys.executable, str(script), "--rows", "300", "--repeats", "1"], capture_output=True,
                         text=True, timeout=600)
    assert run.returncode == 0, run.stderr
    assert run.stdout.startswith("HK: 300 rows x ")
    for writer in ("bitrove-xtce write_jsonl", "pandas to_json(lines=True)", "bitrove-xtce write_csv"):
        assert f"  {writer} " in run.stdout
