#!/usr/bin/env bash
# lost-display.sh CASE APP SIM XCLICK
#   The Linux program on Xvfb against the simulated Base, ended from outside in
#   the middle of a run: the X server killed (a log-out, a crashed display) or a
#   signal sent; or the Base's adapter pulled while the window waits for its
#   Reset button (the window goes on). CASE: display-transfer | display-waiting |
#   sigint-transfer | sigterm-failing-transfer | unplug-waiting | sigterm-package-box (the box of a
#   package that cannot be used, shown at start) | sigterm-firmware-gone (the firmware deleted
#   while the run waits for the reset: its box comes after the boot loader has started).
set -u
case_=$1 app=$2 sim=$3 xclick=$4
command -v Xvfb >/dev/null 2>&1 || { echo "SKIP: Xvfb is not installed"; exit 77; }
command -v python3 >/dev/null 2>&1 || { echo "SKIP: python3 is not installed"; exit 77; }
python3 -c 'import ctypes; ctypes.CDLL("libXtst.so.6")' 2>/dev/null || { echo "SKIP: no libXtst"; exit 77; }
set -m  # the program's own process group: SIGINT is not ignored in the background

work=$(mktemp -d)
xpid="" spid="" apid=""
cleanup() {
  for pid in $apid $spid $xpid; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- stderr"; cat "$work/err"; echo "--- simulator"; tail -5 "$work/sim.out"; exit 1; }
wait_for() {  # wait_for FILE TEXT SECONDS
  for _ in $(seq $(($3 * 10))); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}

mkdir -p "$work/program" "$work/ports" "$work/tmp" "$work/home" && mkdir -m 700 "$work/run"
cp "$app" "$work/program/kv73-update"
printf 'KV7.3 Base 4.02 (test)\r\nfw.bin\r\n' >"$work/program/Tarnel_KV73_Base.txt"
head -c $((128 * 256)) /dev/urandom >"$work/program/fw.bin"  # 128 pages
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 </dev/null &
xpid=$!
wait_for "$work/display" . 5 || fail "Xvfb did not start"
export DISPLAY=:$(head -n1 "$work/display") HOME=$work/home TMPDIR=$work/tmp KV73_PORT_MAP=$work/ports \
       XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/home/.config
unset WAYLAND_DISPLAY QT_QPA_PLATFORM

reset=--reset-delay=300
case $case_ in display-waiting|unplug-waiting|sigterm-firmware-gone) reset=--manual-reset ;; esac
[ "$case_" = sigterm-package-box ] && rm "$work/program/fw.bin"
"$sim" --link "$work/ports/COM7" --image "$work/image.bin" ${reset/=/ } >"$work/sim.out" 2>&1 </dev/null &
spid=$!
wait_for "$work/sim.out" "^link:" 5 || fail "the simulated Base did not start"
"$work/program/kv73-update" /C7 2>"$work/err" </dev/null &
apid=$!
# "Begin Update"
if [ "$case_" = sigterm-package-box ]; then
  python3 "$xclick" "Base Update" >/dev/null || fail "the package's box was not shown"
else
  python3 "$xclick" "Firmware Update" 383 379 >/dev/null || fail "could not click Begin Update"
fi

case $case_ in
  display-transfer|sigint-transfer|sigterm-failing-transfer)
    wait_for "$work/sim.out" "page 30 accepted" 30 || fail "the transfer did not start" ;;
  display-waiting|unplug-waiting|sigterm-firmware-gone)
    wait_for "$work/sim.out" "waiting for the reset button" 30 || fail "the run did not wait for the reset" ;;
esac
case $case_ in
  display-*) kill "$xpid" ;;
  sigint-transfer) kill -INT "$apid" ;;
  sigterm-failing-transfer) kill -TERM "$apid"; sleep 0.3; kill -USR2 "$spid" ;;  # then the Base is unplugged
  # One signal ends the window, also while a box is up.
  sigterm-package-box) kill -TERM "$apid" ;;
  sigterm-firmware-gone)
    sleep 1  # the page image is built after the restart command
    rm "$work/program/fw.bin"
    kill -USR1 "$spid"  # the Reset button: the boot loader answers, then the firmware is found gone
    python3 "$xclick" "Base Update" >/dev/null || fail "the firmware's box was not shown"
    kill -TERM "$apid" ;;
  unplug-waiting)
    # The pulled Base ends the wait within a tick or two, as a cancel: the window
    # goes on, idle, its port let go, and the run is on record.
    kill -USR2 "$spid"
    history=$HOME/.local/state/kv73update/history.jsonl
    wait_for "$history" '"outcome":"device-gone"' 2 || fail "no device-gone record within 2 s: $(cat "$history" 2>&1)"
    kill -0 "$apid" 2>/dev/null || fail "the window ended"
    ls -l "/proc/$apid/fd" | grep -q ' -> /dev/pts/' && fail "the pulled Base's port is still held"
    kill -TERM "$apid" ;;
esac
limit=600
[ "$case_" = sigterm-package-box ] && limit=50  # nothing to wait for: it ends at once
for _ in $(seq $limit); do kill -0 "$apid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$apid" 2>/dev/null && fail "the program did not end"
wait "$apid"; rc=$?; apid=""
sleep 0.3
left=$(ls -A "$work/tmp")

expect_line() { grep -qF "$1" "$work/err" || fail "stderr lacks: $1"; }
case $case_ in
  display-transfer)
    [ $rc -eq 0 ] || fail "exit $rc"
    expect_line "kv73-update: the display connection was lost; the Base was updated (128 pages)."
    grep -q "result: complete" "$work/sim.out" || fail "the Base was not updated" ;;
  display-waiting)
    [ $rc -ne 0 ] || fail "exit 0"
    expect_line "kv73-update: the display connection was lost; the update waiting for the reset was cancelled: the Base was not changed." ;;
  sigint-transfer)
    [ $rc -eq 0 ] || fail "exit $rc"
    expect_line "kv73-update: ended by SIGINT; the Base was updated (128 pages)."
    grep -q "result: complete" "$work/sim.out" || fail "the Base was not updated" ;;
  sigterm-failing-transfer)
    [ $rc -eq 143 ] || fail "exit $rc"
    expect_line "kv73-update: ended by SIGTERM; the update failed ("
    expect_line "the Base may be half-written and needs another update." ;;
  unplug-waiting)
    [ $rc -eq 143 ] || fail "exit $rc"
    expect_line "kv73-update: ended by SIGTERM; the update did not start (device-gone): the Base was not changed." ;;
  sigterm-package-box)
    [ $rc -eq 143 ] || fail "exit $rc"
    expect_line "kv73-update: ended by SIGTERM; the update did not start (package-invalid): the Base was not changed." ;;
  sigterm-firmware-gone)
    [ $rc -eq 143 ] || fail "exit $rc"
    grep -q "half-written" "$work/err" && fail "a Base no page was sent to called half-written"
    expect_line "kv73-update: ended by SIGTERM; the update failed (package-invalid) before any page was sent: the Base waits in its boot loader for another update." ;;
esac
[ -z "$left" ] || fail "left in the temporary folder: $left"
echo "PASS: $case_ (exit $rc)"
