"""Travesk1: does a Windows program file look packed or obfuscated?

Usage: python Travesk1.py "<path>"

The check itself is the program travesk1.exe that lies beside this script (travesk1 on other
systems); the deciding tool analyzer.exe runs the same check when Python is missing, so both
roads give the same answer. This script starts the program on the path, passes its report
through unchanged and ends with its exit status. When the program is missing or cannot run,
the script says "Result: UNKNOWN" with the reason and ends with status 0 (1 without a path).

Python 3 standard library only.
"""

import os
import subprocess
import sys

# The program ends in well under a second; this only guards against a hung one.
LONGEST_RUN_SECONDS = 600


def emit(lines):
    sys.stdout.buffer.write("".join(line + "\n" for line in lines).encode("ascii", "replace"))
    sys.stdout.buffer.flush()


def program_path():
    name = "travesk1.exe" if os.name == "nt" else "travesk1"
    return os.path.join(os.path.dirname(os.path.abspath(__file__)), name)


def main(argv):
    if len(argv) < 2:
        emit(["Result: UNKNOWN", "Reason: no file given"])
        return 1
    program = program_path()
    if not os.path.isfile(program):
        emit(["Result: UNKNOWN",
              "Reason: %s is missing beside Travesk1.py" % os.path.basename(program)])
        return 0
    try:
        # The path goes over as one argument, never through a shell.
        done = subprocess.run([program, argv[1]], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              timeout=LONGEST_RUN_SECONDS)
    except (OSError, ValueError, subprocess.SubprocessError) as e:
        emit(["Result: UNKNOWN", "Reason: %s cannot run (%s)"
              % (os.path.basename(program), type(e).__name__)])
        return 0
    # travesk1 ends with 0 whenever it was given a path; anything else means it crashed, and
    # whatever it printed before that is not a report to pass on.
    if done.returncode != 0 or not done.stdout.startswith(b"Result: "):
        emit(["Result: UNKNOWN", "Reason: %s failed (exit status %d)"
              % (os.path.basename(program), done.returncode)])
        return 0
    sys.stdout.buffer.write(done.stdout)
    sys.stdout.buffer.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
