#!/usr/bin/env bash
# The Windows packages as a user gets them, under Wine in a fresh prefix: the installer, run
# silently (/S), puts the programs under Program Files\Zemtrak with the Start-menu entry; the
# installed ztflash.exe reports the version; the installed window starts under Xvfb with its
# own platform plugin and, with no driver library there, ends by itself, its settings written to
# %LOCALAPPDATA%\Zemtrak and nothing beside the programs; the uninstaller, silent too, removes
# the programs, the entry and the folder and leaves the settings. The portable zip, unpacked
# into a folder with a Cyrillic name, keeps its settings beside its window.
#
# Usage: windows_installer_test.sh SOURCE_DIR BUILD_DIR VERSION
# (BUILD_DIR is the Windows build; its packages are made first with scripts/lib/windows-package.)
set -euo pipefail

# Every Wine process of the prefix, its server and its desktop among them, sees one display
# from the start: a window shown on a display that Wine's desktop did not start with may not
# close when asked.
if [ -z "${ZT_INSTALLER_TEST_DISPLAY:-}" ]; then
  ZT_INSTALLER_TEST_DISPLAY=1 exec xvfb-run -a bash "$0" "$@"
fi

SRC="$1"
BUILD="$2"
VERSION="$3"
WORK="$BUILD/installer-test"
NAME="zemtrak-loader-$VERSION"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

rm -rf "$WORK"
mkdir -p "$WORK"
"$SRC/scripts/lib/windows-package" "$BUILD" >"$WORK/package.log" 2>&1 ||
  { cat "$WORK/package.log"; fail "scripts/lib/windows-package"; }
SETUP="$BUILD/package/$NAME-setup.exe"
ZIP="$BUILD/package/$NAME-win64.zip"
[ -f "$SETUP" ] || fail "no installer $SETUP"
[ -f "$ZIP" ] || fail "no zip $ZIP"

# A new prefix on this display, let settle before anything runs in it (scripts/lib/wine-prefix.sh).
. "$SRC/scripts/lib/wine-prefix.sh"
wine_prefix_new "$WORK/prefix" || fail "the new Wine prefix did not settle"

DRIVE_C="$WINEPREFIX/drive_c"
INSTDIR="$DRIVE_C/Program Files/Zemtrak"
ENTRY="$DRIVE_C/ProgramData/Microsoft/Windows/Start Menu/Programs/Обновление прошивки Zemtrak.lnk"
USER_DIR=$(find "$DRIVE_C/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -n 1)
LOCAL_APP_DATA="$USER_DIR/AppData/Local"

# Runs a Windows program with its output in files, never in a pipe.
run() {
  local log=$1
  shift
  "$@" >"$WORK/$log.out" 2>"$WORK/$log.err" </dev/null
}

# Runs the window on the virtual display, with no dialog waiting for a user; it ends by itself
# when neither driver library is there (the start-up's messages go to its log instead).
run_window() {
  local log=$1 exe=$2
  shift 2
  ZTLOADER_NO_DIALOGS=1 timeout 120 wine "$exe" "$@" >"$WORK/$log.out" 2>"$WORK/$log.err" \
    </dev/null || fail "the window $exe did not end by itself (status $?); $(cat "$WORK/$log.err")"
}

# ---- install
run install timeout 300 wine "$SETUP" /S || fail "the installer failed"
for f in ztloader.exe ztflash.exe ztimage.exe uninstall.exe Qt6Core.dll Qt6Widgets.dll \
  libstdc++-6.dll platforms/qwindows.dll styles/qwindowsvistastyle.dll; do
  [ -f "$INSTDIR/$f" ] || fail "not installed: $f; installed: $(cd "$INSTDIR" && find . | sort)"
done
[ ! -e "$INSTDIR/ftd2xx.dll" ] && [ ! -e "$INSTDIR/ZTUSB.dll" ] || fail "an emulated driver library was installed"
[ -f "$ENTRY" ] || fail "no Start-menu entry $ENTRY"
# It speaks Russian unless told otherwise (English is offered at its start): the language it
# ran in is kept for the uninstaller, 1049 being Russian's number.
run language wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\ZemtrakLoader' \
  /v "Installer Language" || fail "the installer kept no language"
grep -q 'Installer Language.*1049' "$WORK/language.out" ||
  fail "the installer did not speak Russian: $(tr -d '\r' <"$WORK/language.out")"
echo "installed: $(cd "$INSTDIR" && find . -type f | wc -l) files"

# ---- the installed programs
run version timeout 120 wine "C:\\Program Files\\Zemtrak\\ztflash.exe" --version || fail "ztflash --version"
[ "$(tr -d '\r' <"$WORK/version.out")" = "ztflash $VERSION" ] ||
  fail "ztflash --version said: $(cat "$WORK/version.out")"
run_window installed-window "C:\\Program Files\\Zemtrak\\ztloader.exe"
[ -f "$LOCAL_APP_DATA/Zemtrak/ZTDEZezazo.ini" ] ||
  fail "the installed window wrote no settings to %LOCALAPPDATA%\\Zemtrak"
# A new settings file, as Windows programs write text: every line ended by CR LF.
settings_lines=$(wc -l <"$LOCAL_APP_DATA/Zemtrak/ZTDEZezazo.ini")
settings_crlf=$(grep -c $'\r$' "$LOCAL_APP_DATA/Zemtrak/ZTDEZezazo.ini" || true)
[ "$settings_lines" -gt 0 ] && [ "$settings_crlf" -eq "$settings_lines" ] ||
  fail "$settings_crlf of the new settings file's $settings_lines lines end in CR LF"
[ ! -e "$INSTDIR/ZTDEZezazo.ini" ] && [ ! -e "$INSTDIR/Logs" ] ||
  fail "the installed window wrote beside itself under Program Files"
echo "installed window: settings in %LOCALAPPDATA%\\Zemtrak"

# ---- uninstall: the uninstaller copies itself away and removes the folder after this returns
run uninstall timeout 120 wine "C:\\Program Files\\Zemtrak\\uninstall.exe" /S || fail "the uninstaller failed"
for _ in $(seq 1 60); do
  [ -e "$INSTDIR" ] || break
  sleep 1
done
[ ! -e "$INSTDIR" ] || fail "left after uninstalling: $(cd "$INSTDIR" && find . | sort)"
[ ! -e "$ENTRY" ] || fail "the Start-menu entry is still there"
[ -f "$LOCAL_APP_DATA/Zemtrak/ZTDEZezazo.ini" ] || fail "uninstalling removed the user's settings"
echo "uninstalled: the programs and the entry gone, the settings kept"

# ---- the portable copy, unpacked into a folder with a Cyrillic name
PORTABLE="$DRIVE_C/Загрузчик Zemtrak"
mkdir -p "$PORTABLE"
unzip -q "$ZIP" -d "$PORTABLE"
[ -f "$PORTABLE/$NAME/ztloader.exe" ] || fail "the zip holds no $NAME/ztloader.exe"
[ ! -e "$PORTABLE/$NAME/uninstall.exe" ] || fail "the zip holds the uninstaller"
# Given an image file with forward slashes, the file box shows it with backslashes (and so the
# settings keep it).
run_window portable-window "C:\\Загрузчик Zemtrak\\$NAME\\ztloader.exe" "C:/Загрузчик Zemtrak/образ.eraw"
[ -f "$PORTABLE/$NAME/ZTDEZezazo.ini" ] || fail "the portable window wrote no settings beside itself"
grep -q -F 'LastFile=C:\Загрузчик Zemtrak\образ.eraw' "$PORTABLE/$NAME/ZTDEZezazo.ini" ||
  fail "the file box did not show the path with backslashes: $(tr -d '\r' <"$PORTABLE/$NAME/ZTDEZezazo.ini")"
echo "portable window: settings beside it, the file box in backslashes"
echo "PASS"
