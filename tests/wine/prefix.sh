#!/usr/bin/env bash
# prefix.sh start|stop DIR: a throw-away wine64 prefix for one ctest run.
set -u
action=$1 prefix=$2
command -v wine >/dev/null 2>&1 || { echo "SKIP: wine is not installed (the README's setup installs it)"; exit 77; }
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
case $action in
  start)
    "$(dirname "$0")/boot-prefix.sh" || { echo "wineboot failed"; exit 1; }
    # Tests run without a display: Wine's null display driver still gives them real
    # top-level windows (the serial test peer's, the dialogs') that other processes can find.
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
    wineserver -k -w 2>/dev/null
    # Stays up between tests, so each starts in about a second. The server and Wine's
    # own processes (desktop, services) start here again, with that driver, and must
    # not hold ctest's output open: a test would otherwise last until the server ends.
    wineserver -p 300 </dev/null >/dev/null 2>&1
    wineboot </dev/null >/dev/null 2>&1
    ;;
  stop)
    wineserver -k 2>/dev/null
    rm -rf "$prefix"
    ;;
esac
exit 0
