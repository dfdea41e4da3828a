#!/usr/bin/env bash
# prefix.sh start|stop DIR: a throw-away wine64 prefix for one ctest run.
set -u
action=$1 prefix=$2
command -v wine >/dev/null 2>&1 || { echo "SKIP: wine is not installed (the README's setup installs it)"; exit 77; }
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
case $action in
  start)
    rm -rf "$prefix"
    mkdir -p "$prefix"
    wineboot --init >/dev/null 2>&1 || { echo "wineboot failed"; exit 1; }
    wineserver -p 300    # stays up between tests, so each starts in about a second
    ;;
  stop)
    wineserver -k 2>/dev/null
    rm -rf "$prefix"
    ;;
esac
exit 0
