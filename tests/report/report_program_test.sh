#!/usr/bin/env bash
# report_program_test.sh REPORT TRANSCRIPT SCHEMA WORK: kelvarotha-report (a native program, or a
# .exe run under Wine) on a real scan transcript, the same transcript cut short and in UTF-16,
# an empty input and files that are no transcript. Expected figures come from the transcript
# itself, read here with awk; the JSON Lines are checked with Debian's python3-jsonschema
# against SCHEMA, and the page is opened in Debian's headless chromium, which dumps its text
# and takes screenshots at 1280x800 and at a phone's 390x844.
set -u
report=$1 transcript=$2 schema=$3 work=$4
rm -rf "$work" && mkdir -p "$work" || exit 1
work=$(realpath "$work")
transcript=$(realpath "$transcript")
schema=$(realpath "$schema")
python=/usr/bin/python3
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if [[ $report == *.exe ]]; then
    source "$(dirname "$0")/../../scripts/wine-env.sh"
    kelv_wine_prefix "$work/prefix"
    # Wine maps the Linux root as Z:, so the files are named by their Linux paths there.
    run_report() { wine "$report" "$@"; }
    winpath() { printf 'Z:%s' "${1//\//\\}"; }
else
    run_report() { "$report" "$@"; }
    winpath() { printf '%s' "$1"; }
fi
if [ ! -s "$transcript" ]; then
    echo "FAIL: no transcript at $transcript (the scan that makes it has not run)"
    exit 1
fi
"$python" -c 'import jsonschema' 2>/dev/null || { echo "FAIL: $python has no jsonschema (python3-jsonschema)"; exit 1; }

# The figures of a transcript, read here independently: one line per program block, path TAB
# verdict ("-" for a block without one) TAB the deciding tool's decision (after "Decision: ").
blocks() {
    awk '
        prev == "================================" && index($0, "Application: ") == 1 {
            if (open) print path "\t" verdict "\t" decision
            open = 1; path = substr($0, 14); verdict = "-"; decision = ""
        }
        open && index($0, "Decision: ") == 1 { decision = substr($0, 11) }
        open && index($0, "Path: ") == 1 && !had_path { path = substr($0, 7); had_path = 1 }
        open && index($0, "FINAL_VERDICT=") == 1 { verdict = substr($0, 15) }
        prev == "================================" && index($0, "Application: ") == 1 { had_path = 0 }
        { prev = $0 }
        END { if (open) print path "\t" verdict "\t" decision }' "$1"
}
blocks "$transcript" >"$work/blocks.tsv"
programs=$(wc -l <"$work/blocks.tsv")
count_of() { awk -F'\t' -v v="$1" '$2 == v' "$work/blocks.tsv" | wc -l; }
clean=$(count_of CLEAN) suspicious=$(count_of SUSPICIOUS) unknown=$(count_of UNKNOWN)
[ "$suspicious" -gt 0 ] || fail "the transcript holds no SUSPICIOUS program: it cannot show the table"
echo "note: $programs programs: CLEAN $clean, SUSPICIOUS $suspicious, UNKNOWN $unknown"

validate() {  # JSONL: every line valid against the schema; prints "lines summary-first"
    "$python" - "$schema" "$1" <<'PY'
import json, sys
from jsonschema import Draft202012Validator
validator = Draft202012Validator(json.load(open(sys.argv[1])))
lines = open(sys.argv[2], encoding="utf-8").read().split("\n")
assert lines[-1] == "", "the last line does not end with LF"
records = [json.loads(line) for line in lines[:-1]]
for number, record in enumerate(records, 1):
    for error in validator.iter_errors(record):
        print(f"line {number}: {error.message}")
        sys.exit(1)
without_path = [i for i, r in enumerate(records) if "path" not in r]
if without_path != [0]:
    print(f"records without a path: {without_path} (only the first, the summary, may lack it)")
    sys.exit(1)
print(len(records))
PY
}

# 1. The whole transcript.
out=$work/whole
run_report "$(winpath "$transcript")" --jsonl "$(winpath "$out.jsonl")" --html "$(winpath "$out.html")" \
    --host TEST-PC >"$out.txt" 2>"$out.err"
code=$?
[ "$code" -eq 0 ] || fail "whole transcript: exit status $code, want 0"
[ -s "$out.err" ] && fail "whole transcript: standard error: $(head -c 200 "$out.err")"
for want in "Programs found: $programs" "CLEAN: $clean" "SUSPICIOUS: $suspicious" "UNKNOWN: $unknown" \
    "Machine: TEST-PC" "Transcript: complete"; do
    grep -qxF "$want" "$out.txt" || fail "whole transcript: the summary lacks '$want'"
done
while IFS=$'\t' read -r path verdict _; do
    case $verdict in
        SUSPICIOUS | UNKNOWN)
            grep -qxF "  $path" "$out.txt" || fail "whole transcript: the summary does not list $verdict $path" ;;
    esac
done <"$work/blocks.tsv"
# Each program that needs a look is shown with the deciding tool's decision line.
while IFS=$'\t' read -r path verdict decision; do
    case $verdict in
        SUSPICIOUS | UNKNOWN)
            [ -z "$decision" ] || grep -qxF -- "    - $decision" "$out.txt" ||
                fail "whole transcript: the summary lacks the reason '$decision' of $path" ;;
    esac
done <"$work/blocks.tsv"
records=$(validate "$out.jsonl") || fail "whole transcript: JSON Lines: $records"
[ "$records" = $((programs + 1)) ] || fail "whole transcript: $records records, want $((programs + 1))"
"$python" - "$out.jsonl" "$work/blocks.tsv" <<'PY' || fail "whole transcript: the records do not match the blocks"
import json, sys
records = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8")]
blocks = [l.rstrip("\n").split("\t")[:2] for l in open(sys.argv[2], encoding="utf-8")]
summary, programs = records[0], records[1:]
bad = []
if summary["host"] != "TEST-PC" or not summary["complete"]:
    bad.append(f"summary: {summary}")
for record, (path, verdict) in zip(programs, blocks):
    want = None if verdict == "-" else verdict
    if record["path"] != path or record["verdict"] != want or record["host"] != "TEST-PC":
        bad.append(f"{record['path']} {record['verdict']}, want {path} {want}")
counts = {v: sum(1 for _, w in blocks if w == v) for v in ("CLEAN", "SUSPICIOUS", "UNKNOWN")}
if summary["verdicts"] != counts:
    bad.append(f"summary verdicts {summary['verdicts']}, want {counts}")
for line in bad[:5]:
    print(line)
sys.exit(1 if bad else 0)
PY

# The page in a real browser: its text, and screenshots at a desktop's and a phone's width.
browser() {  # ARGS...: chromium headless with a fresh profile
    local profile
    profile=$(mktemp -d "$work/profile.XXXXXX")
    local sandbox=()
    [ "$(id -u)" -eq 0 ] && sandbox=(--no-sandbox)
    timeout 120 chromium --headless --disable-gpu --no-first-run --disable-background-networking \
        --disable-component-update --disable-sync --user-data-dir="$profile" "${sandbox[@]}" "$@" 2>/dev/null
}
if ! command -v chromium >/dev/null; then
    fail "no chromium (scripts/setup.sh installs it)"
else
    grep -qiE '<script|src=|href=|@import|url\(' "$out.html" && fail "the page refers to something outside it or holds a script"
    browser --dump-dom "file://$out.html" >"$out.dom"
    "$python" - "$out.dom" "$work/blocks.tsv" <<'PY' || fail "the page as the browser reads it lacks the table's text"
import sys
from html.parser import HTMLParser
class Text(HTMLParser):
    def __init__(self):
        super().__init__()
        self.parts = []
    def handle_data(self, data):
        self.parts.append(data)
reader = Text()
reader.feed(open(sys.argv[1], encoding="utf-8").read())
text = "".join(reader.parts)
missing = [w for w in ("Programs that need a look", "Score", "Reasons") if w not in text]
for line in open(sys.argv[2], encoding="utf-8"):
    path, verdict = line.rstrip("\n").split("\t")[:2]
    if verdict in ("SUSPICIOUS", "UNKNOWN") and path not in text:
        missing.append(path)
for m in missing[:5]:
    print("missing: " + m)
sys.exit(1 if missing else 0)
PY
    for size in 1280,800 390,844; do
        png=$work/page-${size/,/x}.png
        browser --hide-scrollbars --window-size=$size --screenshot="$png" "file://$out.html" >/dev/null
        if [ ! -s "$png" ] || [ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" != 89504e470d0a1a0a ]; then
            fail "no PNG screenshot at $size"
            continue
        fi
        dims=$(identify -format '%w,%h' "$png" 2>/dev/null)
        colours=$(identify -format '%k' "$png" 2>/dev/null)
        [ "$dims" = "$size" ] || fail "screenshot at $size is $dims"
        # Text, the bar's colours and the table: far more than a blank or one-colour page.
        [ "${colours:-0}" -ge 50 ] || fail "screenshot at $size holds only ${colours:-0} colours"
        echo "note: screenshot $size: $(stat -c %s "$png") bytes, $colours colours"
    done
fi

# 2. Cut short in the middle of a block: read as far as it goes, exit status 1.
lines=$(wc -l <"$transcript")
half=$((lines / 2))
while [ "$(sed -n "${half}p" "$transcript")" = "================================" ] ||
    [ -z "$(sed -n "${half}p" "$transcript")" ]; do half=$((half + 1)); done
head -n "$half" "$transcript" >"$work/cut-input.txt"
out=$work/cut
run_report "$(winpath "$work/cut-input.txt")" --jsonl "$(winpath "$out.jsonl")" >"$out.txt" 2>&1
code=$?
[ "$code" -eq 1 ] || fail "cut transcript: exit status $code, want 1"
grep -q "^Transcript: incomplete, it stops at line $half, " "$out.txt" ||
    fail "cut transcript: the summary does not say it stops at line $half: $(grep '^Transcript' "$out.txt")"
blocks "$work/cut-input.txt" >"$work/cut.tsv"
grep -qxF "Programs found: $(wc -l <"$work/cut.tsv") of $(sed -n 's/^Applications found: //p' "$transcript") announced" "$out.txt" ||
    fail "cut transcript: the summary does not count the blocks read: $(grep '^Programs' "$out.txt")"
records=$(validate "$out.jsonl") || fail "cut transcript: JSON Lines: $records"
"$python" -c 'import json,sys; s=json.loads(open(sys.argv[1]).readline()); sys.exit(0 if s["complete"] is False and s["stopped"] else 1)' "$out.jsonl" ||
    fail "cut transcript: the summary record does not say it is incomplete"

# 3. The transcript as PowerShell's ">" writes it (UTF-16LE, CR LF), through standard input.
"$python" -c 'import sys; t=open(sys.argv[1],"rb").read().decode("utf-8","surrogateescape"); open(sys.argv[2],"wb").write(b"\xff\xfe"+t.replace("\n","\r\n").encode("utf-16-le","surrogatepass"))' \
    "$transcript" "$work/utf16.txt"
run_report --quiet --jsonl "$(winpath "$work/utf16.jsonl")" --host TEST-PC <"$work/utf16.txt" >"$work/utf16.out" 2>&1
code=$?
[ "$code" -eq 0 ] || fail "UTF-16 transcript on standard input: exit status $code"
[ -s "$work/utf16.out" ] && fail "--quiet printed: $(head -c 200 "$work/utf16.out")"
cmp -s "$work/utf16.jsonl" "$work/whole.jsonl" || fail "the UTF-16 transcript gives other records than the UTF-8 one"

# 4. Empty input and inputs that are no transcript: a clear line, exit status 2, no output file.
: >"$work/empty.txt"
printf 'DORSIK\nDORSIK_RESULT=NOT_DETECTED\n' >"$work/tool-report.txt"
head -c 4096 "$(command -v chromium)" >"$work/program.bin"
for input in empty.txt tool-report.txt program.bin -; do
    rm -f "$work/no.jsonl"
    want='is not a Kelvarotha transcript'
    [ "$input" = empty.txt ] || [ "$input" = - ] && want='is empty'
    if [ "$input" = - ]; then
        run_report - --jsonl "$(winpath "$work/no.jsonl")" </dev/null >"$work/bad.out" 2>&1
    else
        run_report "$(winpath "$work/$input")" --jsonl "$(winpath "$work/no.jsonl")" >"$work/bad.out" 2>&1
    fi
    code=$?
    [ "$code" -eq 2 ] || fail "$input: exit status $code, want 2"
    grep -q "^kelvarotha-report: .*$want" "$work/bad.out" || fail "$input: no clear line ('$want'): $(head -c 200 "$work/bad.out")"
    [ -e "$work/no.jsonl" ] && fail "$input: records written for no transcript"
done
run_report "$(winpath "$work/missing.txt")" >"$work/bad.out" 2>&1
[ $? -eq 2 ] && grep -q '^kelvarotha-report: cannot read ' "$work/bad.out" || fail "a missing file: $(head -c 200 "$work/bad.out")"

[ $failures -eq 0 ] && echo "ok kelvarotha-report: summary, $records JSON records, page and screenshots, cut, UTF-16, empty and other inputs"
[ $failures -eq 0 ]
