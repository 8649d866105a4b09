#!/usr/bin/env bash
# What the status daemon costs: with two emulated ZQs connected, their
# queues in place and no request file, infozq's CPU use over a minute
# (from /proc/<pid>/stat) as a share of one core; then the time from a
# status window's request file to the rewritten information file.
#   SECONDS_IDLE=60 bash scripts/daemon-benchmark.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh >/dev/null
bash scripts/build.sh >/dev/null
root=$(pwd)
bin=$root/build/bin
idle=${SECONDS_IDLE:-60}

work=$(mktemp -d /tmp/zqbench.XXXXXX)
chmod 0755 "$work"
mkdir -p "$work/cache" "$work/tmp"
export TMPDIR=$work/tmp
cache=$work/cache/Kestrad/ZQ
control=$work/control.sock
cleanup() {
  [ -n "${zqsim_pid:-}" ] && kill -INT "$zqsim_pid" 2>/dev/null && wait "$zqsim_pid" 2>/dev/null || true
  bash tests/support/private-cupsd.sh stop "$work/cups" || true
  rm -rf "$work"
}
trap cleanup EXIT

bash tests/support/private-cupsd.sh start "$work/cups" >/dev/null
. "$work/cups/env"
export CUPS_SERVER
rm -f "$work/cups/serverbin/backend/kgpbackend"
cp "$bin/kgpbackend" "$work/cups/serverbin/backend/kgpbackend" 2>/dev/null || printf '#!/bin/sh\nexit 0\n' >"$work/cups/serverbin/backend/kgpbackend"
chmod 0700 "$work/cups/serverbin/backend/kgpbackend"

"$bin/zqsim" --quiet --control "$control" --printer serial="ZQ 000123" --printer serial="ZQ 000456" -- \
  env ZQ_CACHE_FOLDER="$cache" ZQ_PPD_PATH="$root/build/ppd/ZQ.ppd" CUPS_SERVER="$CUPS_SERVER" \
  sh -c 'echo $$ >"$0"; exec "$1"' "$work/daemon.pid" "$bin/infozq" >"$work/daemon.out" 2>&1 &
zqsim_pid=$!
for _ in $(seq 100); do [ "$(lpstat -v 2>/dev/null | grep -c kgpbackend)" = 2 ] && break; sleep 0.2; done
[ "$(lpstat -v | grep -c kgpbackend)" = 2 ] || { echo "the queues did not appear" >&2; exit 1; }
sleep 3  # let the set-up passes finish
pid=$(cat "$work/daemon.pid")
ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$pid/stat"; }

echo "== idle: two printers, queues in place, no request file, ${idle} s"
before=$(cpu)
sleep "$idle"
after=$(cpu)
awk -v t=$((after - before)) -v hz="$ticks" -v s="$idle" \
  'BEGIN { printf "  CPU %.2f s in %d s: %.3f %% of one core (goal: under 0.5 %%)\n", t / hz, s, 100 * t / hz / s }'

echo "== refresh latency: request file to rewritten information file"
serial='ZQ%20000123'
for n in 1 2 3 4 5; do
  sleep 1.3
  before=$(stat -c %.9Y "$cache/ZQ_$serial.log" 2>/dev/null || echo none)
  start=$(date +%s.%N)
  exec 7>>"$cache/ZQ_${serial}_UTIL"  # a status window holds its request locked
  flock -s 7
  while [ "$(stat -c %.9Y "$cache/ZQ_$serial.log")" = "$before" ]; do sleep 0.01; done
  end=$(date +%s.%N)
  exec 7>&-
  rm -f "$cache/ZQ_${serial}_UTIL"
  awk -v a="$start" -v b="$end" -v n=$n 'BEGIN { printf "  request %d: %.2f s (goal: under 1.5 s)\n", n, b - a }'
done
