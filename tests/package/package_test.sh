#!/usr/bin/env bash
# The package as a user gets it: built by scripts/package, passed by lintian (no error, and no
# information tag about hardening), its description naming libftdi1, its contents as listed,
# unpacked with dpkg-deb -x into a scratch root. The unpacked programs report the project's
# version, the menu entry validates, and the unpacked ztloader, run offscreen against the
# emulated bench, flashes trackers (their flash dumps hold the built-in image) while its settings
# and its log go to the XDG directories (given, then defaulted under HOME) and nothing is written
# beside it.
#
# Usage: package_test.sh SOURCE_DIR BUILD_DIR VERSION
set -euo pipefail

SRC="$1"
BUILD="$2"
VERSION="$3"
WORK="$BUILD/package-test"
ROOT="$WORK/root"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

rm -rf "$WORK"
mkdir -p "$WORK"

# ---- build
BUILD_DIR="$BUILD" PACKAGE_DIR="$WORK/out" "$SRC/scripts/package" --no-configure >"$WORK/package.log" 2>&1 ||
  { cat "$WORK/package.log"; fail "scripts/package"; }
DEB="$WORK/out/zemtrak-loader_${VERSION}_$(dpkg --print-architecture).deb"
[ -f "$DEB" ] || fail "no package $DEB; made: $(ls "$WORK/out")"
echo "package: $DEB"

# ---- lintian: errors fail, the rest is shown; the programs carry Debian's hardening
echo "lintian -I:"
lintian -I "$DEB" 2>&1 | grep -v '^running with root privileges' | tee "$WORK/lintian.txt" |
  sed 's/^/  /' || true
lintian --fail-on error "$DEB" >/dev/null 2>&1 || fail "lintian reports errors"
if grep -E 'hardening-' "$WORK/lintian.txt"; then
  fail "the programs lack hardening flags (above)"
fi

# ---- contents
dpkg-deb -c "$DEB" | awk '{print $6}' | sed 's|^\./|/|' >"$WORK/contents"
for path in /usr/bin/ztloader /usr/bin/ztimage /usr/share/zemtrak-loader/installed \
  /usr/share/applications/zemtrak-loader.desktop \
  /usr/share/icons/hicolor/scalable/apps/zemtrak-loader.svg \
  /usr/share/man/man1/ztloader.1.gz /usr/share/man/man1/ztimage.1.gz \
  /usr/lib/udev/rules.d/70-zemtrak.rules /usr/share/doc/zemtrak-loader/copyright \
  /usr/share/doc/zemtrak-loader/changelog.gz; do
  grep -qx "$path" "$WORK/contents" || fail "$path is not in the package"
done
if grep -Ei 'emu|test|bench|libftd2xx|libZTUSB|libftdi|\.so' "$WORK/contents"; then
  fail "the package carries the emulator, tests, benchmarks or libraries (above)"
fi
# Each field is read whole before it is searched: grep -q stops reading at its first match, and
# under pipefail the writer's broken pipe would fail the check now and then.
depends=$(dpkg-deb -f "$DEB" Depends)
recommends=$(dpkg-deb -f "$DEB" Recommends)
description=$(dpkg-deb -f "$DEB" Description)
grep -q 'libqt6widgets6' <<<"$depends" || fail "Depends lacks the shared libraries"
grep -q 'libsystemd0' <<<"$depends" || fail "Depends lacks libsystemd0 (logind's locks)"
grep -qx 'libftdi1-2' <<<"$recommends" || fail "libftdi1-2 is not recommended"
grep -q 'libftdi1' <<<"$description" ||
  fail "the description does not name libftdi1, the way to FTDI trackers"

# ---- unpacked
dpkg-deb -x "$DEB" "$ROOT"
BIN="$ROOT/usr/bin"
programs=(ztloader ztimage)
if [ -x "$BIN/ztflash" ]; then
  programs+=(ztflash)
  grep -qx /usr/share/man/man1/ztflash.1.gz "$WORK/contents" || fail "ztflash has no manual page"
fi
for p in "${programs[@]}"; do
  out=$("$BIN/$p" --version) || fail "$p --version exits $?"
  [ "$out" = "$p $VERSION" ] || fail "$p --version prints '$out', expected '$p $VERSION'"
  echo "$out"
done
desktop-file-validate "$ROOT/usr/share/applications/zemtrak-loader.desktop" ||
  fail "desktop-file-validate"

# ---- the unpacked loader flashes, its files land in the XDG directories
# Each tracker writes its whole flash to a file when it is told the flash ended; a run counts as
# flashed by those files alone, compared with the facts of tests/support/FlashFacts.h.
cat >"$WORK/bench.json" <<JSON
{
  "devices": [
    {"driver": "ftdi", "serial": "5500250", "flash_dump": "$WORK/5500250.bin"},
    {"driver": "qm", "serial": "4711", "dev_type": 2, "flash_dump": "$WORK/4711.bin"}
  ]
}
JSON
# The bench's trackers have the 512 KiB map (processor 0x26013F37).
check_flashes() {
  local name="$1"
  "$BUILD/bin/test_flash_facts" "$BUILD/resources/builtin.eraw" 0x26013F37 \
    "$WORK/5500250.bin" "$WORK/4711.bin" | sed 's/^/  /' ||
    fail "$name: the trackers' flash does not hold the built-in image (above)"
}

listing() { (cd "$ROOT" && find . -printf '%p %s %T@ %m\n' | sort); }
listing >"$WORK/root-before"

# Runs the unpacked loader; automatic flashing and the log file are switched on by the
# settings file SETTINGS, which must be the one it reads. Returns its exit status.
run_loader() {
  local name="$1" settings="$2"
  shift 2
  mkdir -p "$(dirname "$settings")" "$WORK/$name-tmp"
  mkdir -p -m 700 "$WORK/$name-run"
  printf '[COMMON]\r\nMainForm=-1,-1,760,500,1,165,1,0\r\n' >"$settings"
  rm -f "$WORK/5500250.bin" "$WORK/4711.bin"
  (
    cd "$WORK"
    env -u XDG_CONFIG_HOME -u XDG_STATE_HOME -u ZTLOADER_DEMO_EXPECT_FAILED "$@" \
      LD_LIBRARY_PATH="$BUILD/emulator" ZTEMU_SCENARIO="$WORK/bench.json" \
      QT_QPA_PLATFORM=offscreen ZTLOADER_NO_DIALOGS=1 TMPDIR="$WORK/$name-tmp" \
      XDG_RUNTIME_DIR="$WORK/$name-run" \
      ZTLOADER_DEMO_SCREENSHOT="$WORK/$name.png" ZTLOADER_DEMO_EXPECT=2 \
      ZTLOADER_DEMO_TIMEOUT=120 "$BIN/ztloader" >"$WORK/$name.out" 2>&1
  )
}

# Checks that the run left its settings in CONFIG_DIR and its log in STATE_DIR.
check_files() {
  local name="$1" config_dir="$2" state_dir="$3"
  grep -q '^LastFile=' "$config_dir/ZTDEZezazo.ini" ||
    fail "$name: the settings in $config_dir were not written back"
  # The test made the settings directory to seed it; the program made the state directory.
  [ "$(stat -c %a "$state_dir")" = 700 ] || fail "$name: $state_dir is not private"
  local logs=("$state_dir"/Logs/*.log)
  [ -f "${logs[0]}" ] || fail "$name: no log file in $state_dir/Logs"
  local flashed
  flashed=$(iconv -f WINDOWS-1251 -t UTF-8 "${logs[@]}" | grep -c 'Прошивка завершена успешно' || true)
  [ "$flashed" = 2 ] || fail "$name: the log in $state_dir/Logs has $flashed successful flashes, not 2"
  check_flashes "$name"
}

# 1. XDG_CONFIG_HOME and XDG_STATE_HOME given.
run_loader xdg "$WORK/xdg-config/zemtrak/ZTDEZezazo.ini" HOME="$WORK/home" \
  XDG_CONFIG_HOME="$WORK/xdg-config" XDG_STATE_HOME="$WORK/xdg-state" ||
  { cat "$WORK/xdg.out"; fail "the unpacked loader's run did not end well (XDG given)"; }
check_files xdg "$WORK/xdg-config/zemtrak" "$WORK/xdg-state/zemtrak"
[ ! -e "$WORK/home/.config/zemtrak" ] && [ ! -e "$WORK/home/.local/state/zemtrak" ] ||
  fail "xdg: files under HOME although the XDG directories were given"

# 2. Neither given: their defaults under HOME.
run_loader home "$WORK/home2/.config/zemtrak/ZTDEZezazo.ini" HOME="$WORK/home2" ||
  { cat "$WORK/home.out"; fail "the unpacked loader's run did not end well (XDG unset)"; }
check_files home "$WORK/home2/.config/zemtrak" "$WORK/home2/.local/state/zemtrak"

listing >"$WORK/root-after"
diff "$WORK/root-before" "$WORK/root-after" ||
  fail "the unpacked loader wrote into its installation (above)"

# 3. The same binary outside the installed layout keeps its files beside it.
mkdir -p "$WORK/portable"
cp "$BIN/ztloader" "$WORK/portable/"
"$WORK/portable/ztloader" --help | grep -qx "Settings file: $WORK/portable/ZTDEZezazo.ini" ||
  fail "a copy outside the installation does not keep its settings beside it"
HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/xdg-config" "$BIN/ztloader" --help |
  grep -qx "Settings file: $WORK/xdg-config/zemtrak/ZTDEZezazo.ini" ||
  fail "ztloader --help does not name the XDG settings file"

echo "package test passed"
