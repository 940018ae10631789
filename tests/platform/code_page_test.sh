#!/usr/bin/env bash
# The shipped programs run with UTF-8 as their ANSI code page (GetACP() is 65001, the manifest's
# activeCodePage), asked of each program as Windows started it (tests/platform/CodePageProbe.cpp).
# The probe itself carries no such manifest: its own code page must be another, or the test could
# not tell the manifest's work from the system's default.
#
# Usage: code_page_test.sh BUILD_DIR   (the Windows build, with its wine-run)
set -euo pipefail
BUILD=$(cd "$1" && pwd)
cd "$BUILD/bin"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

ask() { "$BUILD/wine-run" ./test_code_page.exe "$1" | tr -d '\r'; }

own=$(ask self) || fail "the probe could not read its own code page"
[ "$own" != 65001 ] ||
  fail "a program without the manifest runs with UTF-8 here too: the test cannot tell them apart"
echo "a program without the manifest: code page $own"
for program in ztloader.exe ztflash.exe ztimage.exe; do
  page=$(ask "$program") || fail "$program could not be asked"
  [ "$page" = 65001 ] || fail "$program runs with code page $page, not 65001 (UTF-8)"
  echo "$program: code page $page"
done
echo "PASS"
