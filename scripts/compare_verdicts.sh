#!/usr/bin/env bash
# Lists what changed between two runs of bench_verdicts.sh, old against new: every file (per
# corpus and mode) whose verdict changed, every file whose verdict stayed but whose analyzer
# report changed (with the report lines that differ), and the files that only one run judged.
#   scripts/compare_verdicts.sh OLD NEW
# OLD and NEW are the runs' verdict files, or the build folders that hold them as verdicts.tsv
# (bench_verdicts.sh's default). Exit status 0 whether or not anything changed; 2 when a file
# cannot be read.
set -euo pipefail
if [ $# -ne 2 ]; then
    echo "usage: $0 OLD NEW (verdicts.tsv files or build folders holding one)" >&2
    exit 2
fi
resolve() {
    if [ -d "$1" ]; then echo "$1/verdicts.tsv"; else echo "$1"; fi
}
old=$(resolve "$1")
new=$(resolve "$2")
for f in "$old" "$new"; do
    [ -r "$f" ] || { echo "cannot read $f" >&2; exit 2; }
done
python3 - "$old" "$new" <<'EOF'
import difflib, sys
from collections import Counter

def load(path):
    runs = {}
    with open(path, encoding="utf-8", errors="replace") as f:
        header = f.readline().rstrip("\n").split("\t")
        for line in f:
            fields = dict(zip(header, line.rstrip("\n").split("\t")))
            key = (fields["corpus"], fields["mode"], fields["path"])
            runs[key] = fields
    return runs

old, new = load(sys.argv[1]), load(sys.argv[2])
changed, reworded = [], []
for key in sorted(old.keys() & new.keys()):
    a, b = old[key], new[key]
    if a["verdict"] != b["verdict"]:
        changed.append(key)
    elif a["report"] != b["report"]:
        reworded.append(key)
only_old = sorted(old.keys() - new.keys())
only_new = sorted(new.keys() - old.keys())

print("old: %s (%d lines)" % (sys.argv[1], len(old)))
print("new: %s (%d lines)" % (sys.argv[2], len(new)))
moves = Counter((k[0], k[1], old[k]["verdict"], new[k]["verdict"]) for k in changed)
print()
print("verdicts changed: %d" % len(changed))
for (corpus, mode, a, b), n in sorted(moves.items()):
    print("  %-10s %-11s %s -> %s: %d" % (corpus, mode, a, b, n))

# The report's lines that differ, "-" old and "+" new (the report keeps its lines joined by a
# literal \n).
def diff(a, b):
    return [l for l in difflib.unified_diff(a.split("\\n"), b.split("\\n"), lineterm="", n=0)
            if l[:1] in "+-" and not l.startswith(("+++", "---"))]

for key in changed:
    a, b = old[key], new[key]
    print("  %-10s %-11s %s -> %s  %s" % (key[0], key[1], a["verdict"], b["verdict"], key[2]))
    for l in diff(a["report"], b["report"]):
        print("      " + l)
print()
print("same verdict, report changed: %d" % len(reworded))
for key in reworded:
    print("  %-10s %-11s %-10s %s" % (key[0], key[1], new[key]["verdict"], key[2]))
    for l in diff(old[key]["report"], new[key]["report"]):
        print("      " + l)
print()
print("judged only by the old run: %d" % len(only_old))
for key in only_old:
    print("  %-10s %-11s %-10s %s" % (key[0], key[1], old[key]["verdict"], key[2]))
print("judged only by the new run: %d" % len(only_new))
for key in only_new:
    print("  %-10s %-11s %-10s %s" % (key[0], key[1], new[key]["verdict"], key[2]))
EOF
