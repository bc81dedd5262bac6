#!/usr/bin/env bash
# The analyzer's time per file, one build against another, on the files of a verdicts TSV
# (scripts/bench_verdicts.sh writes one): each file is judged by both analyzers in turn, with
# the findings the TSV recorded for it (mode "python"), so both see the same machine load.
# Prints the median, 90th and 99th percentile and the largest wall time per corpus and build,
# and the files where the new build took longest against the old.
#   scripts/bench_analyzer_time.sh OLD_ANALYZER NEW_ANALYZER VERDICTS.TSV [CORPUS_DIR]
# CORPUS_DIR (default /work/corpus, or KELV_CORPUS) is where the TSV's relative paths lie.
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: $0 OLD_ANALYZER NEW_ANALYZER VERDICTS.TSV [CORPUS_DIR]" >&2; exit 1; }
exec python3 - "$1" "$2" "$3" "${4:-${KELV_CORPUS:-/work/corpus}}" <<'PY'
import csv, os, subprocess, sys, time

old, new, tsv, corpus = sys.argv[1:5]
csv.field_size_limit(1 << 30)
rows = []
with open(tsv, newline="") as f:
    reader = csv.reader(f, delimiter="\t", quoting=csv.QUOTE_NONE)
    next(reader)
    for row in reader:
        if row[1] == "python" and row[0] in ("normal", "thirdparty"):
            rows.append(row)

def run(analyzer, path, findings):
    start = time.perf_counter()
    subprocess.run([analyzer, path] + findings, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return time.perf_counter() - start

times = {}
for corpus_name, mode, _, _, path, found, _ in rows:
    if not os.path.isabs(path):
        path = os.path.join(corpus, path)
    if not os.path.isfile(path):
        continue
    fd = dict(kv.split("=", 1) for kv in found.split(" "))
    findings = [fd["T1"], fd["T2"], fd["T3"], fd["Sig"], fd["Dorsik"]]
    t_old = run(old, path, findings)
    t_new = run(new, path, findings)
    times.setdefault(corpus_name, []).append((t_old, t_new, path))

def pct(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(p / 100 * len(values)))]

print(f"{'corpus':<11} {'build':<5} {'files':>6} {'median ms':>10} {'p90 ms':>8} {'p99 ms':>8} {'max ms':>8}")
for name, entries in sorted(times.items()):
    for label, idx in (("old", 0), ("new", 1)):
        v = [e[idx] * 1000 for e in entries]
        print(f"{name:<11} {label:<5} {len(v):>6} {pct(v, 50):>10.1f} {pct(v, 90):>8.1f} "
              f"{pct(v, 99):>8.1f} {max(v):>8.1f}")
    o = [e[0] for e in entries]
    n = [e[1] for e in entries]
    print(f"{name:<11} new/old: median {pct(n, 50) / pct(o, 50):.2f}x, "
          f"p99 {pct(n, 99) / pct(o, 99):.2f}x")
    worst = sorted(entries, key=lambda e: e[1] - e[0], reverse=True)[:5]
    for t_old, t_new, path in worst:
        print(f"    +{(t_new - t_old) * 1000:7.1f} ms  {t_old * 1000:7.1f} -> {t_new * 1000:7.1f}  {path}")
PY
