"""Peer timings for the censearch workloads: the nearest centre as users
would otherwise write it with numpy, by the GEMM shortcut.

Missing entries are filled with 0 and the squared distance of a row x to a
centre c is taken as ||x||^2 + ||c||^2 - 2 x.c for the direct and
||x||^2 + ||c||^2 + 2 x.c for the flipped orientation, the smaller of the
two; each row goes to the centre with the least such value. This is
neither exact nor aware of missing values; it is the peer the library's
pass is compared with. Each workload has the shape and the shares of
missing entries of the matching ``bench_tovrane`` workload.

Run it on one thread, with OpenBLAS left to its own defaults::

    env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE OPENBLAS_NUM_THREADS=1 \\
        taskset -c 14,15 /usr/bin/python3 bench/numpy_peer.py
"""

from __future__ import annotations

import argparse
import time
from dataclasses import dataclass

import numpy as np


@dataclass(frozen=True)
class Workload:
    """Shape of one censearch workload.

    Attributes
    ----------
    name : str
        The workload's name in ``bench_tovrane``.
    nrow, ncen, nvar : int
        Rows, centres and entries of each.
    row_missing, centre_missing : float
        Shares of missing entries in the rows and in the centres.
    """

    name: str
    nrow: int
    ncen: int
    nvar: int
    row_missing: float = 0.0
    centre_missing: float = 0.0


WORKLOADS = (
    Workload("censearch/4000x64x256", 4000, 64, 256),
    Workload("censearch/4000x64x256_missing10", 4000, 64, 256, 0.10),
    Workload("censearch/50000x16x24", 50000, 16, 24),
    Workload("censearch/300x300x1000_missing2", 300, 300, 1000, 0.02),
    Workload("censearch/300x300x1000_missing2_centres2", 300, 300, 1000, 0.02, 0.02),
    Workload("censearch/20000x8x64_missing5_converged", 20000, 8, 64, 0.05),
    Workload("censearch/4000x64x256_converged", 4000, 64, 256),
)


def make_inputs(w: Workload, seed: int = 2024) -> tuple[np.ndarray, np.ndarray]:
    """Rows of +-prototype plus noise and centres near the prototypes.

    Parameters
    ----------
    w : Workload
        The shape to make.
    seed : int, optional
        Seed of the random generator.

    Returns
    -------
    data : ndarray of shape (nrow, nvar)
        The rows, NaN where missing.
    cen : ndarray of shape (ncen, nvar)
        The centres, NaN where missing.
    """
    rng = np.random.default_rng(seed)
    proto = 2.0 * rng.standard_normal((w.ncen, w.nvar))
    which = rng.integers(0, w.ncen, w.nrow)
    signs = rng.choice((-1.0, 1.0), w.nrow)
    data = signs[:, None] * proto[which] + rng.standard_normal((w.nrow, w.nvar))
    data[rng.random(data.shape) < w.row_missing] = np.nan
    cen = proto + 0.3 * rng.standard_normal(proto.shape)
    cen[rng.random(cen.shape) < w.centre_missing] = np.nan
    return data, cen


def nearest_centre(data: np.ndarray, cen: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """Nearest centre of each row by the GEMM shortcut, both orientations.

    Parameters
    ----------
    data : ndarray of shape (nrow, nvar)
        Rows; NaN entries are taken as 0.
    cen : ndarray of shape (ncen, nvar)
        Centres; NaN entries are taken as 0.

    Returns
    -------
    assign : ndarray of shape (nrow,)
        Index of each row's nearest centre (the lowest index on ties).
    sign : ndarray of shape (nrow,)
        +1 where the direct orientation is nearer or tied, -1 where the
        flipped one is.
    """
    x = np.nan_to_num(data, nan=0.0)
    c = np.nan_to_num(cen, nan=0.0)
    norms = (x * x).sum(axis=1)[:, None] + (c * c).sum(axis=1)[None, :]
    cross = 2.0 * (x @ c.T)
    direct = norms - cross
    flipped = norms + cross
    best = np.minimum(direct, flipped)
    assign = best.argmin(axis=1)
    rows = np.arange(x.shape[0])
    sign = np.where(direct[rows, assign] <= flipped[rows, assign], 1, -1)
    return assign, sign


def median_time(w: Workload, repetitions: int) -> float:
    """Median wall time of one nearest-centre pass over a workload, in ms.

    Parameters
    ----------
    w : Workload
        The workload.
    repetitions : int
        Number of timed passes.

    Returns
    -------
    float
        The median, in milliseconds.
    """
    data, cen = make_inputs(w)
    nearest_centre(data, cen)  # warm up
    times = []
    for _ in range(repetitions):
        start = time.perf_counter()
        nearest_centre(data, cen)
        times.append((time.perf_counter() - start) * 1e3)
    return float(np.median(times))


def main(argv: list[str] | None = None) -> None:
    """Print the median time of each workload's peer pass.

    Parameters
    ----------
    argv : list of str, optional
        Command-line arguments (``--repetitions N``).
    """
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repetitions", type=int, default=9, help="timed passes per workload (default 9)")
    args = parser.parse_args(argv)
    if args.repetitions < 1:
        parser.error(f"argument --repetitions: must be at least 1, got {args.repetitions}")
    print(f"{'workload':42s} {'numpy peer':>12s}")
    for w in WORKLOADS:
        print(f"{w.name:42s} {median_time(w, args.repetitions):9.3f} ms")


if __name__ == "__main__":
    main()
