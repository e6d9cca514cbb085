"""The rows of a Dask array: each pass runs per chunk on the Dask workers.

Chunks hold whole blocks of BLOCK_ROWS rows (the array is rechunked when
they do not), so each chunk returns the same per-block sums as the
in-memory rows; only those, and the changed flags and member counts, come
back to the client, and the labels stay on the workers between passes.
Whatever scheduler is current runs the tasks: a dask.distributed Client
when one is active (``Client("tcp://scheduler:8786")`` for a real cluster),
else Dask's local threads.
"""

from __future__ import annotations

from typing import Any, List, Sequence, Tuple

import numpy as np

from ._rows import (BLOCK_ROWS, Pass, block_ranges, chunk_distances, chunk_pass, chunk_seed_update,
                    chunk_square_sums, farthest)


def _lib() -> Any:
    # On a worker: the library the package finds there.
    from ._library import library
    return library()


def _load(x: Any) -> np.ndarray:
    x = np.ma.filled(x.astype(np.float64), np.nan) if isinstance(x, np.ma.MaskedArray) else x
    return np.require(x, np.float64, "CA")


def _stats(x: np.ndarray) -> Any:
    return chunk_square_sums(_lib(), _load(x))


def _start(x: np.ndarray) -> Tuple[np.ndarray, np.ndarray]:
    n = x.shape[0]
    return np.full(n, -1, dtype=np.int32), np.zeros(n, dtype=np.int32)


def _pass(x: np.ndarray, state: Tuple[np.ndarray, np.ndarray], cen: np.ndarray, with_sums: bool) -> Any:
    assign, sign = state[0].copy(), state[1].copy()
    changed, members, sums, counts = chunk_pass(_lib(), _load(x), cen, assign, sign, 1, with_sums)
    return (assign, sign), (changed, members, sums, counts)


def _state(result: Any) -> Any:
    return result[0]


def _report(result: Any) -> Any:
    return result[1]


def _farthest(x: np.ndarray, state: Any, cen: np.ndarray, offset: int, m: int) -> Any:
    x = _load(x)
    d, _ = chunk_distances(_lib(), x, cen, state[0], 1)
    return farthest(d, offset, m, x)


def _inertia(x: np.ndarray, state: Any, cen: np.ndarray) -> List[float]:
    return chunk_distances(_lib(), _load(x), cen, state[0], 1)[1]


def _seed(x: np.ndarray, dmin: np.ndarray, centre: np.ndarray) -> Any:
    dmin = dmin.copy()
    totals = chunk_seed_update(_lib(), _load(x), centre, dmin, 1)
    return dmin, totals


def _rows(x: np.ndarray, local: Sequence[int]) -> np.ndarray:
    return _load(x)[np.asarray(local, dtype=np.intp)]


def _valid_row(x: np.ndarray, j: int) -> int:
    return int(np.flatnonzero(~np.isnan(_load(x)).all(axis=1))[j])


class DaskRows:
    """The row-block interface of LocalRows over a Dask array."""

    def __init__(self, lib: Any, X: Any) -> None:
        import dask

        self.dask = dask
        self.delayed = dask.delayed
        if X.ndim != 2:
            raise ValueError("X: need a 2-D array, got %d-D" % X.ndim)
        if X.dtype.kind not in "biuf":
            raise TypeError("X: elements must be real numbers, got %s" % X.dtype)
        if any(np.isnan(c) for c in X.chunks[0]):
            raise ValueError("X: chunk sizes unknown; call X.compute_chunk_sizes() first")
        rows = X.chunks[0]
        if len(X.chunks[1]) != 1 or any(r % BLOCK_ROWS for r in rows[:-1]):
            per = max(1, int(np.median(rows)) // BLOCK_ROWS) * BLOCK_ROWS
            X = X.rechunk({0: per, 1: -1})
        self.X = X.persist()
        self.n, self.p = (int(s) for s in X.shape)
        self.chunks = list(self.X.to_delayed().ravel())
        sizes = self.X.chunks[0]
        self.offsets = [int(o) for o in np.cumsum((0,) + tuple(sizes[:-1]))]
        self.sizes = [int(s) for s in sizes]
        stats = dask.compute(*[self.delayed(_stats)(c) for c in self.chunks])
        self.squares = [s for chunk in stats for s in chunk[0]]
        self.valid = [v for chunk in stats for v in chunk[1]]
        self.has_inf = any(chunk[2] for chunk in stats)
        self.state: List[Any] = []

    def _chunk_of(self, row: int) -> Tuple[int, int]:
        c = int(np.searchsorted(self.offsets, row, side="right")) - 1
        return c, row - self.offsets[c]

    # seeding
    def valid_row(self, j: int) -> int:
        for c, (o, s) in enumerate(zip(self.offsets, self.sizes)):
            blocks = len(block_ranges(s))
            first = o // BLOCK_ROWS
            here = sum(self.valid[first:first + blocks])
            if j < here:
                return o + self.delayed(_valid_row)(self.chunks[c], j).compute()
            j -= here
        raise IndexError(j)

    def rows(self, indices: Sequence[int]) -> np.ndarray:
        parts = []
        for i in indices:
            c, local = self._chunk_of(int(i))
            parts.append(self.delayed(_rows)(self.chunks[c], [local]))
        return np.concatenate(self.dask.compute(*parts)) if parts else np.empty((0, self.p))

    def seed_start(self) -> None:
        self.dmin = [self.delayed(np.full)(s, np.nan) for s in self.sizes]

    def seed_update(self, centre: np.ndarray) -> List[float]:
        results = self.dask.persist(*[self.delayed(_seed)(x, d, centre) for x, d in zip(self.chunks, self.dmin)])
        self.dmin = [r[0] for r in results]
        totals = self.dask.compute(*[r[1] for r in results])
        return [t for chunk in totals for t in chunk]

    def block_weights(self, b: int) -> np.ndarray:
        c, local = self._chunk_of(b * BLOCK_ROWS)
        d = self.dmin[c].compute()
        return np.nan_to_num(d[local:local + BLOCK_ROWS], nan=0.0)

    # iterations
    def reset(self) -> None:
        self.state = list(self.dask.persist(*[self.delayed(_start)(x) for x in self.chunks]))

    def assignment_pass(self, cen: np.ndarray, with_sums: bool = True) -> Pass:
        cen = np.array(cen)
        results = self.dask.persist(*[self.delayed(_pass, nout=2)(x, s, cen, with_sums)
                                      for x, s in zip(self.chunks, self.state)])
        self.state = [r[0] for r in results]
        reports = self.dask.compute(*[r[1] for r in results])
        changed = any(r[0] for r in reports)
        members = np.sum([r[1] for r in reports], axis=0)
        return Pass(changed, members, [s for r in reports for s in r[2]], [c for r in reports for c in r[3]])

    def farthest(self, cen: np.ndarray, m: int) -> List[Tuple[float, int, np.ndarray]]:
        cen = np.array(cen)
        parts = self.dask.compute(*[self.delayed(_farthest)(x, s, cen, o, m)
                                    for x, s, o in zip(self.chunks, self.state, self.offsets)])
        merged = [c for part in parts for c in part]
        merged.sort(key=lambda c: (-c[0], c[1]))
        return merged[:m]

    def inertia(self, cen: np.ndarray) -> float:
        cen = np.array(cen)
        parts = self.dask.compute(*[self.delayed(_inertia)(x, s, cen) for x, s in zip(self.chunks, self.state)])
        total = 0.0
        for part in parts:
            for s in part:
                total += s
        return total

    def labels(self) -> Tuple[np.ndarray, np.ndarray]:
        states = self.dask.compute(*self.state)
        return (np.concatenate([s[0] for s in states]).astype(np.int32),
                np.concatenate([s[1] for s in states]).astype(np.int32))
