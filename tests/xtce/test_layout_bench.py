"""The compiled-layout benchmark runs end to end: every implementation agrees with Layout on
every packet of its file (the script checks this before timing), with whatever peers import
and with none of them."""

import pathlib
import subprocess
import sys

import pytest

BENCH = pathlib.Path(__file__).resolve().parents[2] / "bench" / "bench_layout.py"


@pytest.mark.parametrize("extra", [[], ["--peers", ""]], ids=["importable-peers", "no-peers"])
def test_quick_run(extra):
    run = subprocess.run([sys.executable, str(BENCH), "--quick", *extra], capture_output=True, text=True, timeout=600)
    assert run.returncode == 0, run.stderr
    out = run.stdout
    assert "checked: Layout.read = Layout.unpack" in out
    for line in ("| Layout.read (columns) |", "| floor: copy of the file's bytes", "faster than bitrove.unpack_parameters",
                 "throughput x", "hashlib.sha256", "memory: read() keeps"):
        assert line in out
    if extra:
        assert "ccsdspy" not in out and "space_packet_parser" not in out
