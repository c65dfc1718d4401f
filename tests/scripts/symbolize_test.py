#!/usr/bin/env python3
"""scripts/symbolize on a small program whose frames are known, built as C and as C++: an inlined frame named by
its own function and its callers, a stripped program read through its debug file, one warning and no names for a
program without debug information, and one line, no traceback, for a report or program that cannot be read.

Usage: symbolize_test.py C_COMPILER OBJCOPY
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SYMBOLIZE = os.path.join(HERE, "..", "..", "scripts", "symbolize")
CC = OBJCOPY = None


def run(*args):
    done = subprocess.run([sys.executable, SYMBOLIZE] + list(args), capture_output=True, text=True, timeout=600)
    return done.returncode, done.stdout, done.stderr


class Symbolize(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="symbolize_test_")
        # The probe as C and as C++: a C++ function without a linkage name of its own is where addr2line names an
        # inlined frame after the function it was inlined into.
        cls.builds = {}
        for language in ("c", "c++"):
            folder = os.path.join(cls.dir, language)
            os.mkdir(folder)
            program = os.path.join(folder, "symbolize_probe")
            subprocess.run([CC, "-x", language, "-O2", "-g", os.path.join(HERE, "symbolize_probe.c"), "-x", "none",
                            "-o", program], check=True)
            report = os.path.join(folder, "stderr.txt")
            with open(report, "w") as f:
                subprocess.run([program], stdout=f, check=True)
            with open(report) as f:
                cls.builds[language] = (program, report, f.read())
        cls.program, cls.report, cls.report_text = cls.builds["c"]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def stripped_copy(self, name, with_debug_file, program=None):
        folder = os.path.join(self.dir, name)
        os.mkdir(folder)
        copy = os.path.join(folder, "symbolize_probe")
        shutil.copy(program or self.program, copy)
        if with_debug_file:
            subprocess.run([OBJCOPY, "--only-keep-debug", copy, copy + ".debug"], check=True)
        subprocess.run([OBJCOPY, "--strip-debug", "--strip-unneeded", copy], check=True)
        if with_debug_file:
            subprocess.run([OBJCOPY, "--add-gnu-debuglink=symbolize_probe.debug", "symbolize_probe"], check=True,
                           cwd=folder)
        return copy

    def test_frames_are_named_with_their_inlined_callers(self):
        for language, (program, report, report_text) in self.builds.items():
            for case, given in [("the program with its debug information", program),
                                ("a stripped program beside its debug file",
                                 self.stripped_copy("linked-" + language, True, program))]:
                with self.subTest(language=language, case=case):
                    status, out, err = run(report, given)
                    self.assertEqual((status, err), (0, ""))
                    lines = out.splitlines()
                    self.assertRegex(lines[1], r"^#1  symbolize_probe\+0x[0-9a-f]+ .* -> inlined_step(\(\))? at "
                                               r"\S*symbolize_probe\.c:\d+, inlined into outer_step(\(\))? at "
                                               r"\S*symbolize_probe\.c:\d+$")
                    self.assertRegex(lines[2], r" -> main(\(\))? at \S*symbolize_probe\.c:\d+$")
                    self.assertNotIn("inlined", lines[2])
                    # A module that was not given stays as it is, and so does every other line.
                    self.assertEqual(lines[3], "#3  other_module+0x10  [0x0000000000000010]")
                    self.assertEqual([l.split(" -> ")[0] for l in lines], report_text.splitlines())

    def test_a_program_without_debug_information_gets_one_warning_and_no_names(self):
        program = self.stripped_copy("alone", False)
        status, out, err = run(self.report, program)
        self.assertEqual(status, 0)
        self.assertEqual(out, self.report_text)
        self.assertEqual(len(err.splitlines()), 1, err)
        self.assertIn("warning: %s has no debug information" % program, err)

    def test_an_unreadable_input_is_one_line_not_a_traceback(self):
        missing = os.path.join(self.dir, "no-such-file")
        for case, args, said in [("a missing report", [missing, self.program], "cannot read the report " + missing),
                                 ("a report that is a folder", [self.dir, self.program], "cannot read the report"),
                                 ("a missing program", [self.report, missing], "cannot read the program " + missing)]:
            with self.subTest(case):
                status, out, err = run(*args)
                self.assertEqual(status, 1)
                self.assertEqual(out, "")
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertTrue(err.startswith("symbolize: " + said), err)


if __name__ == "__main__":
    CC, OBJCOPY = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
