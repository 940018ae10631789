#!/usr/bin/env bash
# Ctrl+C at the console stops ztflash.exe as SIGINT stops ztflash on Linux: under Wine, on a
# pseudo-terminal that Wine takes for its console, ztflash --watch and the emulated bench's three
# trackers.
#   1. While every flash runs: each tracker holds the write of its first part (hold_part) until
#      the test lets it go (release_file), so every run is inside its first sector when Ctrl+C is
#      typed, however long the machine takes. The holds are let go once ztflash has said that it
#      stops; each run then ends between sectors. Status 130, one whole row per tracker, each
#      "stopped" with whole sectors written and not all of them.
#   2. After every tracker was flashed: status 130, one whole row per tracker, each "flashed".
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
# Relative to the working folder: Windows programs read no Linux paths.
export ZTLOADER_HOTPLUG=poll
header_columns=14  # time,host,serial,...,parts_protected

# Until the command given holds, 60 s at most.
await() {
  for _ in $(seq 600); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
report_rows() { [ -f "$1" ] && [ "$(wc -l <"$1")" -ge 4 ]; }
# Wine's console draws each character with escape sequences of its own around it, and a space
# as one too: the text is read without them.
console_says() {
  [ -f console.txt ] && sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' console.txt | grep -q "$1"
}
# The runs that reached the write of their first sector, by the day's log (Windows-1251).
runs_writing() {
  local logs=(logs/Logs/*.log)
  [ -f "${logs[0]}" ] &&
    [ "$(iconv -f WINDOWS-1251 -t UTF-8 "${logs[@]}" | grep -c 'Запись сектора 10:')" -ge 3 ]
}

# Runs ztflash --watch on the console; `typist` types on it. Sets `status`.
run_ztflash() {
  local typist="$1"
  rm -f console.txt report.csv go
  rm -rf logs
  status=0
  "$typist" | timeout 180 script -qec "'$BUILD/wine-run' '$BUILD/bin/ztflash.exe' flash --watch --report report.csv --log-dir logs" \
    /dev/null >console.txt 2>&1 || status=$?
}
# The terminal's input stays open until ztflash has said its summary.
until_summary() {
  await console_says restarted || true
  sleep 1
}

# Checks status 130 and one whole row per tracker with `result` and `parts` parts written (a
# pattern).
check() {
  local name="$1" result="$2" parts="$3"
  [ "$status" -eq 130 ] ||
    fail "$name: ztflash ended with status $status, not 130; its console: $(tail -c 2000 console.txt)"
  local rows
  rows=$(tail -n +2 report.csv | tr -d '\r')
  [ "$(wc -l <<<"$rows")" -eq 3 ] || fail "$name: the report holds $(wc -l <<<"$rows") rows, not 3: $rows"
  while IFS= read -r row; do
    [ "$(awk -F, '{print NF}' <<<"$row")" -eq "$header_columns" ] || fail "$name: a row cut short: $row"
  done <<<"$rows"
  for serial in 5500250 5500251 4711; do
    grep -Eq ",$serial,.*,$result,$parts," <<<"$rows" ||
      fail "$name: no whole row of $serial $result with $parts parts: $rows"
  done
  echo "$name: status 130, three whole rows, $result"
}

# 1. While every flash runs.
cat >held.json <<'JSON'
{
  "devices": [
    {"driver": "ftdi", "serial": "5500250", "hold_part": 1, "release_file": "go"},
    {"driver": "ftdi", "serial": "5500251", "hold_part": 1, "release_file": "go"},
    {"driver": "qm", "serial": "4711", "dev_type": 2, "hold_part": 1, "release_file": "go"}
  ]
}
JSON
ctrl_c_while_flashing() {
  await runs_writing || true
  printf '\003'
  await console_says stopping || true
  touch go
  until_summary
}
export ZTEMU_SCENARIO=held.json
run_ztflash ctrl_c_while_flashing
# Each run stopped between sectors before its end: the sectors it wrote whole, at least the first
# (sector 10 of the 512 KiB map, 4 KiB: 8 parts), never all 304 parts. How many sectors follow the
# first depends on how soon ztflash asks the runs to stop after it says so (it redraws its lines
# in between).
check "while flashing" "11,stopped" "(8|16|24|32|40|48|112|176|240)"

# 2. After every tracker was flashed (304 parts of the built-in image each).
cat >bench.json <<'JSON'
{
  "devices": [
    {"driver": "ftdi", "serial": "5500250"},
    {"driver": "ftdi", "serial": "5500251"},
    {"driver": "qm", "serial": "4711", "dev_type": 2}
  ]
}
JSON
ctrl_c_after_rows() {
  await report_rows report.csv || true
  printf '\003'
  until_summary
}
export ZTEMU_SCENARIO=bench.json
run_ztflash ctrl_c_after_rows
check "after the flashes" "0,flashed" 304
echo "PASS"
