#!/usr/bin/env bash
# boot-prefix.sh: makes a fresh wine prefix at $WINEPREFIX (wineboot --init).
#   Now and then wineboot --init fails on a busy machine though nothing is wrong
#   with the prefix or the programs under test; each try starts from an empty
#   folder, and the last try's own output is shown if all of them fail.
set -u
: "${WINEPREFIX:?}"
tries=3
log=$(mktemp) || exit 1
trap 'rm -f "$log"' EXIT
for try in $(seq "$tries"); do
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX" || exit 1
  # Wine's helper processes must not inherit the caller's output: only the log here.
  wineboot --init >"$log" 2>&1 </dev/null && exit 0
  status=$?
  wineserver -k >/dev/null 2>&1 </dev/null
  wineserver -w >/dev/null 2>&1 </dev/null
  echo "wineboot --init failed (status $status, try $try of $tries)"
done
echo "wineboot --init printed:"
tail -n 30 "$log"
exit 1
