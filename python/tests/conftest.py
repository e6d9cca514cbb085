"""Shared fixtures: the package and the library under test.

The test command runs these against a package built in its build tree
(PYTHONPATH) and the library it built ($TOVRANE_LIBRARY); both are
asserted, so another copy on the machine cannot stand in for them. Run by
hand from the source tree, the package directory is used (its compiled
helper built in place: `python3 setup.py build_ext --inplace`).
"""

import importlib.util
import os
import struct
import sys

import pytest

if importlib.util.find_spec("tovrane") is None:
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))


def bits(v):
    return struct.pack("<d", v)


def same(a, b):
    """Equal to the last bit, or both NaN."""
    return (a != a and b != b) or bits(a) == bits(b)


def pytest_configure(config):
    # The test command names the optional packages it found when it was
    # configured: losing one must fail the run, not skip its tests quietly.
    import importlib
    for name in filter(None, os.environ.get("TOVRANE_TEST_REQUIRES", "").split(",")):
        try:
            importlib.import_module(name)
        except ImportError as error:
            raise pytest.UsageError("%s was found when the tests were configured and is now missing: %s"
                                    % (name, error))
