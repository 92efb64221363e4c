"""The one timing rule the benchmarks share: the best wall time of several calls (the least disturbed)."""

import math
import time


def best_time(function, repeats=5):
    """Best wall time of `repeats` calls of `function`."""
    best = math.inf
    for _ in range(repeats):
        start = time.perf_counter()
        function()
        best = min(best, time.perf_counter() - start)
    return best
