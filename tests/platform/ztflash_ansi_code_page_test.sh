#!/usr/bin/env bash
# Paths with Cyrillic letters whatever the system's ANSI code page: Windows before 10 1903 (LTSC
# 2019) ignores the manifest's UTF-8 code page, and so does Wine for a copy of ztflash.exe whose
# manifest element is renamed (bin/ztflash-ansi.exe, made by tests/platform/CMakeLists.txt).
# Wine gives it the ANSI code page of the locale: C.UTF-8 -> 1252, ru_RU.UTF-8 -> 1251. The image
# in "Прошивки", the log folder and the report in "Отчёты": the tracker is flashed with that
# image, the report row and the day's log are written there.
#
# Usage: ztflash_ansi_code_page_test.sh BUILD_DIR LOCALE   (the Windows build, with its wine-run)
set -euo pipefail
BUILD=$(cd "$1" && pwd)
LOCALE=$2
WORK="$BUILD/ansi-code-page-test-$LOCALE"

fail() {
  echo "FAIL ($LOCALE): $*" >&2
  exit 1
}

locale -a | grep -qix "${LOCALE%%.*}.utf-\?8" ||
  fail "the host has no locale $LOCALE (ZT_LOCALES=$LOCALE scripts/install-deps makes it)"
PROGRAM="$BUILD/bin/ztflash-ansi.exe"
[ -f "$PROGRAM" ] || fail "$PROGRAM was not built"
! grep -qa activeCodePage "$PROGRAM" || fail "$PROGRAM still asks for the UTF-8 code page"

rm -rf "$WORK"
mkdir -p "$WORK/Прошивки" "$WORK/Отчёты"
cd "$WORK"
cp "$BUILD/resources/builtin.eraw" "Прошивки/Прошивка 9.20.eraw"
cat >bench.json <<'JSON'
{"devices": [{"driver": "ftdi", "serial": "5500250"}]}
JSON
export ZTEMU_SCENARIO=bench.json ZTLOADER_HOTPLUG=poll
export LANG="$LOCALE" LC_ALL="$LOCALE"
status=0
"$BUILD/wine-run" "$PROGRAM" flash --count 1 --timeout 120 --image 'Прошивки\Прошивка 9.20.eraw' \
  --log-dir 'Отчёты' --report 'Отчёты\отчёт.csv' >out.txt 2>err.txt || status=$?
[ "$status" -eq 0 ] || fail "ztflash ended with status $status: $(cat err.txt out.txt)"

sha=$(sha256sum "Прошивки/Прошивка 9.20.eraw" | cut -d' ' -f1)
[ -f "Отчёты/отчёт.csv" ] || fail "no report in Отчёты: $(ls -R)"
grep -q ",5500250,.*,$sha,0,flashed," "Отчёты/отчёт.csv" ||
  fail "no row of 5500250 flashed with the image of Прошивки: $(cat "Отчёты/отчёт.csv")"
ls Отчёты/Logs/*.log >/dev/null 2>&1 || fail "no day's log in Отчёты/Logs: $(ls -R)"
echo "PASS ($LOCALE)"
