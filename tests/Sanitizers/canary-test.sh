#!/usr/bin/env bash
# Runs the canary with one fault in one way and expects a failing status and
# the sanitizer's report of that fault:
#   canary-test.sh CANARY ZQSIM UMOCKDEV_WRAPPER SOURCE_DIR HOW FAULT
# HOW: direct, umockdev-wrapper, zqsim, cupsd (as the backend of a queue of a
# private scheduler, which starts it with a cleared environment). The report
# itself is not printed on success: scripts/sanitize-tests.sh looks for
# reports in the whole test log.
set -uo pipefail
canary=$1 zqsim=$2 wrapper=$3 source=$4 how=$5 fault=$6

case $fault in
heap-overflow) expected='ERROR: AddressSanitizer: heap-buffer-overflow' ;;
signed-overflow) expected='runtime error: signed integer overflow' ;;
leak) expected='ERROR: LeakSanitizer: detected memory leaks' ;;
*) echo "unknown fault $fault" >&2; exit 2 ;;
esac

work=$(mktemp -d /tmp/zqc.XXXXXX)
chmod 0755 "$work"
trap 'bash "$source/tests/support/private-cupsd.sh" stop "$work/cups" >/dev/null 2>&1; rm -rf "$work"' EXIT
out=$work/out

status=0
case $how in
direct) "$canary" "$fault" >"$out" 2>&1 || status=$? ;;
umockdev-wrapper) "$wrapper" "$canary" "$fault" >"$out" 2>&1 || status=$? ;;
zqsim) "$zqsim" --quiet --control "$work/control.sock" -- "$canary" "$fault" >"$out" 2>&1 || status=$? ;;
cupsd)
  bash "$source/tests/support/private-cupsd.sh" start "$work/cups" >/dev/null || exit 1
  . "$work/cups/env"
  export CUPS_SERVER
  cp "$canary" "$work/cups/serverbin/backend/zqcanary"
  chmod 0700 "$work/cups/serverbin/backend/zqcanary"
  lpadmin -p canary -E -v "zqcanary:/$fault" -m raw 2>/dev/null || { echo "lpadmin failed" >&2; exit 1; }
  echo page | lp -d canary >/dev/null || { echo "lp failed" >&2; exit 1; }
  for _ in $(seq 150); do
    grep -q 'Backend returned status' "$work/cups/log/error_log" 2>/dev/null && break
    sleep 0.1
  done
  grep -F '[Job 1]' "$work/cups/log/error_log" >"$out" 2>/dev/null
  # cupsd reports the backend's exit status in its log.
  if grep -q 'Backend returned status [1-9]' "$out"; then status=1; fi
  ;;
*) echo "unknown way $how" >&2; exit 2 ;;
esac

if [ "$status" = 0 ]; then
  echo "FAIL: $how $fault: the run ended with status 0" >&2
  sed 's/ERROR: /ERR: /; s/runtime error:/runtime err:/' "$out" | tail -20 >&2
  exit 1
fi
if ! grep -qF "$expected" "$out"; then
  echo "FAIL: $how $fault: status $status but no report \"$expected\"" >&2
  sed 's/ERROR: /ERR: /; s/runtime error:/runtime err:/' "$out" | tail -20 >&2
  exit 1
fi
echo "ok: $how $fault reported, status $status"
