#!/usr/bin/env bash
# The real infozq under an emulated USB bus (zqsim) with a private cupsd:
#   daemon-test.sh BUILD_DIR SOURCE_DIR WORK_DIR CASE
# Each case starts its own scheduler, bus and daemon and stops them on exit.
set -euo pipefail

build=$1 source=$2 logs=$3 case=$4
bin=$build/bin
# A short folder: the emulated bus and the control socket put Unix socket
# paths inside it, which may not be longer than 107 bytes. The logs of a
# failed run are copied to the build tree.
work=$(mktemp -d /tmp/zqd.XXXXXX)
chmod 0755 "$work"
cache=$work/cache/Kestrad/ZQ
mkdir -p "$work/cache"
control=$work/control.sock
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR"

fail() { echo "FAIL: $*" >&2; echo "--- daemon output" >&2; cat "$work/daemon.out" >&2 2>/dev/null || true; exit 1; }
note() { echo "# $*"; }

cleanup() {
  if [ -n "${zqsim_pid:-}" ] && kill -0 "$zqsim_pid" 2>/dev/null; then
    kill -INT "$zqsim_pid" 2>/dev/null || true
    for _ in $(seq 30); do kill -0 "$zqsim_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$zqsim_pid" 2>/dev/null || true
  fi
  bash "$source/tests/support/private-cupsd.sh" stop "$work/cups" || true
  rm -rf "$logs"
  mkdir -p "$logs"
  cp "$work/daemon.out" "$work/cups/log/error_log" "$logs/" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# ---- a private scheduler that knows our backend's scheme
bash "$source/tests/support/private-cupsd.sh" start "$work/cups" >/dev/null
. "$work/cups/env"
export CUPS_SERVER
rm -f "$work/cups/serverbin/backend/kgpbackend"
if [ -x "$bin/kgpbackend" ]; then
  cp "$bin/kgpbackend" "$work/cups/serverbin/backend/kgpbackend"
else
  printf '#!/bin/sh\nexit 0\n' >"$work/cups/serverbin/backend/kgpbackend"
fi
chmod 0700 "$work/cups/serverbin/backend/kgpbackend"

# ---- helpers
send() { "$bin/zqsim" --send --control "$control" "$@" >/dev/null; }
queue_uri() { lpstat -v "$1" 2>/dev/null | sed -n 's/^device for [^:]*: //p'; }
queue_count() { lpstat -v 2>/dev/null | grep -c '^device for' || true; }
info() { cat "$cache/ZQ_$1.log" 2>/dev/null || true; }
mtime() { stat -c %Y.%y "$cache/ZQ_$1.log" 2>/dev/null | sed 's/.*:\([0-9.]*\) .*/\1/' || echo none; }
# wait_for SECONDS COMMAND...: true once the command succeeds.
wait_for() {
  local limit=$1; shift
  local deadline=$((SECONDS + limit))
  while [ $SECONDS -le $deadline ]; do "$@" && return 0; sleep 0.2; done
  return 1
}
# A status window's request: the window holds its file locked (flock) for
# as long as it runs, and one that no one holds asks for nothing. The lock
# is on the open file, held here in the test's shell on descriptor 7 (or 6).
open_window() { eval "exec ${2:-7}>>\"\$cache/ZQ_\${1}_UTIL\""; flock -s "${2:-7}"; }
close_window() { eval "exec ${2:-7}>&-"; rm -f "$cache/ZQ_${1}_UTIL"; }
has_queue() { [ "$(queue_uri "$1")" = "kgpbackend://KESTRAD%20SYSTEMS/ZQ?serial=$2" ]; }
info_has() { info "$1" | grep -qF "$2"; }
# How many times the information file changes within SECONDS.
count_rewrites() {
  local serial=$1 seconds=$2 last now n=0
  last=$(mtime "$serial")
  local deadline=$((SECONDS + seconds))
  while [ $SECONDS -lt $deadline ]; do
    sleep 0.1
    now=$(mtime "$serial")
    if [ "$now" != "$last" ]; then n=$((n + 1)); last=$now; fi
  done
  echo $n
}

start_daemon() {
  "$bin/zqsim" --quiet --control "$control" "$@" -- \
    env ZQ_CACHE_FOLDER="$cache" ZQ_PPD_PATH="$build/ppd/ZQ.ppd" CUPS_SERVER="$CUPS_SERVER" \
    sh -c 'echo $$ >"$0"; exec "$1"' "$work/daemon.pid" "$bin/infozq" >"$work/daemon.out" 2>&1 &
  zqsim_pid=$!
  wait_for 10 test -S "$control" || fail "zqsim did not start"
  wait_for 10 test -s "$work/daemon.pid" || fail "infozq did not start"
}

S1='ZQ%20000123'
S2='ZQ%20000456'

case $case in
present-at-start)
  start_daemon --printer serial="ZQ 000123"
  wait_for 15 has_queue KESTRAD_SYSTEMS_ZQ "$S1" || fail "no queue for the printer present at start"
  wait_for 5 info_has "$S1" 'PRINTER_SERIAL_NO="ZQ%20000123"' || fail "no information file"
  info_has "$S1" 'MODEL="ZQ"' || fail "model not read from the device ID"
  grep -q "^serial $S1\$" "$work/daemon.out" || fail "no serial message"
  lpstat -p KESTRAD_SYSTEMS_ZQ | grep -q enabled || fail "queue not enabled"
  lpoptions -p KESTRAD_SYSTEMS_ZQ | grep -q "printer-is-shared=false" || fail "queue shared"
  ;;

plug-later-second-printer-replug)
  start_daemon --printer serial="ZQ 000123" --printer serial="ZQ 000456",plugged=0
  wait_for 15 has_queue KESTRAD_SYSTEMS_ZQ "$S1" || fail "no queue for the first printer"
  send plug 2
  wait_for 15 has_queue KESTRAD_SYSTEMS_ZQ_2 "$S2" || fail "the second printer did not get KESTRAD_SYSTEMS_ZQ_2"
  wait_for 5 info_has "$S2" 'PRINTER_STATUS="00000"' || fail "no information file for the second printer"
  send unplug 2
  wait_for 5 info_has "$S2" 'MEDIA_REMAIN_HALF=""' || fail "no gone-away file after unplugging"
  send plug 2
  wait_for 10 info_has "$S2" 'MODEL="ZQ"' || fail "re-plugged printer not served again"
  sleep 2
  [ "$(queue_count)" = 2 ] || fail "re-plugging created another queue: $(lpstat -v)"
  ;;

idle-and-requests)
  start_daemon --printer serial="ZQ 000123",total=CL00001234
  wait_for 15 has_queue KESTRAD_SYSTEMS_ZQ "$S1" || fail "no queue"
  wait_for 5 test -s "$cache/ZQ_$S1.log" || fail "no information file"
  sleep 1.5
  [ "$(count_rewrites "$S1" 3)" = 0 ] || fail "the file is rewritten without any request"
  open_window "$S1"
  rewrites=$(count_rewrites "$S1" 4)
  [ "$rewrites" -ge 3 ] || fail "with the status window's request the file changed only $rewrites times in 4 s"
  : >"$cache/ZQ_${S1}_TC_UTIL"
  wait_for 3 info_has "$S1" 'TOTAL_COUNT="00001234"' || fail "no total count after the update request"
  [ ! -e "$cache/ZQ_${S1}_TC_UTIL" ] || fail "the one-shot request was not deleted"
  wait_for 3 info_has "$S1" 'TOTAL_COUNT=""' || fail "the total count was read again without a request"
  close_window "$S1"
  sleep 1.5
  [ "$(count_rewrites "$S1" 3)" = 0 ] || fail "the file is still rewritten after the window closed"
  ;;

unplug-gone-away)
  start_daemon --printer serial="ZQ 000123"
  wait_for 15 has_queue KESTRAD_SYSTEMS_ZQ "$S1" || fail "no queue"
  wait_for 5 info_has "$S1" 'PRINTER_STATUS="00000"' || fail "no information file"
  send unplug 1
  expected=$(printf '#PRINTER_INFORMATION\nMODEL=""\nPRINTER_STATUS="99999"\nPRINTER_MESSAGE="00006"\nPRINTER_VERSION=""\nPRINTER_SERIAL_NO=""\n\n#MEDIA_INFORMATION\nMEDIA_SIZE=""\nMEDIA_INITIAL=""\nMEDIA_REMAIN=""\nMEDIA_REMAIN_HALF=""\n\n#COUNTER_INFORMATION\nTOTAL_COUNT=""\n')
  wait_for 5 info_has "$S1" 'MEDIA_REMAIN_HALF=""' || fail "no gone-away file"
  [ "$(info "$S1")" = "$expected" ] || fail "gone-away file differs: $(info "$S1")"
  ;;

slow-printer-does-not-hold-up-another)
  start_daemon --printer serial="ZQ 000123" --printer serial="ZQ 000456"
  # Connected together: each gets a queue of its own, whichever comes first.
  wait_for 20 test "$(queue_count)" = 2 || fail "two queues expected: $(lpstat -v)"
  lpstat -v | grep -q "serial=$S1\$" && lpstat -v | grep -q "serial=$S2\$" || fail "a printer lost its queue: $(lpstat -v)"
  wait_for 5 test -s "$cache/ZQ_$S2.log" || fail "no information file for the second printer"
  send fault 1 noanswer 1
  open_window "$S1" 7
  open_window "$S2" 6
  rewrites=$(count_rewrites "$S2" 4)
  [ "$rewrites" -ge 3 ] || fail "the second printer was refreshed only $rewrites times while the first did not answer"
  ;;

hostile-serial)
  marker=$work/marker
  start_daemon --printer serial="x;touch $marker;\$(touch $marker)\`touch $marker\`&"
  sleep 6
  [ "$(queue_count)" = 0 ] || fail "a queue was created for an unusable serial: $(lpstat -v)"
  [ ! -e "$marker" ] || fail "something ran the serial number as a command"
  [ -z "$(ls -A "$cache" 2>/dev/null | grep -v '^$' || true)" ] || fail "files written for an unusable serial: $(ls "$cache")"
  grep -q "cannot be used: its serial number holds characters" "$work/daemon.out" || fail "the journal does not say why"
  # Leaving unidentified, it leaves no gone-away file either.
  send unplug 1
  sleep 2
  [ -z "$(ls -A "$cache" 2>/dev/null | grep -v '^$' || true)" ] || fail "files written when it left: $(ls "$cache")"
  ;;

sigint-ends-cleanly)
  start_daemon --printer serial="ZQ 000123"
  wait_for 15 has_queue KESTRAD_SYSTEMS_ZQ "$S1" || fail "no queue"
  kill -INT "$(cat "$work/daemon.pid")"
  status=0
  wait "$zqsim_pid" || status=$?
  zqsim_pid=
  [ "$status" = 0 ] || fail "infozq ended with status $status on SIGINT"
  ;;

kernel-driver-kept-off)
  # The kernel's printer driver is bound when the printer arrives. The
  # daemon takes the printer from it once and keeps it while a status window
  # asks for a minute (no re-probe each second); once the daemon has stopped,
  # --return-printers gives it back. zqsim's command runs both in turn, so
  # the bus stays up in between.
  "$bin/zqsim" --quiet --control "$control" --printer serial="ZQ 000123" -- \
    env ZQ_CACHE_FOLDER="$cache" ZQ_PPD_PATH="$build/ppd/ZQ.ppd" CUPS_SERVER="$CUPS_SERVER" \
    sh -c '"$1" & echo $! >"$0"; wait $!; "$1" --return-printers >"$2"; touch "$3"; exec sleep 60' \
    "$work/daemon.pid" "$bin/infozq" "$work/returned.out" "$work/returned" >"$work/daemon.out" 2>&1 &
  zqsim_pid=$!
  wait_for 10 test -s "$work/daemon.pid" || fail "infozq did not start"
  driver() { "$bin/zqsim" --send --control "$control" driver 1 | head -1; }
  wait_for 15 has_queue KESTRAD_SYSTEMS_ZQ "$S1" || fail "no queue"
  open_window "$S1"
  rewrites=$(count_rewrites "$S1" 60)
  note "a minute with a status window: $rewrites rewrites; $(driver)"
  [ "$rewrites" -ge 40 ] || fail "the file changed only $rewrites times in 60 s"
  [ "$(driver)" = "usblp unbound detaches=1 attaches=0 probes=0" ] || fail "kernel driver: $(driver)"
  kill -INT "$(cat "$work/daemon.pid")"
  wait_for 10 test -e "$work/returned" || fail "--return-printers did not run"
  [ "$(driver)" = "usblp bound detaches=1 attaches=1 probes=1" ] || fail "not given back: $(driver); $(cat "$work/returned.out")"
  ;;

*) echo "unknown case $case" >&2; exit 2 ;;
esac
echo "ok: $case"
