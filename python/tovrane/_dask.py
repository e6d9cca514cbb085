"""The rows of a Dask array: each sweep is one task per chunk on the Dask
workers, one round trip per iteration for every run; each k-means++ step
is one graph too, which finds the drawn rows in their chunks and weighs
them against every chunk.

Chunks hold whole blocks of BLOCK_ROWS rows, so each chunk returns the same
per-block sums as the in-memory rows; only those, the changed flags and the
member counts come back to the client, and the labels of every run stay on
the workers between sweeps. An array whose chunks are not whole blocks is
rechunked once, and the rechunked copy held by the workers for the fit, so
that the rechunking is not done again in every sweep; otherwise each sweep
reads each chunk from its source, unless the caller asks for the array to be
persisted. Whatever scheduler is current runs the tasks: a
dask.distributed Client when one is active, else Dask's local threads
(and the labels then stay in this process).
"""

from __future__ import annotations

from typing import Any, Dict, List, Optional, Sequence, Tuple

import numpy as np

from ._rows import (BLOCK_ROWS, Pass, chunk_deviations, chunk_distances, chunk_inertias, chunk_pass, chunk_seed_commit,
                    chunk_seed_trials, chunk_stats, farthest, least_potential, pick_in_block)


def _lib() -> Any:
    # On a worker: the library the package finds there.
    from ._library import library
    return library()


def _load(x: Any) -> np.ndarray:
    x = np.ma.filled(x.astype(np.float64), np.nan) if isinstance(x, np.ma.MaskedArray) else x
    return np.require(x, np.float64, "CA")


def _weight(w: Any) -> Optional[np.ndarray]:
    return None if w is None else np.require(w, np.float64, "CA")


def _stats(x: Any) -> Any:
    return chunk_stats(_load(x), 1)


def _deviations(x: Any, mean: np.ndarray) -> np.ndarray:
    return chunk_deviations(_load(x), mean, 1)


def _pass(x: Any, w: Any, state: Any, runs: int, cen: np.ndarray, mode: np.ndarray) -> Any:
    x = _load(x)
    if state is None:
        assign = np.full((runs, x.shape[0]), -1, dtype=np.int32)
        sign = np.zeros((runs, x.shape[0]), dtype=np.int32)
    else:
        assign, sign = state[0][0][0].copy(), state[0][0][1].copy()
    result = chunk_pass(_lib(), x, cen, mode, assign, sign, _weight(w), 1)
    return (assign, sign), (result.changed, result.members, result.sums, result.wsums)


def _report(result: Any) -> Any:
    return result[1]


def _farthest(x: Any, state: Any, cen: np.ndarray, run: int, offset: int, m: int) -> Any:
    x = _load(x)
    d, _ = chunk_distances(_lib(), x, cen, state[0][0][0][run], None, 1)
    return farthest(d, offset, m, x)


def _seed_trials(x: Any, seed: Any, cands: np.ndarray) -> Any:
    x = _load(x)
    dmin = np.full((cands.shape[0], x.shape[0]), np.nan) if seed is None else seed[0][0]
    return chunk_seed_trials(_lib(), x, cands, dmin, 1)


def _seed_commit(trial: Any, best: np.ndarray) -> Any:
    return chunk_seed_commit(trial[0][0], best), None


def _totals(result: Any) -> Any:
    return result[1]


def _inertias(x: Any, w: Any, state: Any, cen: np.ndarray) -> List[np.ndarray]:
    return chunk_inertias(_lib(), _load(x), cen, state[0][0][0], _weight(w), 1)


def _labels(result: Any, run: int) -> Tuple[np.ndarray, np.ndarray]:
    return result[0][0][run], result[0][1][run]


def _rows(x: Any, local: Sequence[int]) -> np.ndarray:
    return _load(x)[np.asarray(local, dtype=np.intp)]


def _find_rows(x: Any, seed: Any, wanted: Sequence[Tuple[Any, ...]]) -> Tuple[List[int], np.ndarray]:
    """The rows of a chunk that wanted names, in order: ("row", i) is its
    row i, ("valid", j) its j-th row with a value, ("pick", run, lo,
    residual) pick_in_block on that run's weights from row lo. Returns
    their indices in the chunk and the rows."""
    x = _load(x)
    found = []
    valid = None
    for how, *args in wanted:
        if how == "valid":
            valid = np.flatnonzero(~np.isnan(x).all(axis=1)) if valid is None else valid
            found.append(int(valid[args[0]]))
        elif how == "pick":
            r, lo, residual = args
            weights = np.nan_to_num(seed[0][0][r, lo:lo + BLOCK_ROWS], nan=0.0)
            found.append(lo + pick_in_block(weights, residual))
        else:  # "row"
            found.append(int(args[0]))
    return found, x[found]


def _candidates(found: Sequence[Tuple[List[int], np.ndarray]], where: Sequence[Tuple[int, int]],
                offsets: Sequence[int], shape: Tuple[int, int]) -> Tuple[np.ndarray, np.ndarray]:
    """The candidates (runs x trials) from _find_rows of several chunks:
    where[q] = (which result, position in it), offsets the results'
    first rows. Returns their row indices and rows (runs x trials x p)."""
    indices = np.array([offsets[f] + found[f][0][i] for f, i in where], dtype=np.intp)
    rows = np.stack([found[f][1][i] for f, i in where])
    return indices.reshape(shape), rows.reshape(shape + rows.shape[1:])


def _weigh_found(x: Any, seed: Any, found: Sequence[Tuple[List[int], np.ndarray]], where: Sequence[Tuple[int, int]],
                 shape: Tuple[int, int]) -> Any:
    """_seed_trials on the candidates that _find_rows found (see _candidates)."""
    return _seed_trials(x, seed, _candidates(found, where, [0] * len(found), shape)[1])


class DaskRows:
    """The row-block interface of LocalRows over a Dask array."""

    def __init__(self, lib: Any, X: Any, persist: bool = False) -> None:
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
            whole = any(r % BLOCK_ROWS for r in rows[:-1])
            per = max(1, int(np.median(rows)) // BLOCK_ROWS) * BLOCK_ROWS
            X = X.rechunk({0: per, 1: -1})
            # A row split is rechunked once, not in every sweep; merging
            # the columns of whole-block chunks is cheap to redo.
            persist = persist or whole
        # The scheduler dask.compute would use: a distributed Client's get
        # when one is the default, and nothing set another in the config.
        owner = getattr(dask.base.get_scheduler(), "__self__", None)
        self.client: Any = owner if type(owner).__name__ == "Client" else None
        if persist:
            X = X.persist()
        self.n, self.p = (int(s) for s in X.shape)
        self.X = X
        self.chunks = list(X.to_delayed().ravel())
        sizes = X.chunks[0]
        self.offsets = [int(o) for o in np.cumsum((0,) + tuple(sizes[:-1]))]
        self.sizes = [int(s) for s in sizes]
        self.weights: List[Any] = [None] * len(self.chunks)
        self.state: List[Any] = [None] * len(self.chunks)
        self.seeds: List[Any] = [None] * len(self.chunks)
        self.runs = 1

    def _compute(self, tasks: List[Any]) -> List[Any]:
        return list(self.dask.compute(*tasks))

    def _keep(self, tasks: List[Any]) -> List[Any]:
        """Results that stay where they are made (futures on a cluster, else
        in this process), wrapped to be passed on as one task argument."""
        if self.client is not None:
            return [[f] for f in self.client.compute(tasks)]
        return [[r] for r in self.dask.compute(*tasks)]

    def _keep_and_gather(self, kept: List[Any], gathered: List[Any]) -> Tuple[List[Any], List[Any]]:
        """_keep(kept), and the values of gathered (tasks that may take the
        kept ones as arguments), in one graph: a client sends a second
        message within 10 ms of the last only with the next batch, so each
        separate submission costs a round about that much more."""
        if self.client is not None:
            futures = self.client.compute(kept + gathered)
            return [[f] for f in futures[:len(kept)]], self.client.gather(futures[len(kept):])
        values = self.dask.compute(*(kept + gathered))
        return [[v] for v in values[:len(kept)]], list(values[len(kept):])

    def _fetch(self, kept: List[Any], f: Any, *args: Any) -> List[Any]:
        """f(result, *args) for every kept result, gathered in one round trip."""
        return self._fetch_all([(f, k) + args for k in kept])

    def _fetch_all(self, calls: Sequence[Tuple[Any, ...]]) -> List[Any]:
        """f(result, *args) for each (f, kept result, *args), in one round trip."""
        if self.client is not None:
            return self.client.gather([self.client.submit(f, k[0], *args, pure=False) for f, k, *args in calls])
        return [f(k[0], *args) for f, k, *args in calls]

    def set_weight(self, w: np.ndarray) -> None:
        self.weights = [w[o:o + s] for o, s in zip(self.offsets, self.sizes)]

    def stats(self) -> Tuple[np.ndarray, np.ndarray, List[int], bool]:
        stats = self._compute([self.delayed(_stats)(c) for c in self.chunks])
        self.col_sums = np.concatenate([s[0] for s in stats])
        self.col_counts = np.concatenate([s[1] for s in stats])
        self.valid = [v for s in stats for v in s[2]]
        self.has_inf = any(s[3] for s in stats)
        return self.col_sums, self.col_counts, self.valid, self.has_inf

    def deviations(self, mean: np.ndarray) -> np.ndarray:
        return np.concatenate(self._compute([self.delayed(_deviations)(c, mean) for c in self.chunks]))

    def _chunk_of(self, row: int) -> Tuple[int, int]:
        c = int(np.searchsorted(self.offsets, row, side="right")) - 1
        return c, row - self.offsets[c]

    # seeding
    def rows(self, indices: Sequence[int]) -> np.ndarray:
        parts = []
        for i in indices:
            c, local = self._chunk_of(int(i))
            parts.append(self.delayed(_rows)(self.chunks[c], [local]))
        return np.concatenate(self._compute(parts)) if parts else np.empty((0, self.p))

    def seed_first(self, js: Sequence[int]) -> Tuple[List[int], np.ndarray, np.ndarray]:
        """LocalRows.seed_first: each js[r]-th row with a value found in its
        chunk, in the round that weighs it."""
        ends = np.cumsum(self.valid)
        wanted = []
        for j in js:
            b = int(np.searchsorted(ends, j, side="right"))
            c, _ = self._chunk_of(b * BLOCK_ROWS)
            first = self.offsets[c] // BLOCK_ROWS
            wanted.append([(c, ("valid", j - (int(ends[first - 1]) if first else 0)))])
        self.seeds = [None] * len(self.chunks)
        indices, cands, totals = self._weigh(wanted)
        self.seed_commit([0] * len(js))
        return [int(i) for i in indices[:, 0]], cands[:, 0], totals[:, 0]

    def seed_step(self, picks: Sequence[Tuple[int, int, float]], candidates: Sequence[Sequence[int]],
                  commit: bool = True) -> Tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray]:
        """LocalRows.seed_step, with every candidate's weights computed
        (choose_exactly, the same result); the rows are drawn in the chunks
        that hold the weights, in the round that weighs them."""
        drawn = iter(picks)
        wanted = []
        for run in candidates:
            wanted.append([])
            for i in run:
                if i >= 0:
                    c, local = self._chunk_of(i)
                    wanted[-1].append((c, ("row", local)))
                else:
                    r, b, residual = next(drawn)
                    c, local = self._chunk_of(b * BLOCK_ROWS)
                    wanted[-1].append((c, ("pick", r, local, residual)))
        indices, cands, totals = self._weigh(wanted)
        best, chosen = least_potential(totals)
        if commit:
            self.seed_commit(best)
        else:  # the last step: nothing is drawn from these weights
            del self.trials
        return indices, cands, best, chosen

    def _weigh(self, wanted: Sequence[Sequence[Tuple[int, Tuple[Any, ...]]]]
               ) -> Tuple[np.ndarray, np.ndarray, np.ndarray]:
        """Finds each candidate, wanted[r][t] = (chunk, what _find_rows is
        to find there), and weighs every candidate against every chunk, all
        in one graph, so that the source is read once; the trials are kept
        for seed_commit. Returns the candidates' row indices and rows, and
        their block totals (runs x trials x blocks)."""
        per_chunk: Dict[int, List[Tuple[Any, ...]]] = {}
        for run in wanted:
            for c, what in run:
                per_chunk.setdefault(c, []).append(what)
        order = list(per_chunk)
        seen = {c: 0 for c in order}
        where = []
        for run in wanted:
            for c, _ in run:
                where.append((order.index(c), seen[c]))
                seen[c] += 1
        # The trials take the found rows straight from the chunks that found
        # them: each step of the graph costs a trip through the scheduler.
        found = [self.delayed(_find_rows)(self.chunks[c], self.seeds[c], per_chunk[c]) for c in order]
        shape = (len(wanted), len(wanted[0]))
        weighed = [self.delayed(_weigh_found)(x, d, found, where, shape) for x, d in zip(self.chunks, self.seeds)]
        self.trials, values = self._keep_and_gather(weighed, found + [self.delayed(_totals)(t) for t in weighed])
        indices, rows = _candidates(values[:len(found)], where, [self.offsets[c] for c in order], shape)
        return indices, rows, np.concatenate(values[len(found):], axis=2)

    def seed_commit(self, best: Sequence[int]) -> None:
        best = np.array(best)
        self.seeds = self._keep([self.delayed(_seed_commit)(t, best) for t in self.trials])
        del self.trials

    # iterations
    def reset(self, runs: int) -> None:
        self.runs = runs
        self.state = [None] * len(self.chunks)
        # the seeding's weights, no longer needed: released on the workers,
        # whose memory the sweeps may need
        self.seeds = [None] * len(self.chunks)

    def sweep(self, cen: np.ndarray, mode: np.ndarray) -> Pass:
        cen, mode = np.array(cen), np.array(mode)
        passes = [self.delayed(_pass)(x, w, s, self.runs, cen, mode)
                  for x, w, s in zip(self.chunks, self.weights, self.state)]
        self.state, reports = self._keep_and_gather(passes, [self.delayed(_report)(t) for t in passes])
        changed = np.any([r[0] for r in reports], axis=0)
        members = np.sum([r[1] for r in reports], axis=0)
        return Pass(changed, members, np.concatenate([r[2] for r in reports]),
                    np.concatenate([r[3] for r in reports]))

    def farthest(self, cen: np.ndarray, run: int, m: int) -> List[Tuple[float, int, np.ndarray]]:
        cen = np.array(cen)
        parts = self._compute([self.delayed(_farthest)(x, s, cen, run, o, m)
                               for x, s, o in zip(self.chunks, self.state, self.offsets)])
        merged = [c for part in parts for c in part]
        merged.sort(key=lambda c: (-c[0], c[1]))
        return merged[:m]

    def inertias(self, cen: np.ndarray) -> List[float]:
        cen = np.array(cen)
        parts = self._compute([self.delayed(_inertias)(x, w, s, cen)
                               for x, w, s in zip(self.chunks, self.weights, self.state)])
        totals = []
        for r in range(cen.shape[0]):
            total = 0.0
            for part in parts:
                for s in part[r]:
                    total += float(s)
            totals.append(total)
        return totals

    def labels(self, run: int) -> Tuple[np.ndarray, np.ndarray]:
        states = self._fetch(self.state, _labels, run)
        return (np.concatenate([s[0] for s in states]).astype(np.int32),
                np.concatenate([s[1] for s in states]).astype(np.int32))
