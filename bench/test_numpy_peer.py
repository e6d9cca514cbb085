"""Tests of the numpy peer: its shortcut agrees with a direct computation."""

from __future__ import annotations

import os
import sys

import numpy as np
import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import numpy_peer  # noqa: E402


def direct_nearest(data: np.ndarray, cen: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """Nearest centre with NaN taken as 0, each distance formed directly."""
    x = np.nan_to_num(data)
    c = np.nan_to_num(cen)
    d = ((x[:, None, :] - c[None, :, :]) ** 2).sum(axis=2)
    s = ((x[:, None, :] + c[None, :, :]) ** 2).sum(axis=2)
    assign = np.minimum(d, s).argmin(axis=1)
    rows = np.arange(len(x))
    return assign, np.where(d[rows, assign] <= s[rows, assign], 1, -1)


def test_shortcut_matches_direct_distances() -> None:
    w = numpy_peer.Workload("small", 200, 7, 13, 0.1, 0.05)
    data, cen = numpy_peer.make_inputs(w, seed=3)
    assign, sign = numpy_peer.nearest_centre(data, cen)
    want_assign, want_sign = direct_nearest(data, cen)
    np.testing.assert_array_equal(assign, want_assign)
    np.testing.assert_array_equal(sign, want_sign)


def test_inputs_have_the_shape_and_missing_shares() -> None:
    w = numpy_peer.Workload("shape", 2000, 10, 50, 0.1, 0.2)
    data, cen = numpy_peer.make_inputs(w)
    assert data.shape == (2000, 50) and cen.shape == (10, 50)
    assert np.isnan(data).mean() == pytest.approx(0.1, abs=0.01)
    assert np.isnan(cen).mean() == pytest.approx(0.2, abs=0.05)


def test_bad_repetitions_is_a_clear_error(capsys: pytest.CaptureFixture[str]) -> None:
    with pytest.raises(SystemExit):
        numpy_peer.main(["--repetitions", "0"])
    assert "--repetitions" in capsys.readouterr().err
