#!/usr/bin/env bash
# install-test.sh SOURCE: the release in SOURCE/dist (scripts/kv73 release) as a user gets it.
#   The Debian package: its control fields, files and lintian; then, as root, installed
#   with apt-get: the installed kv73-flash updates the installed kv73-base-sim through a
#   port map, the man pages render, the desktop entry, the udev rules and the bash
#   completion are checked, and apt-get remove takes it all away but the user's files.
#   The zip: its files, its README's line ends, its programs' imports and subsystems;
#   then the win64 tree in the zip's layout runs KV73Flash.exe --help and one update
#   under wine64. Parts that cannot run here say SKIP and why; any failure fails it all.
set -u
src=$(cd "$1" && pwd)
dist=$src/dist
version=$(sed -n 's/^project(kv73update VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
deb=$dist/kv73-update_${version}_amd64.deb
zip=$dist/KV73Update-${version}-win32.zip
sim_build=$src/build/linux/tools/basesim/kv73-base-sim

failed=0
installed_here=""
sim_pid=""
work=$(mktemp -d /tmp/kv73-install-test.XXXXXX)
say() { echo "install-test: $*"; }
fail() { echo "FAIL: $*"; failed=1; }
skip() { echo "SKIP: $*"; }
# Wine's helper processes must not inherit the caller's output: only files here.
quiet() { "$@" >/dev/null 2>&1 </dev/null; }
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  if [ -n "${WINEPREFIX:-}" ]; then quiet wineserver -k; fi
  # A failed run leaves no package of its own installed behind.
  if [ -n "$installed_here" ] && dpkg-query -W -f='${Status}' kv73-update 2>/dev/null | grep -q "ok installed"; then
    DEBIAN_FRONTEND=noninteractive apt-get remove -y kv73-update >/dev/null 2>&1
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# A package folder: the description file and four pages and a bit of firmware.
make_package() {
  mkdir -p "$1"
  printf '1.0.7 test\r\nKV73_Base_1.0.7.bin\r\n' >"$1/Tarnel_KV73_Base.txt"
  head -c 1000 /dev/urandom >"$1/KV73_Base_1.0.7.bin"
}
# What the Base holds after the update: the firmware, its last page filled up with 0xFF.
expected_image() {
  { cat "$1/KV73_Base_1.0.7.bin"; head -c $((1024 - 1000)) /dev/zero | tr '\0' '\377'; }
}
# start_sim SIM LINK IMAGE LOG: a simulated Base that presses Reset 300 ms after the
# wake-up and ends after one update.
start_sim() {
  "$1" --quiet --link "$2" --image "$3" --reset-delay 300 --exit-after-update >"$4" 2>&1 </dev/null &
  sim_pid=$!
  for _ in $(seq 50); do [ -L "$2" ] && return 0; sleep 0.1; done
  fail "the simulated Base did not start: $(cat "$4")"
  return 1
}
stop_sim() {
  [ -n "$sim_pid" ] || return 0
  for _ in $(seq 50); do kill -0 "$sim_pid" 2>/dev/null || break; sleep 0.1; done
  kill "$sim_pid" 2>/dev/null
  wait "$sim_pid" 2>/dev/null
  sim_pid=""
}

say "release $version in $dist"
ls -l "$dist"
for file in "$deb" "$zip" "$dist/SHA256SUMS"; do
  [ -f "$file" ] || { fail "$file is missing: run scripts/kv73 release"; exit 1; }
done
(cd "$dist" && sha256sum --check --strict SHA256SUMS) || fail "SHA256SUMS does not match the files"
[ "$(wc -l <"$dist/SHA256SUMS")" -eq 2 ] || fail "SHA256SUMS lists not exactly the two packages"

# ---------------------------------------------------------------- the Debian package
say "dpkg-deb -I"
dpkg-deb -I "$deb" || fail "dpkg-deb -I failed"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" == kv73-update ] || fail "Package: $(field Package)"
[ "$(field Version)" == "$version" ] || fail "Version: $(field Version), not $version"
[ "$(field Architecture)" == amd64 ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" == electronics ] || fail "Section: $(field Section)"
[[ $(field Maintainer) == *" <"*@*">" ]] || fail "Maintainer: $(field Maintainer)"
depends=$(field Depends)
for dep in qt6-qpa-plugins libqt6widgets6 libqt6core6 libc6 libstdc++6; do
  [[ ", $depends," == *", $dep"[\ ,]* ]] || fail "Depends lacks $dep: $depends"
done
# Nothing runs on install or removal: no maintainer script can touch a home folder.
control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -v '^$' | sort | tr '\n' ' ')
[ "$control" == "control md5sums " ] || fail "control files other than control and md5sums: $control"

say "dpkg-deb -c"
dpkg-deb -c "$deb" || fail "dpkg-deb -c failed"
expected_files="./usr/bin/kv73-base-sim
./usr/bin/kv73-flash
./usr/bin/kv73-update
./usr/lib/udev/rules.d/60-kv73-base.rules
./usr/share/applications/kv73-update.desktop
./usr/share/bash-completion/completions/kv73-flash
./usr/share/doc/kv73-update/changelog.gz
./usr/share/doc/kv73-update/copyright
./usr/share/icons/hicolor/16x16/apps/kv73-update.png
./usr/share/icons/hicolor/32x32/apps/kv73-update.png
./usr/share/man/man1/kv73-base-sim.1.gz
./usr/share/man/man1/kv73-flash.1.gz
./usr/share/man/man1/kv73-update.1.gz"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)
[ "$files" == "$expected_files" ] || fail "the package's files differ from the list: $(diff <(echo "$expected_files") <(echo "$files"))"

if command -v lintian >/dev/null 2>&1; then
  say "lintian"
  lintian --fail-on error "$deb" 2>&1 | grep -v '^running with root privileges'
  [ "${PIPESTATUS[0]}" -eq 0 ] || fail "lintian reports errors"
else
  fail "lintian is not installed (scripts/kv73 setup installs it)"
fi

# ---------------------------------------------------------------- installed
install_checks() {
  say "apt-get install $deb"
  if ! DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$deb"; then
    apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$deb" ||
      { fail "apt-get install failed"; return; }
  fi
  installed_here=1
  for program in /usr/bin/kv73-flash /usr/bin/kv73-update /usr/bin/kv73-base-sim; do
    [ -x "$program" ] || fail "$program is not installed"
  done

  # A user of this machine: settings, a port map and a history of their own, which the
  # removal must leave alone.
  local home=$work/home
  mkdir -p "$home/.config/Halvex Systems" "$home/.config/kv73update/ports" "$home/.local/state/kv73update"
  printf '[Settings]\nComPort=3\n' >"$home/.config/Halvex Systems/kv73-update.conf"
  ln -s /dev/null "$home/.config/kv73update/ports/COM3"
  echo '{"outcome":"updated"}' >"$home/.local/state/kv73update/history.jsonl"

  say "the installed kv73-flash, started by name in the package's folder, updates the installed kv73-base-sim on COM7"
  make_package "$work/pkg"
  mkdir -p "$work/ports"
  if start_sim /usr/bin/kv73-base-sim "$work/ports/COM7" "$work/image.bin" "$work/sim.log"; then
    local status=0
    # As a user would: no --dir, the package is read from the current folder.
    (cd "$work/pkg" && env -u XDG_CONFIG_HOME -u XDG_STATE_HOME -u KV73_HISTORY HOME="$home" KV73_PORT_MAP="$work/ports" \
      PATH=/usr/bin:/bin timeout 120 kv73-flash --port COM7 --json) >"$work/out" 2>"$work/err" </dev/null ||
      status=$?
    stop_sim
    echo "--- stdout"; cat "$work/out"; echo "--- stderr"; cat "$work/err"
    [ "$status" -eq 0 ] || fail "kv73-flash exit $status; simulator: $(cat "$work/sim.log")"
    grep -q '"stage":"result","port":"COM7","result":"updated"' "$work/out" || fail "no updated result line"
    cmp <(expected_image "$work/pkg") "$work/image.bin" || fail "the Base's image differs from the firmware"
    [ "$(wc -l <"$home/.local/state/kv73update/history.jsonl")" -eq 2 ] || fail "the update was not recorded in the user's history"
  fi

  say "man pages"
  local page
  for page in kv73-flash kv73-update kv73-base-sim; do
    MANPAGER=cat MANWIDTH=80 man "$page" >"$work/man.txt" 2>"$work/man.err" || fail "man $page: $(cat "$work/man.err")"
    grep -q "^NAME" "$work/man.txt" && grep -q "$page" "$work/man.txt" || fail "man $page shows no page"
  done
  MANPAGER=cat MANWIDTH=80 man kv73-flash 2>/dev/null | grep -q -- '--port' || fail "man kv73-flash does not show --port"
  man -w kv73-flash 2>/dev/null | grep -q '^/usr/share/man/man1/kv73-flash.1.gz$' || fail "man -w kv73-flash: $(man -w kv73-flash 2>&1)"

  say "desktop entry and icon"
  desktop-file-validate /usr/share/applications/kv73-update.desktop || fail "desktop-file-validate"
  grep -q '^Icon=kv73-update$' /usr/share/applications/kv73-update.desktop || fail "the desktop entry names another icon"
  file /usr/share/icons/hicolor/32x32/apps/kv73-update.png | grep -q 'PNG image data, 32 x 32' || fail "no 32x32 PNG icon"

  say "udev rules"
  local rules=/usr/lib/udev/rules.d/60-kv73-base.rules
  grep -v '^#' "$rules" | grep -q '[^[:space:]]' && fail "$rules has a rule that is not commented out"
  if command -v udevadm >/dev/null 2>&1 && udevadm verify --help >/dev/null 2>&1; then
    udevadm verify "$rules" || fail "udevadm verify $rules"
    # The rules as a site fills them in.
    sed -e 's/^#SUBSYSTEM/SUBSYSTEM/' -e 's/XXXX/0403/' -e 's/YYYY/6001/' -e 's/"SERIAL"/"A10K3XYZ"/' "$rules" >"$work/60-kv73-base.rules"
    udevadm verify "$work/60-kv73-base.rules" || fail "udevadm verify: the rules filled in"
  else
    skip "udevadm verify is not available here (systemd 254 and later have it)"
  fi

  if [ -f /usr/share/bash-completion/bash_completion ]; then
    say "bash completion"
    mkdir -p "$work/cmap"
    ln -s /dev/null "$work/cmap/COM3"
    ln -s /dev/null "$work/cmap/COM12"
    local script='source /usr/share/bash-completion/bash_completion
      source /usr/share/bash-completion/completions/kv73-flash
      complete_words() { COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE};
        COMPREPLY=(); _kv73_flash; printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "; echo; }
      complete_words kv73-flash --port ""
      complete_words kv73-flash ""
      complete_words kv73-flash --al
      complete_words kv73-flash history --si'
    local got
    got=$(KV73_PORT_MAP="$work/cmap" bash -c "$script" 2>&1)
    [ "$got" == "COM12 COM3 
check doctor history list udev-rule 
--all 
--since " ] || fail "bash completion gave: [$got]"
  else
    skip "bash-completion is not installed"
  fi

  say "apt-get remove"
  DEBIAN_FRONTEND=noninteractive apt-get remove -y kv73-update || fail "apt-get remove failed"
  dpkg-query -W -f='${Status}' kv73-update 2>/dev/null | grep -q "ok installed" && fail "still installed"
  for path in /usr/bin/kv73-flash /usr/bin/kv73-update /usr/bin/kv73-base-sim /usr/lib/udev/rules.d/60-kv73-base.rules \
    /usr/share/applications/kv73-update.desktop /usr/share/doc/kv73-update; do
    [ -e "$path" ] && fail "$path is left after the removal"
  done
  [ -f "$home/.config/Halvex Systems/kv73-update.conf" ] && [ -L "$home/.config/kv73update/ports/COM3" ] &&
    [ "$(wc -l <"$home/.local/state/kv73update/history.jsonl")" -eq 2 ] ||
    fail "the removal touched the user's settings, port map or history"
  installed_here=""
}

if [ "$(id -u)" -ne 0 ]; then
  skip "the package is not installed: that needs root (CI runs this as root on a throw-away machine)"
elif dpkg-query -W -f='${Status}' kv73-update 2>/dev/null | grep -q "ok installed"; then
  skip "kv73-update is installed on this machine already: the test does not replace or remove it"
else
  install_checks
fi

# ---------------------------------------------------------------- the zip
say "the zip"
top=KV73Update-$version-win32
mkdir -p "$work/zip"
unzip -q "$zip" -d "$work/zip" || fail "unzip failed"
expected_zip="$top/KV73Flash.exe
$top/KV73Update.exe
$top/README.txt
$top/example/README.txt"
for licence in LICENSE LICENSE.txt LICENSE.md COPYING; do
  if [ -f "$src/$licence" ]; then
    expected_zip=$(printf '%s\n%s\n' "$expected_zip" "$top/LICENSE.txt" | sort)
    break
  fi
done
got_zip=$(cd "$work/zip" && find . -type f | sed 's|^\./||' | sort)
[ "$got_zip" == "$expected_zip" ] || fail "the zip's files differ: $(diff <(echo "$expected_zip") <(echo "$got_zip"))"
for text in "$work/zip/$top/README.txt" "$work/zip/$top/example/README.txt" "$work/zip/$top/LICENSE.txt"; do
  [ -f "$text" ] || continue
  awk '!/\r$/ { bad = 1 } END { exit bad }' "$text" || fail "${text#"$work/zip/"} has lines without CRLF"
done
for code in 0 1 2 130 143; do
  grep -q "^  $code " "$work/zip/$top/README.txt" || fail "README.txt does not explain exit code $code"
done
grep -qF "Version $version" "$work/zip/$top/README.txt" || fail "README.txt names no version $version"

objdump=i686-w64-mingw32-objdump
flash_max=$(sed -n 's/^KV73_FLASH_EXE_SIZE_LIMIT:STRING=//p' "$src/build/win32/CMakeCache.txt" 2>/dev/null)
for exe in KV73Update:2:512000 KV73Flash:3:${flash_max:-1802240}; do
  IFS=: read -r name subsystem max <<<"$exe"
  path=$work/zip/$top/$name.exe
  cmake -DOBJDUMP="$objdump" -DEXE="$path" -DMAX_BYTES="$max" -DSUBSYSTEM="$subsystem" \
    -P "$src/app/win32/CheckExe.cmake" || fail "$name.exe: not only system DLLs, or not subsystem $subsystem"
  "$objdump" -f "$path" | grep -q 'file format pei-i386' || fail "$name.exe is not a 32-bit program"
done

# ---------------------------------------------------------------- the win64 programs in the zip's layout
win64=$src/build/win64
if ! command -v wine >/dev/null 2>&1; then
  skip "wine is not installed: the win64 programs are not run"
elif [ ! -f "$win64/bin/KV73Flash.exe" ] || [ ! -f "$win64/bin/KV73Update.exe" ]; then
  skip "$win64/bin has no KV73Flash.exe and KV73Update.exe: build the win64 tree first"
elif [ ! -x "$sim_build" ]; then
  skip "$sim_build is missing: build the linux tree first"
else
  say "the win64 programs in the zip's layout under wine64"
  export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  if ! "$src/tests/wine/boot-prefix.sh"; then
    fail "wineboot failed"
  else
    app=$WINEPREFIX/drive_c/KV73Update
    cmake --install "$win64" --prefix "$app" >/dev/null || fail "cmake --install $win64"
    got64=$(cd "$app" && find . -type f | sed 's|^\./||' | sort)
    [ "$got64" == "$(echo "$expected_zip" | sed "s|^$top/||")" ] || fail "the win64 layout differs from the zip's: $got64"
    quiet wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f
    quiet wineserver -k
    quiet wineserver -w
    quiet wineserver -p 300
    quiet wine reg add 'HKLM\Hardware\DeviceMap\SERIALCOMM' /v KV73Sim /d COM5 /f || fail "reg add SERIALCOMM"

    status=0
    timeout 120 wine "$app/KV73Flash.exe" --help >"$work/help" 2>&1 </dev/null || status=$?
    [ "$status" -eq 0 ] && grep -q 'Usage: ' "$work/help" || fail "KV73Flash.exe --help: exit $status: $(cat "$work/help")"

    # The package beside the program, as the zip's README says, checked without a Base.
    make_package "$app"
    status=0
    (cd "$app" && timeout 120 wine "$app/KV73Flash.exe" check) >"$work/check64" 2>&1 </dev/null || status=$?
    [ "$status" -eq 0 ] || fail "KV73Flash.exe check beside the program: exit $status: $(cat "$work/check64")"
    # One update from the example folder, named as its README shows.
    make_package "$app/example"
    if start_sim "$sim_build" "$WINEPREFIX/dosdevices/com5" "$work/image64.bin" "$work/sim64.log"; then
      status=0
      (cd "$app" && timeout 120 wine "$app/KV73Flash.exe" --dir example --port COM5) >"$work/out64" 2>"$work/err64" </dev/null ||
        status=$?
      stop_sim
      echo "--- stdout"; cat "$work/out64"; echo "--- stderr"; cat "$work/err64"
      [ "$status" -eq 0 ] || fail "KV73Flash.exe exit $status; simulator: $(cat "$work/sim64.log")"
      cmp <(expected_image "$app/example") "$work/image64.bin" || fail "the Base's image differs from the firmware (win64)"
    fi
    quiet wineserver -k
  fi
fi

if [ "$failed" -ne 0 ]; then
  echo "install-test: FAILED"
  exit 1
fi
echo "install-test: PASS"
