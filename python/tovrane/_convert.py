"""Checking and converting the arguments of the kernel wrappers.

Read-only inputs are converted to C-contiguous aligned float64 or int32,
the way numpy users expect, but only after every check that a conversion
would defeat: integers are range-checked before any cast, masked entries
become NaN before the mask is dropped, and lengths are compared with the C
int range before anything is copied. Outputs are written in place, so they
are taken as they are or refused: a writable buffer of exactly the right
element type (numpy array, array.array, memoryview), or a list, whose
values are copied back after the call.
"""

from __future__ import annotations

import collections.abc
import math
import numbers
import operator
import os
import sys
import warnings
from typing import Any, List, Optional, Sequence, Tuple

import numpy as np

INT_MIN = -(2 ** 31)
INT_MAX = 2 ** 31 - 1
_UNORDERED = (collections.abc.Set, collections.abc.Mapping, collections.abc.MappingView)


def c_int(value: Any, name: str) -> int:
    """A Python integer that fits a C int, or a TypeError/ValueError naming it."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (numbers.Integral, np.integer)):
        raise TypeError("%s: need an integer, got %s" % (name, type(value).__name__))
    value = operator.index(value)
    if not INT_MIN <= value <= INT_MAX:
        raise ValueError("%s: %d is outside the C int range [%d, %d]" % (name, value, INT_MIN, INT_MAX))
    return value


def c_double(value: Any, name: str) -> float:
    """A real number as a float, or a TypeError naming it."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError("%s: need a real number, got %s" % (name, type(value).__name__))
    try:
        return float(value)
    except OverflowError:
        raise ValueError("%s: %r does not fit a double" % (name, value)) from None


def count(value: int, name: str, what: str = "elements") -> int:
    """A length the library takes as a C int."""
    if value > INT_MAX:
        raise ValueError("%s: %d %s, more than the library's limit of %d" % (name, value, what, INT_MAX))
    return value


def threads(value: Any, name: str = "n_threads") -> int:
    """A thread count: -1 or None for every CPU this process may run on,
    else an integer >= 1."""
    if value is None:
        return usable_cpus()
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (numbers.Integral, np.integer)):
        raise TypeError("%s: need an integer or None, got %s" % (name, type(value).__name__))
    value = operator.index(value)
    if value == -1:
        return usable_cpus()
    if value < 1:
        raise ValueError("%s: %d; need at least 1, or -1 or None for every usable CPU" % (name, value))
    return value


def usable_cpus() -> int:
    """The CPUs this process may run on."""
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def _as_array(source: Any, name: str) -> np.ndarray:
    """A view of source as an ndarray, without copying where it can, and
    without casting: checks come first."""
    if isinstance(source, np.ndarray):
        return source
    if isinstance(source, (str, bytes, bytearray)):
        raise TypeError("%s: %s is not an array of numbers" % (name, type(source).__name__))
    if isinstance(source, _UNORDERED):
        raise TypeError("%s: a %s has no defined order; pass a list or an array"
                        % (name, type(source).__name__))
    try:
        view = memoryview(source)
    except TypeError:
        view = None
    if view is not None:
        try:
            return np.asarray(view)
        except (TypeError, ValueError) as error:
            raise TypeError("%s: buffer of format %r is not an array of numbers (%s)"
                            % (name, view.format, error)) from None
    if not (hasattr(source, "__array__") or isinstance(source, collections.abc.Sequence)):
        raise TypeError("%s: not a sequence (%s)" % (name, type(source).__name__))
    for item in source if isinstance(source, collections.abc.Sequence) else ():
        if isinstance(item, _UNORDERED):
            raise TypeError("%s: a %s has no defined order; pass a list or an array"
                            % (name, type(item).__name__))
    try:
        with np.errstate(all="ignore"):
            array = np.asarray(source)
    except ValueError as error:
        raise ValueError("%s: rows of different lengths or not an array (%s)" % (name, error)) from None
    return array


def _check_kind(array: np.ndarray, name: str, integer: bool) -> None:
    kind = array.dtype.kind
    if integer:
        if kind in "biu":
            return
        if kind == "O" and all(isinstance(v, (numbers.Integral, np.integer)) for v in array.flat):
            return
        raise TypeError("%s: elements must be integers, got %s" % (name, array.dtype))
    if kind in "biuf":
        return
    if kind == "O" and all(isinstance(v, numbers.Real) for v in array.flat):
        return
    raise TypeError("%s: elements must be real numbers, got %s" % (name, array.dtype))


def _check_int_range(array: np.ndarray, name: str) -> None:
    if array.size == 0 or array.dtype.kind == "b":
        return
    flat = array.ravel()
    if array.dtype.kind == "O":
        bad = [i for i, v in enumerate(flat) if not INT_MIN <= int(v) <= INT_MAX][:1]
    elif array.dtype.itemsize < 4 or (array.dtype.kind == "i" and array.dtype.itemsize == 4):
        return
    else:
        bad = np.flatnonzero((flat < INT_MIN) | (flat > INT_MAX))[:1]
    for i in bad:
        raise ValueError("%s: element %d = %d is outside the C int range" % (name, int(i), int(flat[i])))


def read_only(source: Any, name: str, integer: bool = False, ndim: Optional[Sequence[int]] = None,
              ) -> np.ndarray:
    """A C-contiguous aligned float64 (or int32) copy or view of an input."""
    array = _as_array(source, name)
    if ndim is not None and array.ndim not in ndim:
        raise ValueError("%s: need a %s array, got %d-D" % (name, " or ".join("%d-D" % d for d in ndim),
                                                              array.ndim))
    for extent in array.shape:  # each count is a C int; the library indexes with size_t
        count(extent, name)
    _check_kind(array, name, integer)
    masked = isinstance(array, np.ma.MaskedArray)
    if integer:
        _check_int_range(array, name)
        if masked and np.ma.getmaskarray(array).any():
            raise ValueError("%s: masked entries have no meaning here; fill them first" % name)
        return np.require(np.asarray(array), np.int32, "CA")
    if masked:
        mask = np.ma.getmaskarray(array)
        try:
            array = np.where(mask, np.nan, np.asarray(array.data, dtype=np.float64))
        except OverflowError:
            raise ValueError("%s: an element does not fit a double" % name) from None
    try:
        return np.require(np.asarray(array), np.float64, "CA")
    except OverflowError:
        raise ValueError("%s: an element does not fit a double" % name) from None


class Output:
    """An output array: checked in place, or a list updated after the call.

    ``array`` is what the library writes; ``finish()`` copies it back into a
    list source."""

    def __init__(self, source: Any, name: str, integer: bool, shapes: Optional[Sequence[int]] = None):
        self.name = name
        self.source = source
        self.list_shape: Optional[List[int]] = None
        want = np.dtype(np.int32 if integer else np.float64)
        if isinstance(source, list):
            self._from_list(source, integer, want)
            return
        if isinstance(source, np.ma.MaskedArray):
            raise TypeError("%s: a masked array cannot be written in place; pass its data" % name)
        if isinstance(source, tuple):
            raise TypeError("%s: a tuple cannot be updated in place; pass a list or an array" % name)
        if isinstance(source, np.ndarray):
            array = source
        else:
            if isinstance(source, _UNORDERED):
                raise TypeError("%s: a %s has no defined order and cannot be written" % (name, type(source).__name__))
            try:
                view = memoryview(source)
            except TypeError:
                raise TypeError("%s: %s cannot be written in place; pass a list, a numpy array "
                                "or a writable buffer" % (name, type(source).__name__)) from None
            if view.readonly:
                raise ValueError("%s: the buffer is read-only" % name)
            try:
                array = np.asarray(view)
            except (TypeError, ValueError):
                raise TypeError("%s: buffer of format %r, need %s" % (name, view.format, want.name)) from None
        if array.dtype != want:
            raise TypeError("%s: dtype %s, need %s (it is written in place)" % (name, array.dtype, want.name))
        if not array.flags.writeable:
            raise ValueError("%s: array is read-only" % name)
        if not array.flags.c_contiguous:
            raise ValueError("%s: array is not C-contiguous (it is written in place)" % name)
        if not array.flags.aligned:
            raise ValueError("%s: array is not aligned for %s (it is written in place)" % (name, want.name))
        self.array = array

    def _from_list(self, source: list, integer: bool, want: np.dtype) -> None:
        name = self.name
        rows = [isinstance(item, (list, tuple)) for item in source]
        if any(rows):
            if not all(rows):
                raise ValueError("%s: mixes rows and numbers" % name)
            if any(isinstance(item, tuple) for item in source):
                raise TypeError("%s: a list of tuples cannot be updated in place; use a list of lists"
                                % name)
            widths = {len(item) for item in source}
            if len(widths) != 1:
                raise ValueError("%s: rows of different lengths %s" % (name, sorted(widths)))
            self.list_shape = [len(source), widths.pop()]
            values = [v for item in source for v in item]
        else:
            values = list(source)
        for i, v in enumerate(values):
            if integer:
                if isinstance(v, bool) or not isinstance(v, (numbers.Integral, np.integer)):
                    raise TypeError("%s: elements must be integers (element %d is %r)" % (name, i, v))
                if not INT_MIN <= int(v) <= INT_MAX:
                    raise ValueError("%s: element %d = %d is outside the C int range" % (name, i, int(v)))
            elif isinstance(v, bool) or not isinstance(v, numbers.Real):
                raise TypeError("%s: elements must be real numbers (element %d is %r)" % (name, i, v))
        count(len(values), name)
        try:
            self.array = np.array(values, dtype=want).reshape(self.list_shape or [len(values)])
        except OverflowError:
            raise ValueError("%s: an element does not fit a double" % name) from None

    def finish(self) -> None:
        if isinstance(self.source, list):
            values = self.array.tolist()
            if self.list_shape is None:
                self.source[:] = values
            else:
                for row, new in zip(self.source, values):
                    row[:] = new


def refuse_overlap(outputs: Sequence[Output], inputs: Sequence[tuple]) -> None:
    """Outputs must not share memory with each other or with the inputs."""
    for i, out in enumerate(outputs):
        for other in outputs[i + 1:]:
            if np.may_share_memory(out.array, other.array):
                raise ValueError("%s and %s share memory" % (out.name, other.name))
        for name, array in inputs:
            if np.may_share_memory(out.array, array):
                raise ValueError("%s shares memory with %s" % (out.name, name))


# Bad values. A NaN is missing; an infinity is refused. So is a value beyond
# 2^511 / sqrt(nvar): the sum over a row of nvar squared differences of such
# values can overflow. Data far from 1 are scaled by one power of two, which
# scales every difference, square, sum, root and mean exactly as long as no
# value becomes subnormal, and so changes no comparison: the largest |value|
# below 2^-64 goes up into [0.5, 1) (its squares would underflow), one at or
# beyond 2^64 down into [2^63, 2^64) (sums of squares over many rows would
# overflow).

def overflow_limit(nvar: int) -> float:
    """The largest |value| whose squares over a row of nvar entries cannot overflow."""
    return math.ldexp(1.0, 511) / math.sqrt(max(nvar, 1))


def _where(x: np.ndarray, flags: np.ndarray) -> str:
    index = tuple(int(i) for i in np.unravel_index(int(np.argmax(flags)), x.shape))
    return "[%s] = %r" % (", ".join(map(str, index)), float(x[index]))


def finite_largest(x: np.ndarray, name: str, limit: bool = True) -> float:
    """max |x| over the entries that are not NaN (0 when there are none);
    an infinity, or (with limit) a value beyond overflow_limit, refused
    with its index."""
    nvar = x.shape[-1] if x.ndim else 1
    high = float(np.fmax.reduce(x, axis=None, initial=-np.inf))
    low = float(np.fmin.reduce(x, axis=None, initial=np.inf))
    if high == np.inf or low == -np.inf:
        raise ValueError("%s%s: infinities are not allowed (a missing value is NaN)" % (name, _where(x, np.isinf(x))))
    largest = max(high, -low, 0.0)
    bound = overflow_limit(nvar)
    if limit and largest > bound:
        with np.errstate(invalid="ignore"):
            where = _where(x, np.abs(x) > bound)
        raise ValueError("%s%s is too large: beyond %.3g (2^511/sqrt(%d)), a sum of squares over a row of %d "
                         "columns can overflow; rescale the data" % (name, where, bound, nvar, nvar))
    return largest


def largest_abs(x: np.ndarray) -> float:
    """max |x| over the entries that are not NaN, 0 when there are none."""
    return max(float(np.fmax.reduce(x, axis=None, initial=0.0)), -float(np.fmin.reduce(x, axis=None, initial=0.0)))


def scale_exponent(largest: float) -> int:
    """The power of two e that brings data whose largest |value| is largest
    near 1: 0 unless largest is below 2^-64 or at least 2^64."""
    if largest == 0 or math.ldexp(1.0, -64) <= largest < math.ldexp(1.0, 64):
        return 0
    e = math.frexp(largest)[1]
    return -e if largest < 1 else 64 - e


def scaled(x: np.ndarray, e: int, name: str) -> np.ndarray:
    """x * 2^e, or a ValueError naming a value that it would round."""
    if e == 0:
        return x
    out = np.ldexp(x, e)
    if e < 0:
        with np.errstate(invalid="ignore"):
            lost = (np.ldexp(out, -e) != x) & ~np.isnan(x)
        if lost.any():
            raise ValueError("%s%s would lose bits when the data are scaled by 2^%d to keep sums of squares "
                             "finite: its values span too wide a range" % (name, _where(x, lost), e))
    return out


# Tables as the estimators take them, with scikit-learn's conventions.

def _is_frame(X: Any) -> bool:
    return hasattr(X, "columns") and hasattr(X, "dtypes") and hasattr(X, "to_numpy")


def feature_names(X: Any) -> Optional[np.ndarray]:
    """The column names of a table when every one is a string (an object
    array), None when none is; a mix is refused."""
    if not hasattr(X, "columns"):
        return None
    names = np.asarray(X.columns, dtype=object)
    if names.size == 0:
        return None
    types = sorted({type(v).__qualname__ for v in names})
    if len(types) > 1 and "str" in types:
        raise TypeError("Feature names are only supported if all input features have string names, but your "
                        "input has %s as feature name / column name types. If you want feature names to be "
                        "stored and validated, you must convert them all to strings, by using "
                        "X.columns = X.columns.astype(str) for example. Otherwise you can remove feature / "
                        "column names from your input data, or convert them all to a non-string data type."
                        % types)
    return names if types == ["str"] else None


def check_feature_names(estimator: Any, X: Any, reset: bool) -> None:
    """Set (reset) or check estimator.feature_names_in_ against the columns of X."""
    names = feature_names(X)
    if reset:
        if names is not None:
            estimator.feature_names_in_ = names
        elif hasattr(estimator, "feature_names_in_"):
            del estimator.feature_names_in_
        return
    fitted = getattr(estimator, "feature_names_in_", None)
    cls = type(estimator).__name__
    if fitted is None and names is None:
        return
    if fitted is None:
        warnings.warn("X has feature names, but %s was fitted without feature names" % cls, UserWarning,
                      stacklevel=4)
        return
    if names is None:
        warnings.warn("X does not have valid feature names, but %s was fitted with feature names" % cls,
                      UserWarning, stacklevel=4)
        return
    if len(fitted) == len(names) and np.all(fitted == names):
        return
    message = "The feature names should match those that were passed during fit.\n"
    unseen = sorted(set(names) - set(fitted))
    missing = sorted(set(fitted) - set(names))

    def listed(items: List[str]) -> str:
        return "".join("- %s\n" % v for v in items[:5]) + ("- ...\n" if len(items) > 5 else "")

    if unseen:
        message += "Feature names unseen at fit time:\n" + listed(unseen)
    if missing:
        message += "Feature names seen at fit time, yet now missing:\n" + listed(missing)
    if not unseen and not missing:
        message += "Feature names must be in the same order as they were in fit.\n"
    raise ValueError(message)


def _is_float32(dtype: Any) -> bool:
    return str(dtype) in ("float32", "Float32")


def table_values(X: Any, name: str = "X") -> Tuple[Any, type]:
    """X with pandas' missing values (pd.NA, nullable columns) as NaN, and
    the dtype the results take: float32 for float32 input, else float64."""
    if _is_frame(X):
        dtypes = list(X.dtypes)
        for i, dtype in enumerate(dtypes):
            if getattr(dtype, "kind", "O") not in "biufO":
                raise TypeError("%s: column %r has dtype %s; need numbers" % (name, X.columns[i], dtype))
        try:
            values = X.to_numpy(dtype=np.float64, na_value=np.nan)
        except (TypeError, ValueError):  # object columns: pd.NA, None and NaN missing, the rest numbers
            cells = X.to_numpy(dtype=object)
            cells[X.isna().to_numpy()] = np.nan
            for i in range(cells.shape[1]):
                try:
                    cells[:, i].astype(np.float64)
                except (TypeError, ValueError) as error:
                    raise ValueError("%s: column %r: %s" % (name, X.columns[i], error)) from None
            values = cells.astype(np.float64)
        return values, np.float32 if dtypes and all(map(_is_float32, dtypes)) else np.float64
    if isinstance(X, np.ndarray) and X.dtype.kind == "O" and "pandas" in sys.modules:
        na = sys.modules["pandas"].NA
        missing = np.frompyfunc(lambda v: v is na, 1, 1)(X).astype(bool)
        if missing.any():
            X = np.where(missing, np.nan, X)
    return X, np.float32 if _is_float32(getattr(X, "dtype", None)) else np.float64


def _block_extremes(block: Any, limit: float) -> Tuple[float, Optional[Tuple[int, int]], Optional[Tuple[int, int]]]:
    """A Dask block's largest |value|, and the first infinity and the first
    value beyond limit in it (local indices), if any."""
    x = np.ma.filled(block.astype(np.float64), np.nan) if isinstance(block, np.ma.MaskedArray) else \
        np.asarray(block, dtype=np.float64)

    def first(flags: np.ndarray) -> Optional[Tuple[int, int]]:
        return tuple(int(i) for i in np.unravel_index(int(np.argmax(flags)), x.shape)) if flags.any() else None

    with np.errstate(invalid="ignore"):
        return largest_abs(x), first(np.isinf(x)), first(np.abs(x) > limit)


def _block_rounds(block: Any, e: int) -> Optional[Tuple[int, int]]:
    x = np.asarray(block, dtype=np.float64)
    with np.errstate(invalid="ignore"):
        lost = (np.ldexp(np.ldexp(x, e), -e) != x) & ~np.isnan(x)
    return tuple(int(i) for i in np.unravel_index(int(np.argmax(lost)), x.shape)) if lost.any() else None


def dask_scaled(X: Any, name: str = "X", persist: bool = False, block_rows: int = 4096) -> Tuple[Any, int]:
    """A Dask array's values checked as finite_largest checks them (one
    pass over the chunks, a second only when scaling down), and the array
    scaled by the power of two of scale_exponent, lazily: (array, e).

    The check reads the array once more. So that it is the only extra read
    of the source: an array to be persisted is persisted first, and one
    whose row chunks are not whole blocks of block_rows rows is rechunked
    and persisted first, as the fit's rows would do it anyway, as is one
    made from an array in this process when a distributed Client runs the
    tasks."""
    import dask

    rows = X.chunks[0]
    if X.ndim == 2 and not any(np.isnan(r) for r in rows) and any(r % block_rows for r in rows[:-1]):
        X = X.rechunk({0: max(1, int(np.median(rows)) // block_rows) * block_rows, 1: -1})
        persist = True
    from ._dask import persisted, to_hold
    if to_hold(X, persist):
        X = persisted(X)

    limit = overflow_limit(X.shape[1] if X.ndim == 2 else 1)
    blocks = X.to_delayed()
    offsets = [np.concatenate([[0], np.cumsum(c)[:-1]]) for c in X.chunks]

    def located(index: Tuple[int, ...], local: Tuple[int, int]) -> Tuple[Tuple[int, ...], float]:
        at = tuple(int(offsets[axis][index[axis]]) + local[axis] for axis in range(len(local)))
        return at, float(X[at].compute())

    indices = list(np.ndindex(*blocks.shape))
    parts = dask.compute(*[dask.delayed(_block_extremes)(blocks[i], limit) for i in indices])
    for i, (_, inf, _) in zip(indices, parts):
        if inf is not None:
            at, v = located(i, inf)
            raise ValueError("%s[%s] = %r: infinities are not allowed (a missing value is NaN)"
                             % (name, ", ".join(map(str, at)), v))
    for i, (_, _, big) in zip(indices, parts):
        if big is not None:
            at, v = located(i, big)
            nvar = X.shape[1]
            raise ValueError("%s[%s] = %r is too large: beyond %.3g (2^511/sqrt(%d)), a sum of squares over a row "
                             "of %d columns can overflow; rescale the data"
                             % (name, ", ".join(map(str, at)), v, limit, nvar, nvar))
    e = scale_exponent(max([p[0] for p in parts] + [0.0]))
    if e == 0:
        return X, 0
    if e < 0:
        lost = dask.compute(*[dask.delayed(_block_rounds)(blocks[i], e) for i in indices])
        for i, where in zip(indices, lost):
            if where is not None:
                at, v = located(i, where)
                raise ValueError("%s[%s] = %r would lose bits when the data are scaled by 2^%d to keep sums of "
                                 "squares finite: its values span too wide a range"
                                 % (name, ", ".join(map(str, at)), v, e))
    return X.astype(np.float64).map_blocks(np.ldexp, e, dtype=np.float64), e
