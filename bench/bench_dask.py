"""How decoding many packet files scales on Dask: the same files decoded by one process
(Definition.to_pandas file after file) and by bitrove_xtce.dask.read on a local cluster of 1 and of
2 single-threaded worker processes, whose tables stay on the workers (their row counts are
gathered). The values on the cluster are checked against one process first. Each timing runs in a fresh interpreter (cluster started and warmed up before the clock
starts), the three set-ups taking turns, so that a busy machine slows them alike; the best of
--repeat runs is kept.

    python bench/bench_dask.py                       # 8 files of 200,000 DEMOSAT packets
    python bench/bench_dask.py --files 4 --packets 5000 --repeat 1    # quick run
"""

from __future__ import annotations

import argparse
import importlib.util
import logging
import os
import pathlib
import subprocess
import sys
import tempfile
import time

import bitrove_xtce
import bitrove_xtce.dask

ROOT = pathlib.Path(__file__).resolve().parent.parent


def demosat_packets():
    """examples/demosat_packets.py (random DEMOSAT packets)."""
    spec = importlib.util.spec_from_file_location("demosat_packets", ROOT / "examples" / "demosat_packets.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def make_files(definition, folder: pathlib.Path, files: int, packets: int) -> list[pathlib.Path]:
    """`files` files of `packets` packets each: a block of up to 10,000 random packets (every container,
    one seed per file) repeated, so that large files are quick to make."""
    make = demosat_packets().packets
    paths = []
    for seed in range(files):
        block = make(definition, min(packets, 10_000), seed + 1)
        data = b"".join(block) * (packets // len(block)) + b"".join(block[:packets % len(block)])
        path = folder / f"pass_{seed:03d}.bin"
        path.write_bytes(data)
        paths.append(path)
    return paths


def cluster(workers: int):
    """A local cluster of `workers` single-threaded worker processes and a client on it."""
    import distributed

    made = distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                    dashboard_address=":0", scheduler_kwargs={"dashboard": False},
                                    silence_logs=logging.ERROR)
    return made, distributed.Client(made)


def decode_on_cluster(definition, paths):
    """Every container's table of `paths`, decoded on the active cluster and gathered here."""
    import dask

    frames = bitrove_xtce.dask.read(definition, paths)
    return dict(zip(frames, dask.compute(*frames.values())))


def measure(setup: str, paths: list[str]) -> float:
    """Seconds to decode `paths` with one set-up: "one" (this process) or a number of workers."""
    definition = bitrove_xtce.load(ROOT / "examples" / "demosat.xml")
    if setup == "one":
        definition.to_pandas(paths[0])                    # pandas imported and the Layouts compiled first
        start = time.perf_counter()
        for path in paths:
            definition.to_pandas(path)
        return time.perf_counter() - start
    made, client = cluster(int(setup))
    with made, client:
        decode_on_cluster(definition, paths[:1])          # workers import and load the definition first
        start = time.perf_counter()
        import dask

        frames = bitrove_xtce.dask.read(definition, paths)   # lazy: decoded by persist, on the workers
        frames = dask.persist(*frames.values())              # each file once, the tables kept there
        rows = sum(len(frame) for frame in frames)
        seconds = time.perf_counter() - start
        assert rows > 0
        return seconds


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--files", type=int, default=8)
    parser.add_argument("--packets", type=int, default=200_000, help="packets per file")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--measure", help=argparse.SUPPRESS)       # one timing, in a fresh interpreter
    parser.add_argument("paths", nargs="*", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.measure:
        print(measure(args.measure, args.paths))
        return

    import pandas

    definition = bitrove_xtce.load(ROOT / "examples" / "demosat.xml")
    with tempfile.TemporaryDirectory() as folder:
        paths = [str(p) for p in make_files(definition, pathlib.Path(folder), args.files, args.packets)]
        total = args.files * args.packets
        size = sum(os.path.getsize(p) for p in paths)
        load = os.getloadavg()
        print(f"{args.files} files, {total} packets, {size / 1e6:.1f} MB; {os.cpu_count()} CPUs, "
              f"load average {load[0]:.2f} before the run; best of {args.repeat}")
        expected = definition.to_pandas(b"".join(pathlib.Path(p).read_bytes() for p in paths))
        made, client = cluster(2)
        with made, client:
            for name, frame in decode_on_cluster(definition, paths).items():
                pandas.testing.assert_frame_equal(frame, expected[name])
        setups = {"one": "one process, file after file", "1": "Dask, 1 worker process", "2": "Dask, 2 worker processes"}
        best = {setup: float("inf") for setup in setups}
        for _ in range(args.repeat):
            for setup in setups:
                out = subprocess.run([sys.executable, __file__, "--measure", setup, *paths], check=True,
                                     capture_output=True, text=True).stdout
                best[setup] = min(best[setup], float(out.split()[-1]))
        print(f"load average {os.getloadavg()[0]:.2f} after the run")
        print(f"| {'set-up':<28} | {'seconds':>7} | {'packets/s':>9} | {'speed-up':>8} |")
        print(f"|{'-' * 30}|{'-' * 8}:|{'-' * 10}:|{'-' * 9}:|")
        for setup, label in setups.items():
            seconds = best[setup]
            print(f"| {label:<28} | {seconds:7.2f} | {total / seconds:9.0f} | {best['1'] / seconds:7.2f}x |")


if __name__ == "__main__":
    main()
