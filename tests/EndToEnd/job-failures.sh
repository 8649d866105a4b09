#!/usr/bin/env bash
# What a private CUPS scheduler shows for jobs that cannot print as they
# should, with the built filter and no printer at all:
#
# - a queue whose backend ends at once without reading the job (a stand-in
#   kgpbackend that exits 0): the job must not end "completed", and the
#   queue's message must say why, without the filter's two-minute wait for
#   the per-job file;
# - a queue on another backend (file:///dev/null): while the filter waits
#   for the per-job file, which nothing will write, the queue's message says
#   so and names the device, instead of another filter's "Formatting page 1".
#
#   job-failures.sh BUILD_DIR SOURCE_DIR LOG_DIR
#
# Needs root (the scheduler runs the filter as lp). Everything lives in a
# temporary folder; the scheduler's log of the last run is copied to LOG_DIR.
set -euo pipefail

build=$1 source=$2 logs=$3
bin=$build/bin
cupsd_script=$source/tests/support/private-cupsd.sh

if [ "$(id -u)" != 0 ]; then
  echo "SKIP: the private scheduler must run as root to run filters as lp"
  exit 77
fi
work=$(mktemp -d /tmp/zqjf.XXXXXX)
chmod 0755 "$work"
cups=$work/cups
cleanup() {
  local status=$?
  trap - EXIT
  bash "$cupsd_script" stop "$cups" || true
  rm -rf "$logs"
  mkdir -p "$logs"
  cp -r "$cups/log" "$logs/cups-log" 2>/dev/null || true
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

fail() {
  echo "FAIL: $*" >&2
  tail -n 30 "$cups/log/error_log" >&2 2>/dev/null || true
  exit 1
}

mkdir -p "$work/cache"
chmod 0777 "$work/cache"
bash "$cupsd_script" start "$cups" "ZQ_CACHE_FOLDER=$work/cache" >/dev/null || fail "the scheduler did not start"
. "$cups/env"
export CUPS_SERVER

# Our filter in the scheduler's ServerBin (replacing the link, never writing
# through it), and a PPD copy that names it.
rm -f "$cups/serverbin/filter/rastertozq" "$cups/serverbin/backend/kgpbackend"
install -o root -g root -m 0755 "$bin/rastertozq" "$cups/serverbin/filter/rastertozq"
filter_line='^\(\*cupsFilter2: "application/vnd.cups-raster application/vnd.kestrad-zq 0 \).*"$'
sed "s|$filter_line|\\1$cups/serverbin/filter/rastertozq\"|" "$build/ppd/ZQ.ppd" >"$work/ZQ.ppd"
grep -q "$cups/serverbin/filter/rastertozq" "$work/ZQ.ppd" || fail "the PPD copy does not name our filter"

# A backend that ends at once, well, having read nothing of the job.
printf '#!/bin/sh\nexit 0\n' >"$cups/serverbin/backend/kgpbackend"
chown root:root "$cups/serverbin/backend/kgpbackend"
chmod 0700 "$cups/serverbin/backend/kgpbackend"

lpadmin -p GONE -E -v 'kgpbackend://KESTRAD%20SYSTEMS/ZQ?serial=A1' -P "$work/ZQ.ppd" 2>/dev/null ||
  fail "lpadmin GONE failed"
lpadmin -p OTHER -E -v file:///dev/null -P "$work/ZQ.ppd" 2>/dev/null || fail "lpadmin OTHER failed"

job_state() {
  ipptool -c -d "job=$2" "ipp://localhost:$CUPS_PORT/printers/$1" "$source/tests/EndToEnd/job-state.test" \
    2>/dev/null | sed -n 2p
}
submit() {
  lp -d "$1" -o PageSize=153x102mm "$source/samples/sample-photo.jpg" |
    sed -n 's/^request id is [^ ]*-\([0-9]*\) .*/\1/p'
}

# ---- the backend that ends at once: the job fails, with the reason, long
# before the filter's two minutes are up
id=$(submit GONE)
[ -n "$id" ] || fail "lp did not take the job for GONE"
state=
for _ in $(seq 300); do
  state=$(job_state GONE "$id")
  case $state in processing-stopped | aborted | canceled | completed) break ;; esac
  sleep 0.1
done
case $state in
processing-stopped | aborted | canceled) ;;
completed) fail "GONE: a job that reached no printer ended \"completed\"" ;;
*) fail "GONE: the job is not over after 30 s (state ${state:-unknown}): the filter is still waiting" ;;
esac
message=$(lpstat -p GONE -l | sed -n 2p)
case $message in
*"The print data could not be passed on to the printer: Broken pipe"*) ;;
*) fail "GONE: the queue's message does not say why the job failed: \"$message\"" ;;
esac
echo "# GONE: job $id $state; the queue says:$message"

# ---- another backend: the filter's wait is shown, naming the device
id=$(submit OTHER)
[ -n "$id" ] || fail "lp did not take the job for OTHER"
message=
for _ in $(seq 150); do
  message=$(lpstat -p OTHER -l | sed -n 2p)
  case $message in *'Waiting for the printer to report its loaded media (the queue'"'"'s "file" device'*) break ;; esac
  sleep 0.1
done
case $message in
*'Waiting for the printer to report its loaded media (the queue'"'"'s "file" device'*) ;;
*) fail "OTHER: the queue does not show the filter's wait: \"$message\"" ;;
esac
# Still shown after the other filters have reported their progress.
sleep 6
message=$(lpstat -p OTHER -l | sed -n 2p)
case $message in
*'Waiting for the printer to report its loaded media'*) ;;
*) fail "OTHER: the wait is no longer shown after 6 s: \"$message\"" ;;
esac
echo "# OTHER: job $id waits; the queue says:$message"
cancel "$id" 2>/dev/null || true
