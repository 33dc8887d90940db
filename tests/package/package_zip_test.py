#!/usr/bin/env python3
"""scripts/package_zip.py: the same inputs give the same zip bytes whatever the input files'
times and permissions, entries sorted with fixed times and modes, a correct SHA-256 list,
Windows line ends in texts, and refused entry names."""
import hashlib
import os
import subprocess
import sys
import tempfile
import unittest
import zipfile

SCRIPT = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "package_zip.py")


def run(*args):
    return subprocess.run([sys.executable, SCRIPT, *args], capture_output=True, text=True)


class PackageZip(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        d = self.dir.name
        self.exe = os.path.join(d, "collector.exe")
        self.report = os.path.join(d, "collector-report.exe")
        self.probe = os.path.join(d, "creditscan.exe")
        self.data = os.path.join(d, "ecshashes.json")
        self.readme = os.path.join(d, "README.txt")
        for path, data in ((self.exe, b"MZ" + bytes(range(256)) * 40), (self.report, b"MZ report"),
                           (self.probe, b"MZ probe"),
                           (self.data, b'{"a":1}\n'), (self.readme, b"line one\nline two\r\n")):
            with open(path, "wb") as f:
                f.write(data)

    def package(self, name):
        out = os.path.join(self.dir.name, name)
        result = run(out, f"replay-probe/data/ecshashes.json={self.data}", f"collector.exe={self.exe}",
                     f"collector-report.exe={self.report}",
                     f"README.txt={self.readme}", f"replay-probe/creditscan.exe={self.probe}")
        self.assertEqual(result.returncode, 0, result.stderr)
        return out

    def test_same_bytes_whatever_the_file_times_and_modes(self):
        first = self.package("a.zip")
        os.utime(self.exe, (1_700_000_000, 1_700_000_000))
        os.chmod(self.probe, 0o600)
        second = self.package("b.zip")
        with open(first, "rb") as a, open(second, "rb") as b:
            self.assertEqual(a.read(), b.read())

    def test_entries_sums_and_line_ends(self):
        with zipfile.ZipFile(self.package("c.zip")) as z:
            names = [i.filename for i in z.infolist()]
            self.assertEqual(names, sorted(names))
            self.assertEqual(set(names), {"README.txt", "SHA256SUMS.txt", "collector.exe", "collector-report.exe",
                                          "replay-probe/creditscan.exe", "replay-probe/data/ecshashes.json"})
            for info in z.infolist():
                self.assertEqual(info.date_time, (1980, 1, 1, 0, 0, 0))
                self.assertEqual(info.extra, b"")
                mode = (info.external_attr >> 16) & 0o777
                self.assertEqual(mode, 0o755 if info.filename.endswith(".exe") else 0o644, info.filename)
            self.assertEqual(z.read("README.txt"), b"line one\r\nline two\r\n")
            sums = z.read("SHA256SUMS.txt").decode("ascii").splitlines()
            listed = {line.split("  ", 1)[1]: line.split("  ", 1)[0] for line in sums}
            self.assertEqual(set(listed), set(names) - {"SHA256SUMS.txt"})
            for name, digest in listed.items():
                self.assertEqual(hashlib.sha256(z.read(name)).hexdigest(), digest, name)

    def test_bad_names_are_refused_and_nothing_is_written(self):
        for bad in ("../escape.exe", "/abs.exe", "SHA256SUMS.txt", "noequals"):
            out = os.path.join(self.dir.name, "bad.zip")
            argument = bad if bad == "noequals" else f"{bad}={self.exe}"
            result = run(out, argument)
            self.assertNotEqual(result.returncode, 0, bad)
            self.assertFalse(os.path.exists(out), bad)
        missing = run(os.path.join(self.dir.name, "m.zip"), "collector.exe=/no/such/file")
        self.assertNotEqual(missing.returncode, 0)


if __name__ == "__main__":
    unittest.main()
