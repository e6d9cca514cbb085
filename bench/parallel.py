"""Scaling of tovrane.censearch_parallel: one pass over the rows split
across 1, 2, 4 and 8 threads, against one call, on the same inputs; each
result is checked equal to the single call's before it is timed.

    TOVRANE_LIBRARY=build/src/libtovrane.so python3 bench/parallel.py [--quick]
"""

import os
import random
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
import tovrane  # noqa: E402

try:
    import numpy as np
except ImportError:
    np = None


def problem(nrow, ncen, nvar):
    rng = random.Random(5)
    protos = [[rng.gauss(0, 2) for _ in range(nvar)] for _ in range(ncen)]
    data = []
    for _ in range(nrow):
        p, s = rng.choice(protos), rng.choice((-1, 1))
        data.append([float("nan") if rng.random() < 0.05 else s * v + rng.gauss(0, 1) for v in p])
    cen = [[v + 0.3 * rng.gauss(0, 1) for v in p] for p in protos]
    assign = [rng.randrange(-1, ncen) for _ in range(nrow)]
    if np is None:
        return dict(data=data, cen=cen, active=[1] * ncen, assign=assign, sign=[0] * nrow)
    return dict(data=np.array(data), cen=np.array(cen), active=np.ones(ncen, dtype=np.int32),
                assign=np.array(assign, dtype=np.int32), sign=np.zeros(nrow, dtype=np.int32))


def fresh(p):
    copy = dict(p)
    for k in ("assign", "sign"):
        copy[k] = p[k].copy() if np is not None else list(p[k])
    return copy


def best_of(runs, f):
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        f()
        times.append(time.perf_counter() - t0)
    return min(times)


def main():
    quick = "--quick" in sys.argv
    nrow, ncen, nvar = (400, 16, 32) if quick else (8000, 64, 256)
    runs = 1 if quick else 5
    p = problem(nrow, ncen, nvar)
    want = fresh(p)
    tovrane.censearch(**want)
    single = best_of(runs, lambda: tovrane.censearch(**fresh(p)))
    print("censearch %dx%dx%d (%s), one call: %.1f ms" % (nrow, ncen, nvar, "numpy" if np is not None else "lists", single * 1e3))
    for threads in (1, 2, 4, 8):
        got = fresh(p)
        tovrane.censearch_parallel(**got, threads=threads)
        same = list(got["assign"]) == list(want["assign"]) and list(got["sign"]) == list(want["sign"])
        if not same:
            sys.exit("censearch_parallel with %d threads differs from one call" % threads)
        t = best_of(runs, lambda: tovrane.censearch_parallel(**fresh(p), threads=threads))
        print("  %d threads: %8.1f ms  speedup %.2fx" % (threads, t * 1e3, single / t))


if __name__ == "__main__":
    main()
