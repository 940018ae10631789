#!/usr/bin/env bash
# Ctrl+C at the console stops ztflash.exe as SIGINT stops ztflash on Linux: under Wine, on a
# pseudo-terminal that Wine takes for its console, ztflash --watch flashes the emulated bench's
# three trackers, and the Ctrl+C typed afterwards ends it with status 130, its report holding
# one whole row per tracker.
#
# Usage: ztflash_console_interrupt_test.sh BUILD_DIR   (the Windows build, with its wine-run)
set -euo pipefail
BUILD=$(cd "$1" && pwd)
WORK="$BUILD/console-interrupt-test"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

rm -rf "$WORK"
mkdir -p "$WORK"
cd "$WORK"
cat >bench.json <<'JSON'
{
  "devices": [
    {"driver": "ftdi", "serial": "5500250"},
    {"driver": "ftdi", "serial": "5500251"},
    {"driver": "qm", "serial": "4711", "dev_type": 2}
  ]
}
JSON
# Relative to the working folder: Windows programs read no Linux paths.
export ZTEMU_SCENARIO=bench.json
export ZTLOADER_HOTPLUG=poll

# Ctrl+C is typed once the report has a row for every tracker (or after a minute).
type_ctrl_c() {
  for _ in $(seq 600); do
    [ -f report.csv ] && [ "$(wc -l <report.csv)" -ge 4 ] && break
    sleep 0.1
  done
  printf '\003'
  # The terminal's input stays open until ztflash has said its summary.
  for _ in $(seq 300); do
    grep -q restarted console.txt 2>/dev/null && break
    sleep 0.1
  done
  sleep 1
}
status=0
type_ctrl_c | timeout 120 script -qec "'$BUILD/wine-run' '$BUILD/bin/ztflash.exe' flash --watch --report report.csv" \
  /dev/null >console.txt 2>&1 || status=$?
[ "$status" -eq 130 ] || fail "ztflash ended with status $status, not 130; its console: $(tail -c 2000 console.txt)"
rows=$(tail -n +2 report.csv | tr -d '\r')
[ "$(wc -l <<<"$rows")" -eq 3 ] || fail "the report holds $(wc -l <<<"$rows") rows, not 3: $rows"
for serial in 5500250 5500251 4711; do
  grep -q ",$serial,.*,0,flashed," <<<"$rows" || fail "no whole row of $serial flashed: $rows"
done
echo "PASS"
