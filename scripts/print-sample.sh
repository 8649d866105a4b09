#!/usr/bin/env bash
# The main job, the whole way: installs what the project needs, builds it,
# and prints the sample photo with `lp` through a CUPS scheduler of its own,
# CUPS's raster conversion, the rastertozq filter and the kgpbackend backend
# to a simulated ZQ on an emulated USB bus. The status daemon infozq creates
# the print queue when it sees the printer, as on a real system.
#
#   bash scripts/print-sample.sh
#   PAGE_SIZE=153x204mm RESOLUTION=600x600dpi PHOTO=samples/sample-photo.pdf bash scripts/print-sample.sh
#
# Results in build/demo/: print.png (the print as the printer received it),
# the printer's information file ZQ_<serial>.log, and the scheduler's logs.
# Nothing is installed outside the build tree and a temporary folder; the
# scheduler, the daemon and the simulated printer are stopped at the end.
# Needs root: the scheduler runs the filter as user lp, the backend as root.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bin=$root/build/bin
demo=$root/build/demo
serial='ZQ 000123'
serial_uri='ZQ%20000123'
queue=KESTRAD_SYSTEMS_ZQ

if [ "${1:-}" != --inside ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "print-sample: run me as root (a scheduler of our own runs the filter as user lp)" >&2
    exit 1
  fi
  bash scripts/setup.sh
  bash scripts/build.sh

  # A short folder: Unix socket paths inside it may not exceed 107 bytes.
  work=$(mktemp -d /tmp/zq-demo.XXXXXX)
  chmod 0755 "$work"
  export TMPDIR=$work/tmp
  mkdir -p "$TMPDIR" "$demo"
  rm -f "$demo/print.png" "$demo"/ZQ_*.log "$demo/cups-error_log" "$demo/cups-page_log"
  zqsim_pid=
  finish() {
    local status=$?
    trap - EXIT
    if [ -n "$zqsim_pid" ] && kill -0 "$zqsim_pid" 2>/dev/null; then
      kill -TERM "$zqsim_pid" 2>/dev/null || true
      for _ in $(seq 50); do kill -0 "$zqsim_pid" 2>/dev/null || break; sleep 0.1; done
      kill -KILL "$zqsim_pid" 2>/dev/null || true
    fi
    bash tests/support/private-cupsd.sh stop "$work/cups" || true
    rm -rf "$work"
    exit "$status"
  }
  trap finish EXIT
  trap 'exit 143' TERM INT

  echo "== A simulated ZQ (serial \"$serial\") on an emulated USB bus"
  # Everything else runs as zqsim's command, so that it sees the printer.
  "$bin/zqsim" --quiet --save-prints "$work/prints" --control "$work/control.sock" --printer "serial=\"$serial\"" \
    -- bash "$0" --inside "$work" &
  zqsim_pid=$!
  wait "$zqsim_pid"
  status=$?
  zqsim_pid=
  exit "$status"
fi

# ---- inside zqsim
work=$2
cups=$work/cups
cache=$work/cache/Kestrad/ZQ
control=$work/control.sock
daemon_pid=

stop_all() {
  local status=$?
  trap - EXIT
  [ -n "$daemon_pid" ] && kill -INT "$daemon_pid" 2>/dev/null && wait "$daemon_pid" 2>/dev/null
  bash tests/support/private-cupsd.sh stop "$cups" || true
  exit "$status"
}
trap stop_all EXIT
trap 'exit 143' TERM INT

# wait_for SECONDS COMMAND...: true once the command succeeds.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  while [ $SECONDS -le $deadline ]; do "$@" && return 0; sleep 0.2; done
  return 1
}

# The cache folder the backend, the filter and the daemon share: writable by
# all, as CheckAndMake_CacheFolder makes it.
mkdir -p "$cache"
chmod 0777 "$work/cache" "$work/cache/Kestrad" "$cache"

echo "== A CUPS scheduler of our own, with rastertozq and kgpbackend in its ServerBin"
ppd=$work/ZQ.ppd
bash tests/support/cupsd-with-zq.sh "$cups" "$bin" build/ppd/ZQ.ppd "$cache" "$ppd"
. "$cups/env"
export CUPS_SERVER

echo "== The printer as the backend lists it"
lpinfo -v 2>/dev/null | grep '^direct kgpbackend:' || echo "(not listed)"

has_queue() { lpstat -v "$queue" 2>/dev/null | grep -qF "kgpbackend://KESTRAD%20SYSTEMS/ZQ?serial=$serial_uri"; }
echo "== The status daemon infozq creates the print queue"
if [ -x "$bin/infozq" ]; then
  ZQ_CACHE_FOLDER=$cache ZQ_PPD_PATH=$ppd CUPS_SERVER=$CUPS_SERVER "$bin/infozq" >"$work/infozq.out" 2>&1 &
  daemon_pid=$!
fi
if [ -n "$daemon_pid" ] && wait_for 15 has_queue; then
  echo "   queue $queue created by infozq"
else
  echo "   infozq did not create the queue within 15 s; creating it with lpadmin instead"
  lpadmin -p "$queue" -E -v "kgpbackend://KESTRAD%20SYSTEMS/ZQ?serial=$serial_uri" -P "$ppd" 2>/dev/null
fi
lpstat -v "$queue"

photo=${PHOTO:-samples/sample-photo.jpg}
page_size=${PAGE_SIZE:-153x102mm}
resolution=${RESOLUTION:-300x600dpi}
echo "== lp $photo ($page_size, $resolution)"
id=$(lp -d "$queue" -t sample-photo -o PageSize="$page_size" -o Resolution="$resolution" "$photo" |
  sed -n 's/^request id is [^ ]*-\([0-9]*\) .*/\1/p')
[ -n "$id" ] || { echo "lp did not take the job" >&2; exit 1; }
cat >"$work/job-state.test" <<'TEST'
{
  NAME "job-state"
  OPERATION Get-Job-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR integer job-id $job
  ATTR keyword requested-attributes job-state
  STATUS successful-ok
  DISPLAY job-state
}
TEST
state=
for _ in $(seq 600); do
  state=$(ipptool -c -d "job=$id" "ipp://localhost:$CUPS_PORT/printers/$queue" "$work/job-state.test" 2>/dev/null |
    sed -n 2p)
  case $state in completed | processing-stopped | aborted | canceled) break ;; esac
  sleep 0.1
done
echo "   job $id: ${state:-unknown}"
cp "$cups/log/error_log" "$demo/cups-error_log"
cp "$cups/log/page_log" "$demo/cups-page_log" 2>/dev/null || true
if [ "$state" != completed ]; then
  echo "The job did not complete; see $demo/cups-error_log" >&2
  exit 1
fi

echo "== What the printer received"
"$bin/zqsim" --send --control "$control" prints 1 | sed 's/^/   /'
print=$(ls "$work/prints"/print-*.png 2>/dev/null | tail -n 1)
[ -n "$print" ] || { echo "The printer saved no print" >&2; exit 1; }
cp "$print" "$demo/print.png"

echo "== The printer's state, as the status window reads it"
info=$cache/ZQ_$serial_uri.log
if [ -n "$daemon_pid" ] && kill -0 "$daemon_pid" 2>/dev/null; then
  # A status window asks the daemon for fresh information with this file,
  # which it holds locked for as long as it runs (here on descriptor 7).
  request=$cache/ZQ_${serial_uri}_UTIL
  exec 7>>"$request"
  flock -s 7
  chmod 0666 "$request"
  rm -f "$info"
  if wait_for 10 test -s "$info"; then
    sleep 0.5  # rewritten in place: let the pass finish
    cp "$info" "$demo/"
    sed 's/^/   /' "$info"
  else
    echo "   infozq wrote no information file"
  fi
  exec 7>&-
  rm -f "$request"
else
  echo "   (no status daemon running: no information file)"
fi

echo
echo "Done. Look at:"
printf '  %-48s %s\n' "$demo/print.png" "the print as the printer received it"
[ -f "$demo/ZQ_$serial_uri.log" ] && printf '  %-48s %s\n' "$demo/ZQ_$serial_uri.log" "the printer's information file"
printf '  %-48s %s\n' "$demo/cups-error_log" "the scheduler's log (the filter's and the backend's messages)"
