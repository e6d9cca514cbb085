"""The README's installation, as a newcomer runs it, offline:

    python3 -m venv --system-site-packages ENV
    ENV/bin/pip install --no-build-isolation ./python

in a copy of the repository without build trees (as a fresh clone is,
so the library is built by CMake inside pip), then the installed package
is imported from elsewhere, with no TOVRANE_LIBRARY, and must load the
library it carries.

    check_install.py PACKAGE_SOURCE WORK_DIR
"""

import os
import shutil
import subprocess
import sys

PROBE = r"""
import os, sys
import numpy as np
import tovrane
here = os.path.dirname(tovrane.__file__)
path = tovrane.library().path
assert path == os.path.join(here, "libtovrane.so.2"), (path, here)
assert here.startswith(sys.prefix), (here, sys.prefix)
assert tovrane.version() == (2, 1)
d, codes = tovrane.pairwise_sdist([[1.0, 2.0], [-1.0, -2.0]])
assert codes.tolist() == [[1, -1], [-1, 1]]
km = tovrane.SignInvariantKMeans(2, random_state=0).fit([[1.0, 2.0], [-1.0, -2.1], [2.0, -1.0], [-2.0, 1.1]])
assert km.labels_[0] == km.labels_[1] and km.signs_[0] == -km.signs_[1]
print(tovrane.__version__, path)
"""


def run(command, **kwargs):
    print("+ " + " ".join(command), flush=True)
    subprocess.run(command, check=True, **kwargs)


def main():
    source, work = (os.path.abspath(a) for a in sys.argv[1:3])
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    env = {k: v for k, v in os.environ.items()
           if k not in ("TOVRANE_LIBRARY", "TOVRANE_LIBRARY_FILE", "PYTHONPATH", "LD_LIBRARY_PATH")}
    env["PIP_NO_INDEX"] = "1"  # offline: nothing may be fetched
    env["PIP_DISABLE_PIP_VERSION_CHECK"] = "1"
    clone = os.path.join(work, "clone")
    shutil.copytree(os.path.dirname(source), clone, symlinks=True,
                    ignore=shutil.ignore_patterns("build", "build*", ".git", "__pycache__", "*.egg-info",
                                                  "_version.py", "*.so", "*.so.*"))
    venv = os.path.join(work, "env")
    run([sys.executable, "-m", "venv", "--system-site-packages", venv], env=env)
    run([os.path.join(venv, "bin", "pip"), "install", "--no-build-isolation", "./python"], env=env, cwd=clone)
    run([os.path.join(venv, "bin", "python"), "-c", PROBE], env=env, cwd=work)
    with open(os.path.join(clone, "VERSION")) as f:
        release = f.read().strip()
    out = subprocess.run([os.path.join(venv, "bin", "python"), "-c", "import tovrane; print(tovrane.__version__)"],
                         env=env, cwd=work, check=True, capture_output=True, text=True).stdout.strip()
    if out != release:
        sys.exit("installed tovrane.__version__ is %r, VERSION says %r" % (out, release))
    print("installed and loaded its own library")


if __name__ == "__main__":
    main()
