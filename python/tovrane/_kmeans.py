"""SignInvariantKMeans: k-means on the library's sign-invariant distance."""

from __future__ import annotations

import math
import numbers
import warnings
from typing import Any, Dict, List, Optional, Sequence, Tuple, Union

import numpy as np

from . import _convert as cv
from ._library import library
from ._pairwise import pairwise_sdist
from ._progress import bar
from ._rows import ASSIGN, BLOCK_ROWS, SKIP, SUMS, LocalRows, add_in_order

ArrayLike = Any


try:  # scikit-learn's common checks know a clusterer by this base; its errors and warnings
    from sklearn.base import ClusterMixin as _ClusterBase
    from sklearn.exceptions import ConvergenceWarning as _ConvergenceWarning
    from sklearn.exceptions import NotFittedError as _SklearnNotFittedError
except ImportError:
    _ClusterBase, _ConvergenceWarning, _SklearnNotFittedError = object, UserWarning, None  # type: ignore


class NotFittedError(ValueError, AttributeError):
    """The estimator is used before ``fit``.

    What the estimator raises is also scikit-learn's ``NotFittedError``
    when scikit-learn is installed."""


if _SklearnNotFittedError is not None:
    class _NotFittedError(NotFittedError, _SklearnNotFittedError):
        """The estimator is used before ``fit``."""
else:
    _NotFittedError = NotFittedError  # type: ignore


def _not_fitted(estimator: Any) -> NotFittedError:
    return _NotFittedError("This %s instance is not fitted yet. Call 'fit' with appropriate arguments before "
                           "using this estimator." % type(estimator).__name__)


def _is_dask(X: Any) -> bool:
    return type(X).__module__.split(".")[0] == "dask" and hasattr(X, "chunks")


def _check_X(X: Any, name: str = "X", limit: bool = True) -> np.ndarray:
    """A 2-D float64 matrix as the estimator takes it: masked entries NaN;
    infinities, and (with limit) values whose squares over a row could
    overflow, refused with their index."""
    module = type(X).__module__
    if module.startswith("scipy.sparse") or hasattr(X, "tocsr"):
        raise TypeError("%s: sparse matrices are not supported; pass a dense array (X.toarray())" % name)
    array = X if isinstance(X, np.ndarray) else None
    if array is None and not isinstance(X, (list, tuple)) and hasattr(X, "__array__"):
        array = np.asarray(X)
    if array is not None and array.dtype.kind == "c":
        raise ValueError("%s: Complex data not supported" % name)
    if array is not None and array.dtype.kind == "O":
        try:
            X = np.asarray(array, dtype=np.float64)
        except (TypeError, ValueError) as error:
            raise type(error)("%s: %s" % (name, error)) from None
    try:
        x = cv.read_only(X if array is None or array.dtype.kind == "O" else array, name, ndim=(2,))
    except ValueError as error:
        if "need a 2-D" not in str(error):
            raise
        raise ValueError("%s. Reshape your data with X.reshape(-1, 1) for one feature, or "
                         "X.reshape(1, -1) for one sample." % error) from None
    if x.shape[0] < 1:
        raise ValueError("%s: Found array with 0 sample(s) (shape=%s) while a minimum of 1 is required."
                         % (name, x.shape))
    if x.shape[1] < 1:
        raise ValueError("%s: Found array with 0 feature(s) (shape=%s) while a minimum of 1 is required."
                         % (name, x.shape))
    cv.finite_largest(x, name, limit)
    return x


def _check_weight(sample_weight: Any, n: int) -> Optional[np.ndarray]:
    """None, or n finite float64 weights >= 0."""
    if sample_weight is None:
        return None
    w = cv.read_only(sample_weight, "sample_weight", ndim=(0, 1))
    if w.ndim == 0:
        w = np.full(n, float(w))
    if w.shape != (n,):
        raise ValueError("sample_weight: %d weights, need %d (one per row of X)" % (w.size, n))
    bad = np.flatnonzero(~(np.isfinite(w) & (w >= 0)))[:1]
    for i in bad:
        raise ValueError("sample_weight[%d] = %r; need a finite number >= 0" % (i, float(w[i])))
    return w


def _random_state(seed: Any) -> Union[np.random.RandomState, np.random.Generator]:
    if seed is None or seed is np.random:
        return np.random.mtrand._rand
    if isinstance(seed, (numbers.Integral, np.integer)) and not isinstance(seed, bool):
        return np.random.RandomState(int(seed))
    if isinstance(seed, (np.random.RandomState, np.random.Generator)):
        return seed
    raise ValueError("random_state: %r cannot seed a numpy.random.RandomState" % (seed,))


def _integer(rng: Any, high: int) -> int:
    return int(rng.integers(high)) if isinstance(rng, np.random.Generator) else int(rng.randint(high))


def _uniform(rng: Any) -> float:
    return float(rng.random()) if isinstance(rng, np.random.Generator) else float(rng.random_sample())


def _draw(rng: Any, totals: np.ndarray) -> Tuple[int, float]:
    """A block with probability proportional to its total, and the residual
    of the draw within it (the last block with a weight when rounding runs
    past the end)."""
    grand = 0.0
    for t in totals:
        grand += float(t)
    target = _uniform(rng) * grand
    start = 0.0
    for b, t in enumerate(totals):
        if t > 0 and target < start + t:
            return b, target - start
        start += float(t)
    b = max(b for b, t in enumerate(totals) if t > 0)
    return b, target - (start - float(totals[b]))


def _kmeans_plus_plus(rows: Any, k: int, rngs: Sequence[Any]) -> np.ndarray:
    """Greedy k-means++ seeding on sdist for several runs at once, each
    with its own generator (see the class notes); returns runs x k x p
    centres."""
    runs, p = len(rngs), rows.p
    trials = 2 + int(np.log(k))
    total_valid = sum(rows.valid)
    centres = np.empty((runs, k, p))
    first, centres[:, 0], totals = rows.seed_first([_integer(rng, total_valid) for rng in rngs])
    chosen = [[i] for i in first]
    everyone = np.arange(runs)
    for j in range(1, k):
        requests: List[Tuple[int, int, float]] = []
        candidates: List[List[int]] = []
        for r, rng in enumerate(rngs):
            if np.any(totals[r] > 0):
                for _ in range(trials):
                    requests.append((r,) + _draw(rng, totals[r]))
                candidates.append([-1] * trials)
            else:
                # Nothing left to weigh: uniformly among the rows not chosen.
                index = _integer(rng, rows.n - len(chosen[r]))
                for c in sorted(chosen[r]):
                    if c <= index:
                        index += 1
                candidates.append([index] * trials)
        indices, cands, best, totals = rows.seed_step(requests, candidates, commit=j < k - 1)
        for r in range(runs):
            chosen[r].append(int(indices[r, best[r]]))
        centres[:, j] = cands[everyone, best]
    return centres


def _shift(old: np.ndarray, new: np.ndarray) -> float:
    """Summed squared shift of the centres, each under the better sign,
    over the entries present in both."""
    both = ~np.isnan(old) & ~np.isnan(new)
    a, b = np.where(both, old, 0.0), np.where(both, new, 0.0)
    direct = np.sum((b - a) ** 2, axis=1)
    flipped = np.sum((b + a) ** 2, axis=1)
    return float(np.sum(np.minimum(direct, flipped)))


def _lloyd(rows: Any, centres: np.ndarray, max_iter: int, tol_abs: float,
           meter: Any) -> Tuple[np.ndarray, np.ndarray]:
    """The iterations of all runs from their centres (runs x k x p), one
    sweep over the rows each; rows keep each run's labels. Returns the
    final centres and each run's iterations."""
    runs = centres.shape[0]
    centres = centres.copy()
    rows.reset(runs)
    n_iter = np.zeros(runs, dtype=np.int64)
    mode = np.full(runs, SUMS, dtype=np.int8)
    while mode.any():
        result = rows.sweep(centres, mode)
        meter.update(1)
        mode[mode == ASSIGN] = SKIP  # their last pass, over the final centres
        going = np.flatnonzero(mode == SUMS)
        n_iter[going] += 1
        if going.size == 0:
            break
        sums = add_in_order(result.sums)
        wsums = add_in_order(result.wsums)
        for r in going:
            if n_iter[r] > 1 and not result.changed[r]:
                mode[r] = SKIP
                continue
            new = centres[r].copy()
            has = wsums[r] > 0
            new[has] = sums[r][has] / wsums[r][has]
            empty = np.flatnonzero(result.members[r] == 0)
            if empty.size:
                # Distances to the updated centres; no assigned row belongs to an empty one.
                for c, (_, _, row) in zip(empty, rows.farthest(new, r, empty.size)):
                    new[c] = row
            shift = _shift(centres[r], new)
            centres[r] = new
            if shift <= tol_abs or n_iter[r] >= max_iter:
                mode[r] = ASSIGN
    return centres, n_iter


def _tolerance(rows: Any, tol: float) -> float:
    """tol times the mean over the columns with a value of each column's
    variance over its non-missing entries."""
    total, count = add_in_order(rows.col_sums), add_in_order(rows.col_counts)
    has = count > 0
    mean = np.zeros(rows.p)
    mean[has] = total[has] / count[has]
    deviations = add_in_order(rows.deviations(mean))
    return float(tol) * float(np.mean(deviations[has] / count[has]))


class SignInvariantKMeans(_ClusterBase):  # type: ignore[misc, valid-type]
    """K-means clustering where a row and its negation are the same.

    Rows are compared with the library's ``sdist``, the smaller of the
    direct and the flipped RMS difference over the entries both rows have
    (NaN is missing). Each row is assigned to a centre with an orientation
    code, +1 or -1, and centres are the sign-aligned means of their
    members.

    Parameters
    ----------
    n_clusters : int, default 8
        Number of clusters k.
    n_init : int or "auto", default 10
        Runs from different seeds; the one with the lowest inertia is kept
        (ties: the earliest). "auto", as in scikit-learn 1.2: 1 run for
        ``init="k-means++"``, 10 for ``init="random"``. An array of
        centres gives 1 run, with a warning unless ``n_init=1``.
        All runs advance together, one sweep over the rows per iteration,
        with the same results as running them one after another.
    max_iter : int, default 300
        Most iterations of one run.
    tol : float, default 1e-4
        A run stops when the summed squared shift of its centres is at most
        ``tol`` times the mean over the columns of each column's variance
        over its non-missing entries (scikit-learn's tolerance, with
        missing entries left out). A centre's shift is measured under the
        better sign, min(|c' - c|**2, |c' + c|**2), over the entries
        present in both, since a centre may flip its orientation. (Before
        this release: ``tol=1e-6`` times the mean of x**2, unsigned.)
    init : {"k-means++", "random"} or array_like of shape (n_clusters, n_features), default "k-means++"
        "k-means++": greedy k-means++, as scikit-learn's: the first centre
        a uniformly drawn row with a value; for each next one, 2 + int(ln k)
        candidate rows drawn with probability proportional to D(x)**2,
        D(x) a row's smallest sdist to the centres so far (rows comparable
        with none, and rows already chosen, weigh 0; when all weigh 0,
        uniformly among the rows not chosen), and the candidate that leaves
        the smallest sum of D(x)**2 kept (ties: the first drawn). (Before
        this release: one candidate per centre.) "random": k distinct
        rows. An array: those starting centres (one run).
    random_state : int, RandomState instance, Generator or None, default None
        Seeds the runs.
    n_threads : int or None, default None
        Threads over the 4096-row blocks; None or -1 for every CPU this
        process may run on. The result is the same, to the last bit, for
        every count. (On a Dask array each chunk is one single-threaded
        task: Dask spreads them.)
    progress : bool, default False
        Show a progress bar of the sweeps (tqdm, when installed).
    persist : bool, default False
        On a Dask array: keep the array in the workers' memory for the fit
        instead of reading each chunk from its source in every sweep.

    Attributes
    ----------
    cluster_centers_ : ndarray of shape (n_clusters, n_features)
        The centres; an entry no member had a value for may be NaN.
    labels_ : ndarray of shape (n_samples,), int32
        Centre of each row, -1 for a row comparable with no centre.
    signs_ : ndarray of shape (n_samples,), int32
        Orientation of each row's match: +1, -1, or 0 when unassigned.
    inertia_ : float
        Sum over assigned rows of w * d**2, d the row's sdist to its
        centre and w its weight (1 without ``sample_weight``).
    n_iter_ : int
        Iterations of the kept run.
    n_features_in_ : int
        Columns seen in ``fit``.
    feature_names_in_ : ndarray of shape (n_features_in_,)
        Column names seen in ``fit``, when they are all strings.

    Notes
    -----
    One iteration: an assignment pass with ``censearch`` over all rows from
    the previous assignment (-1 before the first); stop if, after the first
    pass, no assignment and no orientation changed; each centre entry
    becomes the weighted mean over the members with a value there of
    sign * x (an entry no member of weight > 0 has keeps its value); each
    empty cluster (no member of weight > 0) in turn takes a copy of the
    assigned row farthest from its own centre, as just updated (ties to the
    lowest row; no row twice); stop after one more pass when the shift is
    within the tolerance or after ``max_iter`` iterations.

    Every sum over rows is formed in blocks of 4096 consecutive rows, added
    in block order. Each block is searched and then, while it is still in
    cache, its members are added to that block's centre sums, for every
    run still going; the blocks run on the compiled helper's threads. So
    the thread count, the restarts going together and a Dask array given
    to :meth:`fit` all give the same centres, to the last bit, as one
    thread and one run at a time in memory.

    ``fit`` takes a Dask array (rows in chunks; a column split is merged):
    each iteration is one round trip, one task per chunk on the Dask
    workers of the current scheduler (a ``dask.distributed.Client`` when
    one is active) reading the chunk from its source and doing the block
    sweep of every run; only the per-block sums and the counts travel
    back, and the labels stay on the worker that holds the chunk's tasks
    for the fit. Chunks whose row counts are not multiples of 4096 are
    rechunked once into ones that are, and that rechunked copy is held by
    the workers for the fit, as is an array made from one in this process
    (``da.from_array``), which the workers cannot read themselves; give
    whole blocks per chunk of a source they can read (files, zarr) to read
    each chunk from it every sweep instead.

    Examples
    --------
    >>> import numpy as np, tovrane
    >>> X = np.array([[1.0, 2.0], [-1.1, -2.0], [2.0, -1.0], [-2.0, 1.1]])
    >>> km = tovrane.SignInvariantKMeans(2, random_state=0).fit(X)
    >>> km.labels_[0] == km.labels_[1], km.signs_[0] * km.signs_[1]
    (True, -1)
    """

    def __init__(self, n_clusters: int = 8, *, n_init: Union[int, str] = 10, max_iter: int = 300,
                 tol: float = 1e-4, init: Union[str, ArrayLike] = "k-means++", random_state: Any = None,
                 n_threads: Optional[int] = None, progress: bool = False, persist: bool = False) -> None:
        self.n_clusters = n_clusters
        self.n_init = n_init
        self.max_iter = max_iter
        self.tol = tol
        self.init = init
        self.random_state = random_state
        self.n_threads = n_threads
        self.progress = progress
        self.persist = persist

    # scikit-learn's estimator protocol, without depending on it
    def get_params(self, deep: bool = True) -> Dict[str, Any]:
        """The constructor parameters.

        Parameters
        ----------
        deep : bool, default True
            Unused: no parameter is an estimator.

        Returns
        -------
        dict
            Parameter names and values.
        """
        return {name: getattr(self, name) for name in
                ("n_clusters", "n_init", "max_iter", "tol", "init", "random_state", "n_threads", "progress",
                 "persist")}

    def set_params(self, **params: Any) -> "SignInvariantKMeans":
        """Set constructor parameters (checked when fitting).

        Parameters
        ----------
        **params
            Parameter names and values.

        Returns
        -------
        SignInvariantKMeans
            self.
        """
        valid = self.get_params()
        for name, value in params.items():
            if name not in valid:
                raise ValueError("Invalid parameter %r for estimator %s. Valid parameters are: %s."
                                 % (name, type(self).__name__, sorted(valid)))
            setattr(self, name, value)
        return self

    def __repr__(self) -> str:
        defaults = SignInvariantKMeans().get_params()
        changed = ["%s=%r" % (k, v) for k, v in self.get_params().items()
                   if not (type(v) is type(defaults[k]) and v == defaults[k])]
        return "%s(%s)" % (type(self).__name__, ", ".join(changed))

    _estimator_type = "clusterer"

    def _more_tags(self) -> Dict[str, Any]:
        # Seeding draws among all rows, weighted or not, so a zero weight is
        # not the same as leaving the row out (as for scikit-learn's KMeans).
        return {"allow_nan": True, "preserves_dtype": [np.float64, np.float32], "_xfail_checks": {
            "check_sample_weights_invariance": "zero sample_weight is not equivalent to removing samples"}}

    def __sklearn_is_fitted__(self) -> bool:
        return hasattr(self, "cluster_centers_")

    def _check_params(self, n_samples: int, n_features: int) -> Tuple[Optional[np.ndarray], int]:
        k = self.n_clusters
        if isinstance(k, bool) or not isinstance(k, (numbers.Integral, np.integer)) or k < 1:
            raise ValueError("n_clusters: need an integer >= 1, got %r" % (k,))
        cv.c_int(k, "n_clusters")
        for name in ("n_init", "max_iter"):
            v = getattr(self, name)
            if name == "n_init" and isinstance(v, str) and v == "auto":
                continue
            if isinstance(v, bool) or not isinstance(v, (numbers.Integral, np.integer)) or v < 1:
                raise ValueError("%s: need an integer >= 1%s, got %r"
                                 % (name, " or 'auto'" if name == "n_init" else "", v))
        if isinstance(self.tol, bool) or not isinstance(self.tol, numbers.Real) or not self.tol >= 0:
            raise ValueError("tol: need a real number >= 0, got %r" % (self.tol,))
        if n_samples < k:
            raise ValueError("n_samples=%d should be >= n_clusters=%d." % (n_samples, k))
        auto = isinstance(self.n_init, str)
        # 'auto' as in scikit-learn 1.2: one k-means++ run, ten random ones.
        if auto:
            n_init = 10 if isinstance(self.init, str) and self.init == "random" else 1
        else:
            n_init = int(self.n_init)
        if isinstance(self.init, str):
            if self.init not in ("k-means++", "random"):
                raise ValueError("init: %r; need 'k-means++', 'random' or an array of centres" % self.init)
            return None, n_init
        centres = self._init_centres(cv.read_only(self.init, "init", ndim=(2,)).copy())
        if centres.shape != (k, n_features):
            raise ValueError("init: shape %s, need (n_clusters, n_features) = (%d, %d)"
                             % (centres.shape, k, n_features))
        if n_init != 1 or auto:  # scikit-learn 1.2 warns for "auto" too
            warnings.warn("init is an array of centres: one run instead of n_init=%r" % (self.n_init,),
                          RuntimeWarning, stacklevel=3)
        return centres, 1

    def fit(self, X: ArrayLike, y: Any = None, sample_weight: Optional[ArrayLike] = None) -> "SignInvariantKMeans":
        """Cluster the rows of X.

        Parameters
        ----------
        X : array_like or dask.array.Array of shape (n_samples, n_features)
            Rows to cluster; NaN or masked entries are missing.
        y : None
            Ignored.
        sample_weight : array_like of shape (n_samples,), optional
            Weight of each row in the centre means and the inertia (not in
            the assignment, the seeding or the tolerance); >= 0. None
            weighs every row 1.

        Returns
        -------
        SignInvariantKMeans
            self, fitted.
        """
        X = self._fit_begin(X)
        nthreads = cv.threads(self.n_threads, "n_threads")
        lib = library()
        if _is_dask(X):
            from ._dask import DaskRows
            with DaskRows(lib, X, bool(self.persist)) as rows:
                if sample_weight is not None:
                    rows.set_weight(_check_weight(sample_weight, rows.n))
                self._fit_rows(rows)
        else:
            x = _check_X(X)
            self._fit_rows(LocalRows(lib, x, nthreads, _check_weight(sample_weight, x.shape[0])))
        return self._fit_end()

    def _fit_rows(self, rows: Any) -> None:
        """fit on LocalRows or DaskRows."""
        _, counts, _, has_inf = rows.stats()
        if has_inf:
            raise ValueError("X: contains an infinity; missing values are NaN")
        start, n_init = self._check_params(rows.n, rows.p)
        if not np.any(counts):
            raise ValueError("X: every entry is missing (NaN)")
        tol_abs = _tolerance(rows, self.tol)
        rng = _random_state(self.random_state)
        if isinstance(rng, np.random.Generator):
            seeds = rng.integers(np.iinfo(np.int32).max, size=n_init)
        else:
            seeds = rng.randint(np.iinfo(np.int32).max, size=n_init)
        # Each run draws only from its own generator, and only while seeding:
        # the runs can then go together and give what they give one by one.
        run_rngs = [np.random.RandomState(int(seed)) for seed in seeds]
        k = int(self.n_clusters)
        if start is not None:
            centres = start[None].copy()
        elif self.init == "random":
            centres = np.stack([rows.rows(r.choice(rows.n, k, replace=False)) for r in run_rngs])
        else:
            centres = _kmeans_plus_plus(rows, k, run_rngs)
        meter = bar(bool(self.progress), None, "SignInvariantKMeans passes")
        try:
            centres, n_iter = _lloyd(rows, centres, int(self.max_iter), tol_abs, meter)
        finally:
            meter.close()
        best = None
        for r, inertia in enumerate(rows.inertias(centres)):
            if best is None or inertia < best[0]:  # ties to the earlier run
                best = (inertia, r)
        inertia, r = best
        self.labels_, self.signs_ = rows.labels(r)
        self.cluster_centers_ = centres[r].copy()
        self.n_iter_ = int(n_iter[r])
        self.inertia_ = float(inertia)
        self.n_features_in_ = rows.p

    # Data far from 1 are fitted scaled by one power of two 2^e (see
    # _convert.scaled), which scales every distance by exactly 2^e: fit runs
    # _fit_begin first and _fit_end last, which undo it on the results.
    def _fit_begin(self, X: ArrayLike) -> ArrayLike:
        """X as fit takes it: checked, converted and scaled (a Dask array as
        it is); the feature names and the dtype of the results noted."""
        cv.check_feature_names(self, X, reset=True)
        if _is_dask(X):
            dtype = np.float32 if cv._is_float32(X.dtype) else np.float64
            X, self._fit_exponent = cv.dask_scaled(X, "X", bool(getattr(self, "persist", False)), BLOCK_ROWS)
            self._fit_dtype = dtype
            return X
        values, dtype = cv.table_values(X)
        x = _check_X(values)
        e = cv.scale_exponent(cv.largest_abs(x))
        x = cv.scaled(x, e, "X")
        self._fit_exponent, self._fit_dtype = e, dtype
        return x

    def _init_centres(self, centres: np.ndarray) -> np.ndarray:
        """Starting centres given as init, in the units of the scaled data."""
        cv.finite_largest(centres, "init")
        return np.ldexp(centres, self._fit_exponent) if getattr(self, "_fit_exponent", 0) else centres

    def _fit_end(self) -> "SignInvariantKMeans":
        """The fitted attributes back in the units and dtype of X; a warning
        when fewer distinct clusters than n_clusters remain. Returns self."""
        e = self.__dict__.pop("_fit_exponent", 0)
        dtype = self.__dict__.pop("_fit_dtype", np.float64)
        centres = np.ldexp(self.cluster_centers_, -e) if e else self.cluster_centers_
        if e:
            self.inertia_ = math.ldexp(self.inertia_, -2 * e)
        self.__dict__.pop("_cluster_centers_f64", None)
        if dtype == np.float32:
            self._cluster_centers_f64 = centres  # predict and transform measure these
            centres = centres.astype(np.float32)
        self.cluster_centers_ = centres
        distinct = np.unique(self.labels_[self.labels_ >= 0]).size
        if distinct < self.n_clusters:
            warnings.warn("Number of distinct clusters (%d) found smaller than n_clusters (%d). Possibly due to "
                          "duplicate points in X." % (distinct, self.n_clusters), _ConvergenceWarning,
                          stacklevel=3)
        return self

    def _check_fitted_X(self, X: ArrayLike) -> Tuple[np.ndarray, np.ndarray, int, type]:
        """X checked against the fit, and X and the centres scaled together
        by the one power of two 2^e that brings them near 1: (x, centres, e,
        the dtype of the results)."""
        if not hasattr(self, "cluster_centers_"):
            raise _not_fitted(self)
        cv.check_feature_names(self, X, reset=False)
        values, dtype = cv.table_values(X)
        x = _check_X(values)
        if x.shape[1] != self.n_features_in_:
            raise ValueError("X has %d features, but %s is expecting %d features as input."
                             % (x.shape[1], type(self).__name__, self.n_features_in_))
        centres = self.cluster_centers_
        if centres.dtype == np.float32 and "_cluster_centers_f64" in self.__dict__:
            centres = self._cluster_centers_f64
        centres = np.ascontiguousarray(centres, dtype=np.float64)
        e = cv.scale_exponent(max(cv.largest_abs(x), cv.largest_abs(centres)))
        return cv.scaled(x, e, "X"), cv.scaled(centres, e, "cluster_centers_"), e, dtype

    def _assign(self, x: np.ndarray, centres: np.ndarray, sample_weight: Any = None) -> LocalRows:
        rows = LocalRows(library(), x, cv.threads(self.n_threads, "n_threads"),
                         _check_weight(sample_weight, x.shape[0]))
        rows.assignment_pass(centres, with_sums=False)
        return rows

    def predict(self, X: ArrayLike, sample_weight: Any = None) -> np.ndarray:
        """The nearest centre of each row (one ``censearch`` pass from -1).

        Parameters
        ----------
        X : array_like of shape (n_samples, n_features)
            NaN is missing; infinities and values beyond
            2^511 / sqrt(n_features) are refused, as in ``fit``. Rows and
            centres far from 1 are measured scaled together by one power of
            two, which changes no comparison.
        sample_weight : array_like of shape (n_samples,), optional
            Ignored: the weights do not change the assignment.

        Returns
        -------
        labels : ndarray of shape (n_samples,), int32
            -1 for rows comparable with no centre.
        """
        x, centres, _, _ = self._check_fitted_X(X)
        return self._assign(x, centres).assign

    def predict_signs(self, X: ArrayLike) -> np.ndarray:
        """The orientation of each row's match with its nearest centre.

        Parameters
        ----------
        X : array_like of shape (n_samples, n_features)

        Returns
        -------
        signs : ndarray of shape (n_samples,), int32
            +1, -1, or 0 for rows comparable with no centre.
        """
        x, centres, _, _ = self._check_fitted_X(X)
        return self._assign(x, centres).sign

    def fit_predict(self, X: ArrayLike, y: Any = None, sample_weight: Any = None) -> np.ndarray:
        """Fit and return ``labels_``.

        Parameters
        ----------
        X : array_like of shape (n_samples, n_features)
        y : None
            Ignored.
        sample_weight : array_like of shape (n_samples,), optional
            As in :meth:`fit`.

        Returns
        -------
        labels : ndarray of shape (n_samples,), int32
        """
        return self.fit(X, sample_weight=sample_weight).labels_

    def transform(self, X: ArrayLike) -> np.ndarray:
        """The sdist of each row to each centre.

        Parameters
        ----------
        X : array_like of shape (n_samples, n_features)

        Returns
        -------
        distances : ndarray of shape (n_samples, n_clusters)
            NaN where a row and a centre have no comparable entry.
        """
        x, centres, e, dtype = self._check_fitted_X(X)
        d = pairwise_sdist(x, centres, n_threads=self.n_threads)[0]
        if e:
            np.ldexp(d, -e, out=d)
        return d.astype(dtype, copy=False)

    def fit_transform(self, X: ArrayLike, y: Any = None) -> np.ndarray:
        """Fit, then :meth:`transform` X.

        Parameters
        ----------
        X : array_like of shape (n_samples, n_features)
        y : None
            Ignored.

        Returns
        -------
        distances : ndarray of shape (n_samples, n_clusters)
        """
        return self.fit(X).transform(X)

    def score(self, X: ArrayLike, y: Any = None, sample_weight: Any = None) -> float:
        """Minus the inertia of X with its predicted labels.

        Parameters
        ----------
        X : array_like of shape (n_samples, n_features)
        y : None
            Ignored.
        sample_weight : array_like of shape (n_samples,), optional
            Weight of each row's d**2; >= 0. None weighs every row 1.

        Returns
        -------
        float
            -sum of w * d**2 over the rows with a centre.
        """
        x, centres, e, _ = self._check_fitted_X(X)
        return -math.ldexp(self._assign(x, centres, sample_weight).inertia(centres), -2 * e)
