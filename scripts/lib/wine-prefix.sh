# Sourced by the scripts that run Windows programs under Wine, so that each makes its prefix the
# same way: scripts/lib/wine-run (the build's own steps and the tests, in build-win/wine-prefix,
# which scripts/windows-test makes afresh), scripts/lib/demo-windows (the window on a virtual
# display) and tests/package/windows_installer_test.sh (the packages).
#
#   wine_prefix_use DIR               Wine's variables for the prefix at DIR, Wine kept quiet
#   wine_prefix_boot [--no-display]   boots the prefix (made if missing) and lets it settle
#   wine_prefix_serve                 starts its persistent server, unless one runs
#   wine_prefix_stop                  ends its server and the programs left in it
#   wine_prefix_new DIR [--no-display]  a new prefix at DIR (what was there removed), booted and
#                                     served, its server ended when the calling script exits
#
# Wine's helper processes keep open the output they inherit, and a caller reading that through a
# pipe would wait for them to exit: every Wine command here writes to /dev/null.

wine_prefix_use() {
  export WINEPREFIX="$1"
  export WINEDEBUG="${WINEDEBUG:--all}"
  export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
  # Wine looks for a prefix's server in a folder under TMPDIR: one fixed place, so that every
  # program of the prefix meets its one server whatever TMPDIR the caller set (a test or a
  # benchmark that gives each run its own would start, and leave behind, a server each time). A
  # Windows program's own temporary folder is the prefix's, not this.
  export TMPDIR=/tmp
}

# --no-display: Wine's display-less driver, so that top-level windows (the power inhibitor's
# hidden one, which Windows asks whether the session may end) are made as on Windows with no
# display; the desktop process that the boot started read the driver before, so the boot's
# processes are ended rather than waited for. With a display, the new prefix is let settle
# (every helper of its first boot ended) before anything runs in it: a window started while it
# still settles may not close when asked. A stamp inside says the prefix was booted.
wine_prefix_boot() {
  mkdir -p "$WINEPREFIX"
  if [ "${1:-}" = "--no-display" ]; then
    # A boot that has to start the server itself may hang for minutes.
    wineserver -p </dev/null >/dev/null 2>&1 || true
    wineboot -i </dev/null >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
    wineserver -k </dev/null >/dev/null 2>&1 || true
  else
    wineboot -i </dev/null >/dev/null 2>&1
  fi
  timeout 300 wineserver -w </dev/null >/dev/null 2>&1 || {
    echo "wine-prefix.sh: the new Wine prefix $WINEPREFIX did not settle" >&2
    return 1
  }
  touch "$WINEPREFIX/.zt-booted"
}

# A program that has to start the server itself may hang for minutes, so a persistent one is
# started before any. A server started here gets Wine's services (winedevice.exe and the like)
# started at once, on /dev/null: otherwise the first program starts them, and they keep its
# output open. `wineserver -p` fails when the prefix has its server already.
wine_prefix_serve() {
  if wineserver -p </dev/null >/dev/null 2>&1; then
    wineboot </dev/null >/dev/null 2>&1 || true
  fi
}

wine_prefix_stop() {
  if [ -d "$WINEPREFIX" ]; then
    wineserver -k </dev/null >/dev/null 2>&1 || true
  fi
}

wine_prefix_new() {
  wine_prefix_use "$1"
  wine_prefix_stop
  rm -rf "$WINEPREFIX"
  trap wine_prefix_stop EXIT
  wine_prefix_boot "${2:-}" && wine_prefix_serve
}
