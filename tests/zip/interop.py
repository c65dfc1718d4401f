#!/usr/bin/env python3
"""kalto_zip set against Info-ZIP's zip and unzip and Python's zipfile, through the zip_helper program.

Usage: interop.py HELPER [EMULATOR...] -- [unittest arguments]; the helper runs under the emulator when one is
given (the Windows build under Wine)."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

HELPER = []
TEXT = b"".join(b"line %d: the quick brown fox jumps over the lazy dog\n" % i for i in range(3000))
BINARY = bytes((i * 7919) & 0xFF for i in range(70000))


def tree_of(root):
    """Every file below root as 'rel/path' -> bytes, every directory as 'rel/path/' -> b''."""
    tree = {}
    for here, dirs, files in os.walk(root):
        rel = os.path.relpath(here, root).replace(os.sep, "/")
        prefix = "" if rel == "." else rel + "/"
        for d in dirs:
            tree[prefix + d + "/"] = b""
        for f in files:
            with open(os.path.join(here, f), "rb") as data:
                tree[prefix + f] = data.read()
    return tree


def run(args, cwd, expect=0):
    done = subprocess.run(args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if expect is not None and done.returncode != expect:
        raise AssertionError("%s gave %d, not %d:\n%s" % (args, done.returncode, expect, done.stdout.decode(errors="replace")))
    return done


class Workspace(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kalto-interop-")
        os.makedirs(os.path.join(self.dir, "src", "dir", "sub"))
        os.makedirs(os.path.join(self.dir, "src", "emptydir"))
        self.files = {"text.txt": TEXT, "dir/binary.bin": BINARY, "dir/sub/empty.dat": b""}
        for name, data in self.files.items():
            with open(os.path.join(self.dir, "src", name), "wb") as f:
                f.write(data)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class KaltoArchivesOpenInOtherTools(Workspace):
    def test_plain_names_pass_unzip_test_and_zipfile(self):
        names = ["src/" + n for n in self.files]
        run(HELPER + ["create", "out.zip"] + names, self.dir)
        run(["unzip", "-tq", "out.zip"], self.dir)
        listed = run(["unzip", "-Z1", "out.zip"], self.dir).stdout.decode().split()
        self.assertEqual(sorted(listed), ["binary.bin", "empty.dat", "text.txt"])
        with zipfile.ZipFile(os.path.join(self.dir, "out.zip")) as z:
            self.assertIsNone(z.testzip())
            for name, data in self.files.items():
                self.assertEqual(z.read(name.split("/")[-1]), data, name)
            self.assertEqual(z.getinfo("text.txt").compress_type, zipfile.ZIP_DEFLATED)
        out = os.path.join(self.dir, "unzipped")
        run(["unzip", "-q", "out.zip", "-d", out], self.dir)
        self.assertEqual(tree_of(out), {n.split("/")[-1]: d for n, d in self.files.items()})

    def test_archive_of_no_files_opens(self):
        run(HELPER + ["create", "empty.zip"], self.dir)
        done = run(["unzip", "-l", "empty.zip"], self.dir, expect=None)
        # Info-ZIP opens it and warns that it holds nothing (status 1); 9 would mean "no archive".
        self.assertIn(done.returncode, (0, 1), done.stdout)
        self.assertIn(b"zipfile is empty", done.stdout)
        with zipfile.ZipFile(os.path.join(self.dir, "empty.zip")) as z:
            self.assertEqual(z.namelist(), [])


class OtherToolsArchivesExtract(Workspace):
    def expected_tree(self, with_empty_dir=True):
        tree = {"dir/": b"", "dir/sub/": b""}
        if with_empty_dir:
            tree["emptydir/"] = b""
        tree.update(self.files)
        return tree

    def extract(self, archive):
        out = os.path.join(self.dir, "out-" + archive)
        run(HELPER + ["extract", archive, "out-" + archive], self.dir)
        return tree_of(out)

    def test_infozip_stored_deflated_with_directories(self):
        src = os.path.join(self.dir, "src")
        for archive, level in (("stored.zip", "-0"), ("deflated.zip", "-9")):
            run(["zip", "-qr", level, os.path.join(self.dir, archive), "."], src)
            self.assertEqual(self.extract(archive), self.expected_tree(), archive)

    def test_python_zipfile_stored_and_deflated(self):
        with zipfile.ZipFile(os.path.join(self.dir, "py.zip"), "w") as z:
            z.writestr("dir/", b"")
            z.writestr("text.txt", TEXT, compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)
            z.writestr("dir/binary.bin", BINARY, compress_type=zipfile.ZIP_STORED)
            z.writestr("dir/sub/empty.dat", b"", compress_type=zipfile.ZIP_DEFLATED)
        self.assertEqual(self.extract("py.zip"), self.expected_tree(with_empty_dir=False))

    def test_executable_bit_survives_on_posix(self):
        if len(HELPER) > 1:
            self.skipTest("the Windows build keeps no execute bits")
        script = os.path.join(self.dir, "src", "run.sh")
        with open(script, "wb") as f:
            f.write(b"#!/bin/sh\n")
        os.chmod(script, 0o755)
        run(["zip", "-qj", os.path.join(self.dir, "x.zip"), script], self.dir)
        self.extract("x.zip")
        self.assertTrue(os.access(os.path.join(self.dir, "out-x.zip", "run.sh"), os.X_OK))


if __name__ == "__main__":
    split = sys.argv.index("--")
    HELPER[:] = sys.argv[2:split] + [os.path.abspath(sys.argv[1])]
    unittest.main(argv=[sys.argv[0]] + sys.argv[split + 1:], verbosity=1)
