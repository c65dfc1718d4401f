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

    def test_four_threads_store_the_same_entries_as_one(self):
        # Many small files, a large one that compresses well and a large one that does not: more than the
        # threads, and more data than one file may hold before the archive takes it.
        random = bytearray()
        state = 12345
        while len(random) < 3 * 1024 * 1024:
            state = (state * 6364136223846793005 + 1442695040888963407) % (1 << 64)
            random += (state >> 33).to_bytes(4, "little")
        extra = {"big_text.txt": TEXT * 40, "big_random.bin": bytes(random)}
        for i in range(23):
            extra["small_%02d.txt" % i] = TEXT[: 1000 * (i + 1)]
        for name, data in extra.items():
            with open(os.path.join(self.dir, "src", name), "wb") as f:
                f.write(data)
        names = ["src/" + n for n in list(self.files) + sorted(extra)]
        run(HELPER + ["create-threads", "1", "one.zip"] + names, self.dir)
        run(HELPER + ["create-threads", "4", "four.zip"] + names, self.dir)
        run(["unzip", "-tq", "four.zip"], self.dir)

        def entries(path):
            with open(os.path.join(self.dir, path), "rb") as f:
                raw = f.read()
            with zipfile.ZipFile(os.path.join(self.dir, path)) as z:
                self.assertIsNone(z.testzip())
                out = []
                for info in z.infolist():
                    at = info.header_offset
                    self.assertEqual(raw[at:at + 4], b"PK\x03\x04")
                    start = at + 30 + int.from_bytes(raw[at + 26:at + 28], "little") + \
                        int.from_bytes(raw[at + 28:at + 30], "little")
                    out.append((info.filename, info.compress_type, info.CRC, info.file_size,
                                raw[start:start + info.compress_size]))
                return out

        one, four = entries("one.zip"), entries("four.zip")
        self.assertEqual([e[0] for e in four], [n.split("/")[-1] for n in names], "the listed order")
        self.assertEqual([e[:4] for e in one], [e[:4] for e in four])
        for a, b in zip(one, four):
            self.assertTrue(a[4] == b[4], "deflated bytes of %s differ" % a[0])
        with zipfile.ZipFile(os.path.join(self.dir, "four.zip")) as z:
            for name, data in list(extra.items()) + [(n.split("/")[-1], d) for n, d in self.files.items()]:
                self.assertEqual(z.read(name), data, name)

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
