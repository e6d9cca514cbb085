"""Runs tovrane-demo as a newcomer would and checks what it writes:
on the built-in data the clusters recover the true groups and the stress
falls; on a small CSV fixture with names, a header and missing entries the
polarity pairs end together; malformed files are refused with file, line
and reason; a library of another revision is refused.
Usage: check_demo.py DEMO LIBRARY FIXTURE_DIR OTHER_REVISION_LIBRARY"""

import csv
import os
import re
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

DEMO, LIBRARY, FIXTURES, OTHER_REVISION = sys.argv[1:5]
del sys.argv[1:5]


def run(*args, expect=0):
    out = subprocess.run([DEMO, "--library", LIBRARY, *args], capture_output=True, text=True, timeout=120)
    if out.returncode != expect:
        raise AssertionError("exit %d, wanted %d\n%s%s" % (out.returncode, expect, out.stdout, out.stderr))
    return out


class BuiltInData(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp()
        cls.out = run("--out", os.path.join(cls.dir, "new", "folder")).stdout
        cls.folder = os.path.join(cls.dir, "new", "folder")

    def test_clusters_recover_the_true_groups(self):
        m = re.search(r"agreement with the true groups: sign-invariant ([\d.]+)%, sign-blind ([\d.]+)%", self.out)
        self.assertIsNotNone(m, self.out)
        self.assertGreaterEqual(float(m.group(1)), 95.0)
        self.assertLess(float(m.group(2)), float(m.group(1)))

    def test_passes_until_one_changes_nothing(self):
        moved = [int(x) for x in re.findall(r"pass +\d+ +rows moved +(\d+)", self.out)]
        self.assertGreaterEqual(len(moved), 2)
        self.assertEqual(moved[-1], 0)

    def test_stress_falls(self):
        stress = [float(x) for x in re.findall(r"iteration +\d+ +stress ([\d.]+)", self.out)]
        self.assertGreater(len(stress), 3)
        self.assertLess(stress[-1], 0.5 * stress[0])

    def test_outputs(self):
        svg = ET.parse(os.path.join(self.folder, "layout.svg")).getroot()
        self.assertTrue(svg.tag.endswith("svg"))
        circles = [e for e in svg.iter() if e.tag.endswith("circle")]
        self.assertGreaterEqual(len(circles), 400)
        self.assertIn("cluster 0", ET.tostring(svg, encoding="unicode"))
        with open(os.path.join(self.folder, "assignments.csv")) as f:
            rows = list(csv.DictReader(f))
        self.assertEqual(len(rows), 400)
        self.assertEqual(set(rows[0]), {"row", "name", "cluster", "sign", "x", "y", "z", "true_group"})
        self.assertTrue(all(r["sign"] in ("1", "-1") for r in rows))
        self.assertIn("wrote " + os.path.join(self.folder, "layout.svg"), self.out)


class UserFile(unittest.TestCase):
    def test_profiles_with_names_header_and_missing_entries(self):
        folder = tempfile.mkdtemp()
        run("--input", os.path.join(FIXTURES, "profiles.csv"), "--clusters", "2", "--out", folder)
        with open(os.path.join(folder, "assignments.csv")) as f:
            rows = {r["name"]: r for r in csv.DictReader(f)}
        self.assertEqual(len(rows), 8)
        a = {rows["a%d" % i]["cluster"] for i in range(1, 5)}
        b = {rows["b%d" % i]["cluster"] for i in range(1, 5)}
        self.assertEqual(len(a), 1)
        self.assertEqual(len(b), 1)
        self.assertNotEqual(a, b)
        self.assertNotEqual(rows["a1"]["sign"], rows["a2"]["sign"])  # a profile and its negation
        ET.parse(os.path.join(folder, "layout.svg"))

    def test_malformed_files_are_refused_with_file_line_and_reason(self):
        for name, reason in [("malformed_fields.csv", r":3: expected 2 fields, found 1"),
                             ("malformed_value.tsv", r":2: field 2: 'five' is not a number")]:
            path = os.path.join(FIXTURES, name)
            err = run("--input", path, "--out", tempfile.mkdtemp(), expect=1).stderr
            self.assertRegex(err, re.escape(path) + reason)

    def test_bad_options(self):
        self.assertIn("usage", run("--help").stdout)
        self.assertIn("--clusters wants a whole number", run("--clusters", "zero", expect=2).stderr)
        self.assertIn("unknown option", run("--frobnicate", "1", expect=2).stderr)

    def test_unexpected_library_is_refused(self):
        out = subprocess.run([DEMO, "--library", "/nonexistent/libtovrane.so"], capture_output=True, text=True)
        self.assertEqual(out.returncode, 1)
        self.assertIn("cannot load /nonexistent/libtovrane.so", out.stderr)
        out = subprocess.run([DEMO, "--library", OTHER_REVISION], capture_output=True, text=True)
        self.assertEqual(out.returncode, 1)
        self.assertIn("is libtovrane 3.0; this demo needs interface revision 2", out.stderr)


if __name__ == "__main__":
    unittest.main()
