#!/usr/bin/env bash
# release_zip_test.sh ZIP BRIDGE_DIR SAMPLES_DIR WORKDIR [NATIVE_BIN]: the zip holds exactly the shipped files
# in one kelvarotha-<version>-win64 folder, and a scan started from that folder, unpacked into a
# fresh Wine prefix, gives real verdicts.
set -u
zip=$1
here=$(dirname "$0")
if [ ! -f "$zip" ]; then
    echo "FAIL: $zip was not built (build the release_zip target; every program must be in the tree)"
    exit 1
fi
name=$(basename "$zip" .zip)
want=$(printf '%s\n' "$name/" "$name/README.txt" "$name/Travesk1.py" "$name/analyzer.exe" \
    "$name/card.exe" "$name/dorsik.exe" "$name/kelvarotha.exe" "$name/launcher.exe" \
    "$name/travesk1.exe" "$name/travesk2.exe" "$name/travesk3.exe" "$name/kelvarotha-check.exe" \
    "$name/kelvarotha-report.exe" "$name/kelvarotha-report.schema.json" | sort)
got=$(unzip -Z1 "$zip" | sort)
if [ "$want" != "$got" ]; then
    echo "FAIL: the zip holds"; echo "$got"; echo "want"; echo "$want"
    exit 1
fi
echo "ok contents of $(basename "$zip")"
# The schema in the zip is the one the tests validate the records with.
unzip -p "$zip" "$name/kelvarotha-report.schema.json" | cmp -s - "$here/../../report/kelvarotha-report.schema.json" ||
    { echo "FAIL: the zip's kelvarotha-report.schema.json is not report/kelvarotha-report.schema.json"; exit 1; }
for line in 'kelvarotha.exe' 'Python 3' 'Nothing is modified' 'FINAL_VERDICT=' '120 seconds' 'python -I' \
    'Keeping a report and summarising it' 'kelvarotha-report.exe report.txt' 'Checking one file' \
    'kelvarotha-check.exe' 'Many machines' '--jsonl' 'title of its window'; do
    unzip -p "$zip" "$name/README.txt" | grep -qF -- "$line" || { echo "FAIL: README.txt lacks '$line'"; exit 1; }
done
exec bash "$here/../scans/companions_scan.sh" "$zip" "$2" "$3" "$4" "${5:-}"
