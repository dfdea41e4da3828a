#!/usr/bin/env bash
# wine-run.sh PREFIX EXE [ARGS...]: runs a test program of the Windows tree under wine64.
set -u
prefix=$1; shift
command -v wine >/dev/null 2>&1 || { echo "SKIP: wine is not installed (the README's setup installs it)"; exit 77; }
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
exec wine "$@"
