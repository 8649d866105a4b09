#!/usr/bin/env bash
# Fault soak of the status daemon and the backend against two emulated ZQs:
#   soak.sh BUILD_DIR SOURCE_DIR CYCLES [LOG_DIR]
#
# Printer 1 goes through CYCLES rounds of trouble while printer 2, healthy,
# has a status window open (its "_UTIL" request) the whole time. A round is
# one of these, in a fixed mix per 100 rounds:
#    1  time-out: printer 1 stops answering; the daemon's read waits its 10 s
#       (and the next query of the pass its 10 s too), about 21 s a round
#   10  print: kgpbackend carries a real command stream to printer 1 (one of
#       the ten pulls the cable in the middle of the job and plugs it back)
#    5  unplug and plug printer 1 between transactions
#    5  unplug in the middle of a reply (the printer pulls its own cable)
#   20  garbage replies: malformed header, no CR, unreadable status, fewer
#       body bytes than announced (five each)
#   59  queries: a one-shot total-count request, answered in the next pass
# Every other round is about a second (the daemon's pass), a time-out 21 s:
# at 1 in 100, time-outs are a seventh of the run and 1000 rounds take
# about 20 minutes. Plugs are 11 in 100 because the emulated bus gives every
# plug a new USB address and has 127 (two for the printers at the start):
# more than 1100 rounds would run out.
# After every fault printer 1 must be served again, and after every round
# printer 2's information file must have been rewritten in the last 5 s.
#
# At the end: the daemon's resident memory at start and end (after warm-up)
# and their ratio; the daemon is ended with SIGINT and must exit 0 (in the
# sanitizer build that includes a clean LeakSanitizer check); and every
# file-system change the daemon, its children and the backend asked for
# (zq_write_audit, seccomp-based) must be inside the cache folder, apart
# from the emulated USB device nodes and /dev/null.
set -euo pipefail

if [ "${1:-}" = --inner ]; then inner=1; shift; else inner=0; fi
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd) cycles=$3 logs=${4:-}
bin=$build/bin
audit=${ZQ_WRITE_AUDIT:-$bin/zq_write_audit}

S1='ZQ%20000123'
if [ "$cycles" -gt 1100 ]; then
  echo "soak: at most 1100 rounds: the emulated bus never gives a USB address twice and has 127" >&2
  exit 2
fi
S2='ZQ%20000456'

# ---------------------------------------------------------------- outside
if [ "$inner" = 0 ]; then
  work=$(mktemp -d /tmp/zqs.XXXXXX)
  chmod 0755 "$work"
  export TMPDIR=$work/tmp
  mkdir -p "$TMPDIR" "$work/cache"
  cleanup() {
    bash "$source/tests/support/private-cupsd.sh" stop "$work/cups" >/dev/null 2>&1 || true
    if [ -n "$logs" ]; then
      rm -rf "$logs"; mkdir -p "$logs"
      cp "$work"/*.out "$work"/*.log "$work"/audit* "$logs/" 2>/dev/null || true
    fi
    rm -rf "$work"
  }
  trap cleanup EXIT
  bash "$source/tests/support/private-cupsd.sh" start "$work/cups" >/dev/null
  . "$work/cups/env"
  export CUPS_SERVER
  printf '#!/bin/sh\nexit 0\n' >"$work/cups/serverbin/backend/kgpbackend.tmp"
  rm -f "$work/cups/serverbin/backend/kgpbackend"
  mv "$work/cups/serverbin/backend/kgpbackend.tmp" "$work/cups/serverbin/backend/kgpbackend"
  chmod 0700 "$work/cups/serverbin/backend/kgpbackend"

  # One real command stream: the sample photo through CUPS's raster
  # conversion and the built filter, as the backend's own tests make it.
  ppd=$(find "$build" -name ZQ.ppd -path '*ppd*' | head -1)
  # The filter waits for the backend's per-job file with the loaded media.
  mkdir -p "$work/filtercache"
  echo 'MEDIA_SIZE="310"' >"$work/filtercache/Print_1.log"
  /usr/sbin/cupsfilter -p "$ppd" -m application/vnd.cups-raster -o PageSize=153x102mm -o Resolution=300x600dpi \
    "$source/samples/sample-photo.jpg" >"$work/page.ras" 2>/dev/null
  PPD=$ppd ZQ_CACHE_FOLDER=$work/filtercache "$bin/rastertozq" 1 user title 1 \
    'PageSize=153x102mm Resolution=300x600dpi' "$work/page.ras" >"$work/job.zq" 2>"$work/filter.out"

  export SOAK_WORK=$work SOAK_PPD=$ppd
  status=0
  "$bin/zqsim" --quiet --control "$work/control.sock" \
    --printer 'serial="ZQ 000123"' --printer 'serial="ZQ 000456"' -- \
    bash "$0" --inner "$build" "$source" "$cycles" || status=$?
  [ "$status" = 0 ] || { echo "soak: FAILED (status $status)" >&2; tail -30 "$work/daemon.out" >&2 2>/dev/null || true; }
  exit $status
fi

# ------------------------------------------------- inside zqsim's bus
work=$SOAK_WORK
cache=$work/cache/Kestrad/ZQ
mkdir -p "$work/cache"
control=$ZQSIM_CONTROL

fail() { echo "soak: FAIL: $*" >&2; exit 1; }
send() { "$bin/zqsim" --send --control "$control" "$@" >/dev/null; }
info() { cat "$cache/ZQ_$1.log" 2>/dev/null || true; }
stamp() { stat -c %y "$cache/ZQ_$1.log" 2>/dev/null || echo none; }
age() { local m; m=$(stat -c %Y "$cache/ZQ_$1.log" 2>/dev/null || echo 0); echo $(( $(date +%s) - m )); }
wait_for() {
  local limit=$1; shift
  local deadline=$((SECONDS + limit))
  while [ $SECONDS -le $deadline ]; do "$@" && return 0; sleep 0.1; done
  return 1
}
phase() { if [ -n "${SOAK_VERBOSE:-}" ]; then echo "soak: $(date +%T) $*" >&2; fi; }
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$daemon/status"; }
alive() { kill -0 "$daemon" 2>/dev/null || fail "the daemon ended (round $round): $(tail -5 "$work/daemon.out")"; }
served() { info "$S1" | grep -q '^MODEL="ZQ"' && [ "$(stamp "$S1")" != "$1" ]; }
gone_away() { info "$S1" | grep -q '^PRINTER_STATUS="99999"'; }

ZQ_CACHE_FOLDER=$cache ZQ_PPD_PATH=$SOAK_PPD "$audit" "$work/audit-daemon.log" -- "$bin/infozq" \
  >"$work/daemon.out" 2>&1 &
auditor=$!
wait_for 10 pgrep -P "$auditor" >/dev/null || fail "infozq did not start"
daemon=$(pgrep -P "$auditor")
phase "daemon $daemon started"

wait_for 30 test -s "$cache/ZQ_$S1.log" || fail "no information file for printer 1"
wait_for 30 test -s "$cache/ZQ_$S2.log" || fail "no information file for printer 2"
# Printer 2's status window stays open: it holds its request locked (here
# on descriptor 7 of this shell) for as long as it runs.
exec 7>>"$cache/ZQ_${S2}_UTIL"
flock -s 7
wait_for 10 test "$(age "$S2")" -le 1 || fail "printer 2 is not refreshed"
phase "both printers served"
sleep 3
rss_start=$(rss_kb)

# One query on printer 1 that must be answered: the one-shot request is
# taken, then the file is rewritten with the count.
query() {
  local before; before=$(stamp "$S1")
  : >"$cache/ZQ_${S1}_TC_UTIL"
  wait_for "${1:-15}" served "$before"
}
# After a fault: printer 1 answers again.
recovered() { query 30 || fail "printer 1 not served again after $1 (round $round)"; }

midprint_statuses=''
prints=0 backend_runs=0 timeouts=0 unplugs=0 midreply=0 garbage=0 queries=0 midprint=0
# umockdev's preload library names each process's uevent socket after its
# file descriptor number ($UMOCKDEV_DIR/event<fd>), so a backend whose
# libusb gets the same number as the daemon's would take over the daemon's
# socket, and remove it on exit: the daemon would never hear of a plug or
# an unplug again. A real kernel sends every listener the event. The
# backend starts with descriptors 3-40 taken, so its number differs.
print_job() {
  backend_runs=$((backend_runs + 1))
  (
    for fd in $(seq 3 40); do eval "exec $fd</dev/null"; done
    ZQ_CACHE_FOLDER=$cache DEVICE_URI="kgpbackend://KESTRAD%20SYSTEMS/ZQ?serial=$S1" \
      exec "$audit" "$work/audit-backend-$backend_runs.log" -- "$bin/kgpbackend" "$backend_runs" user soak 1 '' \
      <"$work/job.zq" 2>"$work/backend.out"
  ) &
  backend=$!
}
garbage_faults=(malformedheader nocr statusunreadable bodylengthdelta)

start=$SECONDS
for round in $(seq "$cycles"); do
  slot=$((round % 100))
  round_start=$SECONDS
  case $slot in
  20)
    timeouts=$((timeouts + 1))
    send fault 1 noanswer 1
    : >"$cache/ZQ_${S1}_TC_UTIL"
    sleep 11
    send fault 1 noanswer 0
    recovered "a time-out"
    ;;
  *5)
    prints=$((prints + 1))
    print_job
    if [ "$slot" = 25 ]; then
      midprint=$((midprint + 1))
      wait_for 30 grep -q 'INFO: Sending data' "$work/backend.out" || fail "the backend did not start sending"
      send unplug 1
      sleep 0.5
      send plug 1
    fi
    status=0
    wait_for 120 sh -c "! kill -0 $backend 2>/dev/null" || fail "the backend did not end (round $round)"
    wait "$backend" || status=$?
    # A sanitizer report fails the soak whatever the backend's status.
    if grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:' "$work/backend.out"; then
      cat "$work/backend.out" >&2
      fail "sanitizer report from the backend (round $round)"
    fi
    if [ "$slot" = 25 ]; then midprint_statuses+=" $status"; fi
    if [ "$slot" != 25 ] && [ "$status" != 0 ]; then fail "print ended with $status: $(tail -5 "$work/backend.out")"; fi
    recovered "a print"
    ;;
  [02468]1|1)
    unplugs=$((unplugs + 1))
    send unplug 1
    wait_for 15 gone_away || fail "no gone-away file after unplugging (round $round)"
    send plug 1
    recovered "unplugging"
    ;;
  [02468]3|3)
    midreply=$((midreply + 1))
    send fault 1 unplugduringreply 1
    : >"$cache/ZQ_${S1}_TC_UTIL"
    wait_for 15 gone_away || fail "no gone-away file after an unplug during a reply (round $round)"
    send fault 1 unplugduringreply 0
    send plug 1
    recovered "an unplug during a reply"
    ;;
  *7|*9)
    garbage=$((garbage + 1))
    fault=${garbage_faults[$(( (garbage - 1) % 4 ))]}
    # fewer bytes announced than sent: a garbage reply, not a time-out
    if [ "$fault" = bodylengthdelta ]; then on=-3; else on=1; fi
    send fault 1 "$fault" "$on"
    before=$(stamp "$S1")
    : >"$cache/ZQ_${S1}_TC_UTIL"
    # The pass with the garbage still writes the file, with what it could read.
    wait_for 15 sh -c "[ ! -e '$cache/ZQ_${S1}_TC_UTIL' ]" || fail "garbage: request not taken (round $round)"
    wait_for 15 sh -c "[ \"\$(stat -c %y '$cache/ZQ_$S1.log')\" != '$before' ]" ||
      fail "garbage: no file written after the request (round $round)"
    send fault 1 "$fault" 0
    recovered "garbage ($fault)"
    ;;
  *)
    queries=$((queries + 1))
    query || fail "query not answered (round $round)"
    ;;
  esac
  alive
  if [ -n "${SOAK_VERBOSE:-}" ]; then echo "soak: round $round (slot $slot) $((SECONDS - round_start)) s" >&2; fi
  [ "$(age "$S2")" -le 5 ] || fail "printer 2's information file is $(age "$S2") s old after round $round"
  if [ $((round % 50)) = 0 ]; then echo "soak: $round rounds, $((SECONDS - start)) s, RSS $(rss_kb) kB"; fi
done
elapsed=$((SECONDS - start))
rss_end=$(rss_kb)
exec 7>&-
rm -f "$cache/ZQ_${S2}_UTIL"

phase "rounds done"
kill -INT "$daemon"
status=0
wait "$auditor" || status=$?
phase "daemon ended"
[ "$status" = 0 ] || fail "the daemon ended with status $status on SIGINT: $(tail -30 "$work/daemon.out")"

# Every change on the file system by the daemon (and the lpadmin it runs)
# and the backend, as "program call path".
allowed() {
  case $3 in
  "$cache"/*) return 0 ;;                            # the cache folder
  "$cache"|"${cache%/*}") [ "$2" = mkdir ] || [ "$2" = mkdirat ] ;;  # made on start
  /dev/null) return 0 ;;
  "$UMOCKDEV_DIR"/*) return 0 ;;                     # the emulated bus: device nodes and events
  "$TMPDIR"/*) [ "$1" = lpadmin ] ;;                 # lpadmin's copy of the PPD it sends to cupsd
  *) return 1 ;;
  esac
}
changes=0 outside=0
while read -r program call path; do
  changes=$((changes + 1))
  allowed "$program" "$call" "$path" || { outside=$((outside + 1)); echo "soak: outside the cache folder: $program $call $path" >&2; }
done < <(cat "$work"/audit-*.log)

if ldd "$bin/infozq" 2>/dev/null | grep -q libasan; then
  echo "soak: (sanitizer build: resident memory includes ASan's quarantine of freed blocks, up to 256 MB; the leak check is LeakSanitizer's at exit)"
fi
awk -v a="$rss_start" -v b="$rss_end" -v n="$cycles" -v t="$elapsed" 'BEGIN {
  printf "soak: %d rounds in %d s\n", n, t
  printf "soak: daemon RSS start %d kB, end %d kB, ratio %.3f\n", a, b, b / a }'
echo "soak: rounds: $queries queries, $prints prints ($midprint unplugged mid-job), $unplugs unplugs, $midreply unplugs mid-reply, $garbage garbage replies, $timeouts time-outs"
echo "soak: backend exit statuses after an unplug mid-job:${midprint_statuses:- none}"
echo "soak: daemon exit status on SIGINT: $status"
echo "soak: file-system changes recorded (daemon, lpadmin, backend): $changes, outside the cache folder: $outside"
[ "$outside" = 0 ] || fail "writes outside the cache folder"
echo "soak: ok"
