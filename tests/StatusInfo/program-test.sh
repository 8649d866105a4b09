#!/usr/bin/env bash
# The StatusInfoZQ program itself, on the offscreen platform:
#   program-test.sh PROGRAM SOURCE_DIR FIXTURES CASE
#
#   bad-arguments  missing arguments or an unusable serial number: it quits at
#                  once, having made no file and no folder
#   queue-removed  with a private cupsd: it makes UTIL and START_UTIL, keeps
#                  running while its queue exists, and when the queue is
#                  deleted it quits with status 0 and removes UTIL
#   quit-signal    with no reachable printing system it keeps running; SIGTERM
#                  ends it with status 0 and removes UTIL
#   killed         it holds UTIL locked while it runs; killed, it leaves UTIL
#                  behind unheld, and the next window takes it over
set -euo pipefail

program=$1 source=$2 fixtures=$3 case=$4
work=$(mktemp -d /tmp/zqinfo.XXXXXX)
chmod 0755 "$work"
cache=$work/cache/Kestrad/ZQ
export ZQ_CACHE_FOLDER=$cache
serial='AB%2012345'
queue=ZQ_AB_12345
pid=

cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
  if [ -d "$work/cups" ]; then bash "$source/tests/support/private-cupsd.sh" stop "$work/cups" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; cat "$work/window.out" >&2 2>/dev/null || true; exit 1; }
# wait_for SECONDS COMMAND...: true once the command succeeds.
wait_for() {
  local limit=$1; shift
  local deadline=$((SECONDS + limit))
  while [ $SECONDS -le $deadline ]; do "$@" && return 0; sleep 0.1; done
  return 1
}
running() { kill -0 "$pid" 2>/dev/null; }
ended() { ! running; }
request() { [ -e "$cache/ZQ_${serial}_$1" ]; }
# held NAME: the request exists and a process holds it locked.
held() { request "$1" && ! flock -n -x "$cache/ZQ_${serial}_$1" true; }

start_window() {
  mkdir -p "$cache"
  cp "$fixtures/connected.log" "$cache/ZQ_$serial.log"
  "$program" "$serial" "$queue" >"$work/window.out" 2>&1 &
  pid=$!
  wait_for 10 request UTIL || fail "no UTIL request"
  wait_for 10 request START_UTIL || fail "no START_UTIL request"
  # A few polls: it must still be there.
  sleep 2.5
  running || fail "the window ended by itself"
}

# finish_window: the window must end by itself with status 0 and leave no UTIL.
finish_window() {
  wait_for 10 ended || fail "the window did not end"
  local status=0
  wait "$pid" || status=$?
  pid=
  [ "$status" -eq 0 ] || fail "exit status $status"
  ! request UTIL || fail "UTIL left behind"
  # The daemon removes START_UTIL; the window leaves it alone.
  request START_UTIL || fail "START_UTIL removed by the window"
}

case $case in
bad-arguments)
  long=$(printf 'S%.0s' $(seq 120))
  for arguments in "" "$serial" "|$queue" "$long|$queue" "../x|$queue"; do
    IFS='|' read -r -a argv <<<"$arguments"
    [ -z "$arguments" ] && argv=()
    status=0
    timeout 10 "$program" "${argv[@]}" >"$work/window.out" 2>&1 || status=$?
    [ "$status" -eq 2 ] || fail "arguments [$arguments]: status $status, wanted 2"
    [ -z "$(ls -A "$work/cache" 2>/dev/null)" ] || fail "arguments [$arguments] left files: $(find "$work/cache")"
  done
  ;;
queue-removed)
  bash "$source/tests/support/private-cupsd.sh" start "$work/cups" >/dev/null
  . "$work/cups/env"
  export CUPS_SERVER
  lpadmin -p "$queue" -E -v file:///dev/null >/dev/null 2>&1 || fail "cannot make the queue"
  lpadmin -p Office -E -v file:///dev/null >/dev/null 2>&1 || fail "cannot make the second queue"
  start_window
  lpadmin -x "$queue"
  finish_window
  ;;
quit-signal)
  # A printing system that cannot be asked says nothing about the queue.
  export CUPS_SERVER=$work/no-cupsd.sock
  start_window
  kill -TERM "$pid"
  finish_window
  ;;
killed)
  export CUPS_SERVER=$work/no-cupsd.sock
  start_window
  held UTIL || fail "the running window does not hold its UTIL request"
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null || true
  pid=
  request UTIL || fail "UTIL gone, though a killed window cannot remove it"
  ! held UTIL || fail "UTIL still held after the window was killed"
  start_window
  held UTIL || fail "the next window does not hold the UTIL request left behind"
  kill -TERM "$pid"
  finish_window
  ;;
*)
  echo "unknown case $case" >&2
  exit 2
  ;;
esac
echo "ok: $case"
