"""The rows of a Dask array: each round is one task per chunk on the Dask
workers, and no task waits for another's result.

A task that takes another task's result costs a trip through the
scheduler (some 15 ms on a loopback LocalCluster, as much as the round
itself), so:

- each chunk's state (every run's labels and signs, the row weights, the
  seeding's weights and its last trials) stays in the process that runs
  the chunk's tasks, in _STATE, and every task of a chunk is pinned to one
  worker; only the per-block sums, the changed flags, the member counts and
  the seeding's totals come back to the client;
- a chunk that is not held in the workers' memory is computed inside the
  task that uses it, from its own part of the array's graph (_Source), so
  each round reads it from its source with no task of its own between.

Chunks hold whole blocks of BLOCK_ROWS rows, so each chunk gives the same
per-block sums as the rows in memory. An array whose chunks are not whole
blocks is rechunked once and the rechunked copy held by the workers for the
fit; so is one made from an array in this process (da.from_array), which
the workers cannot read themselves and which would otherwise travel with
every round. Whatever scheduler is current runs the tasks: a
dask.distributed Client when one is active, else Dask's local threads
(and the state then stays in this process).
"""

from __future__ import annotations

import asyncio
import uuid
from typing import Any, Dict, List, Optional, Sequence, Tuple

import numpy as np

from ._rows import (BLOCK_ROWS, SUMS, Pass, chunk_deviations, chunk_distances, chunk_inertias, chunk_pass,
                    chunk_seed_commit, chunk_seed_trials, chunk_stats, farthest, least_potential, pick_in_block)

# (fit, chunk) -> that chunk's state, in the process that runs its tasks
_STATE: Dict[Tuple[str, int], Dict[str, Any]] = {}
# bytes of the seeding's trials that a process keeps, in all
_TRIALS_BUDGET = 256 << 20


def _lib() -> Any:
    # On a worker: the library the package finds there.
    from ._library import library
    return library()


def _held(fit: str, c: int) -> Dict[str, Any]:
    state = _STATE.get((fit, c))
    if state is None:
        raise RuntimeError("the fit's state for chunk %d is not on this Dask worker (was the worker restarted?); "
                           "fit again" % c)
    return state


def _forget(fit: str) -> None:
    for key in [key for key in list(_STATE) if key[0] == fit]:
        _STATE.pop(key, None)


class _Source:
    """A chunk, computed in the task that takes it from its own part of the
    array's graph; the chunks held by the workers that it needs (held_keys)
    are the task's arguments, so they are its only dependencies."""

    def __init__(self, graph: Dict[Any, Any], key: Any, held_keys: Sequence[Any]) -> None:
        self.graph, self.key, self.held_keys = graph, key, list(held_keys)

    def __dask_tokenize__(self) -> Any:
        return self.key

    def get(self, held: Sequence[Any]) -> np.ndarray:
        import dask.core
        x = dask.core.get({**self.graph, **dict(zip(self.held_keys, held))}, self.key)
        return np.require(_unmasked(x), np.float64, "CA")


def current_client() -> Any:
    """The distributed Client whose get dask.compute would use (it is the
    default, and nothing set another scheduler in the config), or None."""
    import dask
    owner = getattr(dask.base.get_scheduler(), "__self__", None)
    return owner if type(owner).__name__ == "Client" else None


def _workers(client: Any) -> List[str]:
    """The client's workers, sorted; with none yet, waits for the first."""
    if not client.scheduler_info()["workers"]:
        client.wait_for_workers(1)
    return sorted(client.scheduler_info()["workers"])


def to_hold(X: Any, persist: bool) -> bool:
    """Whether the fit holds X in memory: when asked to (persist), or when
    a Client runs the tasks and X holds data from this process."""
    return persist or (current_client() is not None and _holds_local_data(X))


def _holds_local_data(X: Any, least: int = 1 << 16) -> bool:
    """Whether X's graph holds an array of at least least bytes as data
    (da.from_array of an array in this process): the workers cannot read
    such a source themselves."""
    from dask.core import istask

    def holds(v: Any) -> bool:
        if istask(v) or isinstance(v, (list, tuple)):
            return any(holds(a) for a in v)
        if isinstance(v, dict):
            return any(holds(a) for a in v.values())
        return isinstance(v, np.ndarray) and v.nbytes >= least

    return any(holds(v) for v in dict(X.__dask_graph__()).values())


def _unmasked(x: Any) -> Any:
    return np.ma.filled(x.astype(np.float64), np.nan) if isinstance(x, np.ma.MaskedArray) else x


def _aligned(x: Any) -> np.ndarray:
    # A copy the worker owns: a chunk sliced from a larger array, or
    # unpickled from the network, may be a view or misaligned, which every
    # task would otherwise copy again.
    return np.array(_unmasked(x), dtype=np.float64, order="C")


def _held_by_workers(X: Any) -> bool:
    from distributed import Future
    graph = dict(X.__dask_graph__())
    return bool(graph) and all(isinstance(v, Future) for v in graph.values())


def persisted(X: Any) -> Any:
    """X computed once and held in memory for the fit: with a Client, each
    chunk (its columns merged) as a float64 copy of its own, the chunks on
    the workers in turn; else X.persist()."""
    client = current_client()
    if client is None or X.ndim != 2:
        return X.persist()
    import dask
    import dask.array as da
    from dask.highlevelgraph import HighLevelGraph
    from distributed import wait
    if _held_by_workers(X) and len(X.chunks[1]) == 1:
        return X
    X = X.rechunk({1: -1}) if len(X.chunks[1]) != 1 else X
    workers = _workers(client)
    tasks = []
    for c, d in enumerate(X.to_delayed().ravel()):
        with dask.annotate(workers=[workers[c % len(workers)]], allow_other_workers=True):
            tasks.append(dask.delayed(_aligned, pure=False)(d))
    futures = client.compute(tasks)
    wait(futures)
    name = "tovrane-rows-" + uuid.uuid4().hex
    graph = {(name, c, 0): f for c, f in enumerate(futures)}
    return da.Array(HighLevelGraph.from_collections(name, graph, dependencies=[]), name, X.chunks, np.float64)


def _stats(src: _Source, held: Any) -> Any:
    return chunk_stats(src.get(held), 1)


def _deviations(src: _Source, held: Any, mean: np.ndarray) -> np.ndarray:
    return chunk_deviations(src.get(held), mean, 1)


def _rows(src: _Source, held: Any, local: Sequence[int]) -> np.ndarray:
    return src.get(held)[np.asarray(local, dtype=np.intp)]


def _commit(state: Dict[str, Any], pending: Optional[Tuple[int, np.ndarray, np.ndarray]], x: np.ndarray) -> None:
    """The choice of seeding step pending[0] (pending[1] the kept trial of
    each run, pending[2] the step's candidates), made once in each chunk, by
    its first task that needs it: from the kept trials, or where they were
    not kept, the chosen candidates weighed again (each weight is its own
    min(dmin, sdist^2), so the same bits)."""
    if pending is None or state.get("step") == pending[0]:
        return
    step, best, cands = pending
    trial = state.pop("trial")
    if trial is None:
        chosen = np.ascontiguousarray(cands[np.arange(cands.shape[0]), best][:, None])
        trial = chunk_seed_trials(_lib(), x, chosen, state["seed"], 1)[0]
        best = np.zeros(cands.shape[0], dtype=np.intp)
    state["seed"] = chunk_seed_commit(trial, best)
    state["step"] = step


def _find(fit: str, c: int, src: _Source, held: Any, pending: Any,
          wanted: Sequence[Tuple[Any, ...]]) -> Tuple[List[int], np.ndarray]:
    """The rows of a chunk that wanted names, in order: ("row", i) is its
    row i, ("valid", j) its j-th row with a value, ("pick", run, lo,
    residual) pick_in_block on that run's weights from row lo. Returns
    their indices in the chunk and the rows."""
    x = src.get(held)
    found = []
    valid = None
    for how, *args in wanted:
        if how == "valid":
            valid = np.flatnonzero(~np.isnan(x).all(axis=1)) if valid is None else valid
            found.append(int(valid[args[0]]))
        elif how == "pick":
            state = _held(fit, c)
            _commit(state, pending, x)
            r, lo, residual = args
            weights = np.nan_to_num(state["seed"][r, lo:lo + BLOCK_ROWS], nan=0.0)
            found.append(lo + pick_in_block(weights, residual))
        else:  # "row"
            found.append(int(args[0]))
    return found, x[found]


def _weigh(fit: str, c: int, src: _Source, held: Any, pending: Any, cands: np.ndarray) -> np.ndarray:
    """chunk_seed_trials of the candidates (runs x trials x p) against the
    weights after the pending choice (none before the first centre); the
    trials are kept for the next choice. Returns their block totals."""
    x = src.get(held)
    if pending is None:
        state = _STATE[(fit, c)] = {"seed": np.full((cands.shape[0], x.shape[0]), np.nan)}
    else:
        state = _held(fit, c)
        _commit(state, pending, x)
    trial, totals = chunk_seed_trials(_lib(), x, cands, state["seed"], 1)
    # The trials are not spilled as Dask's results are: past the budget,
    # the chosen ones are weighed again instead.
    kept = sum(s["trial"].nbytes for s in list(_STATE.values()) if s.get("trial") is not None)
    state["trial"] = trial if kept + trial.nbytes <= _TRIALS_BUDGET else None
    return totals


def _sweep(fit: str, c: int, src: _Source, held: Any, fresh: bool, weight: Any, runs: int, cen: np.ndarray,
           mode: np.ndarray) -> Tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray]:
    """chunk_pass on the chunk's labels, from none when fresh (which also
    drops the seeding's state). Returns the changed flags and the members
    of every run, and the block sums of the runs whose mode is SUMS."""
    x = src.get(held)
    if fresh:
        state = _STATE[(fit, c)] = {
            "weight": None if weight is None else np.require(weight, np.float64, "CA"),
            "assign": np.full((runs, x.shape[0]), -1, dtype=np.int32),
            "sign": np.zeros((runs, x.shape[0]), dtype=np.int32)}
    else:
        state = _held(fit, c)
    result = chunk_pass(_lib(), x, cen, mode, state["assign"], state["sign"], state["weight"], 1)
    summed = np.asarray(mode) == SUMS
    return result.changed, result.members, result.sums[:, summed], result.wsums[:, summed]


def _farthest(fit: str, c: int, src: _Source, held: Any, cen: np.ndarray, run: int, offset: int, m: int) -> Any:
    x = src.get(held)
    d, _ = chunk_distances(_lib(), x, cen, _held(fit, c)["assign"][run], None, 1)
    return farthest(d, offset, m, x)


def _inertias(fit: str, c: int, src: _Source, held: Any, cen: np.ndarray) -> List[np.ndarray]:
    state = _held(fit, c)
    return chunk_inertias(_lib(), src.get(held), cen, state["assign"], state["weight"], 1)


def _labels(fit: str, c: int, run: int) -> Tuple[np.ndarray, np.ndarray]:
    state = _held(fit, c)
    return state["assign"][run].copy(), state["sign"][run].copy()


def _candidates(found: Sequence[Tuple[List[int], np.ndarray]], where: Sequence[Tuple[int, int]],
                offsets: Sequence[int], shape: Tuple[int, int]) -> Tuple[np.ndarray, np.ndarray]:
    """The candidates (runs x trials) from _find of several chunks:
    where[q] = (which result, position in it), offsets the results' first
    rows. Returns their row indices and rows (runs x trials x p)."""
    indices = np.array([offsets[f] + found[f][0][i] for f, i in where], dtype=np.intp)
    rows = np.stack([found[f][1][i] for f, i in where])
    return indices.reshape(shape), rows.reshape(shape + rows.shape[1:])


class DaskRows:
    """The row-block interface of LocalRows over a Dask array; close()
    releases the fit's state on the workers."""

    def __init__(self, lib: Any, X: Any, persist: bool = False) -> None:
        import dask

        self.dask = dask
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
            # A row split is rechunked once, not in every round; merging
            # the columns of whole-block chunks is done in each chunk's task.
            persist = persist or whole
        self.client = current_client()
        if to_hold(X, persist):
            X = persisted(X)
        self.n, self.p = (int(s) for s in X.shape)
        sizes = X.chunks[0]
        self.offsets = [int(o) for o in np.cumsum((0,) + tuple(sizes[:-1]))]
        self.sizes = [int(s) for s in sizes]
        self.fit = uuid.uuid4().hex
        self._sources(X)
        self.weights: List[Any] = [None] * len(self.sizes)
        self.runs = 1
        self.fresh = True
        self.pending: Optional[Tuple[int, np.ndarray, np.ndarray]] = None
        self.step = 0

    def _sources(self, X: Any) -> None:
        """Each chunk's _Source with the held chunks it takes, and with a
        Client the worker that runs its tasks: where its held chunks are,
        else the workers in turn."""
        from dask.core import istask
        from dask.delayed import Delayed
        from dask.optimization import cull
        chunks = list(X.to_delayed().ravel())
        graph = dict(chunks[0].__dask_graph__()) if chunks else {}
        parts = [cull(graph, [d.key])[0] for d in chunks]
        future = type(None)
        if self.client is not None:
            from distributed import Future
            future = Future
        seen: Dict[Any, int] = {}
        for part in parts:
            for key, value in part.items():
                if istask(value):
                    seen[key] = seen.get(key, 0) + 1
        # A task that several chunks share would run once per chunk: such
        # chunks are computed by tasks of their own.
        shared = any(count > 1 for count in seen.values())
        self.sources, self.held = [], []
        for d, part in zip(chunks, parts):
            if shared:
                self.sources.append(_Source({}, d.key, [d.key]))
                self.held.append([d])
                continue
            keys = [key for key, value in part.items() if isinstance(value, future)]
            self.sources.append(_Source({key: v for key, v in part.items() if key not in keys}, d.key, keys))
            # by the futures' own keys: an alias would be a task of its own
            self.held.append([Delayed(part[key].key, {part[key].key: part[key]}) for key in keys])
        self.pins: List[Optional[str]] = [None] * len(chunks)
        self._kept: List[Any] = []
        if self.client is not None:
            from distributed import wait
            workers = _workers(self.client)
            futures = [part[key] for part, s in zip(parts, self.sources) for key in s.held_keys
                       if isinstance(part.get(key), future)]
            wait(futures)
            who = self.client.who_has(futures) if futures else {}
            for c, (part, s) in enumerate(zip(parts, self.sources)):
                holders = [w for key in s.held_keys if isinstance(part.get(key), future)
                           for w in who.get(str(part[key].key), ())]
                self.pins[c] = sorted(holders)[0] if holders else workers[c % len(workers)]

    def _round(self, calls: Sequence[Tuple[int, Any, Tuple[Any, ...]]]) -> List[Any]:
        """One round: f(*args) for each (chunk, f, args), each on its
        chunk's worker; the results in order."""
        tasks = []
        for c, f, args in calls:
            if self.pins[c] is None:
                tasks.append(self.dask.delayed(f, pure=False)(*args))
            else:
                with self.dask.annotate(workers=[self.pins[c]], allow_other_workers=False):
                    tasks.append(self.dask.delayed(f, pure=False)(*args))
        if self.client is None:
            # The state is in this process: Dask's local threads run the
            # tasks (or its synchronous scheduler), never a process pool.
            import dask.local
            sync = self.dask.base.get_scheduler() is dask.local.get_sync
            return list(self.dask.compute(*tasks, scheduler="sync" if sync else "threads"))
        futures = self.client.compute(tasks)
        # Results are released eight rounds at a time, and just after a
        # graph is sent, so that the message goes in the same batch: the
        # client sends a message within 10 ms of its last one only with its
        # next batch, and the scheduler its messages to a worker within 5 ms.
        self._kept.append(futures)
        if len(self._kept) > 8:
            del self._kept[:-1]
        self._wait(futures)
        return self.client.gather(futures)

    def _wait(self, futures: List[Any]) -> None:
        # A task pinned to a worker that has left would wait for it for
        # ever: say so instead.
        from distributed import wait
        while True:
            try:
                wait(futures, timeout=2.0)
                return
            except (TimeoutError, asyncio.TimeoutError):
                alive = set(self.client.scheduler_info()["workers"])
                lost = sorted({w for w in self.pins if w is not None} - alive)
                if lost:
                    self.client.cancel(futures)
                    raise RuntimeError("Dask worker %s, which held this fit's state, left the cluster; fit again"
                                       % ", ".join(lost)) from None

    def _chunk(self, c: int) -> Tuple[Any, Any]:
        return self.sources[c], self.held[c]

    def close(self) -> None:
        """Releases the fit's state on the workers (those still there) and
        the last rounds' results."""
        self._kept.clear()
        if self.client is not None:
            self.client.run(_forget, self.fit, workers=sorted({w for w in self.pins if w is not None}),
                            on_error="ignore")
        else:
            _forget(self.fit)

    def __enter__(self) -> "DaskRows":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def set_weight(self, w: np.ndarray) -> None:
        self.weights = [w[o:o + s] for o, s in zip(self.offsets, self.sizes)]

    def stats(self) -> Tuple[np.ndarray, np.ndarray, List[int], bool]:
        stats = self._round([(c, _stats, self._chunk(c)) for c in range(len(self.sizes))])
        self.col_sums = np.concatenate([s[0] for s in stats])
        self.col_counts = np.concatenate([s[1] for s in stats])
        self.valid = [v for s in stats for v in s[2]]
        self.has_inf = any(s[3] for s in stats)
        return self.col_sums, self.col_counts, self.valid, self.has_inf

    def deviations(self, mean: np.ndarray) -> np.ndarray:
        return np.concatenate(self._round([(c, _deviations, self._chunk(c) + (mean,))
                                           for c in range(len(self.sizes))]))

    def _chunk_of(self, row: int) -> Tuple[int, int]:
        c = int(np.searchsorted(self.offsets, row, side="right")) - 1
        return c, row - self.offsets[c]

    # seeding
    def rows(self, indices: Sequence[int]) -> np.ndarray:
        calls = []
        for i in indices:
            c, local = self._chunk_of(int(i))
            calls.append((c, _rows, self._chunk(c) + ([local],)))
        return np.concatenate(self._round(calls)) if calls else np.empty((0, self.p))

    def seed_first(self, js: Sequence[int]) -> Tuple[List[int], np.ndarray, np.ndarray]:
        """LocalRows.seed_first: each js[r]-th row with a value found in its
        chunk, then weighed against every chunk."""
        ends = np.cumsum(self.valid)
        wanted = []
        for j in js:
            b = int(np.searchsorted(ends, j, side="right"))
            c, _ = self._chunk_of(b * BLOCK_ROWS)
            first = self.offsets[c] // BLOCK_ROWS
            wanted.append([(c, ("valid", j - (int(ends[first - 1]) if first else 0)))])
        self.pending = None
        indices, cands, totals = self._weigh(wanted)
        self._choose(np.zeros(len(js), dtype=np.intp), cands)
        return [int(i) for i in indices[:, 0]], cands[:, 0], totals[:, 0]

    def seed_step(self, picks: Sequence[Tuple[int, int, float]], candidates: Sequence[Sequence[int]],
                  commit: bool = True) -> Tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray]:
        """LocalRows.seed_step, with every candidate's weights computed
        (choose_exactly, the same result); the rows are drawn in the chunks
        that hold the weights."""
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
        # the last step's weights are not drawn from, and are dropped by
        # the first sweep
        self._choose(best if commit else None, cands)
        return indices, cands, best, chosen

    def _choose(self, best: Optional[np.ndarray], cands: np.ndarray) -> None:
        self.step += 1
        self.pending = None if best is None else (self.step, np.asarray(best), np.ascontiguousarray(cands))

    def _weigh(self, wanted: Sequence[Sequence[Tuple[int, Tuple[Any, ...]]]]
               ) -> Tuple[np.ndarray, np.ndarray, np.ndarray]:
        """Finds each candidate, wanted[r][t] = (chunk, what _find is to
        find there), in one round, and weighs every candidate against every
        chunk in the next. Returns the candidates' row indices and rows, and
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
        found = self._round([(c, _find, (self.fit, c) + self._chunk(c) + (self.pending, per_chunk[c]))
                             for c in order])
        shape = (len(wanted), len(wanted[0]))
        indices, cands = _candidates(found, where, [self.offsets[c] for c in order], shape)
        totals = self._round([(c, _weigh, (self.fit, c) + self._chunk(c) + (self.pending, cands))
                              for c in range(len(self.sizes))])
        return indices, cands, np.concatenate(totals, axis=2)

    # iterations
    def reset(self, runs: int) -> None:
        self.runs = runs
        self.fresh = True

    def sweep(self, cen: np.ndarray, mode: np.ndarray) -> Pass:
        cen, mode = np.ascontiguousarray(cen, dtype=np.float64), np.array(mode, dtype=np.int8)
        reports = self._round([(c, _sweep, (self.fit, c) + self._chunk(c) +
                                (self.fresh, self.weights[c] if self.fresh else None, self.runs, cen, mode))
                               for c in range(len(self.sizes))])
        self.fresh = False
        summed = mode == SUMS
        changed = np.any([r[0] for r in reports], axis=0)
        members = np.sum([r[1] for r in reports], axis=0)
        sums = np.zeros((sum(r[2].shape[0] for r in reports),) + cen.shape)
        wsums = np.zeros_like(sums)
        sums[:, summed] = np.concatenate([r[2] for r in reports])
        wsums[:, summed] = np.concatenate([r[3] for r in reports])
        return Pass(changed, members, sums, wsums)

    def farthest(self, cen: np.ndarray, run: int, m: int) -> List[Tuple[float, int, np.ndarray]]:
        cen = np.array(cen)
        parts = self._round([(c, _farthest, (self.fit, c) + self._chunk(c) + (cen, run, self.offsets[c], m))
                             for c in range(len(self.sizes))])
        merged = [c for part in parts for c in part]
        merged.sort(key=lambda c: (-c[0], c[1]))
        return merged[:m]

    def inertias(self, cen: np.ndarray) -> List[float]:
        cen = np.array(cen)
        parts = self._round([(c, _inertias, (self.fit, c) + self._chunk(c) + (cen,))
                             for c in range(len(self.sizes))])
        totals = []
        for r in range(cen.shape[0]):
            total = 0.0
            for part in parts:
                for s in part[r]:
                    total += float(s)
            totals.append(total)
        return totals

    def labels(self, run: int) -> Tuple[np.ndarray, np.ndarray]:
        states = self._round([(c, _labels, (self.fit, c, run)) for c in range(len(self.sizes))])
        return (np.concatenate([s[0] for s in states]).astype(np.int32),
                np.concatenate([s[1] for s in states]).astype(np.int32))
