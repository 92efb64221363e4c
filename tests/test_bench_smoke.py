"""The benchmark script runs end to end: every implementation agrees with bitrove on its
workload (the script checks this before timing) and the table and figures come out, with
whatever third-party peers import and with none of them."""

import pathlib
import subprocess
import sys

import pytest

BENCH = pathlib.Path(__file__).resolve().parent.parent / "bench" / "bench.py"


@pytest.mark.parametrize("extra", [[], ["--peers", ""]], ids=["importable-peers", "no-peers"])
def test_quick_run(extra):
    run = subprocess.run([sys.executable, str(BENCH), "--quick", *extra], capture_output=True, text=True,
                         timeout=600)
    assert run.returncode == 0, run.stderr
    out = run.stdout
    for workload in ("W1 twos encode", "W2 f32 encode", "W3 utf8 decode", "W4a pack", "W5 unpack",
                     "scale pack 10000"):
        assert workload in out
    assert "hand-written python" in out and "pure-python recipe" in out
    assert "scale unpack: ns/field at 10000 / at 100" in out
    if extra:
        assert "bitstruct" not in out and "construct" not in out
