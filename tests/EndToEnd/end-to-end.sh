#!/usr/bin/env bash
# The whole print path: lp -> a private CUPS scheduler -> CUPS's own
# conversion to raster -> rastertozq -> kgpbackend -> a simulated ZQ on an
# emulated USB bus, which checks every print and saves it as a picture.
#
#   end-to-end.sh BUILD_DIR SOURCE_DIR LOG_DIR
#
# Needs root: the scheduler runs our filter as user lp and our backend as
# root, as an installed system does. Everything lives in a temporary folder
# (short, since Unix socket paths are limited to 107 bytes); the logs of the
# last run are copied to LOG_DIR. The scheduler and the bus are stopped on
# every way out.
#
# The script runs twice: first outside, where it makes the folder and starts
# zqsim with the printer, then again as zqsim's command ("--inside"), so that
# the scheduler and the backend it starts see the emulated bus.
set -euo pipefail

build=$1 source=$2 logs=$3
bin=$build/bin
cupsd_script=$source/tests/support/private-cupsd.sh
serial='ZQ 000123'
serial_uri='ZQ%20000123'
queue=KESTRAD_SYSTEMS_ZQ

if [ "${4:-}" != --inside ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "SKIP: the private scheduler must run as root to run filters as lp"
    exit 77
  fi
  work=$(mktemp -d /tmp/zqe2e.XXXXXX)
  chmod 0755 "$work"
  export TMPDIR=$work/tmp
  mkdir -p "$TMPDIR"
  zqsim_pid=
  cleanup() {
    local status=$?
    trap - EXIT
    if [ -n "$zqsim_pid" ] && kill -0 "$zqsim_pid" 2>/dev/null; then
      kill -TERM "$zqsim_pid" 2>/dev/null || true
      for _ in $(seq 50); do kill -0 "$zqsim_pid" 2>/dev/null || break; sleep 0.1; done
      kill -KILL "$zqsim_pid" 2>/dev/null || true
    fi
    bash "$cupsd_script" stop "$work/cups" || true
    rm -rf "$logs"
    mkdir -p "$logs"
    cp -r "$work/cups/log" "$logs/cups-log" 2>/dev/null || true
    cp -r "$work/prints" "$work/zqsim.err" "$work/checks.log" "$logs/" 2>/dev/null || true
    rm -rf "$work"
    exit "$status"
  }
  trap cleanup EXIT
  trap 'exit 143' TERM INT
  "$bin/zqsim" --save-prints "$work/prints" --control "$work/control.sock" --printer "serial=\"$serial\"" -- \
    bash "$0" "$build" "$source" "$logs" --inside "$work" 2>"$work/zqsim.err" &
  zqsim_pid=$!
  wait "$zqsim_pid"
  exit $?
fi

# ---- inside zqsim: the emulated bus is there for this shell and its children
work=$5
cups=$work/cups
cache=$work/cache/Kestrad/ZQ
prints=$work/prints
checks=$work/checks.log
started=$SECONDS
: >"$checks"

cleanup_inside() {
  local status=$?
  trap - EXIT
  bash "$cupsd_script" stop "$cups" || true
  exit "$status"
}
trap cleanup_inside EXIT
trap 'exit 143' TERM INT

say() { echo "# [$((SECONDS - started))s] $*" | tee -a "$checks"; }
fail() {
  echo "FAIL: $*" | tee -a "$checks" >&2
  echo "--- scheduler log (last lines)" >&2
  tail -n 40 "$cups/log/error_log" >&2 2>/dev/null || true
  exit 1
}

# ---- the cache folder: the backend (root) writes the per-job file there,
# the filter (lp) reads it
mkdir -p "$cache"
chmod 0777 "$work/cache" "$work/cache/Kestrad" "$cache"

# ---- the scheduler, with our backend and a copy of our filter in its
# private ServerBin. The backend must see the emulated bus, and the backend
# and the filter our cache folder.
ppd=$work/ZQ.ppd
bash "$source/tests/support/cupsd-with-zq.sh" "$cups" "$bin" "$build/ppd/ZQ.ppd" "$cache" "$ppd" ||
  fail "the scheduler did not start with our filter and backend"
. "$cups/env"
export CUPS_SERVER

say "scheduler up; the backend lists the simulated printer"
lpinfo -v 2>/dev/null | grep -qF "direct kgpbackend://KESTRAD%20SYSTEMS/ZQ?serial=$serial_uri" ||
  fail "lpinfo -v does not show the ZQ: $(lpinfo -v 2>&1 | grep -i kgp)"

lpadmin -p "$queue" -E -v "kgpbackend://KESTRAD%20SYSTEMS/ZQ?serial=$serial_uri" -P "$ppd" 2>/dev/null ||
  fail "lpadmin failed"
lpstat -p "$queue" | grep -q enabled || fail "the queue is not enabled"

# ---- test pictures of our own: a page with a black square in its top-left
# corner, on the 4x6 in portrait page (102x153mm: 297.60 x 442.56 pt)
gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -dDEVICEWIDTHPOINTS=297.6 -dDEVICEHEIGHTPOINTS=442.56 \
  -dFIXEDMEDIA -sOutputFile="$work/corner.pdf" -c "0 setgray 0 309.79 89.28 132.77 rectfill showpage" ||
  fail "ghostscript could not make the test page"

# ---- the jobs: what is printed, and the print the printer must receive
# ("multicut WIDTHxLENGTH" of the planes; each job is one print)
jobs=(
  "jpeg-6x4-300|samples/sample-photo.jpg|-o PageSize=153x102mm -o Resolution=300x600dpi|2 1920x2480"
  "pdf-6x8-600|samples/sample-photo.pdf|-o PageSize=153x204mm -o Resolution=600x600dpi|4 1920x4872"
  "pdf-5x3.5-300|samples/sample-photo.pdf|-o PageSize=127x89mm -o Resolution=300x600dpi|1 1920x2176"
  "jpeg-two-up-two-copies|samples/sample-photo.jpg|-o PageSize=153x102mmx2 -n 2|12 1920x4996"
  "pdf-colour-5x7-600|samples/sample-photo.pdf|-o PageSize=127x178mm -o Resolution=600x600dpi -o KgpGamma=20 \
-o KgpSaturation=30|3 1920x4276"
  "corner-4x6-portrait|corner.pdf|-o PageSize=102x153mm -o Resolution=300x600dpi|2 1920x2480"
)

job_state() {
  ipptool -c -d "job=$1" "ipp://localhost:$CUPS_PORT/printers/$queue" "$source/tests/EndToEnd/job-state.test" \
    2>/dev/null | sed -n 2p
}

# Submits one job and waits until it is over; 0 when it completed.
print_and_wait() {
  local name=$1 file=$2 options=$3 id state
  case $file in /*) ;; corner.pdf) file=$work/$file ;; *) file=$source/$file ;; esac
  # shellcheck disable=SC2086  # options are separate words
  id=$(lp -d "$queue" -t "$name" $options "$file" | sed -n 's/^request id is [^ ]*-\([0-9]*\) .*/\1/p')
  [ -n "$id" ] || fail "$name: lp did not take the job"
  for _ in $(seq 600); do
    state=$(job_state "$id")
    case $state in
    completed) return 0 ;;
    processing-stopped | aborted | canceled)
      fail "$name (job $id): $state; $(lpstat -p "$queue" -l | tr '\n' ' ')" ;;
    esac
    sleep 0.1
  done
  fail "$name (job $id): not finished in 60 s (state ${state:-unknown})"
}

n=0
for entry in "${jobs[@]}"; do
  IFS='|' read -r name file options expected <<<"$entry"
  say "job $name: $options"
  print_and_wait "$name" "$file" "$options"
  n=$((n + 1))
  last=$("$bin/zqsim" --send --control "$work/control.sock" prints 1 | tail -n 1)
  echo "  printer: $last" >>"$checks"
  case $last in
  "print $n valid multicut=${expected% *} size=${expected#* } saved=$prints/print-$n.png") ;;
  *) fail "$name: the printer's print $n is \"$last\", expected a valid one, multicut ${expected% *}, ${expected#* }" ;;
  esac
  [ -s "$prints/print-$n.png" ] || fail "$name: no picture saved"
  [ -z "$(ls -A "$cache")" ] || fail "$name: the cache folder still holds $(ls "$cache")"
done

count=$("$bin/zqsim" --send --control "$work/control.sock" prints 1 | grep -c valid || true)
[ "$count" = "${#jobs[@]}" ] || fail "the printer received $count prints, expected ${#jobs[@]}"

# ---- what CUPS heard from the backend: one page per print in the page
# log, and the ribbon (700 prints at first, 650 left, now 6 fewer: 92%)
pages=$(grep -c "^$queue " "$cups/log/page_log" || true)
[ "$pages" = "${#jobs[@]}" ] || fail "the page log holds $pages pages, expected ${#jobs[@]}"
lpoptions -p "$queue" | grep -q 'marker-levels=92 ' ||
  fail "the queue does not show the ribbon at 92%: $(lpoptions -p "$queue" | grep -o 'marker-[a-z]*=[^ ]*')"

# ---- orientation. A page named short side first (102x153mm) is turned a
# quarter turn so that the picture runs along the paper. In the saved
# picture of the print (the head's width across, the paper's length down)
# the page's top edge becomes the print's left edge: the page is turned
# counter-clockwise, and its top-left corner ends up at the bottom-left.
corners=$("$bin/zq_png_corners" "$prints/print-${#jobs[@]}.png")
echo "  corners of the turned page's print: $corners" >>"$checks"
read -r size tl tr bl br <<<"$(echo "$corners" | sed 's/[a-z]*=//g')"
dark() { [ "$1" -lt 64 ]; }
light() { [ "$1" -gt 192 ]; }
dark "$bl" && light "$tl" && light "$tr" && light "$br" ||
  fail "the mark of the page's top-left corner is not at the print's bottom-left ($corners)"
case $size in *x*) ;; *) fail "no size in \"$corners\"" ;; esac

say "all ${#jobs[@]} jobs printed and checked"
