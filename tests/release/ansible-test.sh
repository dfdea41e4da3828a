#!/usr/bin/env bash
# ansible-test.sh SOURCE: examples/ansible/kv73-flash.yml against this machine
#   (connection local, as root) with the Debian package of SOURCE/dist and three
#   simulated Bases on COM1 to COM3: the play installs the package and passes when all
#   three are updated, and fails this host, naming the port, when one Base refuses a
#   page every time. The package is removed again at the end.
set -u
src=$(cd "$1" && pwd)
version=$(sed -n 's/^project(kv73update VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
deb=$src/dist/kv73-update_${version}_amd64.deb
sim=$src/build/linux/tools/basesim/kv73-base-sim
playbook=$src/examples/ansible/kv73-flash.yml

say() { echo "ansible-test: $*"; }
skip() { echo "SKIP: $*"; exit 0; }
command -v ansible-playbook >/dev/null 2>&1 ||
  skip "ansible-playbook is missing (Debian's ansible-core package; scripts/kv73 setup installs it)"
[ "$(id -u)" -eq 0 ] || skip "the play installs the package: that needs root (CI runs this as root)"
if dpkg-query -W -f='${Status}' kv73-update 2>/dev/null | grep -q "ok installed"; then
  skip "kv73-update is installed on this machine already: the test does not replace or remove it"
fi
[ -f "$deb" ] || { echo "FAIL: $deb is missing: run scripts/kv73 release"; exit 1; }
[ -x "$sim" ] || { echo "FAIL: $sim is missing: build the linux tree"; exit 1; }

failed=0
sim_pids=()
work=$(mktemp -d /tmp/kv73-ansible-test.XXXXXX)
fail() { echo "FAIL: $*"; failed=1; }
stop_sims() {
  local pid
  for pid in "${sim_pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  sim_pids=()
}
cleanup() {
  stop_sims
  DEBIAN_FRONTEND=noninteractive apt-get remove -y kv73-update >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/firmware" "$work/ports" "$work/home"
printf '1.0.7 test\r\nKV73_Base_1.0.7.bin\r\n' >"$work/firmware/Tarnel_KV73_Base.txt"
head -c 1000 /dev/urandom >"$work/firmware/KV73_Base_1.0.7.bin"
cat >"$work/inventory.ini" <<EOF
[kv73_stations]
localhost ansible_connection=local ansible_python_interpreter=/usr/bin/python3
EOF
export ANSIBLE_HOME=$work/ansible ANSIBLE_LOCAL_TEMP=$work/ansible/tmp ANSIBLE_REMOTE_TMP=$work/ansible/remote
export ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0

# start_sims RUN [FAULT ON COM2...]: three Bases that press Reset 300 ms after the
# wake-up and end after one update.
start_sims() {
  local run=$1 n extra link
  shift
  for n in 1 2 3; do
    extra=()
    [ "$n" -eq 2 ] && extra=("$@")
    link=$work/ports/COM$n
    "$sim" --quiet --link "$link" --image "$work/$run-image$n.bin" --reset-delay 300 --exit-after-update "${extra[@]}" \
      >"$work/$run-sim$n.log" 2>&1 </dev/null &
    sim_pids+=($!)
    for _ in $(seq 50); do [ -L "$link" ] && break; sleep 0.1; done
    [ -L "$link" ] || fail "the simulated Base on COM$n did not start: $(cat "$work/$run-sim$n.log")"
  done
}
play() {
  ansible-playbook -i "$work/inventory.ini" "$playbook" \
    -e "kv73_deb=$deb" -e "kv73_firmware=$work/firmware" -e "kv73_remote_dir=$work/remote" -e kv73_become=false \
    -e '{"kv73_ports": ["COM1", "COM2", "COM3"], "kv73_flash_args": ["--reset-timeout", "60"]}' \
    -e "{\"kv73_environment\": {\"KV73_PORT_MAP\": \"$work/ports\", \"HOME\": \"$work/home\"}}" </dev/null
}

say "three Bases"
start_sims good
status=0
play >"$work/good.out" 2>&1 || status=$?
stop_sims
cat "$work/good.out"
[ "$status" -eq 0 ] || fail "the play failed (exit $status) with three good Bases"
for n in 1 2 3; do
  grep -qF "\"COM$n: updated\"" "$work/good.out" || fail "the summary lacks COM$n: updated"
  cmp -s "$work/good-image$n.bin" <({ cat "$work/firmware/KV73_Base_1.0.7.bin"; head -c 24 /dev/zero | tr '\0' '\377'; }) ||
    fail "the Base on COM$n does not hold the firmware"
done
dpkg-query -W -f='${Version}' kv73-update 2>/dev/null | grep -qxF "$version" || fail "the play did not install kv73-update $version"

say "the Base on COM2 refuses page 2 every time"
start_sims refused --refuse-page 2:5
status=0
play >"$work/refused.out" 2>&1 || status=$?
stop_sims
cat "$work/refused.out"
[ "$status" -ne 0 ] || fail "the play passed though the Base on COM2 failed"
grep -qF '"COM1: updated"' "$work/refused.out" && grep -qF '"COM3: updated"' "$work/refused.out" ||
  fail "the summary lacks the two Bases updated"
grep -qE '"COM2: [a-z-]+"' "$work/refused.out" && ! grep -qF '"COM2: updated"' "$work/refused.out" ||
  fail "the summary lacks COM2's failure"
grep -qE 'fatal: \[localhost\].*not updated: COM2: page-refused' "$work/refused.out" || fail "the failed task does not name COM2"

if [ "$failed" -ne 0 ]; then
  echo "ansible-test: FAILED"
  exit 1
fi
echo "ansible-test: PASS"
