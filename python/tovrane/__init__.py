"""Python binding of libtovrane, through ctypes (standard library only).

The C library trusts its caller for every array length; this layer is the
safe one: each call checks lengths against the counts, element types and
contiguity first, and refuses a mismatch with a ValueError or TypeError
naming the argument. numpy arrays of the right dtype are used in place,
without copies; plain sequences are accepted too (outputs that are lists
are updated in place).

    import tovrane
    tovrane.version()                  # (2, 1)
    tovrane.sdist([1, 2], [-1, -2])    # (-1, 0.0)
"""

import ctypes
import ctypes.util
import os
import sys
from concurrent.futures import ThreadPoolExecutor

try:
    import numpy as _np
except ImportError:  # numpy is optional
    _np = None

__all__ = ["Library", "load", "version", "sdist", "censearch", "censearch_parallel",
           "locadj", "log1p", "LibraryNotFound"]

_c_double_p = ctypes.POINTER(ctypes.c_double)
_c_int_p = ctypes.POINTER(ctypes.c_int)


class LibraryNotFound(OSError):
    """No libtovrane could be loaded; the message lists every path tried."""


def _library_names():
    if sys.platform == "win32":
        return ["libtovrane.dll"]
    if sys.platform == "darwin":
        return ["libtovrane.dylib", "libtovrane.2.dylib"]
    return ["libtovrane.so", "libtovrane.so.2"]


def _candidates(path):
    """Where to look, in order: the explicit path, $TOVRANE_LIBRARY, beside
    this package, the system's library path."""
    if path is not None:
        return [os.fspath(path)]
    found = []
    env = os.environ.get("TOVRANE_LIBRARY")
    if env:
        found.append(env)
    here = os.path.dirname(os.path.abspath(__file__))
    found += [os.path.join(here, name) for name in _library_names()]
    system = ctypes.util.find_library("tovrane")
    found += [system] if system else []
    found += _library_names()  # bare names: the loader's own search
    return found


class Library:
    """One loaded libtovrane. Its methods are the module's functions."""

    def __init__(self, path=None):
        tried = []
        for candidate in _candidates(path):
            bare = os.path.basename(candidate) == candidate
            if not bare and not os.path.exists(candidate):
                tried.append(candidate + " (no such file)")
                continue
            try:
                self._dll = ctypes.CDLL(candidate)  # cdecl on 32-bit Windows too
            except OSError as error:
                tried.append("%s (%s)" % (candidate, error))
                continue
            self.path = candidate
            break
        else:
            raise LibraryNotFound("libtovrane not found; tried:\n  " + "\n  ".join(tried))
        self._declare()
        ver = self.version()
        if ver[0] != 2:
            raise LibraryNotFound("%s is libtovrane %d.%d, this binding needs 2.x" % (self.path, *ver))

    def _declare(self):
        d = self._dll
        d.tovraneversion.argtypes = [ctypes.c_int, _c_int_p]
        d.tovraneversion.restype = ctypes.c_int
        d.sdist.argtypes = [ctypes.c_int, _c_double_p, _c_double_p, _c_double_p]
        d.sdist.restype = ctypes.c_int
        d.censearch.argtypes = [ctypes.c_int] * 3 + [_c_double_p, _c_double_p, _c_int_p, _c_int_p, _c_int_p]
        d.censearch.restype = ctypes.c_int
        d.log1p.argtypes = [ctypes.c_double]  # the library's own, through its handle
        d.log1p.restype = ctypes.c_double
        d.locadj.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_double] + [_c_double_p] * 5 + [ctypes.c_double]
        d.locadj.restype = None

    def version(self):
        ver = (ctypes.c_int * 2)()
        self._dll.tovraneversion(2, ver)
        return (ver[0], ver[1])

    def sdist(self, x, y):
        """(code, d): code +1 direct, -1 flipped, 0 nothing comparable (d None)."""
        xs = _doubles(x, "x")
        ys = _doubles(y, "y", len(xs))
        d = ctypes.c_double()
        code = self._dll.sdist(len(xs), xs.pointer(), ys.pointer(), ctypes.byref(d))
        return (code, d.value if code else None)

    def censearch(self, data, cen, active, assign, sign):
        """One nearest-centre pass; updates assign and sign, True when an assignment changed."""
        call = _Censearch(data, cen, active, assign, sign)
        changed = self._dll.censearch(call.nrow, call.ncen, call.nvar, call.data.pointer(),
                                      call.cen.pointer(), call.active.pointer(),
                                      call.assign.pointer(), call.sign.pointer())
        call.write_back()
        return bool(changed)

    def censearch_parallel(self, data, cen, active, assign, sign, threads=None):
        """censearch with the rows split into consecutive ranges, one call per range
        on a pool of threads (ctypes releases the GIL during each call). The ranges
        are independent, so the result is bit for bit that of one call."""
        call = _Censearch(data, cen, active, assign, sign)
        threads = threads or os.cpu_count() or 1
        if threads < 1:
            raise ValueError("threads must be at least 1")
        bounds = [call.nrow * k // threads for k in range(threads + 1)]
        ranges = [(lo, hi) for lo, hi in zip(bounds, bounds[1:]) if hi > lo]

        def run(lo_hi):
            lo, hi = lo_hi
            return self._dll.censearch(hi - lo, call.ncen, call.nvar, call.data.pointer(lo * call.nvar),
                                       call.cen.pointer(), call.active.pointer(),
                                       call.assign.pointer(lo), call.sign.pointer(lo))

        if len(ranges) <= 1:
            changed = any(run(r) for r in ranges)
        else:
            with ThreadPoolExecutor(max_workers=len(ranges)) as pool:
                changed = any(list(pool.map(run, ranges)))
        call.write_back()
        return bool(changed)

    def locadj(self, target, pos, dx, dy, dz, type=1, scale=1.0, step=1.0):
        """One layout iteration: target n x n (upper triangle read), pos n x 3
        (or 3n flat) moved in place, dx/dy/dz added to in place."""
        pos_a = _doubles(pos, "pos", writable=True)
        if len(pos_a) % 3:
            raise ValueError("pos: %d values is not 3 per point" % len(pos_a))
        n = len(pos_a) // 3
        target_a = _doubles(target, "target", n * n)
        acc = [_doubles(v, name, n, writable=True) for v, name in ((dx, "dx"), (dy, "dy"), (dz, "dz"))]
        self._dll.locadj(n, int(type), float(scale), target_a.pointer(), pos_a.pointer(),
                         acc[0].pointer(), acc[1].pointer(), acc[2].pointer(), float(step))
        for a in [pos_a] + acc:
            a.write_back()

    def log1p(self, x):
        """The library's naive log(1 + x)."""
        return self._dll.log1p(float(x))


class _Array:
    """A contiguous C array over the caller's data: a numpy array used in
    place, or a ctypes copy of a sequence that write_back() copies back."""

    def __init__(self, ctype, source, name, length, writable):
        self.ctype = ctype
        self.source = source
        self.is_numpy = _np is not None and isinstance(source, _np.ndarray)
        if self.is_numpy:
            want = _np.float64 if ctype is ctypes.c_double else _np.int32
            if source.dtype != want:
                raise TypeError("%s: dtype %s, need %s" % (name, source.dtype, _np.dtype(want).name))
            if not source.flags.c_contiguous:
                raise ValueError("%s: array is not C-contiguous" % name)
            if writable and not source.flags.writeable:
                raise ValueError("%s: array is read-only" % name)
            self.length = source.size
            self.address = source.ctypes.data
        else:
            values = _flatten(source, name)
            try:
                self.buffer = (ctype * len(values))(*values)
            except TypeError:
                raise TypeError("%s: elements must be %s" % (name, "numbers" if ctype is ctypes.c_double else "integers")) from None
            self.length = len(values)
            self.address = ctypes.addressof(self.buffer)
        if length is not None and self.length != length:
            raise ValueError("%s: %d elements, need %d" % (name, self.length, length))
        self.writable = writable

    def pointer(self, offset=0):
        ptr = ctypes.POINTER(self.ctype)
        return ctypes.cast(self.address + offset * ctypes.sizeof(self.ctype), ptr)

    def __len__(self):
        return self.length

    def write_back(self):
        if not self.writable or self.is_numpy:
            return
        values = list(self.buffer)
        if isinstance(self.source, list) and all(not isinstance(e, (list, tuple)) for e in self.source):
            self.source[:] = values
        elif isinstance(self.source, list):  # rows of 3 (pos)
            width = len(values) // len(self.source)
            for i, row in enumerate(self.source):
                row[:] = values[i * width:(i + 1) * width]
        else:
            raise TypeError("output is not a list or a numpy array and cannot be updated in place")


def _flatten(source, name):
    try:
        items = list(source)
    except TypeError:
        raise TypeError("%s: not a sequence" % name) from None
    if items and all(isinstance(e, (list, tuple)) for e in items):
        widths = {len(e) for e in items}
        if len(widths) != 1:
            raise ValueError("%s: rows of different lengths %s" % (name, sorted(widths)))
        return [v for row in items for v in row]
    return items


def _doubles(source, name, length=None, writable=False):
    return _Array(ctypes.c_double, source, name, length, writable)


def _ints(source, name, length=None, writable=False):
    return _Array(ctypes.c_int, source, name, length, writable)


def _shape(source, name):
    """(rows, columns) of a matrix given as a 2-D numpy array or a list of rows."""
    if _np is not None and isinstance(source, _np.ndarray):
        if source.ndim != 2:
            raise ValueError("%s: need a 2-D array, got %d-D" % (name, source.ndim))
        return source.shape
    rows = list(source)
    if not rows:
        return (0, 0)
    if not all(isinstance(r, (list, tuple)) for r in rows):
        raise ValueError("%s: need a list of rows" % name)
    return (len(rows), len(rows[0]))


class _Censearch:
    """The checked arguments of one censearch pass."""

    def __init__(self, data, cen, active, assign, sign):
        self.nrow, self.nvar = _shape(data, "data")
        self.ncen, cen_vars = _shape(cen, "cen")
        if self.ncen and cen_vars != self.nvar:
            raise ValueError("cen: %d entries per centre, data has %d per row" % (cen_vars, self.nvar))
        self.data = _doubles(data, "data", self.nrow * self.nvar)
        self.cen = _doubles(cen, "cen", self.ncen * self.nvar)
        self.active = _ints(active, "active", self.ncen)
        self.assign = _ints(assign, "assign", self.nrow, writable=True)
        self.sign = _ints(sign, "sign", self.nrow, writable=True)
        # The library reads the centre an assignment names: an index out of
        # range would read outside cen.
        if self.assign.is_numpy:
            bad = _np.flatnonzero((self.assign.source.ravel() < -1) | (self.assign.source.ravel() >= self.ncen))
            bad = [(int(i), int(self.assign.source.ravel()[i])) for i in bad[:1]]
        else:
            bad = [(i, a) for i, a in enumerate(self.assign.buffer) if not -1 <= a < self.ncen][:1]
        for i, a in bad:
            raise ValueError("assign[%d] = %d is neither -1 nor a centre index below %d" % (i, a, self.ncen))

    def write_back(self):
        self.assign.write_back()
        self.sign.write_back()


_default = None


def load(path=None):
    """Load libtovrane (from path, or by the search order above) as the
    library the module's functions use, and return it."""
    global _default
    _default = Library(path)
    return _default


def _lib():
    return _default if _default is not None else load()


def version():
    return _lib().version()


def sdist(x, y):
    return _lib().sdist(x, y)


def censearch(data, cen, active, assign, sign):
    return _lib().censearch(data, cen, active, assign, sign)


def censearch_parallel(data, cen, active, assign, sign, threads=None):
    return _lib().censearch_parallel(data, cen, active, assign, sign, threads)


def locadj(target, pos, dx, dy, dz, type=1, scale=1.0, step=1.0):
    return _lib().locadj(target, pos, dx, dy, dz, type, scale, step)


def log1p(x):
    return _lib().log1p(x)
