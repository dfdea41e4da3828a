#!/usr/bin/env bash
# e2e.sh ACTION WORK EXE DRIVER SIM [PEER]
#   The Windows program end to end under wine64 and Xvfb, against the simulated
#   Base on a pseudo-terminal that the prefix maps as COM5.
#   ACTION: start | stop (the shared environment) | startup | update | cancel | missing | handover | endsession |
#   signature
set -u
action=$1 work=$2 exe=$3 driver=$4 sim=$5 peer=${6:-}

command -v wine >/dev/null 2>&1 || { echo "SKIP: wine is not installed"; exit 77; }
command -v Xvfb >/dev/null 2>&1 || { echo "SKIP: Xvfb is not installed"; exit 77; }

export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
TITLE="Tarnel KV7.3 Base Firmware Update"
ABOUT="About Tarnel KV7.3 Base Update"
PORT=5
APPDIR=$WINEPREFIX/drive_c/kv73
BAREDIR=$WINEPREFIX/drive_c/kv73bare
LONGDIR=$WINEPREFIX/drive_c/kv73long
SERIALCOMM='HKLM\Hardware\DeviceMap\SERIALCOMM'
SETTINGS='HKCU\Software\Halvex Systems\KV73Update\Settings'
sim_pid=""
app_pid=""
peer_pid=""
relink_pid=""

fail() { echo "FAIL: $*"; exit 1; }
# Wine may start helper processes (explorer, services) from any call; they must
# not inherit ctest's output pipe, or ctest waits for them: only files here.
drv() {
  wine "$driver" "$@" >"$work/drv.out" 2>"$work/drv.err" </dev/null
  local status=$?
  cat "$work/drv.out"
  cat "$work/drv.err" >&2
  return $status
}
quiet() { "$@" >/dev/null 2>&1 </dev/null; }
# expect WHAT ACTUAL EXPECTED
expect() {
  [ "$2" == "$3" ] && return 0
  printf '%s' "$2" | od -c | head -20 >&2
  printf '%s' "$3" | od -c | head -20 >&2
  fail "$1: got [$2], expected [$3]"
}
text() { drv text "$TITLE" "$1"; }
state() { drv state "$TITLE" "$1"; }

load_env() {
  [ -f "$work/env" ] || fail "the environment was not started"
  # shellcheck disable=SC1091
  . "$work/env"
  export DISPLAY
}

start_env() {
  # What an interrupted run left behind goes first.
  if [ -f "$work/env" ]; then
    . "$work/env"
    kill "$XVFB_PID" 2>/dev/null
    quiet wineserver -k
  fi
  rm -rf "$work"
  mkdir -p "$work"
  # Xvfb picks a free display and tells us its number.
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 </dev/null &
  local xpid=$!
  for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || fail "Xvfb did not start"
  printf 'XVFB_PID=%s\nDISPLAY=:%s\n' "$xpid" "$(head -n1 "$work/display")" >"$work/env"
  load_env
  "$(dirname "$0")/../wine/boot-prefix.sh" || fail "wineboot failed"
  # One virtual desktop: windows get their frames, and every program shares it.
  quiet wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f
  quiet wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1280x1000 /f
  quiet wineserver -k
  quiet wineserver -w
  quiet wineserver -p 600
  mkdir -p "$APPDIR" "$BAREDIR" "$LONGDIR"
  cp "$exe" "$APPDIR/KV73Update.exe"
  cp "$exe" "$BAREDIR/KV73Update.exe"
  cp "$exe" "$LONGDIR/KV73Update.exe"
  printf '1.0.7 test\r\nKV73_Base_1.0.7.bin\r\n' >"$APPDIR/Tarnel_KV73_Base.txt"
  cp "$APPDIR/Tarnel_KV73_Base.txt" "$LONGDIR/"
  # Four pages and a bit, so the last page is filled up.
  head -c 1000 /dev/urandom >"$APPDIR/KV73_Base_1.0.7.bin"
  # Sixteen pages: a transfer that lasts while a log-off is played in its middle.
  head -c 4096 /dev/urandom >"$LONGDIR/KV73_Base_1.0.7.bin"
  exit 0
}

stop_env() {
  [ -f "$work/env" ] && . "$work/env" && kill "$XVFB_PID" 2>/dev/null
  quiet wineserver -k
  rm -rf "$work"
  exit 0
}

# Only COM5 is installed.
ports_only_sim() {
  # The device map is volatile: a new wine session builds it again, with Wine's own COM1.
  if ! quiet wine reg query "$SERIALCOMM"; then
    quiet wineserver -k
    quiet wineserver -w
    quiet wineserver -p 600
  fi
  quiet wine reg delete "$SERIALCOMM" /va /f
  quiet wine reg add "$SERIALCOMM" /v KV73Sim /d COM$PORT /f || fail "reg add SERIALCOMM"
}

start_sim() {
  [ -x "$sim" ] || { echo "SKIP: $sim is missing: build the linux tree first"; exit 77; }
  local link=$WINEPREFIX/dosdevices/com$PORT
  rm -f "$link" "$work/image.bin"
  # Not quiet: its notes (the line settings it saw, each state and page) say what
  # a failed case did to the Base.
  "$sim" --link "$link" --image "$work/image.bin" "$@" >"$work/sim.log" 2>&1 </dev/null &
  sim_pid=$!
  for _ in $(seq 50); do [ -L "$link" ] && return 0; sleep 0.1; done
  fail "the simulated Base did not start: $(cat "$work/sim.log")"
}

start_app() {  # start_app DIR [ARGS...]
  local dir=$1; shift
  drv gone "$TITLE" 5000 || fail "another instance of the program is still running"
  (cd "$dir" && exec wine "C:\\${dir##*/drive_c/}\\KV73Update.exe" "$@" >"$work/app.log" 2>&1 </dev/null) &
  app_pid=$!
}

wait_app() { drv wait "$TITLE" 30000 || fail "the update dialog did not appear"; }

# A Base that waits for its reset, and the window's update waiting for it.
start_waiting_run() {
  start_sim --manual-reset
  start_app "$APPDIR"
  wait_app
  drv click "$TITLE" 1006
  drv waittext "$TITLE" 1011 "Press & release the Tarnel Base Reset button to start update." 10000 ||
    fail "the reset prompt did not show"
}

end_app() {
  drv command "$TITLE" 2
  drv gone "$TITLE" 30000 || fail "Done did not end the program"
  wait "$app_pid" 2>/dev/null
}

cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  # A failed case may leave the program in the middle of an update, where it
  # refuses to close: end it, so the next case starts alone.
  if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then
    kill "$app_pid" 2>/dev/null
    wait "$app_pid" 2>/dev/null
  fi
  [ -n "$peer_pid" ] && kill "$peer_pid" 2>/dev/null && wait "$peer_pid" 2>/dev/null
  [ -n "$relink_pid" ] && kill "$relink_pid" 2>/dev/null && wait "$relink_pid" 2>/dev/null
  return 0
}

temp_page_image() { echo "$WINEPREFIX"/drive_c/users/*/Temp/Hex.tmp; }

# The newest record of the update history in the user's local application data.
last_record() {
  local history
  history=$(ls "$WINEPREFIX"/drive_c/users/*/AppData/Local/"Halvex Systems"/"KV73 Update"/history.jsonl 2>/dev/null | head -1)
  [ -n "$history" ] && tail -n 1 "$history" | tr -d '\r'
}

# What the window shows, for a failure's message: its step, version, page and
# status lines, and the text of an error box if one is open.
window_lines() {
  local id
  for id in 1014 1007 1010 1011; do printf '%s [%s] ' "$id" "$(text "$id" 2>/dev/null)"; done
  drv box "Firmware Update Error" 0 2>/dev/null | tr '\n' ' '
}

shot() { command -v import >/dev/null 2>&1 && import -window root "$work/../$1.png" 2>/dev/null; return 0; }

INSTRUCTIONS='- If you have not installed the USB drivers on this PC, do the installation before proceeding.
- Connect the Tarnel Base to a USB port on this PC.
- Press the "Refresh Serial Ports" button and select the appropriate serial port (only installed ports are displayed).
- Press the "Begin Update" button.
- Monitor the Firmware Update Status information.
- A message box will indicate the success of the update.'

case_startup() {
  ports_only_sim
  start_sim --manual-reset
  start_app "$APPDIR"
  wait_app
  expect "1017" "$(text 1017)" "Use for updating the Tarnel Base firmware in Bases containing a KV7.3 Radio Module."
  expect "1032" "$(text 1032)" "This update can only be used for Tarnel Bases that contain this KV7.3 logo on the product label."
  expect "1100" "$(text 1100)" "$INSTRUCTIONS"
  expect "1009" "$(text 1009)" "Firmware version  =  1.0.7 test"
  expect "1011" "$(text 1011)" ""
  expect "2001 text" "$(text 2001)" "COM$PORT"
  expect "2001" "$(state 2001)" "enabled=1 visible=1 checked=1"
  expect "2002" "$(state 2002)" "enabled=0 visible=0 checked=0"
  expect "1006" "$(state 1006)" "enabled=1 visible=1 checked=0"
  expect "focus" "$(drv focus "$TITLE")" "2"
  sleep 0.5
  shot update-dialog

  drv click "$TITLE" 1016
  drv wait "$ABOUT" 10000 || fail "the contact dialog did not open"
  expect "about 1015" "$(drv text "$ABOUT" 1015)" "Version ${KV73_VERSION:?}"
  expect "about 1019" "$(drv text "$ABOUT" 1019)" "$TITLE"
  expect "about focus" "$(drv focus "$ABOUT")" "1"
  sleep 0.5
  shot contact-dialog
  drv command "$ABOUT" 2
  drv gone "$ABOUT" 10000 || fail "Escape did not close the contact dialog"
  end_app
}

case_update() {
  ports_only_sim
  quiet wine reg delete "$SETTINGS" /f
  start_sim --reset-delay 300 --exit-after-update
  start_app "$APPDIR"
  wait_app
  drv click "$TITLE" 1006
  local box
  box=$(drv box "Firmware Update Complete" 120000) ||
    fail "no completion box; the window: $(window_lines); simulator: $(cat "$work/sim.log")"
  expect "completion box" "$box" "The Tarnel KV7.3 Base firmware has been successfully updated.     "
  drv dismiss "Firmware Update Complete" || fail "could not dismiss the completion box"
  wait "$sim_pid"; sim_pid=""
  # The Base holds the firmware, its last page filled up with 0xFF.
  local firmware=$APPDIR/KV73_Base_1.0.7.bin expected=$work/expected.bin
  { cat "$firmware"; head -c $((1024 - 1000)) /dev/zero | tr '\0' '\377'; } >"$expected"
  cmp "$expected" "$work/image.bin" || fail "the Base's image differs from the firmware"
  # Written before the box came. A reg process started while Wine is busy can
  # come back empty-handed, so it is asked again for a while.
  for _ in 1 2 3 4 5; do
    wine reg query "$SETTINGS" /v ComPort >"$work/reg.out" 2>/dev/null </dev/null
    grep -q ComPort "$work/reg.out" && break
    sleep 1
  done
  expect "ComPort" "$(tr -d '\r' <"$work/reg.out" | awk '/ComPort/ {print $3}')" "0x$PORT"
  [ -e "$(temp_page_image)" ] && fail "Hex.tmp is still there"
  expect "1006 after" "$(text 1006)" "Begin Update"
  expect "Done after" "$(state 2)" "enabled=1 visible=1 checked=0"
  local record digest
  record=$(last_record) || fail "no update history under AppData\\Local"
  digest=$(sha256sum "$firmware" | cut -c1-64)
  for field in '"program":"KV73Update"' '"outcome":"updated"' "\"port\":\"COM$PORT\"" "\"firmware_sha256\":\"$digest\"" \
               '"message":"The Tarnel KV7.3 Base firmware has been successfully updated.     "'; do
    case $record in *"$field"*) ;; *) fail "the update's record lacks $field: $record" ;; esac
  done
  end_app
}

case_cancel() {
  ports_only_sim
  start_waiting_run
  expect "1006 waiting" "$(text 1006)" "Cancel Update"
  expect "Done waiting" "$(state 2)" "enabled=0 visible=1 checked=0"
  [ -e "$(temp_page_image)" ] || fail "no page image while waiting"
  # Escape must not end the program while an update waits.
  drv command "$TITLE" 2
  drv click "$TITLE" 1006
  drv waittext "$TITLE" 1006 "Begin Update" 10000 || fail "Cancel Update did not cancel"
  expect "1011 cancelled" "$(text 1011)" ""
  expect "Done cancelled" "$(state 2)" "enabled=1 visible=1 checked=0"
  expect "1012 cancelled" "$(state 1012)" "enabled=1 visible=1 checked=0"
  [ -e "$(temp_page_image)" ] && fail "Hex.tmp is still there"
  case $(last_record) in *'"outcome":"cancelled"'*) ;; *) fail "the cancel is not recorded: $(last_record)" ;; esac
  end_app
}

case_missing() {
  # No description file beside the program, and no serial device map at all.
  quiet wine reg delete "$SERIALCOMM" /f
  start_app "$BAREDIR"
  local box
  box=$(drv box "Tarnel KV7.3 Base Update" 30000) || fail "no description file warning"
  expect "description warning" "$box" "Unable to open the firmware description file:     
     C:\\kv73bare\\Tarnel_KV73_Base.txt     

Firmware update wil be disabled."
  drv dismiss "Tarnel KV7.3 Base Update"
  box=$(drv box "KV73Update" 30000) || fail "no port message"
  expect "port message" "$box" "There are no serial ports installed on this computer.     "
  drv dismiss "KV73Update"
  wait_app
  expect "1006" "$(state 1006)" "enabled=0 visible=1 checked=0"
  expect "2001" "$(state 2001)" "enabled=0 visible=0 checked=0"
  expect "1009" "$(text 1009)" "Firmware version  =  "
  expect "1008" "$(text 1008)" "Firmware file  ="
  end_app
}

# A log-off or shutdown: refused while the pages go out, so that the transfer
# finishes; while the run waits for the reset, agreed to, and the run is cancelled.
case_endsession() {
  ports_only_sim
  # Sixteen slow page answers keep the transfer going for seconds. One driver
  # clicks, waits for a page to show and asks at once: a driver started after the
  # click would come a wine start-up late, which a loaded machine stretches.
  start_sim --reset-delay 300 --exit-after-update --answer-delay 300
  start_app "$LONGDIR"
  wait_app
  local answer
  answer=$(drv click "$TITLE" 1006 -- endsession "$TITLE" 1010 "Sending firmware page " 30000) ||
    fail "the transfer did not start"
  local asked
  asked=$(tr -d '\r' <"$work/drv.err")
  expect "answer during the transfer ($asked)" "$answer" "0"
  echo "$asked"  # how far the transfer was: the margin this run had
  drv box "Firmware Update Complete" 60000 >/dev/null || fail "the transfer did not finish: $(cat "$work/sim.log")"
  drv dismiss "Firmware Update Complete"
  wait "$sim_pid"; sim_pid=""
  grep -q "result: complete" "$work/sim.log" || fail "the Base was not updated: $(cat "$work/sim.log")"
  expect "answer once idle again" "$(drv endsession "$TITLE")" "1"
  drv gone "$TITLE" 30000 || fail "the session's end did not end the program"
  wait "$app_pid" 2>/dev/null

  start_waiting_run
  [ -e "$(temp_page_image)" ] || fail "no page image while waiting"
  expect "answer while waiting" "$(drv endsession "$TITLE")" "1"
  drv gone "$TITLE" 30000 || fail "the session's end did not end the program"
  wait "$app_pid" 2>/dev/null
  [ -e "$(temp_page_image)" ] && fail "Hex.tmp is still there"
  return 0
}

# relink_on_release LOG DEVICE LINK: points LINK at DEVICE as soon as LOG gets
# the line "release N" (exit 0), or fails when tail ends first.
relink_on_release() {
  local log=$1 device=$2 link=$3 fd line tail_pid status=1
  exec {fd}< <(exec tail -n +1 -s 0.05 -F "$log" 2>/dev/null)
  tail_pid=$!
  trap 'kill "$tail_pid" 2>/dev/null' EXIT
  while IFS= read -r line <&"$fd"; do
    if [ "${line%$'\r'}" == "release $PORT" ]; then  # a Windows program's text file: CR LF
      ln -sfn "$device" "$link" && status=0
      break
    fi
  done
  exit "$status"
}

# The serial test program holds COM5. Wine lets a second program open a port that
# one has open, so "holds" is played by the device link: COM5 leads nowhere until
# the test program has been told to release the port, as a held port would.
case_handover() {
  [ -n "$peer" ] && [ -f "$peer" ] || { echo "SKIP: the serial test program is not built"; exit 77; }
  ports_only_sim
  local link=$WINEPREFIX/dosdevices/com$PORT peerlog=$work/peer.log
  rm -f "$peerlog"
  "$sim" --link "$work/sim-device" --image "$work/image.bin" --reset-delay 300 --exit-after-update \
    >"$work/sim.log" 2>&1 </dev/null &
  sim_pid=$!
  for _ in $(seq 50); do [ -L "$work/sim-device" ] && break; sleep 0.1; done
  local device
  device=$(readlink "$work/sim-device") || fail "the simulated Base did not start"
  ln -sfn /nonexistent/held-by-the-test-program "$link"
  wine "$peer" --log "Z:${peerlog//\//\\}" >"$work/peer.out" 2>&1 </dev/null &
  peer_pid=$!
  drv wait "Halvex Serial Test Program" 30000 || fail "the serial test program did not start"
  # The updater opens the port 1000 ms after its release notice: the port comes
  # back the moment the test program logs the release, from a process already
  # waiting on the log (tail follows it through inotify), not from a later look.
  relink_on_release "$peerlog" "$device" "$link" >/dev/null 2>&1 </dev/null &
  relink_pid=$!
  start_app "$APPDIR"
  wait_app
  drv click "$TITLE" 1006
  # A wait for a state, bounded well beyond a loaded machine's slowest click.
  for _ in $(seq 600); do kill -0 "$relink_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$relink_pid" 2>/dev/null && fail "the serial test program got no release notice: $(cat "$peerlog")"
  wait "$relink_pid" || fail "the port did not come back: $(cat "$peerlog")"
  relink_pid=""
  drv box "Firmware Update Complete" 120000 >/dev/null || fail "no completion box after the hand-over"
  drv dismiss "Firmware Update Complete"
  grep -q "reclaim $PORT" "$peerlog" || fail "the serial test program got the port not back: $(cat "$peerlog")"
  end_app
  # Bounded: a test program whose window has gone would keep an unbounded wait forever.
  drv close "Halvex Serial Test Program" || fail "the serial test program's window has gone"
  for _ in $(seq 200); do kill -0 "$peer_pid" 2>/dev/null || break; sleep 0.05; done
  kill -0 "$peer_pid" 2>/dev/null && fail "the serial test program did not end when closed"
  wait "$peer_pid" 2>/dev/null
  peer_pid=""
}

# A package signed by the tests' own certificates, trusted through the folder
# "site" beside the program: updated, and recorded with its signer; then its
# firmware changed after signing: the start-up warning says so and the update
# stays disabled.
case_signature() {
  local src dir pki box
  src=$(cd "$(dirname "$0")/../.." && pwd)
  dir=$WINEPREFIX/drive_c/kv73signed pki=$work/pki
  rm -rf "$dir" && mkdir -p "$dir/site/trusted"
  [ -f "$pki/root.pem" ] || sh "$src/tests/firmware/make-test-pki.sh" "$pki" >/dev/null || fail "the test certificates"
  cp "$APPDIR/KV73Update.exe" "$APPDIR/Tarnel_KV73_Base.txt" "$APPDIR/KV73_Base_1.0.7.bin" "$dir/"
  cp "$pki/root.pem" "$dir/site/trusted/"
  "$src/tools/sign-package" "$dir" "$pki/signer.key" "$pki/signer.pem" >/dev/null || fail "sign-package"
  ports_only_sim
  start_sim --reset-delay 300 --exit-after-update
  start_app "$dir"
  wait_app
  expect "1006 signed" "$(state 1006)" "enabled=1 visible=1 checked=0"
  drv click "$TITLE" 1006
  box=$(drv box "Firmware Update Complete" 120000) ||
    fail "no completion box; the window: $(window_lines); simulator: $(cat "$work/sim.log")"
  drv dismiss "Firmware Update Complete" || fail "could not dismiss the completion box"
  wait "$sim_pid"; sim_pid=""
  case $(last_record) in *'"signer":"KV73 Test Signer"'*) ;; *) fail "the signer is not recorded: $(last_record)" ;; esac
  end_app
  printf 'x' >>"$dir/KV73_Base_1.0.7.bin"
  start_app "$dir"
  box=$(drv box "Tarnel KV7.3 Base Update" 30000) || fail "no signature warning"
  expect "signature warning" "$box" "The firmware package's signature does not match its files: the description file or the firmware file was changed after signing, or replaced.

Firmware update will be disabled."
  drv dismiss "Tarnel KV7.3 Base Update"
  wait_app
  expect "1006 tampered" "$(state 1006)" "enabled=0 visible=1 checked=0"
  end_app
}

case $action in
  start) start_env ;;
  stop) stop_env ;;
  startup|update|cancel|missing|handover|endsession|signature)
    load_env
    trap cleanup EXIT
    "case_$action"
    echo "PASS: $action"
    ;;
  *) echo "usage: $0 start|stop|startup|update|cancel|missing|handover|endsession|signature WORK EXE DRIVER SIM [PEER]" >&2; exit 2 ;;
esac
