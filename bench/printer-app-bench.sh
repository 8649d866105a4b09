#!/usr/bin/env bash
# Speed and memory of the printer application, zq-printer-app, serving a
# simulated ZQ (zqsim), with its goals:
#
#   - from a 4 x 6 in JPEG's Print-Job to the first byte of its print at the
#     printer: at most 1.5 s;
#   - the app's peak memory (VmHWM) printing a 6 x 8 in page at 600 x 600
#     dpi: under 150 MB.
#
#   bash bench/printer-app-bench.sh [BUILD_DIR]     (default: build)
#
# Needs the targets zq-printer-app, zqsim, zq_app_probe and zq_profiles
# built, ipptool and strace. RUNS (default 5) sets how many 4 x 6 in jobs
# are timed. The app's log and strace's records of each run are left in
# BUILD_DIR/bench/printer-app.
#
# The first byte is seen where it leaves the app: the emulated USB bus
# carries each bulk transfer's data from the app to zqsim over a Unix
# socket (umockdev's preload library hands the transfer's buffer over when
# zqsim asks for it), so strace on the app, showing the first bytes of each
# write to a Unix socket, sees when the first buffer that starts with a
# print's packet (ESC P, then CNTRL or IMAGE) goes out; the printer's
# questions (INFO, STATUS, MNT) and their answers are told apart by their
# names. strace slows each traced call a little; the time measured is, if
# anything, longer than without it.
set -euo pipefail

source=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$source/build}" && pwd)
runs=${RUNS:-5}
. "$source/tests/PrinterAppProgram/harness.sh"
need ipptool strace
harness_init bench "$build" "$source" "$build/bench/printer-app"
# The numbers go to standard output, the progress to the checks log.
say() { echo "# [$((SECONDS - started))s] $*" >>"$checks"; }

app_start
app_add_printer
photo=$source/samples/sample-photo.jpg

# ms_between T0 T: milliseconds from T0 to T (both seconds with a fraction)
ms_between() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%d", (b - a) * 1000 + 0.5 }'; }

# ---- first byte of a 4 x 6 in JPEG at the printer
zq_send set 1 media PC301 >/dev/null
first_byte_ms=()
for run in $(seq "$runs"); do
  trace=$work/out/strace-$run.txt
  strace -f -tt -yy -s 16 -qq -e trace=write,writev,sendto,sendmsg -o "$trace" -p "$app_pid" 2>"$work/strace.err" &
  strace_pid=$!
  at_exit "kill $strace_pid 2>/dev/null"
  # strace has attached once it writes its first line, or after a moment.
  for _ in $(seq 20); do [ -s "$trace" ] && break; sleep 0.05; done
  sleep 0.3
  t0=$(date +%s.%N)
  id=$(job_print "$photo" image/jpeg na_index-4x6_4x6in printer-resolution=resolution:300x600dpi) ||
    fail "Print-Job refused: $(cat "$work/last-print.out")"
  result=$(job_wait "$id")
  [ "${result%%|*}" = completed ] || fail "job $id ended ${result%%|*}: ${result#*|}"
  kill "$strace_pid" 2>/dev/null || true
  wait "$strace_pid" 2>/dev/null || true
  # "PID HH:MM:SS.micro sendto(15<UNIX-STREAM:[..]>, "\33PCNTRL CUTTER  "..., 32, ...) = 32":
  # the first bulk transfer that starts with a print's packet (CNTRL or
  # IMAGE); the questions are INFO, STATUS and MNT packets.
  first=$(awk '/UNIX/ && /"\\33P(CNTRL|IMAGE)/ { print $2; exit }' "$trace")
  [ -n "$first" ] || fail "no print data seen leaving the app in run $run (see $(basename "$trace"))"
  t1=$(date -d "$(date +%Y-%m-%d) $first" +%s.%N)
  ms=$(ms_between "$t0" "$t1")
  first_byte_ms+=("$ms")
  say "run $run: job $id, first print byte after $ms ms"
done
sorted=$(printf '%s\n' "${first_byte_ms[@]}" | sort -n)
median=$(echo "$sorted" | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
worst=$(echo "$sorted" | tail -n 1)
echo "4x6 in JPEG, Print-Job to the first byte at the printer: median $median ms, worst $worst ms over $runs runs" \
  "($(echo "${first_byte_ms[@]}" | tr ' ' ',') ms)"
awk -v m="$median" -v w="$worst" 'BEGIN { printf "  goal 1500 ms: median %.2f of it, worst %.2f\n", m / 1500, w / 1500 }'

# ---- peak memory printing 6 x 8 in at 600 x 600 dpi
zq_send set 1 media PC310 >/dev/null
before_kb=$(awk '/^VmHWM/ { print $2 }' "/proc/$app_pid/status")
t0=$(date +%s.%N)
id=$(job_print "$photo" image/jpeg na_index-4x6-ext_6x8in printer-resolution=resolution:600x600dpi) ||
  fail "Print-Job refused: $(cat "$work/last-print.out")"
result=$(job_wait "$id")
t1=$(date +%s.%N)
[ "${result%%|*}" = completed ] || fail "job $id ended ${result%%|*}: ${result#*|}"
peak_kb=$(awk '/^VmHWM/ { print $2 }' "/proc/$app_pid/status")
echo "6x8 in at 600x600 dpi: app peak memory (VmHWM) $((peak_kb / 1024)) MB (before the job $((before_kb / 1024)) MB);" \
  "job done in $(ms_between "$t0" "$t1") ms"
awk -v p="$peak_kb" 'BEGIN { printf "  goal < 150 MB: %.2f of it\n", p / 1024 / 150 }'
echo "  the print at the printer: $(zq_prints | tail -n 1 | sed 's/ saved=.*//')"
