#!/usr/bin/env bash
# flash.sh WORK EXE SIM [PEER]
#   KV73Flash.exe end to end under wine64, in a throw-away prefix of its own: one
#   update through COM5, a pseudo-terminal where the simulated Base (built by the
#   linux tree) listens; a package folder without its description file; and, with
#   the serial test program PEER, the port list that names it.
set -u
work=$1 exe=$2 sim=$3 peer=${4:-}

command -v wine >/dev/null 2>&1 || { echo "SKIP: wine is not installed"; exit 77; }
[ -x "$sim" ] || { echo "SKIP: $sim is missing: build the linux tree first"; exit 77; }

export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
PORT=5
APPDIR=$WINEPREFIX/drive_c/kv73flash
BAREDIR=$WINEPREFIX/drive_c/kv73bare
SERIALCOMM='HKLM\Hardware\DeviceMap\SERIALCOMM'
SETTINGS='HKCU\Software\Halvex Systems\KV73Update\Settings'
sim_pid=""
peer_pid=""

fail() { echo "FAIL: $*"; exit 1; }
# Wine's helper processes must not inherit ctest's output pipe: only files here.
quiet() { "$@" >/dev/null 2>&1 </dev/null; }
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  [ -n "$peer_pid" ] && kill "$peer_pid" 2>/dev/null && wait "$peer_pid" 2>/dev/null
  quiet wineserver -k
  return 0
}
trap cleanup EXIT

rm -rf "$work"
mkdir -p "$work"
"$(dirname "$0")/../wine/boot-prefix.sh" || fail "wineboot failed"
# No display is needed; the null driver still gives the serial test program a real window.
quiet wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f
quiet wineserver -k
quiet wineserver -w
# The device map below lives as long as the server.
quiet wineserver -p 300
quiet wine reg delete "$SERIALCOMM" /va /f
quiet wine reg add "$SERIALCOMM" /v KV73Sim /d COM$PORT /f || fail "reg add SERIALCOMM"
quiet wine reg delete "$SETTINGS" /f

mkdir -p "$APPDIR" "$BAREDIR"
cp "$exe" "$APPDIR/KV73Flash.exe"
cp "$exe" "$BAREDIR/KV73Flash.exe"
printf '1.0.7 test\r\nKV73_Base_1.0.7.bin\r\n' >"$APPDIR/Tarnel_KV73_Base.txt"
# Four pages and a bit, so the last page is filled up.
head -c 1000 /dev/urandom >"$APPDIR/KV73_Base_1.0.7.bin"

# One update: the Base resets 300 ms after the wake-up and ends after the update.
link=$WINEPREFIX/dosdevices/com$PORT
"$sim" --quiet --link "$link" --image "$work/image.bin" --reset-delay 300 --exit-after-update \
  >"$work/sim.log" 2>&1 </dev/null &
sim_pid=$!
for _ in $(seq 50); do [ -L "$link" ] && break; sleep 0.1; done
[ -L "$link" ] || fail "the simulated Base did not start: $(cat "$work/sim.log")"

wine "$APPDIR/KV73Flash.exe" --port COM$PORT --dir 'C:\kv73flash' >"$work/out" 2>"$work/err" </dev/null
status=$?
echo "--- stdout"; cat "$work/out"; echo "--- stderr"; cat "$work/err"
[ "$status" -eq 0 ] || fail "exit $status after the update; simulator: $(cat "$work/sim.log")"
grep -qF "The Tarnel KV7.3 Base firmware has been successfully updated.     " "$work/out" ||
  fail "no success text on stdout"
wait "$sim_pid"; sim_pid=""
peer_pid=""
# The Base holds the firmware, its last page filled up with 0xFF.
{ cat "$APPDIR/KV73_Base_1.0.7.bin"; head -c $((1024 - 1000)) /dev/zero | tr '\0' '\377'; } >"$work/expected.bin"
cmp "$work/expected.bin" "$work/image.bin" || fail "the Base's image differs from the firmware"
# Remembered for the window as well, and no page image folder left behind.
wine reg query "$SETTINGS" /v ComPort >"$work/reg.out" 2>/dev/null </dev/null
[ "$(tr -d '\r' <"$work/reg.out" | awk '/ComPort/ {print $3}')" == "0x$PORT" ] ||
  fail "ComPort not remembered in the window's profile: $(cat "$work/reg.out")"
ls -d "$WINEPREFIX"/drive_c/users/*/Temp/KV73Flash-* 2>/dev/null && fail "a page image folder is left"
# One record of the update in the user's local application data, with the firmware's digest.
history=$(ls "$WINEPREFIX"/drive_c/users/*/AppData/Local/"Halvex Systems"/"KV73 Update"/history.jsonl 2>/dev/null | head -1)
[ -n "$history" ] || fail "no update history under AppData\\Local"
echo "--- history"; cat "$history"
[ "$(wc -l <"$history")" -eq 1 ] || fail "not one record in the history"
digest=$(sha256sum "$APPDIR/KV73_Base_1.0.7.bin" | cut -c1-64)
grep -qF "\"firmware_sha256\":\"$digest\"" "$history" || fail "the record lacks the firmware's SHA-256"
grep -qF '"port":"COM5"' "$history" && grep -qF '"outcome":"updated"' "$history" &&
  grep -qF '"boot_loader":"TN-BA73-1.00"' "$history" || fail "the record lacks the port, outcome or boot loader"

# No description file: a usage failure before any port is touched.
wine "$BAREDIR/KV73Flash.exe" --port COM$PORT >"$work/out" 2>"$work/err" </dev/null
status=$?
echo "--- stdout"; cat "$work/out"; echo "--- stderr"; cat "$work/err"
[ "$status" -eq 2 ] || fail "exit $status without a description file, expected 2"
grep -qF 'Unable to open the firmware description file:' "$work/err" || fail "no description file message on stderr"
grep -qF 'C:\kv73bare\Tarnel_KV73_Base.txt' "$work/err" || fail "the message names no file in the program's folder"

# The list names each port with its device map entry, and the serial test program
# whose window names the port.
if [ -n "$peer" ] && [ -f "$peer" ]; then
  wine "$peer" --title "Halvex Serial Test Program - COM$PORT" >"$work/peer.out" 2>&1 </dev/null &
  peer_pid=$!
  listed=""
  for _ in $(seq 100); do
    wine "$APPDIR/KV73Flash.exe" list >"$work/out" 2>"$work/err" </dev/null
    listed=$(tr -d '\r' <"$work/out")
    [[ $listed == *held* ]] && break
    sleep 0.2
  done
  [ "$listed" == "COM$PORT   KV73Sim  (held by the serial test program)" ] || fail "list: [$listed] $(cat "$work/err")"
  kill "$peer_pid" 2>/dev/null; wait "$peer_pid" 2>/dev/null; peer_pid=""
fi
echo "PASS"
