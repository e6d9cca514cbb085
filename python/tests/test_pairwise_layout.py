"""pairwise_sdist against sdist pair by pair, and layout3d against locadj."""

import numpy as np
import pytest

import tovrane

NAN = float("nan")


def rows(n, p, seed, missing=0.1):
    rng = np.random.RandomState(seed)
    X = rng.normal(size=(n, p))
    X[rng.random_sample(X.shape) < missing] = NAN
    return X


def by_sdist(X, Y):
    d = np.full((len(X), len(Y)), NAN)
    codes = np.zeros((len(X), len(Y)), dtype=np.int8)
    for i, x in enumerate(X):
        for j, y in enumerate(Y):
            code, dist = tovrane.sdist(x, y)
            codes[i, j] = code
            if code:
                d[i, j] = dist
    return d, codes


def test_pairs_equal_sdist_to_the_bit():
    X, Y = rows(37, 5, 1, missing=0.4), rows(11, 5, 2, missing=0.4)
    X[3] = NAN  # a row comparable with nothing
    want_d, want_codes = by_sdist(X, Y)
    d, codes = tovrane.pairwise_sdist(X, Y)
    assert codes.dtype == np.int8 and np.array_equal(codes, want_codes)
    assert d.tobytes() == want_d.tobytes()
    assert np.all(codes[3] == 0) and np.all(np.isnan(d[3]))
    self_d, self_codes = tovrane.pairwise_sdist(X)
    want_d, want_codes = by_sdist(X, X)
    assert self_d.tobytes() == want_d.tobytes() and np.array_equal(self_codes, want_codes)


def test_threads_and_inputs_do_not_change_a_bit():
    X = rows(700, 9, 3)
    d1, c1 = tovrane.pairwise_sdist(X, n_threads=1)
    d8, c8 = tovrane.pairwise_sdist(np.asfortranarray(X).astype(np.float64), n_threads=8, progress=True)
    assert d1.tobytes() == d8.tobytes() and np.array_equal(c1, c8)
    masked = np.ma.masked_invalid(np.nan_to_num(X, nan=1e300))
    masked.mask = np.isnan(X)
    assert tovrane.pairwise_sdist(masked)[0].tobytes() == d1.tobytes()


@pytest.mark.parametrize("kwargs, error, message", [
    (dict(Y=np.zeros((2, 4))), ValueError, r"^Y: 4 columns, X has 3"),
    (dict(n_threads=0), ValueError, r"^n_threads: 0; need at least 1"),
    (dict(Y=np.zeros(3)), ValueError, r"^Y: need a 2-D array, got 1-D"),
])
def test_pairwise_refusals(kwargs, error, message):
    with pytest.raises(error, match=message):
        tovrane.pairwise_sdist(np.zeros((2, 3)), **kwargs)


def loop_layout(target, pos, type_, scale, step, n_iter):
    pos = pos.copy()
    for _ in range(n_iter):
        dx, dy, dz = np.zeros(len(pos)), np.zeros(len(pos)), np.zeros(len(pos))
        tovrane.locadj(target, pos, dx, dy, dz, type=type_, scale=scale, step=step)
    return pos


@pytest.mark.parametrize("type_", [1, 2, 0])
def test_layout_is_locadj_from_zeroed_accumulators(type_):
    X = rows(25, 6, 4)
    target = tovrane.pairwise_sdist(X)[0]
    start = np.random.RandomState(9).standard_normal((25, 3)) * 0.7
    pos, stress = tovrane.layout3d(X, type=type_, n_iter=40, step=0.05, scale=0.7, random_state=9)
    assert pos.tobytes() == loop_layout(target, start, type_, 0.7, 0.05, 40).tobytes()
    assert stress.shape == (40,)
    pos2, _ = tovrane.layout3d(distances=target, type=type_, n_iter=40, step=0.05, scale=0.7, random_state=9)
    assert pos2.tobytes() == pos.tobytes()


def test_layout_defaults_lower_the_stress_and_callback_stops():
    X = rows(60, 8, 5)
    pos, stress = tovrane.layout3d(X, random_state=0, n_iter=200)
    assert pos.shape == (60, 3) and np.all(np.isfinite(pos))
    assert stress[-1] < 0.6 * stress[0]
    seen = []
    _, short = tovrane.layout3d(X, random_state=0, callback=lambda i, p, s: seen.append(i) or i == 4)
    assert seen == [0, 1, 2, 3, 4] and short.shape == (5,)


@pytest.mark.parametrize("kwargs, error, message", [
    (dict(), ValueError, "exactly one of X and distances"),
    (dict(X=np.zeros((3, 2)), distances=np.zeros((3, 3))), ValueError, "exactly one of X and distances"),
    (dict(distances=np.zeros((3, 2))), ValueError, r"^distances: shape \(3, 2\) is not square"),
    (dict(distances=np.zeros((3, 3)), type=2 ** 32 + 2), ValueError, r"^type: 4294967298 is outside"),
    (dict(distances=np.zeros((3, 3)), step="big"), TypeError, r"^step: need a real number"),
])
def test_layout_refusals(kwargs, error, message):
    with pytest.raises(error, match=message):
        tovrane.layout3d(**kwargs)


@pytest.mark.parametrize("tqdm_installed", [True, False])
def test_progress_with_and_without_tqdm(monkeypatch, capsys, tqdm_installed):
    if tqdm_installed:
        pytest.importorskip("tqdm")
    else:
        monkeypatch.setitem(__import__("sys").modules, "tqdm.auto", None)  # import fails
    X = rows(40, 4, 6)
    quiet = tovrane.pairwise_sdist(X)[0]
    shown = tovrane.pairwise_sdist(X, progress=True)[0]
    assert quiet.tobytes() == shown.tobytes()
    _, stress = tovrane.layout3d(X, n_iter=3, progress=True, random_state=0)
    assert stress.shape == (3,)
    assert ("pairwise_sdist" in capsys.readouterr().err) == tqdm_installed
