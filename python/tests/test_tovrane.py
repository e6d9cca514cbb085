"""The Python binding against the freshly built library ($TOVRANE_LIBRARY)."""

import math
import os
import random
import struct
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
import tovrane  # noqa: E402

try:
    import numpy as np
except ImportError:
    np = None

NAN = float("nan")
INF = float("inf")


def bits(v):
    return struct.pack("<d", v)


def same(a, b):
    return (math.isnan(a) and math.isnan(b)) or bits(a) == bits(b)


# Example A of the nearest-centre pass, with its result.
EXAMPLE_A = dict(data=[[1, 1], [4, 4], [1, 2], [NAN, NAN]], cen=[[3, 3], [-2, -2], [1, 2]],
                 active=[1, 1, 0], assign=[-1, 1, 2, 0], sign=[9, 9, 9, 9])
EXAMPLE_A_AFTER = ([1, 0, 2, -1], [-1, 1, 1, 0])


def random_problem(seed, nrow=300, ncen=7, nvar=9):
    rng = random.Random(seed)
    value = lambda: NAN if rng.random() < 0.05 else rng.gauss(0, 1)  # noqa: E731
    return dict(data=[[value() for _ in range(nvar)] for _ in range(nrow)],
                cen=[[value() for _ in range(nvar)] for _ in range(ncen)],
                active=[int(rng.random() > 0.2) for _ in range(ncen)],
                assign=[rng.randrange(-1, ncen) for _ in range(nrow)],
                sign=[0] * nrow)


class Loading(unittest.TestCase):
    def test_version(self):
        self.assertEqual(tovrane.version(), (2, 1))

    def test_explicit_path_that_does_not_exist_names_what_was_tried(self):
        with self.assertRaises(tovrane.LibraryNotFound) as caught:
            tovrane.Library("/nonexistent/libtovrane.so")
        self.assertIn("/nonexistent/libtovrane.so", str(caught.exception))


class Sdist(unittest.TestCase):
    CASES = [  # x, y, code, d
        ([1, 2], [-1, -2], -1, 0.0),
        ([3], [1], 1, 2.0),
        ([2, 4, 6], [1, 2, 3], 1, math.sqrt(14 / 3)),
        ([1, 0], [0, 1], 1, 1.0),
        ([1, NAN, 3], [1, 5, -3], -1, math.sqrt(2)),
        ([5, NAN], [NAN, 5], 0, None),
        ([INF], [INF], -1, INF),
        ([INF], [-INF], -1, NAN),
    ]

    def test_worked_results_both_ways(self):
        for x, y, code, d in self.CASES:
            for a, b in ((x, y), (y, x)):
                got_code, got_d = tovrane.sdist(a, b)
                self.assertEqual(got_code, code, (a, b))
                if d is None:
                    self.assertIsNone(got_d)
                else:
                    self.assertTrue(same(got_d, d), (a, b, got_d))

    def test_empty_vectors(self):
        self.assertEqual(tovrane.sdist([], []), (0, None))

    def test_refusals_name_the_argument(self):
        with self.assertRaisesRegex(ValueError, "^y: 1 elements, need 2"):
            tovrane.sdist([1, 2], [1])
        with self.assertRaisesRegex(TypeError, "^x: elements must be numbers"):
            tovrane.sdist(["a"], [1])
        with self.assertRaisesRegex(TypeError, "^x: not a sequence"):
            tovrane.sdist(3, [1])


class Censearch(unittest.TestCase):
    def test_example_a_with_lists(self):
        p = {k: [list(r) if isinstance(r, list) else r for r in v] for k, v in EXAMPLE_A.items()}
        self.assertTrue(tovrane.censearch(**p))
        self.assertEqual((p["assign"], p["sign"]), EXAMPLE_A_AFTER)
        self.assertFalse(tovrane.censearch(**p))  # settled
        self.assertEqual((p["assign"], p["sign"]), EXAMPLE_A_AFTER)

    def test_refusals(self):
        base = dict(data=[[1, 2]], cen=[[1, 2]], active=[1], assign=[-1], sign=[0])
        for change, error, message in [
            (dict(cen=[[1, 2, 3]]), ValueError, "^cen: 3 entries per centre, data has 2"),
            (dict(active=[1, 1]), ValueError, "^active: 2 elements, need 1"),
            (dict(assign=[-1, 0]), ValueError, "^assign: 2 elements, need 1"),
            (dict(sign=[]), ValueError, "^sign: 0 elements, need 1"),
            (dict(assign=[1]), ValueError, r"^assign\[0\] = 1 is neither -1 nor a centre index"),
            (dict(assign=[-2]), ValueError, r"^assign\[0\] = -2"),
            (dict(data=[[1, 2], [3]]), ValueError, "^data: rows of different lengths"),
            (dict(active=[1.5]), TypeError, "^active: elements must be integers"),
        ]:
            with self.assertRaisesRegex(error, message):
                tovrane.censearch(**dict(base, **change))

    def test_parallel_pass_equals_one_pass(self):
        for seed in range(4):
            for threads in (1, 2, 3, 8, 500):
                one = random_problem(seed)
                split = random_problem(seed)
                r1 = tovrane.censearch(**one)
                r2 = tovrane.censearch_parallel(**split, threads=threads)
                self.assertEqual(r1, r2)
                self.assertEqual(one["assign"], split["assign"])
                self.assertEqual(one["sign"], split["sign"])


@unittest.skipIf(np is None, "numpy is not installed")
class Numpy(unittest.TestCase):
    def problem(self, seed):
        p = random_problem(seed, nrow=500, ncen=9, nvar=13)
        return dict(data=np.array(p["data"]), cen=np.array(p["cen"]),
                    active=np.array(p["active"], dtype=np.int32),
                    assign=np.array(p["assign"], dtype=np.int32), sign=np.zeros(500, dtype=np.int32))

    def test_arrays_are_used_in_place(self):
        p = self.problem(1)
        lists = random_problem(1, nrow=500, ncen=9, nvar=13)
        assign = p["assign"]
        self.assertEqual(tovrane.censearch(**p), tovrane.censearch(**lists))
        self.assertIs(p["assign"], assign)
        self.assertEqual(p["assign"].tolist(), lists["assign"])
        self.assertEqual(p["sign"].tolist(), lists["sign"])

    def test_parallel_with_arrays(self):
        one, split = self.problem(2), self.problem(2)
        self.assertEqual(tovrane.censearch(**one), tovrane.censearch_parallel(**split, threads=4))
        self.assertTrue((one["assign"] == split["assign"]).all())
        self.assertTrue((one["sign"] == split["sign"]).all())

    def test_refusals(self):
        p = self.problem(3)
        with self.assertRaisesRegex(TypeError, "^assign: dtype int64, need int32"):
            tovrane.censearch(**dict(p, assign=p["assign"].astype(np.int64)))
        with self.assertRaisesRegex(TypeError, "^data: dtype float32, need float64"):
            tovrane.censearch(**dict(p, data=p["data"].astype(np.float32)))
        with self.assertRaisesRegex(ValueError, "^cen: array is not C-contiguous"):
            tovrane.censearch(**dict(p, cen=np.asfortranarray(p["cen"])))
        frozen = p["sign"].copy()
        frozen.flags.writeable = False
        with self.assertRaisesRegex(ValueError, "^sign: array is read-only"):
            tovrane.censearch(**dict(p, sign=frozen))
        with self.assertRaisesRegex(ValueError, "^data: need a 2-D array"):
            tovrane.censearch(**dict(p, data=p["data"].ravel()))

    def test_locadj_in_place(self):
        pos = np.array([[0.0, 0, 0], [1, 0, 0]])
        dx, dy, dz = np.zeros(2), np.zeros(2), np.zeros(2)
        tovrane.locadj(np.array([[0.0, 2], [0, 0]]), pos, dx, dy, dz, type=1)
        k = tovrane.log1p(2) - tovrane.log1p(1)
        self.assertTrue(same(dx[1], k) and same(pos[1, 0], 1 + k))


class Locadj(unittest.TestCase):
    def test_example_one_with_lists(self):
        pos = [[0, 0, 0], [1, 0, 0]]
        dx, dy, dz = [0, 0], [0, 0], [0, 0]
        tovrane.locadj([[0, 2], [0, 0]], pos, dx, dy, dz, type=1, scale=1.0, step=1.0)
        k = tovrane.log1p(2) - tovrane.log1p(1)
        self.assertTrue(same(dx[0], -k) and same(dx[1], k))
        self.assertEqual(dy, [0, 0])
        self.assertTrue(same(pos[0][0], -k) and same(pos[1][0], 1 + k))

    def test_refusals(self):
        with self.assertRaisesRegex(ValueError, "^pos: 4 values is not 3 per point"):
            tovrane.locadj([0], [1, 2, 3, 4], [0], [0], [0])
        with self.assertRaisesRegex(ValueError, "^target: 3 elements, need 4"):
            tovrane.locadj([0, 1, 2], [0] * 6, [0, 0], [0, 0], [0, 0])
        with self.assertRaisesRegex(ValueError, "^dz: 1 elements, need 2"):
            tovrane.locadj([0] * 4, [0] * 6, [0, 0], [0, 0], [0])


class Log1p(unittest.TestCase):
    def test_the_library_s_own(self):
        self.assertEqual(tovrane.log1p(1e-10), 1.000000082690371e-10)
        self.assertEqual(tovrane.log1p(2 ** -53), 0.0)
        self.assertEqual(tovrane.log1p(-1), -INF)
        self.assertTrue(math.isnan(tovrane.log1p(-2)))


if __name__ == "__main__":
    unittest.main()
