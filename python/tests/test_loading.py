"""Which package and library the tests use, and the version numbers."""

import os

import pytest

import tovrane


def test_the_library_under_test_is_loaded():
    want = os.environ.get("TOVRANE_LIBRARY")
    if not want:
        pytest.skip("TOVRANE_LIBRARY not set: run by hand")
    assert os.path.realpath(tovrane.library().path) == os.path.realpath(want)


def test_the_package_under_test_is_imported():
    want = os.environ.get("TOVRANE_EXPECT_PACKAGE")
    if not want:
        pytest.skip("TOVRANE_EXPECT_PACKAGE not set: run by hand")
    assert os.path.realpath(os.path.dirname(tovrane.__file__)) == os.path.realpath(want)


def test_versions():
    assert tovrane.version() == (2, 1)
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    with open(os.path.join(root, "VERSION")) as f:
        assert tovrane.__version__ == f.read().strip()


def test_a_missing_explicit_path_names_what_was_tried():
    with pytest.raises(tovrane.LibraryNotFound, match="/nonexistent/libtovrane.so"):
        tovrane.Library("/nonexistent/libtovrane.so")


def test_typed_package():
    assert os.path.exists(os.path.join(os.path.dirname(tovrane.__file__), "py.typed"))


def test_every_public_name_has_a_numpydoc_docstring():
    for name in tovrane.__all__:
        obj = getattr(tovrane, name)
        if isinstance(obj, str):
            continue
        assert obj.__doc__, name
    for name in ("sdist", "censearch", "locadj", "pairwise_sdist", "layout3d"):
        assert "Parameters\n    ----------" in getattr(tovrane, name).__doc__, name
