"""Row-block computations of the clustering, on one machine.

Rows are grouped in fixed blocks of BLOCK_ROWS consecutive rows. Every sum
the clustering forms over rows (centre sums, the data's mean square, the
inertia, the seeding weights) is formed sequentially within each block, and
the block results are then added in block order. The Dask backend uses the
same blocks inside its chunks, so both give the same bits.
"""

from __future__ import annotations

from typing import List, Sequence, Tuple

import numpy as np

from . import _helper
from ._library import Library, _Censearch
from ._pairwise import run_ranges, split

BLOCK_ROWS = 4096


def block_ranges(n: int) -> List[Tuple[int, int]]:
    """The blocks of n rows that start at a multiple of BLOCK_ROWS."""
    return [(lo, min(n, lo + BLOCK_ROWS)) for lo in range(0, n, BLOCK_ROWS)]


def add_in_order(parts: Sequence[np.ndarray]) -> np.ndarray:
    """parts[0] + parts[1] + ..., left to right."""
    total = np.array(parts[0], copy=True)
    for part in parts[1:]:
        total += part
    return total


class Pass:
    """What one assignment pass reports: whether any assignment or
    orientation code changed, the members of each centre, and the
    sign-aligned sums and counts of each block (block order)."""

    def __init__(self, changed: bool, members: np.ndarray, sums: List[np.ndarray], counts: List[np.ndarray]):
        self.changed = changed
        self.members = members
        self.sums = sums
        self.counts = counts


# Chunk-level functions, shared by the local rows and the Dask workers.

def chunk_square_sums(lib: Library, x: np.ndarray) -> Tuple[List[Tuple[float, int]], List[int], bool]:
    """Per block: (sum of squares, count) and the rows with a value; and
    whether x holds an infinity."""
    p = x.shape[1]
    squares = [_helper.square_sum(p, x.ctypes.data, lo, hi) for lo, hi in block_ranges(x.shape[0])]
    has_value = ~np.isnan(x).all(axis=1) if p else np.zeros(x.shape[0], bool)
    valid = [int(has_value[lo:hi].sum()) for lo, hi in block_ranges(x.shape[0])]
    return squares, valid, bool(np.isinf(x).any())


def chunk_pass(lib: Library, x: np.ndarray, cen: np.ndarray, assign: np.ndarray, sign: np.ndarray,
               nthreads: int, with_sums: bool = True) -> Tuple[bool, np.ndarray, List[np.ndarray], List[np.ndarray]]:
    """One censearch pass over x (rows split over threads), in place on
    assign and sign; then the block sums when asked."""
    k, p = cen.shape
    before_assign, before_sign = assign.copy(), sign.copy()
    call = _Censearch(x, cen, np.ones(k, dtype=np.int32), assign, sign)
    lib._censearch_split(call, nthreads)
    changed = not (np.array_equal(before_assign, assign) and np.array_equal(before_sign, sign))
    members = np.bincount(assign[assign >= 0], minlength=k).astype(np.int64)
    sums: List[np.ndarray] = []
    counts: List[np.ndarray] = []
    if with_sums:
        blocks = block_ranges(x.shape[0])
        sums = [np.zeros((k, p)) for _ in blocks]
        counts = [np.zeros((k, p), dtype=np.int64) for _ in blocks]

        def work(b: int, _: int) -> None:
            lo, hi = blocks[b]
            _helper.member_sums(p, x.ctypes.data, lo, hi, assign.ctypes.data, sign.ctypes.data,
                                sums[b].ctypes.data, counts[b].ctypes.data)

        run_ranges([(b, b + 1) for b in range(len(blocks))], work, nthreads)
    return changed, members, sums, counts


def chunk_distances(lib: Library, x: np.ndarray, cen: np.ndarray, assign: np.ndarray,
                    nthreads: int) -> Tuple[np.ndarray, List[float]]:
    """Each row's sdist to its centre (NaN when unassigned) and, per block,
    the sum of the squares."""
    d = np.empty(x.shape[0])
    cen = np.ascontiguousarray(cen, dtype=np.float64)
    blocks = block_ranges(x.shape[0])
    sums = run_ranges(blocks, lambda lo, hi: _helper.row_distances(
        lib.sdist_address, x.shape[1], x.ctypes.data, lo, hi, cen.ctypes.data, assign.ctypes.data,
        d.ctypes.data), nthreads)
    return d, sums


def farthest(d: np.ndarray, offset: int, m: int, x: np.ndarray) -> List[Tuple[float, int, np.ndarray]]:
    """The m assigned rows farthest from their centres: (d, row index, row),
    largest d first, ties to the lowest index."""
    rows = np.flatnonzero(~np.isnan(d))
    order = rows[np.lexsort((rows, -d[rows]))][:m]
    return [(float(d[i]), offset + int(i), x[i].copy()) for i in order]


def chunk_seed_update(lib: Library, x: np.ndarray, centre: np.ndarray, dmin: np.ndarray,
                      nthreads: int) -> List[float]:
    """dmin = min(dmin, sdist(centre, row)^2); the per-block weight totals."""
    centre = np.ascontiguousarray(centre, dtype=np.float64)
    run_ranges(split(x.shape[0], nthreads), lambda lo, hi: _helper.nearest_update(
        lib.sdist_address, x.shape[1], x.ctypes.data, lo, hi, centre.ctypes.data, dmin.ctypes.data), nthreads)
    weights = np.nan_to_num(dmin, nan=0.0)
    return [float(np.cumsum(weights[lo:hi])[-1]) for lo, hi in block_ranges(x.shape[0])]


def pick_in_block(weights: np.ndarray, residual: float) -> int:
    """The row of a block where the running sum of weights first exceeds
    residual (the last row with a weight when rounding runs past the end)."""
    running = np.cumsum(weights)
    i = int(np.searchsorted(running, residual, side="right"))
    if i >= weights.size or weights[i] <= 0:
        i = int(np.flatnonzero(weights > 0)[-1])
    return i


class LocalRows:
    """The rows of an in-memory matrix, threads over row ranges."""

    def __init__(self, lib: Library, x: np.ndarray, nthreads: int) -> None:
        self.lib = lib
        self.x = x
        self.n, self.p = x.shape
        # A thread takes at least a few thousand rows: fewer cost more to start than they save.
        self.nthreads = max(1, min(nthreads, self.n // 2048))
        self.squares, self.valid, self.has_inf = chunk_square_sums(lib, x)
        self.assign = np.full(self.n, -1, dtype=np.int32)
        self.sign = np.zeros(self.n, dtype=np.int32)

    # seeding
    def valid_row(self, j: int) -> int:
        return int(np.flatnonzero(~np.isnan(self.x).all(axis=1))[j])

    def rows(self, indices: Sequence[int]) -> np.ndarray:
        return self.x[np.asarray(indices, dtype=np.intp)].copy()

    def seed_start(self) -> None:
        self.dmin = np.full(self.n, np.nan)

    def seed_update(self, centre: np.ndarray) -> List[float]:
        return chunk_seed_update(self.lib, self.x, centre, self.dmin, self.nthreads)

    def block_weights(self, b: int) -> np.ndarray:
        lo, hi = block_ranges(self.n)[b]
        return np.nan_to_num(self.dmin[lo:hi], nan=0.0)

    # iterations
    def reset(self) -> None:
        self.assign.fill(-1)
        self.sign.fill(0)

    def assignment_pass(self, cen: np.ndarray, with_sums: bool = True) -> Pass:
        changed, members, sums, counts = chunk_pass(self.lib, self.x, cen, self.assign, self.sign,
                                                    self.nthreads, with_sums)
        return Pass(changed, members, sums, counts)

    def farthest(self, cen: np.ndarray, m: int) -> List[Tuple[float, int, np.ndarray]]:
        d, _ = chunk_distances(self.lib, self.x, cen, self.assign, self.nthreads)
        return farthest(d, 0, m, self.x)

    def inertia(self, cen: np.ndarray) -> float:
        _, sums = chunk_distances(self.lib, self.x, cen, self.assign, self.nthreads)
        total = 0.0
        for s in sums:
            total += s
        return total

    def labels(self) -> Tuple[np.ndarray, np.ndarray]:
        return self.assign.copy(), self.sign.copy()
