"""Travesk1.py on builder-made images, damaged images and real PE files.

Usage: python3 travesk1_test.py SCRIPT FIXTURE_WRITER [REAL_PE_DIR]
"""

import glob
import os
import random
import runpy
import subprocess
import sys
import tempfile
import types
import unittest

SCRIPT, WRITER = sys.argv[1], sys.argv[2]
REAL_DIR = sys.argv[3] if len(sys.argv) > 3 else ""
del sys.argv[1:]

# The script is loaded as a module too, so its helpers can be tested one by one.
travesk1 = types.SimpleNamespace(**runpy.run_path(SCRIPT, run_name="travesk1"))


def run(*args):
    done = subprocess.run([sys.executable, SCRIPT, *args], capture_output=True, timeout=60)
    return done.returncode, done.stdout.decode("utf-8"), done.stderr.decode("utf-8")


class Fixtures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        subprocess.run([WRITER, cls.tmp.name], check=True)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.tmp.name, name)

    def test_verdicts_and_reasons(self):
        # name: (verdict, text that must be among the reasons, or None for no reason at all)
        cases = {
            "plain.exe": ("CLEAN", None),
            "plain32.exe": ("CLEAN", None),
            "packed.exe": ("SUSPICIOUS", 'packer section names: "UPX0", "UPX1"'),
            "packed32.exe": ("SUSPICIOUS", "reduced to loader functions"),
            "stabs.exe": ("CLEAN", None),
            "packer_name.exe": ("SUSPICIOUS", 'packer section names: ".ASPack"'),
            "entropy_code.exe": ("SUSPICIOUS", 'executable section ".text" has entropy'),
            "entropy_data.exe": ("CLEAN", 'section ".data" has entropy'),
            "entropy_rsrc.exe": ("CLEAN", None),
            "entropy_small.exe": ("CLEAN", None),
            "entropy_1024.exe": ("SUSPICIOUS", 'executable section ".text" has entropy'),
            "entry_in_data.exe": ("SUSPICIOUS", 'section ".data", which is not executable'),
            "entry_last_code_byte.exe": ("CLEAN", None),
            "entry_outside.exe": ("SUSPICIOUS", "0x90000 lies in no section"),
            "loader_imports.exe": ("SUSPICIOUS", "GetProcAddress, LoadLibraryA) and 0 other"),
            "loader_plus_two.exe": ("SUSPICIOUS", "and 2 other entries"),
            "loader_plus_three.exe": ("CLEAN", None),
            "finder_only.exe": ("CLEAN", None),
        }
        for name, (verdict, reason) in cases.items():
            with self.subTest(name):
                code, out, err = run(self.path(name))
                lines = out.splitlines()
                self.assertEqual(code, 0)
                self.assertEqual(err, "")
                self.assertEqual(lines[0], "Result: " + verdict)
                reasons = [l for l in lines if l.startswith("Reason: ")]
                if reason is None:
                    self.assertEqual(reasons, [])
                else:
                    self.assertTrue(any(reason in r for r in reasons), out)

    def test_packed_image_shows_every_sign(self):
        _, out, _ = run(self.path("packed.exe"))
        self.assertIn("UPX1\" has entropy", out)
        self.assertIn("reduced to loader functions", out)
        # The entry point is inside UPX1, an executable section: no complaint about it.
        self.assertNotIn("entry point", out)
        self.assertIn("Points: 6 (suspicious from 2)", out)

    def test_damaged_images_never_raise(self):
        # Truncations at every header boundary and random byte damage: analyze() either
        # answers or says the file is not a PE image, and never raises anything else.
        rng = random.Random(1234)
        for name in ("plain.exe", "packed.exe", "packed32.exe", "loader_imports.exe"):
            with open(self.path(name), "rb") as f:
                good = f.read()
            variants = [good[:n] for n in range(0, 0x300, 3)]
            variants += [good[:n] for n in range(0x300, len(good), 97)]
            for _ in range(300):
                damaged = bytearray(good)
                for _ in range(rng.randint(1, 8)):
                    at = rng.randrange(0, min(len(damaged), 0x400))
                    damaged[at] = rng.choice((0, 0xFF, 0x7F, 0x80, rng.randrange(256)))
                variants.append(bytes(damaged))
            for data in variants:
                try:
                    travesk1.analyze(data)
                except travesk1.NotPE:
                    pass

    def test_hostile_counts_and_loops_stay_bounded(self):
        with open(self.path("packed.exe"), "rb") as f:
            image = bytearray(f.read())
        nt = int.from_bytes(image[0x3C:0x40], "little")
        cases = {
            "65535 sections": (nt + 6, (0xFFFF).to_bytes(2, "little")),
            "e_lfanew past the end": (0x3C, (0xFFFFFFF0).to_bytes(4, "little")),
            "optional header size past the end": (nt + 20, (0xFFFF).to_bytes(2, "little")),
            "directory count huge": (nt + 24 + 108, (0xFFFFFFFF).to_bytes(4, "little")),
        }
        for label, (at, raw) in cases.items():
            with self.subTest(label):
                damaged = bytearray(image)
                damaged[at:at + len(raw)] = raw
                path = self.path("damaged.exe")
                with open(path, "wb") as f:
                    f.write(damaged)
                code, out, _ = run(path)
                self.assertEqual(code, 0)
                self.assertRegex(out.splitlines()[0], r"^Result: (CLEAN|SUSPICIOUS|UNKNOWN)$")


class CommandLine(unittest.TestCase):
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
                    code, out, err = run(path)
                    self.assertEqual(code, 0)
                    self.assertEqual(err, "")
                    self.assertEqual(out.splitlines()[0], "Result: UNKNOWN")

    def test_no_path_is_exit_status_1(self):
        code, out, _ = run()
        self.assertEqual(code, 1)
        self.assertEqual(out.splitlines()[0], "Result: UNKNOWN")

    def test_nothing_before_the_result_line_and_no_bare_verdicts_after(self):
        # The scan takes the first "Result:" line or bare verdict word: the report must start
        # with its result, and no reason line may be a bare verdict word.
        with tempfile.TemporaryDirectory() as tmp:
            subprocess.run([WRITER, tmp], check=True)
            for path in glob.glob(os.path.join(tmp, "*.exe")):
                _, out, _ = run(path)
                lines = out.splitlines()
                self.assertTrue(lines[0].startswith("Result: "), path)
                for line in lines[1:]:
                    self.assertNotIn(line.strip(), ("CLEAN", "SUSPICIOUS", "UNKNOWN"))
                    self.assertFalse(line.strip().startswith("Result:"))


@unittest.skipUnless(REAL_DIR and os.path.isdir(REAL_DIR), "no folder of real PE files")
class RealFiles(unittest.TestCase):
    def test_real_programs_and_libraries_are_clean(self):
        # Ordinary compiled programs and libraries, none of them packed.
        names = ["notepad.exe", "cmd.exe", "kernel32.dll", "ntdll.dll", "user32.dll",
                 "wintrust.dll", "regedit.exe"]
        for name in names:
            path = os.path.join(REAL_DIR, name)
            if not os.path.exists(path):
                continue
            with self.subTest(name):
                code, out, _ = run(path)
                self.assertEqual(code, 0)
                self.assertEqual(out.splitlines()[0], "Result: CLEAN", out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
