"""SignInvariantKMeans.fit: the restarts going together, the threads, the
tolerance, n_init="auto", sample weights, the empty-cluster re-seed, and
the compiled helper refusing calls that would read or write out of
bounds."""

import warnings

import numpy as np
import pytest

import tovrane
from conftest import same
from test_kmeans import FixedSeeds, flipped_groups

NAN = float("nan")


def assert_same_fit(a, b):
    assert a.cluster_centers_.tobytes() == b.cluster_centers_.tobytes()
    assert np.array_equal(a.labels_, b.labels_) and np.array_equal(a.signs_, b.signs_)
    assert a.n_iter_ == b.n_iter_ and same(a.inertia_, b.inertia_)


@pytest.mark.parametrize("init", ["k-means++", "random"])
def test_restarts_together_equal_each_run_alone(init):
    # Four blocks of rows, so the runs share sweeps over several blocks;
    # twelve groups in six clusters, so the runs end in different optima.
    X, _, _ = flipped_groups(n_per=1050, p=7, groups=12, seed=21, missing=0.2)
    seeds = [11, 12, 13, 14, 15, 16]
    alone = [tovrane.SignInvariantKMeans(6, n_init=1, init=init, n_threads=3,
                                         random_state=FixedSeeds([s])).fit(X) for s in seeds]
    assert len({a.n_iter_ for a in alone}) > 1  # runs drop out at different sweeps
    together = tovrane.SignInvariantKMeans(6, n_init=len(seeds), init=init, n_threads=3,
                                           random_state=FixedSeeds(seeds)).fit(X)
    inertias = [a.inertia_ for a in alone]
    assert len(set(inertias)) > 1
    assert_same_fit(together, alone[int(np.argmin(inertias))])


def test_equal_inertias_go_to_the_earlier_run():
    # Two tight pairs: every start splits them the same way up to the order
    # of the labels, with the same inertia to the bit.
    X = np.array([[1.0, 0.0], [1.1, 0.0], [0.0, 5.0], [0.0, 5.2]])
    by_seed = {}
    for seed in range(40):
        km = tovrane.SignInvariantKMeans(2, n_init=1, init="random", random_state=FixedSeeds([seed])).fit(X)
        by_seed.setdefault(tuple(km.labels_.tolist()), (seed, km))
    assert len(by_seed) == 2
    (s0, k0), (s1, k1) = by_seed.values()
    assert same(k0.inertia_, k1.inertia_)
    for first, kept in ((s0, k0), (s1, k1)):
        other = s1 if first == s0 else s0
        both = tovrane.SignInvariantKMeans(2, n_init=2, init="random", random_state=FixedSeeds([first, other])).fit(X)
        assert np.array_equal(both.labels_, kept.labels_)


def test_a_repeated_partition_takes_the_earlier_runs_inertia():
    """A run whose centres are another's to the bit, in another order or
    negated, with each row at the same centre, takes that run's sums; a
    centre an ulp off, a row moved or a centre given twice, and the run is
    measured. With an infinity, -c is not c: D or S may be NaN."""
    from tovrane._rows import LocalRows, chunk_distances, repeated_runs
    X, _, _ = flipped_groups(n_per=1500, p=5, groups=3, seed=3)  # two blocks
    rng = np.random.RandomState(5)
    cen0 = X[rng.randint(len(X), size=3)]
    assign0 = rng.randint(-1, 3, size=len(X)).astype(np.int32)
    perm = np.array([2, 0, 1])  # run 1's centre perm[j] is run 0's j
    cen1 = np.empty_like(cen0)
    cen1[perm] = cen0
    assign1 = np.where(assign0 < 0, -1, perm[assign0]).astype(np.int32)
    moved = assign1.copy()
    moved[4000] = (moved[4000] + 1) % 3
    nudged = cen1.copy()
    nudged[0, 0] = np.nextafter(nudged[0, 0], np.inf)
    twice = cen0.copy()
    twice[2] = twice[1]
    flipped = cen1.copy()
    flipped[1] = -flipped[1]
    cen = np.stack([cen0, cen1, cen1, nudged, twice, cen0, flipped])
    assigns = np.stack([assign0, assign1, moved, assign1, assign0, assign0, assign1])
    assert repeated_runs(cen, assigns) == [-1, 0, -1, -1, -1, 0, 0]
    infinite = cen[:2].copy()
    infinite[:, :, 0] = np.inf
    infinite[1, 1] = -infinite[1, 1]
    assert repeated_runs(infinite, assigns[:2]) == [-1, -1]
    rows = LocalRows(tovrane.library(), X, 2)
    rows.reset(len(cen))
    rows.assigns[:] = assigns
    block_sums = [chunk_distances(tovrane.library(), X, c, a, None, 1)[1] for c, a in zip(cen, assigns)]
    assert all(same(got, float(s[0]) + float(s[1])) for got, s in zip(rows.inertias(cen), block_sums))


@pytest.mark.parametrize("init", ["k-means++", "random"])
def test_thread_counts_give_the_same_bits(init):
    X, _, _ = flipped_groups(n_per=3000, p=9, groups=4, seed=22)  # 3 blocks, the last one partial
    fits = [tovrane.SignInvariantKMeans(4, n_init=3, init=init, random_state=8, n_threads=t).fit(X)
            for t in (1, 2, 3, 16)]
    for other in fits[1:]:
        assert_same_fit(fits[0], other)
    assert_same_fit(fits[0], tovrane.SignInvariantKMeans(4, n_init=3, init=init, random_state=8,
                                                         n_threads=2).fit(X))


@pytest.mark.parametrize("name, transform", [
    # Scaling by 2 is exact everywhere: distances, seeding weights, the
    # tolerance and the shift all scale by an exact power of two, so every
    # decision is the same; negation changes no distance at all.
    ("doubled", lambda X: 2 * X),
    ("halved", lambda X: X / 2),
    ("negated", lambda X: -X),
])
def test_exact_transforms_of_the_data(name, transform):
    X, _, _ = flipped_groups(n_per=300, p=6, seed=23)
    a = tovrane.SignInvariantKMeans(3, n_init=3, random_state=4, tol=1e-2).fit(X)
    b = tovrane.SignInvariantKMeans(3, n_init=3, random_state=4, tol=1e-2).fit(transform(X))
    assert b.cluster_centers_.tobytes() == transform(a.cluster_centers_).tobytes()
    assert np.array_equal(a.labels_, b.labels_) and np.array_equal(a.signs_, b.signs_)
    assert a.n_iter_ == b.n_iter_
    scale = {"doubled": 4.0, "halved": 0.25, "negated": 1.0}[name]
    assert same(b.inertia_, a.inertia_ * scale)


class CountingSeeds(FixedSeeds):
    def randint(self, high, size=None):
        self.asked = size
        return super().randint(high, size)


@pytest.mark.parametrize("init, runs", [("k-means++", 1), ("random", 10), ("array", 1)])
def test_n_init_auto(init, runs):
    X, _, _ = flipped_groups(n_per=30, seed=25)
    seeds = CountingSeeds(list(range(10)))
    start = X[:3].copy() if init == "array" else init
    if init == "array":
        start[np.isnan(start)] = 0.0
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        km = tovrane.SignInvariantKMeans(3, n_init="auto", init=start, random_state=seeds).fit(X)
    # As scikit-learn 1.2: an array of centres with "auto" warns that it makes one run.
    assert [str(w.message) for w in caught] == (
        ["init is an array of centres: one run instead of n_init='auto'"] if init == "array" else [])
    assert seeds.asked == runs and km.n_iter_ >= 1
    with pytest.raises(ValueError, match=r"^n_init: need an integer >= 1 or 'auto', got 'al'"):
        tovrane.SignInvariantKMeans(3, n_init="al").fit(X)


def test_empty_cluster_reseed_tie_goes_to_the_lowest_row():
    # Both rows are equally far from the first centre; the empty second one
    # takes row 0, the lower index, and the fit settles after swapping.
    km = tovrane.SignInvariantKMeans(2, init=[[1.0, 1.0], [NAN, NAN]], n_init=1).fit([[1.0, 0.0], [0.0, 1.0]])
    assert km.labels_.tolist() == [1, 0]
    assert km.cluster_centers_.tolist() == [[0.0, 1.0], [1.0, 0.0]]
    assert km.n_iter_ == 3


def test_weights_of_two_scale_the_inertia_and_change_nothing_else():
    X, _, _ = flipped_groups(n_per=200, p=5, seed=26)
    plain = tovrane.SignInvariantKMeans(3, n_init=2, random_state=1).fit(X)
    twice = tovrane.SignInvariantKMeans(3, n_init=2, random_state=1).fit(X, sample_weight=np.full(len(X), 2.0))
    assert plain.cluster_centers_.tobytes() == twice.cluster_centers_.tobytes()
    assert np.array_equal(plain.labels_, twice.labels_) and plain.n_iter_ == twice.n_iter_
    assert same(twice.inertia_, 2 * plain.inertia_)
    assert same(twice.score(X, sample_weight=np.full(len(X), 2.0)), 2 * plain.score(X))


def test_zero_weights_leave_the_centres_as_without_those_rows():
    X, _, _ = flipped_groups(n_per=100, p=5, seed=27)
    init = np.nan_to_num(X[[0, 1, 2]], nan=0.0)
    w = np.ones(len(X))
    w[::7] = 0.0
    weighted = tovrane.SignInvariantKMeans(3, init=init, n_init=1, tol=0).fit(X, sample_weight=w)
    kept = tovrane.SignInvariantKMeans(3, init=init, n_init=1, tol=0).fit(X[w > 0])
    assert weighted.cluster_centers_.tobytes() == kept.cluster_centers_.tobytes()
    assert np.array_equal(weighted.labels_[w > 0], kept.labels_)
    assert same(weighted.inertia_, kept.inertia_)


def test_score_is_minus_the_weighted_inertia_and_predict_ignores_weights():
    X, _, _ = flipped_groups(n_per=50, p=4, seed=28)
    km = tovrane.SignInvariantKMeans(3, random_state=0).fit(X)
    w = np.random.RandomState(0).uniform(0, 3, size=len(X))
    d = km.transform(X)[np.arange(len(X)), km.labels_]
    total = 0.0
    for di, wi in zip(d, w):
        total += di * di * wi  # in row order, as one block sums them
    assert same(km.score(X, sample_weight=w), -total)
    assert np.array_equal(km.predict(X, sample_weight=w), km.labels_)


def test_a_cluster_whose_weights_are_all_zero_is_empty():
    # Two groups far apart; the second group weighs nothing, so the centre
    # that holds it is re-seeded from the farthest row of the first.
    X = np.array([[1.0, 0.0], [1.2, 0.0], [1.1, 0.3], [0.0, 9.0], [0.0, 9.1]])
    w = np.array([1.0, 1.0, 1.0, 0.0, 0.0])
    init = np.array([[1.0, 0.0], [0.0, 9.0]])
    km = tovrane.SignInvariantKMeans(2, init=init, n_init=1, max_iter=1).fit(X, sample_weight=w)
    unweighted_row_farthest = X[2]  # farthest from the first group's mean
    assert km.cluster_centers_[1].tolist() == unweighted_row_farthest.tolist()


@pytest.mark.parametrize("weight, message", [
    ([1.0, -1.0, 1.0, 1.0], r"^sample_weight\[1\] = -1.0; need a finite number >= 0"),
    ([1.0, 1.0, NAN, 1.0], r"^sample_weight\[2\] = nan; need a finite number >= 0"),
    ([1.0, 1.0, 1.0, np.inf], r"^sample_weight\[3\] = inf"),
    ([1.0, 1.0], r"^sample_weight: 2 weights, need 4"),
])
def test_bad_weights_are_refused(weight, message):
    X = [[1.0, 0.0], [0.0, 1.0], [1.0, 1.0], [2.0, 0.0]]
    with pytest.raises(ValueError, match=message):
        tovrane.SignInvariantKMeans(2).fit(X, sample_weight=weight)
    km = tovrane.SignInvariantKMeans(2, random_state=0).fit(X)
    with pytest.raises(ValueError, match=message):
        km.score(X, sample_weight=weight)


@pytest.mark.parametrize("n", [1, 2, 63, 64, 65, 129, 300])
@pytest.mark.parametrize("threads", [1, 4])
def test_mirrored_triangle_equals_both_orders(n, threads):
    X, _, _ = flipped_groups(n_per=n, p=5, groups=1, seed=n)
    d, codes = tovrane.pairwise_sdist(X, n_threads=threads)
    d2, codes2 = tovrane.pairwise_sdist(X, X, n_threads=threads)
    assert d.tobytes() == d2.tobytes() and codes.tobytes() == codes2.tobytes()


def helper_call(change):
    """A lloyd_pass call of 5000 rows (two blocks) with one argument spoilt."""
    from tovrane import _helper
    from tovrane._rows import censearch_address
    n, p, k, runs = 5000, 3, 2, 2
    nb = 2
    args = dict(fn=censearch_address(tovrane.library()), x=np.zeros((n, p)), n=n, p=p, k=k, runs=runs,
                cen=np.zeros((runs, k, p)), mode=np.ones(runs, np.int8),
                assign=np.full((runs, n), -1, np.int32), sign=np.zeros((runs, n), np.int32), w=None,
                sums=np.empty((nb, runs, k, p)), wsums=np.empty((nb, runs, k, p)),
                members=np.empty((nb, runs, k), np.int64), changed=np.empty((nb, runs), np.int8), threads=2)
    args.update(change(args))
    return lambda: _helper.lloyd_pass(*args.values())


@pytest.mark.parametrize("change, error, message", [
    (lambda a: {"x": np.zeros((4999, 3))}, ValueError, r"^x: 14997 elements, need 15000"),
    (lambda a: {"x": np.zeros((5000, 3), np.float32)}, TypeError, r"^x: buffer of format 'f', need float64"),
    (lambda a: {"x": np.zeros((3, 5000)).T}, TypeError, r"^x: need a C-contiguous"),
    (lambda a: {"assign": np.full((2, 5000), -1, np.int64)}, TypeError, r"^assign: buffer of format 'l'"),
    (lambda a: {"assign": np.full((2, 5000), 2, np.int32)}, ValueError, r"^assign\[0\] = 2 is neither -1"),
    (lambda a: {"sign": np.zeros((2, 5000), np.int32)[:, :4000].copy()}, ValueError, r"^sign: 8000 elements"),
    (lambda a: {"sums": np.empty((1, 2, 2, 3))}, ValueError, r"^sums: 12 elements, need 24"),
    (lambda a: {"cen": np.zeros((2, 2, 3))[:1].copy()}, ValueError, r"^cen: 6 elements, need 12"),
    (lambda a: {"w": np.ones(10)}, ValueError, r"^weight: 10 elements, need 5000"),
    (lambda a: {"changed": b"\0" * 4}, TypeError, r"^changed: need a C-contiguous, writable int8"),
    (lambda a: {"fn": 0}, ValueError, r"^censearch: a null function address"),
])
def test_the_helper_refuses_what_would_run_out_of_bounds(change, error, message):
    with pytest.raises(error, match=message):
        helper_call(change)()


def test_the_helper_call_that_fits_runs():
    helper_call(lambda a: {})()


def seeding_problem(p, missing, seed):
    """Rows, k-means++ candidates (rows of X, some negated or nudged by an
    ulp) and each run's dmin set on the bound: k ulps above one candidate's
    squared distance, for k from -1 to 3, so that a bound too tight by an
    ulp leaves out a candidate that comes closer."""
    from tovrane import _helper
    rng = np.random.RandomState(seed)
    n, runs, trials = 700, 3, 3
    base = rng.normal(size=(8, p)) * 40.0 + 100.0  # norms far above the distances
    X = base[rng.randint(8, size=n)] * rng.choice([-1.0, 1.0], size=(n, 1))
    X = X + rng.normal(size=(n, p)) * rng.choice([1e-9, 1e-3, 1.0], size=(n, 1))
    X[rng.random_sample(X.shape) < missing] = NAN
    X[5] = NAN                       # nothing present
    X[6] = 0.0
    X[7:40] = np.round(X[7:40])      # integer data
    picks = rng.randint(n, size=runs * trials)
    cands = X[picks].copy()
    cands[1] = -cands[1]
    cands[2] = np.nextafter(cands[2], np.inf)
    cands[4] = X[6]
    cands = cands.reshape(runs, trials, p)
    nb = (n + 4095) // 4096
    # every candidate's squared distance to every row, by the plain form
    d2 = np.empty((runs, trials, n))
    _helper.seed_trials(tovrane.library().sdist_address, X, n, p, runs, trials, cands,
                        np.full((runs, n), NAN), d2, np.empty((runs, trials, nb)), 1, 0)
    near = d2[np.arange(runs)[:, None], rng.randint(trials, size=(runs, n)), np.arange(n)]
    dmin = near.copy()
    for _ in range(4):
        step = rng.random_sample(dmin.shape) < 0.5
        dmin[step] = np.nextafter(dmin[step], np.inf)
    down = rng.random_sample(dmin.shape) < 0.1
    dmin[down] = np.nextafter(near[down], 0.0)
    dmin[:, 10:20] = NAN                 # no comparable centre yet
    dmin[:, 20:30] = rng.random_sample((runs, 10)) * 1e4
    return X, cands, dmin


@pytest.mark.parametrize("p, missing", [(1, 0.0), (2, 0.3), (3, 0.0), (7, 0.1), (64, 0.03), (129, 0.02)])
def test_seeding_bound_changes_no_bit(p, missing):
    """The k-means++ weights with the bound that spares sdist calls equal
    those of one sdist call per row and candidate, for any thread count."""
    from tovrane import _helper
    X, cands, dmin = seeding_problem(p, missing, seed=p)
    n, (runs, trials) = X.shape[0], cands.shape[:2]
    nb = (n + 4095) // 4096
    results, calls = [], []
    # bound 0: sdist for every pair; 1: the bound as this CPU runs it; 2: its portable form; 3: its AVX2 form
    for bound, threads in [(0, 1), (1, 1), (1, 3), (1, 16), (2, 1), (2, 3), (3, 1)]:
        trial, totals = np.empty((runs, trials, n)), np.empty((runs, trials, nb))
        calls.append(_helper.seed_trials(tovrane.library().sdist_address, X, n, p, runs, trials, cands, dmin,
                                         trial, totals, threads, bound))
        results.append((trial.tobytes(), totals.tobytes()))
    # the pairs seed_bounds leaves open, and sdist for those alone
    for bound, threads in [(1, 1), (1, 3), (2, 1), (3, 1)]:
        need = np.full((runs * trials, (n + 7) // 8), 0x55, dtype=np.uint8)
        lows, highs = np.empty((runs, trials, nb)), np.empty((runs, trials, nb))
        _helper.seed_bounds(tovrane.library().sdist_address, X, n, p, runs, trials, cands, dmin, lows, highs,
                            threads, bound, need)
        opened = int(np.unpackbits(need, axis=1, bitorder="little")[:, :n].sum())
        trial, totals = np.empty((runs, trials, n)), np.empty((runs, trials, nb))
        calls.append(_helper.seed_trials(tovrane.library().sdist_address, X, n, p, runs, trials, cands, dmin,
                                         trial, totals, threads, 1, need))
        results.append((trial.tobytes(), totals.tobytes()))
        assert calls[-1] == opened and calls[-1] <= calls[1]
    assert all(r == results[0] for r in results[1:])
    assert calls[0] == runs * trials * n and 0 < calls[1] < calls[0] and 0 < calls[4] < calls[0]


@pytest.mark.parametrize("forms, bound", [("avx512", 1), ("avx2", 3), ("portable", 2)])
def test_the_bound_runs_in_each_form_this_cpu_has(forms, bound):
    """Bound 1 runs the widest forms this CPU has, 3 the AVX2 ones, 2 the
    portable ones; the tests above run each code, so each form the CPU has
    is tested, and the others are reported here as skipped."""
    from tovrane import _helper
    if _helper.bound_forms(bound) != forms:
        pytest.skip("this CPU (or build) has no %s forms of the bound" % forms)
    assert _helper.bound_forms(bound) == forms


@pytest.mark.parametrize("p, missing", [(1, 0.0), (3, 0.0), (7, 0.1), (64, 0.03)])
def test_seeding_bounds_hold_the_exact_sums(p, missing):
    """seed_bounds' block sums bound the exact ones, also on the near-ties
    of seeding_problem, in both of its forms."""
    from tovrane import _helper
    X, cands, dmin = seeding_problem(p, missing, seed=p + 1)
    n, (runs, trials) = X.shape[0], cands.shape[:2]
    nb = (n + 4095) // 4096
    totals = np.empty((runs, trials, nb))
    _helper.seed_trials(tovrane.library().sdist_address, X, n, p, runs, trials, cands, dmin,
                        np.empty((runs, trials, n)), totals, 1, 0)
    for bound in (1, 2, 3):
        lows, highs = np.empty((runs, trials, nb)), np.empty((runs, trials, nb))
        _helper.seed_bounds(tovrane.library().sdist_address, X, n, p, runs, trials, cands, dmin, lows, highs, 2,
                            bound)
        assert np.all(lows <= totals) and np.all(totals <= highs)
        assert np.all(highs - lows <= 1e-6 * highs)  # bounds that can rank


def test_seeding_ranked_by_bounds_equals_the_exact_choice():
    """Where the bounds rank a run's candidates, the choice and the weights
    are the exact ones; a tie (a candidate drawn twice) is left to the
    exact sums, which give it to the first drawn."""
    from tovrane._rows import LocalRows, choose_exactly
    X, _, _ = flipped_groups(n_per=3000, p=9, groups=4, seed=11)
    rng = np.random.RandomState(4)
    cands = X[rng.randint(len(X), size=(5, 3))]
    cands[2, 2] = cands[2, 0]  # a tie in run 2
    first = X[rng.randint(len(X), size=5)][:, None].copy()
    results = []
    for choose in (LocalRows.seed_choose, choose_exactly):
        rows = LocalRows(tovrane.library(), X, 2)
        rows.seed_start(5)
        rows.seed_trials(first)
        rows.seed_commit([0] * 5)
        best, totals = choose(rows, cands)
        results.append((list(best), totals.tobytes(), rows.dmin.tobytes()))
    assert results[0] == results[1] and results[0][0][2] in (0, 1)


def pass_problem(p, k, missing, seed):
    """Rows and centres for one sweep of several runs, near the bound's
    edges: rows a tiny distance from one centre at norms far above it,
    centres an ulp apart or negated (ties in distance), rows nearly or
    exactly orthogonal to a centre (ties in orientation), centres with
    missing entries, rows with nothing present or all zero; assignments on
    entry anywhere, -1 too."""
    rng = np.random.RandomState(seed)
    n, runs = 700, 3
    base = rng.normal(size=(k, p)) * 40.0 + 100.0
    cen = np.repeat(base[None], runs, axis=0)
    X = base[rng.randint(k, size=n)] * rng.choice([-1.0, 1.0], size=(n, 1))
    X = X + rng.normal(size=(n, p)) * rng.choice([1e-12, 1e-9, 1e-3, 1.0], size=(n, 1))
    if p >= 2:  # rows along centre 0 of run 0 by a relative 1e-18 to 1e-13 of their size
        c = cen[0, 0]
        v = rng.normal(size=(60, p)) * 100.0
        v -= np.outer(v @ c / (c @ c), c)
        X[40:100] = v + np.outer(rng.choice([-1.0, 1.0], 60) * 10.0 ** rng.uniform(-18, -13, 60), c)
    if k >= 5:
        cen[:, 1] = np.nextafter(cen[:, 0], np.inf)
        cen[1, 2] = -cen[1, 0]
        cen[2, 3, : max(1, p // 3)] = NAN
    X[rng.random_sample(X.shape) < missing] = NAN
    X[5] = NAN
    X[6] = 0.0
    if p >= 2 and k >= 5:  # orthogonal to centre 4 of run 0 over every entry
        X[8] = 0.0
        X[8, 0], X[8, 1] = cen[0, 4, 1], -cen[0, 4, 0]
        cen[0, 4, 2:] = 0.0
    assign = rng.randint(-1, k, size=(runs, n)).astype(np.int32)
    return X, cen, assign


@pytest.mark.parametrize("p, k, missing", [(1, 6, 0.0), (2, 6, 0.3), (5, 6, 0.0), (64, 6, 0.03), (130, 6, 0.02),
                                           (3, 1, 0.0), (64, 1, 0.0)])
def test_pass_bound_changes_no_bit(p, k, missing):
    """The sweep that gives censearch only the rows its bound cannot decide
    equals censearch on every row, with the centre sums, for any thread
    count and every form of the bound."""
    from tovrane import _helper
    from tovrane._rows import censearch_address
    X, cen, assign0 = pass_problem(p, k, missing, seed=p + k)
    n, (runs, k) = X.shape[0], cen.shape[:2]
    results, searched = [], []
    for bound, threads in [(0, 1), (1, 1), (1, 3), (2, 1), (2, 2), (3, 1)]:
        assign, sign = assign0.copy(), np.full((runs, n), 7, np.int32)
        out = (np.empty((1, runs, k, p)), np.empty((1, runs, k, p)), np.empty((1, runs, k), np.int64),
               np.empty((1, runs), np.int8))
        searched.append(_helper.lloyd_pass(censearch_address(tovrane.library()), X, n, p, k, runs, cen,
                                           np.array([1, 2, 1], np.int8), assign, sign, None, *out, threads,
                                           bound)[0])
        results.append([assign.tobytes(), sign.tobytes()] + [a.tobytes() for a in out])
    assert all(r == results[0] for r in results[1:])
    assert searched[0] == runs * n and all(0 < s < runs * n for s in searched[1:])


def test_carried_bounds_change_no_bit():
    """Sweeps whose rows carry bounds from one sweep to the next equal
    censearch on every row in every sweep, while the centres drift (by
    small and large steps, turning rows nearly orthogonal to a centre from
    one orientation to the other), flip sign, lose an entry and stop."""
    from tovrane import _helper
    from tovrane._rows import LocalRows, censearch_address
    rng = np.random.RandomState(3)
    n, p, k, runs = 3000, 16, 4, 4
    base = rng.normal(size=(k, p)) * 3.0
    X = base[rng.randint(k, size=n)] * rng.choice([-1.0, 1.0], size=(n, 1)) + rng.normal(size=(n, p))
    c = base[0]
    v = rng.normal(size=(300, p))
    v -= np.outer(v @ c / (c @ c), c)
    X[:300] = v + np.outer(rng.uniform(-0.02, 0.02, 300), c)
    X[rng.random_sample(X.shape) < 0.03] = NAN
    steps = np.array([1e-9, 1e-3, 3e-2, 0.3])[:, None, None]
    drift = rng.normal(size=(runs, k, p))
    lib = tovrane.library()
    carrying = LocalRows(lib, X, 3)
    carrying.reset(runs)
    assign, sign = np.full((runs, n), -1, np.int32), np.zeros((runs, n), np.int32)
    carried = 0
    for t in range(8):
        cen = base[None] + t * steps * drift
        if t == 3:
            cen[1, 2] = -cen[1, 2]
        if t == 5:
            cen[2, 1, 0] = NAN
        mode = np.array([1, 1, 1, 2 if t == 6 else 0 if t == 7 else 1], np.int8)
        got = carrying.sweep(cen, mode)
        out = (np.empty((1, runs, k, p)), np.empty((1, runs, k, p)), np.empty((1, runs, k), np.int64),
               np.empty((1, runs), np.int8))
        _helper.lloyd_pass(censearch_address(lib), X, n, p, k, runs, cen, mode, assign, sign, None, *out, 1, 0)
        assert carrying.assigns.tobytes() == assign.tobytes() and carrying.signs.tobytes() == sign.tobytes()
        assert got.sums.tobytes() == out[0].tobytes() and got.members.tobytes() == out[2].sum(axis=0).tobytes()
        carried += int((~np.isnan(carrying.carry[:, :, 0])).sum())
    assert carried > 0
