#!/usr/bin/env bash
# signatures.sh WORK FLASH [SIM]
#   The terminal updater's package check with signatures, end to end: packages
#   signed with tools/sign-package by the tests' own certificates (made fresh by
#   make-test-pki.sh), by a stranger, or not at all, and tampered with after
#   signing; the site's trust (its root, its policy) in a folder named by
#   KV73_SITE_DIR. FLASH is kv73-flash, or KV73Flash.exe (run under wine64, in a
#   prefix of its own). With SIM (Linux only), also one update of a signed
#   package, recorded with its signer, and one of a tampered package, refused
#   before the Base hears a byte.
set -u
work=$1 flash=$2 sim=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
command -v openssl >/dev/null 2>&1 || { echo "SKIP: openssl is not installed"; exit 77; }

wine_mode=false
case $flash in *.exe) wine_mode=true ;; esac
if $wine_mode; then
  command -v wine >/dev/null 2>&1 || { echo "SKIP: wine is not installed"; exit 77; }
  export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
fi

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
winpath() { if $wine_mode; then printf 'Z:%s' "${1//\//\\}"; else printf '%s' "$1"; fi; }
run_flash() {  # run_flash SITE ARGS...: stdout and stderr in $work/out, exit code in $status
  local site=$1
  shift
  if $wine_mode; then
    KV73_SITE_DIR=$(winpath "$site") wine "$flash" "$@" >"$work/out" 2>&1 </dev/null
  else
    KV73_SITE_DIR=$site KV73_HISTORY=$work/history.jsonl "$flash" "$@" >"$work/out" 2>&1 </dev/null
  fi
  status=$?
}

rm -rf "$work"
mkdir -p "$work"
if $wine_mode; then
  "$here/../wine/boot-prefix.sh" >/dev/null 2>&1 || { echo "FAIL: wineboot failed"; exit 1; }
fi
sh "$source_dir/tests/firmware/make-test-pki.sh" "$work/pki" || { echo "FAIL: the test certificates"; exit 1; }
pki=$work/pki

# The site folders: one trusting the test root, one with the policy as well, one trusting nothing.
mkdir -p "$work/site/trusted" "$work/strict/trusted" "$work/nobody" "$work/misspelt/trusted"
cp "$pki/root.pem" "$work/site/trusted/"
cp "$pki/root.der" "$work/strict/trusted/root.cer"
printf '# signed firmware only\nrequire-signature\n' >"$work/strict/policy.conf"
printf 'require-signatures\n' >"$work/misspelt/policy.conf"
printf 'not a certificate' >"$work/misspelt/trusted/junk.pem"

# package NAME VERSION: a package folder with four pages and a bit of firmware.
package() {
  mkdir -p "$work/$1"
  printf '%s\r\nfw.bin\r\n' "$2" >"$work/$1/Tarnel_KV73_Base.txt"
  head -c 1000 /dev/urandom >"$work/$1/fw.bin"
}
sign() {  # sign FOLDER SIGNER [CHAIN]
  "$source_dir/tools/sign-package" "$work/$1" "$pki/$2.key" "$pki/$2.pem" ${3:+"$pki/$3.pem"} >/dev/null ||
    fail "sign-package $1 $2"
}

package unsigned "1.0 unsigned"
package signed "1.0 signed"
sign signed signer
package chained "1.0 chained"
sign chained chained-signer intermediate
package description-changed "1.0 d"
sign description-changed signer
printf '1.1 changed\r\nfw.bin\r\n' >"$work/description-changed/Tarnel_KV73_Base.txt"
package firmware-changed "1.0 f"
sign firmware-changed signer
printf 'x' >>"$work/firmware-changed/fw.bin"
# Another package's firmware, brought with its own signature, under this description.
package other "2.0 other"
sign other signer
package swapped "1.0 s"
sign swapped signer
cp "$work/other/fw.bin" "$work/other/Tarnel_KV73_Base.p7s" "$work/swapped/"
package truncated "1.0 t"
sign truncated signer
head -c 200 "$work/signed/Tarnel_KV73_Base.p7s" >"$work/truncated/Tarnel_KV73_Base.p7s"
package garbage "1.0 g"
head -c 3000 /dev/urandom >"$work/garbage/Tarnel_KV73_Base.p7s"
package stranger "1.0 stranger"
sign stranger stranger-signer
package expired "1.0 expired"
sign expired expired-signer
package server "1.0 server"
sign server tls-signer

# name | folder | site | exit | a line check prints (stdout and stderr together)
cases=(
  "unsigned|unsigned|site|0|Signature: none (unsigned)"
  "unsigned, policy off|unsigned|site|0|Policy:    unsigned packages accepted"
  "signed|signed|site|0|Signature: verified, signed by KV73 Test Signer"
  "signed through an intermediate|chained|site|0|Signature: verified, signed by KV73 Chained Signer"
  "description changed after signing|description-changed|site|2|does not match its files"
  "firmware changed after signing|firmware-changed|site|2|does not match its files"
  "firmware swapped with its own signature|swapped|site|2|does not match its files"
  "truncated signature|truncated|site|2|is not a valid signature"
  "garbage signature|garbage|site|2|is not a valid signature"
  "untrusted signer|stranger|site|2|signed by Stranger Signer, whom this computer does not trust"
  "expired signer|expired|site|2|(KV73 Expired Signer) is not valid at this time"
  "certificate not for code|server|site|2|not for signing firmware (KV73 Server Only)"
  "no trusted root at all|signed|nobody|2|whom this computer does not trust"
  "unsigned, policy on|unsigned|strict|2|accepts signed packages only"
  "signed, policy on|signed|strict|0|Policy:    signed packages only"
  "a misspelt policy is shown as not taken|unsigned|misspelt|0|not taken: policy.conf: line 1: \"require-signatures\" is not a policy"
  "a root that is no certificate is shown as not taken|unsigned|misspelt|0|not taken: root certificate 1 of 1 is not a certificate"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name folder site code line <<<"$c"
  run_flash "$work/$site" check --dir "$(winpath "$work/$folder")"
  # A refusal for the signature says so, and not that the package's files are missing.
  if [ "$status" -ne "$code" ] || ! tr -d '\r' <"$work/out" | grep -qF -- "$line" ||
    { [ "$code" -ne 0 ] && grep -q "must hold Tarnel_KV73_Base.txt" "$work/out"; }; then
    fail "$name: exit $status (expected $code), no line \"$line\" in:"
    sed 's/^/    /' "$work/out"
  else
    echo "ok: $name"
  fi
done

# check --json names the signer and the policy.
run_flash "$work/strict" check --json --dir "$(winpath "$work/signed")"
tr -d '\r' <"$work/out" | grep -q '"signature":"verified","signer":"KV73 Test Signer","signature_required":true' ||
  { fail "check --json:"; cat "$work/out"; }

if [ -n "$sim" ] && ! $wine_mode; then
  link=$work/COM7
  # A signed package: updated, and recorded with its signer.
  "$sim" --quiet --link "$link" --image "$work/image.bin" --reset-delay 300 --exit-after-update \
    >"$work/sim.log" 2>&1 </dev/null &
  sim_pid=$!
  for _ in $(seq 50); do [ -L "$link" ] && break; sleep 0.1; done
  run_flash "$work/site" --port "$link" --dir "$work/signed"
  wait "$sim_pid"
  [ "$status" -eq 0 ] || { fail "signed update: exit $status"; cat "$work/out" "$work/sim.log"; }
  grep -q '"signer":"KV73 Test Signer"' "$work/history.jsonl" 2>/dev/null ||
    fail "the signer is not in the history: $(cat "$work/history.jsonl" 2>/dev/null)"
  # A tampered package: refused, and the Base hears nothing at all.
  rm -f "$work/image.bin"
  "$sim" --trace --link "$link" --image "$work/image.bin" --reset-delay 300 >"$work/sim.log" 2>&1 </dev/null &
  sim_pid=$!
  for _ in $(seq 50); do [ -L "$link" ] && break; sleep 0.1; done
  run_flash "$work/site" --port "$link" --dir "$work/firmware-changed"
  sleep 0.3
  kill "$sim_pid" 2>/dev/null
  wait "$sim_pid" 2>/dev/null
  [ "$status" -eq 2 ] || { fail "tampered update: exit $status, not 2"; cat "$work/out"; }
  grep -q "host sent" "$work/sim.log" &&
    { fail "the simulated Base heard something of a refused package:"; cat "$work/sim.log"; }
fi

if $wine_mode; then wineserver -k >/dev/null 2>&1; fi
[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
echo "PASS"
