"""Travesk1.py, the script road to the packer check, and the travesk1 program it runs.

Usage: python3 travesk1_test.py BIN_DIR [REAL_PE_DIR]
BIN_DIR holds Travesk1.py beside the native travesk1 (the build's bin/ folder).
"""

import os
import random
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

BIN = sys.argv[1]
REAL_DIR = sys.argv[2] if len(sys.argv) > 2 else ""
del sys.argv[1:]
SCRIPT = os.path.join(BIN, "Travesk1.py")
PROGRAM = os.path.join(BIN, "travesk1")


def run_script(*args, script=SCRIPT):
    done = subprocess.run([sys.executable, script, *args], capture_output=True, timeout=120)
    return done.returncode, done.stdout, done.stderr


def run_program(path):
    done = subprocess.run([PROGRAM, path], capture_output=True, timeout=120)
    return done.returncode, done.stdout, done.stderr


def real_files(limit=None):
    if not (REAL_DIR and os.path.isdir(REAL_DIR)):
        return []
    names = sorted(os.listdir(REAL_DIR))
    return [os.path.join(REAL_DIR, n) for n in names][:limit]


class ScriptRoad(unittest.TestCase):
    def test_no_path_is_exit_status_1(self):
        code, out, _ = run_script()
        self.assertEqual(code, 1)
        self.assertEqual(out.splitlines()[0], b"Result: UNKNOWN")

    def test_unreadable_and_foreign_files_give_unknown(self):
        with tempfile.TemporaryDirectory() as tmp:
            empty = os.path.join(tmp, "empty.exe")
            open(empty, "wb").close()
            text = os.path.join(tmp, "notes.exe")
            with open(text, "wb") as f:
                f.write(b"MZ but nothing else worth reading" * 3)
            cases = {
                "missing file": os.path.join(tmp, "missing.exe"),
                "empty file": empty,
                "a folder": tmp,
                "MZ without PE headers": text,
            }
            for label, path in cases.items():
                with self.subTest(label):
                    code, out, err = run_script(path)
                    self.assertEqual(code, 0)
                    self.assertEqual(err, b"")
                    self.assertEqual(out.splitlines()[0], b"Result: UNKNOWN")
                    self.assertEqual(len(out.splitlines()), 2, out)  # and one reason

    def test_odd_names_reach_the_program_whole(self):
        # The path goes over as one argument without a shell: blanks, quotes, shell syntax and
        # non-ASCII letters give the same report as a plain name.
        files = real_files()
        source = next((f for f in files if f.endswith("notepad.exe")), files[0] if files else None)
        if source is None:
            self.skipTest("no real PE file")
        _, want, _ = run_program(source)
        with tempfile.TemporaryDirectory() as tmp:
            for name in ("two words.exe", 'quote"d.exe', "$(touch pwned).exe", "a;b&c|d.exe",
                         "çalıştır 程序.exe", "-h.exe"):
                with self.subTest(name):
                    path = os.path.join(tmp, name)
                    shutil.copyfile(source, path)
                    code, out, _ = run_script(path)
                    self.assertEqual((code, out), (0, want))
            self.assertFalse(os.path.exists(os.path.join(tmp, "pwned")))

    def test_program_missing_or_failing(self):
        # Without travesk1 beside it the script answers UNKNOWN itself; a program that crashes
        # (or prints no report) is not relayed.
        fakes = {
            "missing": None,
            "crashes after a result line": "#!/bin/sh\necho 'Result: CLEAN'\nexit 3\n",
            "prints no report": "#!/bin/sh\necho 'hello'\n",
            "not executable": "",
        }
        for label, body in fakes.items():
            with self.subTest(label), tempfile.TemporaryDirectory() as tmp:
                script = os.path.join(tmp, "Travesk1.py")
                shutil.copyfile(SCRIPT, script)
                if body is not None:
                    fake = os.path.join(tmp, "travesk1")
                    with open(fake, "w") as f:
                        f.write(body)
                    if body:
                        os.chmod(fake, os.stat(fake).st_mode | stat.S_IXUSR)
                code, out, err = run_script(SCRIPT, script=script)
                self.assertEqual(code, 0)
                self.assertEqual(err, b"")
                lines = out.splitlines()
                self.assertEqual(lines[0], b"Result: UNKNOWN", out)
                self.assertTrue(lines[1].startswith(b"Reason: travesk1 "), out)


@unittest.skipUnless(REAL_DIR and os.path.isdir(REAL_DIR), "no folder of real PE files")
class RealFiles(unittest.TestCase):
    def test_script_relays_the_program_byte_for_byte(self):
        for path in real_files()[::25]:
            with self.subTest(os.path.basename(path)):
                self.assertEqual(run_script(path), run_program(path))

    def test_ordinary_programs_and_libraries_are_clean(self):
        names = ["notepad.exe", "cmd.exe", "kernel32.dll", "ntdll.dll", "user32.dll",
                 "wintrust.dll", "regedit.exe", "shell32.dll"]
        for name in names:
            path = os.path.join(REAL_DIR, name)
            if not os.path.exists(path):
                continue
            with self.subTest(name):
                code, out, _ = run_script(path)
                self.assertEqual(code, 0)
                self.assertEqual(out.splitlines()[0], b"Result: CLEAN", out)

    def test_damaged_real_files_always_get_a_report(self):
        # Truncations at every header boundary and random byte damage in the headers: the
        # program ends with 0 and its report starts with the result line, never a crash.
        rng = random.Random(1234)
        with open(os.path.join(REAL_DIR, "notepad.exe"), "rb") as f:
            good = f.read()
        variants = [good[:n] for n in range(0, 0x400, 7)]
        for _ in range(150):
            damaged = bytearray(good)
            for _ in range(rng.randint(1, 8)):
                at = rng.randrange(0, 0x400)
                damaged[at] = rng.choice((0, 0xFF, 0x7F, 0x80, rng.randrange(256)))
            variants.append(bytes(damaged))
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "damaged.exe")
            for data in variants:
                with open(path, "wb") as f:
                    f.write(data)
                code, out, err = run_program(path)
                self.assertEqual(code, 0)
                self.assertEqual(err, b"")
                self.assertRegex(out.split(b"\n")[0], rb"^Result: (CLEAN|SUSPICIOUS|UNKNOWN)$")
                for line in out.split(b"\n")[1:]:
                    self.assertNotIn(line.strip(), (b"CLEAN", b"SUSPICIOUS", b"UNKNOWN"))
                    self.assertFalse(line.strip().startswith(b"Result:"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
