"""SignInvariantKMeans.fit on a Dask array, on a LocalCluster of worker
processes started and stopped here (loopback only), against the same fit
in memory."""

import importlib
import os
import time

import numpy as np
import pytest

import tovrane
from test_kmeans import flipped_groups

da = pytest.importorskip("dask.array")
distributed = pytest.importorskip("dask.distributed")


@pytest.fixture(scope="module")
def client():
    # The workers import the package and load the library the tests use.
    package_parent = os.path.dirname(os.path.dirname(os.path.abspath(tovrane.__file__)))
    os.environ["PYTHONPATH"] = os.pathsep.join(filter(None, [package_parent, os.environ.get("PYTHONPATH")]))
    os.environ["TOVRANE_LIBRARY"] = tovrane.library().path
    start = time.perf_counter()
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                       dashboard_address=None, silence_logs=40)
    client = distributed.Client(cluster, timeout=60)
    client.wait_for_workers(2, timeout=60)
    print("\nLocalCluster with 2 worker processes up in %.1f s" % (time.perf_counter() - start))
    yield client
    client.close(timeout=30)
    cluster.close(timeout=30)


def test_two_worker_processes_load_the_same_library(client):
    info = client.run(lambda: (os.getpid(), tovrane.library().path))
    assert len(info) == 2
    pids = {pid for pid, _ in info.values()}
    assert len(pids) == 2 and os.getpid() not in pids
    assert {path for _, path in info.values()} == {tovrane.library().path}


@pytest.mark.parametrize("chunk_rows", [4096 * 2, 5000])  # whole blocks, and a rechunk
def test_dask_fit_equals_the_in_memory_fit_to_the_bit(client, chunk_rows):
    X, group, _ = flipped_groups(n_per=7000, p=10, missing=0.1, seed=11)
    init = np.nan_to_num(X[[0, 1, 2, 3]], nan=0.25)
    dX = da.from_array(X, chunks=(chunk_rows, 5))
    start = time.perf_counter()
    on_dask = tovrane.SignInvariantKMeans(4, init=init, n_init=1).fit(dX)
    dask_seconds = time.perf_counter() - start
    start = time.perf_counter()
    in_memory = tovrane.SignInvariantKMeans(4, init=init, n_init=1).fit(X)
    memory_seconds = time.perf_counter() - start
    print("\n%d x %d, chunks of %d rows: Dask fit %.2f s (%d iterations), in memory %.2f s"
          % (X.shape + (chunk_rows, dask_seconds, on_dask.n_iter_, memory_seconds)))
    assert on_dask.cluster_centers_.tobytes() == in_memory.cluster_centers_.tobytes()
    assert np.array_equal(on_dask.labels_, in_memory.labels_)
    assert np.array_equal(on_dask.signs_, in_memory.signs_)
    assert on_dask.n_iter_ == in_memory.n_iter_ and on_dask.inertia_ == in_memory.inertia_


def test_dask_seeding_and_restarts_equal_in_memory(client):
    X, group, _ = flipped_groups(n_per=3000, p=8, seed=12)
    dX = da.from_array(X, chunks=(4096, 8))
    on_dask = tovrane.SignInvariantKMeans(3, n_init=2, random_state=5).fit(dX)
    in_memory = tovrane.SignInvariantKMeans(3, n_init=2, random_state=5).fit(X)
    assert on_dask.cluster_centers_.tobytes() == in_memory.cluster_centers_.tobytes()
    assert np.array_equal(on_dask.labels_, in_memory.labels_)
    for g in range(3):
        assert len(set(on_dask.labels_[group == g].tolist())) == 1


def test_dask_seeding_past_the_distinct_rows_equals_in_memory(client):
    # 3 rows up to sign for 5 clusters: once they are chosen, the seeding
    # draws uniformly among the rows not chosen, found by their index.
    from tovrane._dask import DaskRows
    from tovrane._kmeans import _kmeans_plus_plus
    from tovrane._rows import LocalRows
    X = np.repeat(np.array([[1.0, 2.0, np.nan], [-3.0, 0.5, 1.0], [0.0, 4.0, -2.0]]), 3000, axis=0)
    X *= np.random.RandomState(4).choice([-1.0, 1.0], size=(len(X), 1))
    seeded = []
    with DaskRows(tovrane.library(), da.from_array(X, chunks=(4096, 3))) as on_dask:
        for rows in (on_dask, LocalRows(tovrane.library(), X, 2)):
            rows.stats()
            seeded.append(_kmeans_plus_plus(rows, 5, [np.random.RandomState(s) for s in range(4)]))
    assert seeded[0].tobytes() == seeded[1].tobytes()


@pytest.mark.parametrize("init, scheduler", [("rows", "threads"), ("k-means++", "threads"),
                                             ("k-means++", "processes"), ("rows", "sync")])
def test_dask_without_a_cluster_uses_the_local_scheduler(init, scheduler):
    # (the fit's rounds keep their state in this process: a process pool
    # is not used for them)
    import dask
    # chunks of 700 rows are rechunked; k-means++ draws its candidates in
    # the chunks, two of them
    X, group, _ = flipped_groups(n_per=500 if init == "rows" else 3000, p=6, seed=13)
    params = dict(init=np.nan_to_num(X[[0, 1, 2]], nan=0.0), n_init=1) if init == "rows" else \
        dict(n_init=2, random_state=4)
    chunks = (700 if init == "rows" else 4096, 6)
    with dask.config.set(scheduler=scheduler):
        on_dask = tovrane.SignInvariantKMeans(3, **params).fit(da.from_array(X, chunks=chunks))
    in_memory = tovrane.SignInvariantKMeans(3, **params).fit(X)
    assert on_dask.cluster_centers_.tobytes() == in_memory.cluster_centers_.tobytes()
    assert np.array_equal(on_dask.signs_, in_memory.signs_)


def test_dask_restarts_and_weights_equal_in_memory(client):
    X, _, _ = flipped_groups(n_per=3000, p=7, groups=4, seed=14)
    w = np.random.RandomState(3).uniform(0, 2, size=len(X))
    w[::11] = 0.0
    params = dict(n_clusters=4, n_init=3, random_state=9, tol=1e-3)
    on_dask = tovrane.SignInvariantKMeans(**params).fit(da.from_array(X, chunks=(4096, 7)), sample_weight=w)
    in_memory = tovrane.SignInvariantKMeans(**params).fit(X, sample_weight=w)
    assert on_dask.cluster_centers_.tobytes() == in_memory.cluster_centers_.tobytes()
    assert np.array_equal(on_dask.labels_, in_memory.labels_)
    assert np.array_equal(on_dask.signs_, in_memory.signs_)
    assert on_dask.n_iter_ == in_memory.n_iter_ and on_dask.inertia_ == in_memory.inertia_


@pytest.mark.parametrize("chunk_rows, persist, reads_once", [
    (4096 * 2, False, False),  # whole blocks: each sweep reads each chunk from its source
    (4096 * 2, True, True),    # asked to persist: read once
    (5000, False, True),       # not whole blocks: rechunked once, the rechunked copy kept
])
def test_dask_reads_the_source_per_sweep_unless_kept(chunk_rows, persist, reads_once):
    import dask
    X, _, _ = flipped_groups(n_per=6000, p=5, seed=15)
    reads = {}

    def load(lo):
        reads[lo] = reads.get(lo, 0) + 1
        return X[lo:lo + chunk_rows]

    starts = range(0, len(X), chunk_rows)
    dX = da.concatenate([da.from_delayed(dask.delayed(load)(lo), shape=(min(chunk_rows, len(X) - lo), 5),
                                         dtype=np.float64) for lo in starts])
    init = np.nan_to_num(X[[0, 1, 2]], nan=0.0)
    with dask.config.set(scheduler="threads"):
        on_dask = tovrane.SignInvariantKMeans(3, init=init, n_init=1, persist=persist).fit(dX)
    in_memory = tovrane.SignInvariantKMeans(3, init=init, n_init=1).fit(X)
    assert on_dask.cluster_centers_.tobytes() == in_memory.cluster_centers_.tobytes()
    assert np.array_equal(on_dask.labels_, in_memory.labels_)
    assert on_dask.n_iter_ > 2
    assert sorted(reads) == list(starts)
    if reads_once:
        assert set(reads.values()) == {1}
    else:
        assert min(reads.values()) > on_dask.n_iter_


def test_dask_seeding_past_the_trials_budget_equals_in_memory(client):
    import tovrane._dask
    # Past the budget a worker keeps no trials and weighs the chosen
    # candidates again when the choice comes; the seeding is the same.
    X, _, _ = flipped_groups(n_per=3000, p=6, groups=4, missing=0.05, seed=16)
    params = dict(n_clusters=4, n_init=3, random_state=2)
    in_memory = tovrane.SignInvariantKMeans(**params).fit(X)
    # (a lambda: the workers cannot import this module to find a function)
    budget = lambda value: setattr(importlib.import_module("tovrane._dask"), "_TRIALS_BUDGET", value)  # noqa: E731
    client.run(budget, 0)
    try:
        on_dask = tovrane.SignInvariantKMeans(**params).fit(da.from_array(X, chunks=(4096, 6)))
    finally:
        client.run(budget, tovrane._dask._TRIALS_BUDGET)
    assert on_dask.cluster_centers_.tobytes() == in_memory.cluster_centers_.tobytes()
    assert np.array_equal(on_dask.labels_, in_memory.labels_)
    assert on_dask.inertia_ == in_memory.inertia_


def test_dask_fit_leaves_no_state_on_the_workers(client, monkeypatch):
    import tovrane._kmeans
    X, _, _ = flipped_groups(n_per=2000, p=4, seed=17)
    count = lambda: len(importlib.import_module("tovrane._dask")._STATE)  # noqa: E731
    before = client.run(count)
    tovrane.SignInvariantKMeans(3, n_init=2, random_state=1).fit(da.from_array(X, chunks=(4096, 4)))
    assert client.run(count) == before

    def one_sweep_then_fail(rows, centres, *args):
        rows.reset(centres.shape[0])
        rows.sweep(centres, np.ones(centres.shape[0], dtype=np.int8))
        assert sum(client.run(count).values()) > sum(before.values())
        raise KeyboardInterrupt

    monkeypatch.setattr(tovrane._kmeans, "_lloyd", one_sweep_then_fail)
    with pytest.raises(KeyboardInterrupt):
        tovrane.SignInvariantKMeans(3, n_init=2, random_state=1).fit(da.from_array(X, chunks=(4096, 4)))
    assert client.run(count) == before


def test_dask_fit_says_when_a_worker_with_its_state_leaves():
    # A task pinned to a worker that has gone would wait for ever.
    X, _, _ = flipped_groups(n_per=3000, p=4, seed=18)
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                       dashboard_address=None, silence_logs=50)
    with cluster, distributed.Client(cluster, timeout=60) as c:
        c.wait_for_workers(2, timeout=60)
        from tovrane._dask import DaskRows
        rows = DaskRows(tovrane.library(), da.from_array(X, chunks=(4096, 4)))
        rows.stats()
        rows.reset(1)
        rows.sweep(np.nan_to_num(X[None, :3]), np.array([1], dtype=np.int8))
        gone = rows.pins[0]
        c.retire_workers([gone], close_workers=True)
        with pytest.raises(RuntimeError, match="left the cluster"):
            rows.sweep(np.nan_to_num(X[None, :3]), np.array([1], dtype=np.int8))


def test_dask_round_is_one_task_per_chunk_that_reads_its_source(client):
    # A chunk read by a task of its own, or a result taken by another task,
    # would cost each round a trip through the scheduler.
    import dask
    # a source the workers compute themselves (not data from this process)
    make = lambda lo, m: np.random.RandomState(lo).normal(size=(m, 5))  # noqa: E731
    n, rows = 20000, 4096 * 2
    dX = da.concatenate([da.from_delayed(dask.delayed(make)(lo, min(rows, n - lo)), shape=(min(rows, n - lo), 5),
                                         dtype=np.float64) for lo in range(0, n, rows)])
    init = make(0, 3)
    with distributed.get_task_stream(client) as stream:
        km = tovrane.SignInvariantKMeans(3, init=init, n_init=1).fit(dX)
    names = [dask.utils.key_split(t["key"]) for t in stream.data]
    chunks = len(dX.chunks[0])
    assert names.count("sweep") == (km.n_iter_ + 1) * chunks
    # Only the value check before the fit reads the source with tasks of
    # its own (and an alias of the concatenation).
    rounds = {"stats", "deviations", "find", "weigh", "sweep", "farthest", "inertias", "labels", "block_extremes"}
    assert len([n for n in names if n not in rounds]) <= 2 * chunks
