#!/usr/bin/env bash
# Prints the include graph's wrong-way includes and cycles, and exits non-zero if there is any.
#
# The folders stand in layers, each including only from the layers below it:
#   common                                  the shared code; includes nothing of ours
#   importscan, quickscan                   dorsik's and travesk2/3's logic; common only
#   orchestrator, launcher                  kelvarotha and the launcher; common only
#   packercheck, signature                  travesk1's packer check and card; common only
#   analyzer                                the deciding tool; common, importscan, quickscan,
#                                           packercheck
#   report                                  kelvarotha-report; common only
#   check                                   kelvarotha-check; common, orchestrator
#   tests, fuzz, bench                      any of the above (and tests/support)
# A folder of the products including another product folder outside this table, or a product
# including anything below tests/, fuzz/ or bench/, is a wrong-way include.
#
# A cycle is a ring of units that include each other's headers. A unit is a header with its
# sources: x.h, x.cpp, x_win.cpp and x_posix.cpp are the unit "x", so x_win.cpp including y.h
# while y.cpp includes x.h is a cycle although no header includes itself.
#
# Quoted includes are found by name the way the build's include folders find them: the
# including file's own folder first, then the one file of that name anywhere in the tree.
#
# Usage: check_includes.sh [tree]   (the tree this script lies in by default)
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

python3 - <<'EOF'
import os
import re
import sys

FOLDERS = ["common", "importscan", "quickscan", "packercheck", "signature", "analyzer",
           "orchestrator", "launcher", "report", "check", "tests", "fuzz", "bench"]
PRODUCTS = FOLDERS[:10]
ALLOWED = {
    "common": set(),
    "importscan": {"common"},
    "quickscan": {"common"},
    "orchestrator": {"common"},
    "launcher": {"common"},
    "packercheck": {"common"},
    "signature": {"common"},
    "analyzer": {"common", "importscan", "quickscan", "packercheck"},
    "report": {"common"},
    "check": {"common", "orchestrator"},
}
for consumer in ("tests", "fuzz", "bench"):
    ALLOWED[consumer] = set(PRODUCTS) | {"tests"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)

files = []
for top in FOLDERS:
    for root, dirs, names in os.walk(top):
        dirs.sort()
        for name in sorted(names):
            if name.endswith((".h", ".cpp")):
                files.append(os.path.join(root, name))

by_name = {}
for path in files:
    by_name.setdefault(os.path.basename(path), []).append(path)


def resolve(including, name):
    beside = os.path.normpath(os.path.join(os.path.dirname(including), name))
    if beside in by_name.get(os.path.basename(name), []):
        return beside
    found = [p for p in by_name.get(os.path.basename(name), []) if p.endswith("/" + name)]
    return found[0] if len(found) == 1 else None


def unit(path):
    stem = os.path.splitext(path)[0]
    for suffix in ("_win", "_posix"):
        if stem.endswith(suffix):
            return stem[: -len(suffix)]
    return stem


problems = 0
edges = {}
for path in files:
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    top = path.split("/")[0]
    for name in INCLUDE.findall(text):
        target = resolve(path, name)
        if target is None:
            if len(by_name.get(os.path.basename(name), [])) > 1:
                print(f"ambiguous include: {path} -> {name}")
                problems += 1
            continue  # not ours (a generated or outside header)
        target_top = target.split("/")[0]
        if target_top != top and target_top not in ALLOWED[top]:
            print(f"wrong-way include: {path} -> {target} ({top} may not include {target_top})")
            problems += 1
        a, b = unit(path), unit(target)
        if a != b:
            edges.setdefault(a, set()).add(b)

# Cycles among units: Tarjan's strongly connected components, each of more than one unit.
index = {}
low = {}
stack = []
on_stack = set()
components = []
counter = [0]


def connect(v):
    # An explicit stack: deep include chains must not meet Python's recursion limit.
    work = [(v, iter(sorted(edges.get(v, ()))))]
    index[v] = low[v] = counter[0]
    counter[0] += 1
    stack.append(v)
    on_stack.add(v)
    while work:
        node, successors = work[-1]
        advanced = False
        for w in successors:
            if w not in index:
                index[w] = low[w] = counter[0]
                counter[0] += 1
                stack.append(w)
                on_stack.add(w)
                work.append((w, iter(sorted(edges.get(w, ())))))
                advanced = True
                break
            if w in on_stack:
                low[node] = min(low[node], index[w])
        if advanced:
            continue
        work.pop()
        if work:
            parent = work[-1][0]
            low[parent] = min(low[parent], low[node])
        if low[node] == index[node]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == node:
                    break
            if len(component) > 1:
                components.append(sorted(component))


for v in sorted(set(edges) | {w for ws in edges.values() for w in ws}):
    if v not in index:
        connect(v)

for component in components:
    print("include cycle: " + " <-> ".join(component))
    problems += 1

if problems:
    print(f"{problems} include problem(s)")
    sys.exit(1)
print(f"includes: {len(files)} files, no wrong-way include, no cycle")
EOF
