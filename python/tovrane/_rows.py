"""Row-block computations of the clustering, on one machine.

Rows are grouped in fixed blocks of BLOCK_ROWS consecutive rows. Every sum
the clustering forms over rows (centre sums and weights, the column means
and variances, the inertia, the seeding weights) is formed sequentially
within each block, and the block results are then added in block order.
The compiled helper runs the blocks on its own threads; the Dask backend
uses the same blocks inside its chunks, so both give the same bits.

Several runs of the clustering (the restarts) share one sweep over the
rows: each has its own centres, assignments and orientation codes, and its
mode says what the sweep does for it (0 nothing, 1 an assignment pass with
the centre sums, 2 an assignment pass alone).
"""

from __future__ import annotations

import ctypes
from typing import List, Optional, Sequence, Tuple

import numpy as np

from . import _helper
from ._library import Library

BLOCK_ROWS = 4096

SKIP, SUMS, ASSIGN = 0, 1, 2


def block_ranges(n: int) -> List[Tuple[int, int]]:
    """The blocks of n rows that start at a multiple of BLOCK_ROWS."""
    return [(lo, min(n, lo + BLOCK_ROWS)) for lo in range(0, n, BLOCK_ROWS)]


def add_in_order(parts: Sequence[np.ndarray]) -> np.ndarray:
    """parts[0] + parts[1] + ..., left to right."""
    total = np.array(parts[0], copy=True)
    for part in parts[1:]:
        total += part
    return total


def censearch_address(lib: Library) -> int:
    return ctypes.cast(lib._dll.censearch, ctypes.c_void_p).value


class Pass:
    """What one sweep reports, per run: whether any assignment or
    orientation code changed, the members (of weight > 0) of each centre,
    and the per-block sign-aligned weighted sums and weight sums of each
    centre entry, with the block as the first axis (block order)."""

    def __init__(self, changed: np.ndarray, members: np.ndarray, sums: np.ndarray, wsums: np.ndarray):
        self.changed = changed
        self.members = members
        self.sums = sums
        self.wsums = wsums


# Chunk-level functions, shared by the local rows and the Dask workers.

def chunk_stats(x: np.ndarray, nthreads: int) -> Tuple[np.ndarray, np.ndarray, List[int], bool]:
    """Per block and column: the sum and the number of the non-missing
    entries; per block the rows with a value; whether x holds an
    infinity."""
    n, p = x.shape
    nb = len(block_ranges(n))
    sums, counts = np.empty((nb, p)), np.empty((nb, p))
    _helper.column_sums(x, n, p, None, sums, counts, nthreads)
    has_value = ~np.isnan(x).all(axis=1) if p else np.zeros(n, bool)
    valid = [int(has_value[lo:hi].sum()) for lo, hi in block_ranges(n)]
    return sums, counts, valid, bool(np.isinf(x).any())


def chunk_deviations(x: np.ndarray, mean: np.ndarray, nthreads: int) -> np.ndarray:
    """Per block and column: the sum of (x - mean)^2 over the non-missing
    entries."""
    n, p = x.shape
    nb = len(block_ranges(n))
    sums, counts = np.empty((nb, p)), np.empty((nb, p))
    _helper.column_sums(x, n, p, np.ascontiguousarray(mean, dtype=np.float64), sums, counts, nthreads)
    return sums


def chunk_pass(lib: Library, x: np.ndarray, cen: np.ndarray, mode: np.ndarray, assign: np.ndarray,
               sign: np.ndarray, weight: Optional[np.ndarray], nthreads: int, prev: Optional[np.ndarray] = None,
               carry: Optional[np.ndarray] = None) -> Pass:
    """One sweep over x for every run whose mode is not SKIP, in place on
    assign and sign (runs x rows). With carry (runs x rows x 4, NaN to
    start), each row keeps bounds for the next sweep, which must then get
    these centres as prev."""
    runs, k, p = cen.shape
    n = x.shape[0]
    nb = len(block_ranges(n))
    sums = np.empty((nb, runs, k, p))
    wsums = np.empty((nb, runs, k, p))
    members = np.empty((nb, runs, k), dtype=np.int64)
    changed = np.empty((nb, runs), dtype=np.int8)
    _helper.lloyd_pass(censearch_address(lib), x, n, p, k, runs, np.ascontiguousarray(cen, dtype=np.float64),
                       np.ascontiguousarray(mode, dtype=np.int8), assign, sign, weight, sums, wsums, members,
                       changed, nthreads, 1, prev, carry)
    return Pass(changed.any(axis=0), members.sum(axis=0), sums, wsums)


def chunk_distances(lib: Library, x: np.ndarray, cen: np.ndarray, assign: np.ndarray,
                    weight: Optional[np.ndarray], nthreads: int) -> Tuple[np.ndarray, np.ndarray]:
    """Each row's sdist to its centre (NaN when unassigned) and, per block,
    the sum of the squares (times the weights)."""
    n, p = x.shape
    d = np.empty(n)
    sums = np.empty(len(block_ranges(n)))
    cen = np.ascontiguousarray(cen, dtype=np.float64)
    _helper.distances(lib.sdist_address, x, n, p, cen, cen.shape[0], np.require(assign, np.int32, "CA"),
                      weight, d, sums, nthreads)
    return d, sums


def repeated_runs(cen: np.ndarray, assigns: np.ndarray) -> List[int]:
    """For each run (cen: runs x k x p, assigns: runs x rows), an earlier
    run whose partition of these rows it repeats, or -1: the same centres
    to the bit up to order and sign, and each row with the same centre.
    Its distances, and so their sums in row order, are that run's to the
    bit (sdist(x, -c) sums the terms of sdist(x, c), D and S swapped, since
    x - (-c) is x + c in IEEE arithmetic; the result is then the same
    unless D or S is NaN, which takes an infinite centre entry, so such a
    centre matches only itself), so they need not be measured again: runs
    often end where another did."""
    def key(c: np.ndarray) -> bytes:
        return c.tobytes() if np.isinf(c).any() else min(c.tobytes(), (-c).tobytes())

    keys = [[key(c) for c in run] for run in np.ascontiguousarray(cen, dtype=np.float64)]
    out = []
    for r, mine in enumerate(keys):
        where = {c: j for j, c in enumerate(mine)}
        same = -1
        for s in range(r) if len(where) == len(mine) else ():
            if out[s] < 0 and all(c in where for c in keys[s]):
                # run s's centre j is run r's where[...]; -1 (unassigned) stays -1
                relabel = np.array([where[c] for c in keys[s]] + [-1], dtype=np.int64)
                if np.array_equal(relabel[assigns[s]], assigns[r]):
                    same = s
                    break
        out.append(same)
    return out


def chunk_inertias(lib: Library, x: np.ndarray, cen: np.ndarray, assigns: np.ndarray,
                   weight: Optional[np.ndarray], nthreads: int) -> List[np.ndarray]:
    """chunk_distances' block sums for each run (cen: runs x k x p), a
    repeated run's (repeated_runs) taken from the run it repeats."""
    same = repeated_runs(cen, assigns)
    sums: List[np.ndarray] = []
    for r in range(cen.shape[0]):
        sums.append(sums[same[r]] if same[r] >= 0 else chunk_distances(lib, x, cen[r], assigns[r], weight, nthreads)[1])
    return sums


def farthest(d: np.ndarray, offset: int, m: int, x: np.ndarray) -> List[Tuple[float, int, np.ndarray]]:
    """The m assigned rows farthest from their centres: (d, row index, row),
    largest d first, ties to the lowest index."""
    rows = np.flatnonzero(~np.isnan(d))
    order = rows[np.lexsort((rows, -d[rows]))][:m]
    return [(float(d[i]), offset + int(i), x[i].copy()) for i in order]


def chunk_seed_trials(lib: Library, x: np.ndarray, cands: np.ndarray, dmin: np.ndarray,
                      nthreads: int, need: Optional[np.ndarray] = None) -> Tuple[np.ndarray, np.ndarray]:
    """For each run r and candidate t (cands: runs x trials x p): the row
    weights min(dmin[r], sdist(cands[r, t], row)^2) and their per-block
    totals (runs x trials x blocks). need: seed_bounds' record of the pairs
    that need an sdist call, one row per candidate, for this dmin."""
    n, p = x.shape
    runs, trials = cands.shape[:2]
    trial = np.empty((runs, trials, n))
    totals = np.empty((runs, trials, len(block_ranges(n))))
    # arrays unpickled on a worker may be misaligned
    dmin, cands = np.require(dmin, np.float64, "CA"), np.require(cands, np.float64, "CA")
    if need is None:
        _helper.seed_trials(lib.sdist_address, x, n, p, runs, trials, cands, dmin, trial, totals, nthreads)
    else:
        _helper.seed_trials(lib.sdist_address, x, n, p, runs, trials, cands, dmin, trial, totals, nthreads, 1,
                            np.ascontiguousarray(need))
    return trial, totals


def potentials(trial_totals: np.ndarray) -> np.ndarray:
    """Each candidate's summed weight (runs x trials): its block totals
    added in block order."""
    out = np.zeros(trial_totals.shape[:2])
    for r in range(out.shape[0]):
        for t in range(out.shape[1]):
            total = 0.0
            for v in trial_totals[r, t]:
                total += float(v)
            out[r, t] = total
    return out


def least_potential(trial_totals: np.ndarray) -> Tuple[np.ndarray, np.ndarray]:
    """Each run's candidate of least summed weight (ties to the first
    drawn), with its block totals (runs x blocks)."""
    best = np.argmin(potentials(trial_totals), axis=1)
    return best, trial_totals[np.arange(len(best)), best]


def choose_exactly(rows: object, cands: np.ndarray) -> Tuple[np.ndarray, np.ndarray]:
    """least_potential of every candidate's weights, committed."""
    best, totals = least_potential(rows.seed_trials(cands))  # type: ignore[attr-defined]
    rows.seed_commit(best)  # type: ignore[attr-defined]
    return best, totals


def ranked_by_bounds(lows: np.ndarray, highs: np.ndarray, n: int) -> List[int]:
    """For each run, the candidate whose summed weight is certainly the
    least, or -1. lows and highs bound the block totals (runs x trials x
    blocks); the totals and their sum in block order are rounded sums of
    n + blocks terms >= 0 at most, so each side gets that much room."""
    room = 4.0 * (n + lows.shape[2] + 16) * 2.0 ** -52
    low, high = lows.sum(axis=2) * (1.0 - room), highs.sum(axis=2) * (1.0 + room)
    out = []
    for r in range(lows.shape[0]):
        t = int(np.argmin(high[r]))
        others = np.delete(low[r], t)
        out.append(t if np.isfinite(high[r, t]) and bool(np.all(high[r, t] < others)) else -1)
    return out


def chunk_seed_commit(trial: np.ndarray, best: Sequence[int]) -> np.ndarray:
    """Each run's row weights after its chosen candidate."""
    return np.ascontiguousarray(trial[np.arange(trial.shape[0]), np.asarray(best, dtype=np.intp)])


def pick_in_block(weights: np.ndarray, residual: float) -> int:
    """The row of a block where the running sum of weights first exceeds
    residual (the last row with a weight when rounding runs past the end)."""
    running = np.cumsum(weights)
    i = int(np.searchsorted(running, residual, side="right"))
    if i >= weights.size or weights[i] <= 0:
        i = int(np.flatnonzero(weights > 0)[-1])
    return i


def fill_drawn(candidates: Sequence[Sequence[int]], picks: Sequence[Tuple[int, int, float]],
               found: Sequence[int]) -> np.ndarray:
    """The candidates' row indices (runs x trials): candidates[r][t], or
    where that is -1 the next pick (run, block, residual) in order, found
    holding each pick's row within its block."""
    drawn = iter(b * BLOCK_ROWS + int(i) for (_, b, _), i in zip(picks, found))
    return np.array([[c if c >= 0 else next(drawn) for c in run] for run in candidates], dtype=np.intp)


class LocalRows:
    """The rows of an in-memory matrix, blocks on the helper's threads."""

    def __init__(self, lib: Library, x: np.ndarray, nthreads: int, weight: Optional[np.ndarray] = None) -> None:
        self.lib = lib
        self.x = x
        self.n, self.p = x.shape
        self.weight = weight
        self.nthreads = max(1, nthreads)
        self.reset(1)

    def stats(self) -> Tuple[np.ndarray, np.ndarray, List[int], bool]:
        self.col_sums, self.col_counts, self.valid, self.has_inf = chunk_stats(self.x, self.nthreads)
        return self.col_sums, self.col_counts, self.valid, self.has_inf

    def deviations(self, mean: np.ndarray) -> np.ndarray:
        return chunk_deviations(self.x, mean, self.nthreads)

    # seeding
    def valid_rows(self, js: Sequence[int]) -> List[int]:
        """The j-th row with a value, for each j."""
        valid = np.flatnonzero(~np.isnan(self.x).all(axis=1))
        return [int(valid[j]) for j in js]

    def rows(self, indices: Sequence[int]) -> np.ndarray:
        return self.x[np.asarray(indices, dtype=np.intp)].copy()

    def seed_start(self, runs: int) -> None:
        self.dmin = np.full((runs, self.n), np.nan)

    def seed_first(self, js: Sequence[int]) -> Tuple[List[int], np.ndarray, np.ndarray]:
        """Each run's first centre, the js[r]-th row with a value, committed:
        (row indices, rows, block totals (runs x blocks))."""
        indices = self.valid_rows(js)
        first = self.rows(indices)
        self.seed_start(len(js))
        totals = self.seed_trials(first[:, None])[:, 0]
        self.seed_commit([0] * len(js))
        return indices, first, totals

    def seed_step(self, picks: Sequence[Tuple[int, int, float]], candidates: Sequence[Sequence[int]],
                  commit: bool = True) -> Tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray]:
        """One seeding step for every run: the candidates (see fill_drawn)
        weighed and each run's best committed (not after the last step:
        commit False). Returns the candidates' row indices and rows, and
        seed_choose's best and block totals."""
        indices = fill_drawn(candidates, picks, self.pick_in_blocks(picks))
        cands = self.rows(indices.ravel()).reshape(indices.shape + (self.p,))
        best, totals = self.seed_choose(cands, commit)
        return indices, cands, best, totals

    def seed_trials(self, cands: np.ndarray) -> np.ndarray:
        self.trial, totals = chunk_seed_trials(self.lib, self.x, cands, self.dmin, self.nthreads)
        return totals

    def seed_commit(self, best: Sequence[int]) -> None:
        self.dmin = chunk_seed_commit(self.trial, best)
        del self.trial

    def seed_choose(self, cands: np.ndarray, commit: bool = True) -> Tuple[np.ndarray, np.ndarray]:
        """choose_exactly, with the same result: where the bounds on the
        candidates' summed weights already rank them, only the chosen
        candidate's weights are computed, only where the bounds left them
        open, and not at all when they are not to be committed (their
        totals are then NaN)."""
        runs, trials, p = cands.shape
        n, nb = self.n, len(block_ranges(self.n))
        cands = np.ascontiguousarray(cands, dtype=np.float64)
        best = np.zeros(runs, dtype=np.intp)
        totals = np.empty((runs, nb))
        ranked = [-1] * runs
        need = None
        if trials > 1:
            lows, highs = np.empty((runs, trials, nb)), np.empty((runs, trials, nb))
            need = np.empty((runs, trials, (n + 7) // 8), dtype=np.uint8)
            _helper.seed_bounds(self.lib.sdist_address, self.x, n, p, runs, trials, cands, self.dmin, lows, highs,
                                self.nthreads, 1, need)
            ranked = ranked_by_bounds(lows, highs, n)
        sure = [r for r in range(runs) if ranked[r] >= 0]
        picked = [ranked[r] for r in sure]
        best[sure] = picked
        if sure and not commit:
            totals[sure] = np.nan
        elif sure:
            chosen = np.ascontiguousarray(cands[sure, picked][:, None])
            dmin = np.ascontiguousarray(self.dmin[sure])
            trial, part = chunk_seed_trials(self.lib, self.x, chosen, dmin, self.nthreads,
                                            None if need is None else need[sure, picked])
            self.dmin[sure] = trial[:, 0]
            totals[sure] = part[:, 0]
        rest = [r for r in range(runs) if ranked[r] < 0]
        if rest:
            dmin = np.ascontiguousarray(self.dmin[rest])
            trial, part = chunk_seed_trials(self.lib, self.x, cands[rest], dmin, self.nthreads,
                                            None if need is None else need[rest].reshape(len(rest) * trials, -1))
            best[rest], totals[rest] = least_potential(part)
            self.dmin[rest] = trial[np.arange(len(rest)), best[rest]]
        return best, totals

    def pick_in_blocks(self, picks: Sequence[Tuple[int, int, float]]) -> List[int]:
        """For each (run, block, residual): pick_in_block on that run's weights."""
        return [pick_in_block(np.nan_to_num(self.dmin[r, lo:lo + BLOCK_ROWS], nan=0.0), residual)
                for r, lo, residual in ((r, b * BLOCK_ROWS, residual) for r, b, residual in picks)]

    # iterations
    def reset(self, runs: int) -> None:
        self.dmin = np.empty((0, self.n))  # the seeding's weights, no longer needed
        self.assigns = np.full((runs, self.n), -1, dtype=np.int32)
        self.signs = np.zeros((runs, self.n), dtype=np.int32)
        # what each row carries from one sweep to the next, and the centres
        # of each run's last sweep
        self.carry = np.full((runs, self.n, 4), np.nan)
        self.prev: Optional[np.ndarray] = None

    def sweep(self, cen: np.ndarray, mode: np.ndarray) -> Pass:
        cen = np.ascontiguousarray(cen, dtype=np.float64)
        result = chunk_pass(self.lib, self.x, cen, mode, self.assigns, self.signs, self.weight, self.nthreads,
                            self.prev, self.carry)
        going = np.asarray(mode) != SKIP
        if self.prev is None:
            self.prev = cen.copy()
        self.prev[going] = cen[going]
        return result

    def farthest(self, cen: np.ndarray, run: int, m: int) -> List[Tuple[float, int, np.ndarray]]:
        d, _ = chunk_distances(self.lib, self.x, cen, self.assigns[run], None, self.nthreads)
        return farthest(d, 0, m, self.x)

    def inertia(self, cen: np.ndarray, run: int = 0) -> float:
        return self.inertias(np.asarray(cen)[None], [run])[0]

    def inertias(self, cen: np.ndarray, runs: Optional[Sequence[int]] = None) -> List[float]:
        """Each run's inertia (cen: runs x k x p), its block sums added in
        block order; runs: the runs whose assignments these are (all)."""
        runs = range(cen.shape[0]) if runs is None else runs
        totals = []
        for sums in chunk_inertias(self.lib, self.x, cen, self.assigns[list(runs)], self.weight, self.nthreads):
            total = 0.0
            for s in sums:
                total += float(s)
            totals.append(total)
        return totals

    def labels(self, run: int) -> Tuple[np.ndarray, np.ndarray]:
        return self.assigns[run].copy(), self.signs[run].copy()

    # one assignment from given centres (predict, score)
    def assignment_pass(self, cen: np.ndarray, with_sums: bool = False) -> Pass:
        self.reset(1)
        return self.sweep(np.asarray(cen, dtype=np.float64)[None], np.array([SUMS if with_sums else ASSIGN]))

    @property
    def assign(self) -> np.ndarray:
        return self.assigns[0]

    @property
    def sign(self) -> np.ndarray:
        return self.signs[0]
