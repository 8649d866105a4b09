#!/usr/bin/env bash
# The printer application as a CUPS scheduler sees it: a driverless queue
# (lpadmin -m everywhere) on the app's printer, which serves a simulated ZQ:
#
#   cups-driverless-queue.sh BUILD_DIR SOURCE_DIR ARTEFACT_DIR
#
# lp prints a JPEG (passed through to the app) and a PDF (made raster by
# CUPS's filters) on 4 x 6 in; both prints must reach the printer with the
# size's pixels and the picture the right way round. Then the same JPEG
# goes to the app directly with ipptool, with the attributes the app
# recorded for the scheduler's job (media, resolution, scaling, orientation,
# quality, colour mode): its print must be the scheduler's pixel for pixel.
# (zqsim keeps prints, not streams; and each stream carries the time it was
# made, so the pixels are what must agree.)
#
# Needs root, as the private scheduler runs its filters as lp.
set -euo pipefail

build=$1 source=$2 artefacts=$3
. "$source/tests/PrinterAppProgram/harness.sh"
[ "$(id -u)" = 0 ] || skip "the private scheduler must run as root to run its filters as lp"
need ipptool gs lpadmin lp lpstat /usr/sbin/cupsd
harness_init cq "$build" "$source" "$artefacts"
pics=$work/pics
make_pictures "$pics"

app_start
app_add_printer

# ---- a private scheduler with a driverless queue on the app's printer
cups=$work/cups
# The queue's PPD (written by the scheduler a moment after lpadmin) and the
# scheduler's logs are kept with the artefacts.
at_exit "bash '$source/tests/support/private-cupsd.sh' stop '$cups'; cp -r '$cups/log' '$work/out/cups-log' 2>/dev/null; cp '$cups/etc/ppd/ZQ.ppd' '$work/out/everywhere.ppd' 2>/dev/null"
bash "$source/tests/support/private-cupsd.sh" start "$cups" >/dev/null || fail "the private scheduler did not start"
. "$cups/env"
export CUPS_SERVER
queue=ZQ
lpadmin -p "$queue" -v "$printer_uri" -m everywhere -E >"$work/lpadmin.out" 2>&1 ||
  fail "lpadmin -m everywhere failed: $(cat "$work/lpadmin.out")"
lpstat -p "$queue" | grep -q enabled || fail "the queue is not enabled: $(lpstat -p "$queue" 2>&1)"
say "driverless queue $queue on $printer_uri"

# Waits for the scheduler's job to be over; its state.
cups_job_wait() {
  local id=$1 line state _
  for _ in $(seq 900); do
    line=$(ipptool -c -T 10 -d "job=$id" "ipp://localhost:$CUPS_PORT/printers/$queue" "$here/job-state.test" \
      2>/dev/null | sed -n 2p | csv_fields)
    state=${line%%|*}
    # pending-held: held by the scheduler, e.g. for a password the app asked for
    case $state in
    completed) echo "$state"; return ;;
    aborted | canceled | processing-stopped | pending-held) echo "$state (${line#*|})"; return ;;
    esac
    sleep 0.1
  done
  echo "timeout ($line)"
}

# lp_print LABEL FILE [lp options...]: prints through the queue, waits for
# the print at the printer; its picture on standard output.
lp_print() {
  local label=$1 file=$2 id state before last _
  shift 2
  before=$(zq_print_count)
  id=$(lp -d "$queue" -t "$label" "$@" "$file" | sed -n 's/^request id is [^ ]*-\([0-9]*\) .*/\1/p')
  [ -n "$id" ] || fail "$label: lp did not take the job"
  state=$(cups_job_wait "$id")
  [ "$state" = completed ] ||
    fail "$label: the scheduler's job $id ended $state: $(lpstat -p "$queue" -l 2>&1 | tr '\n' ' '); $(grep -i 'error\|\[Job '"$id"'\] .*fail' "$cups/log/error_log" | tail -n 5)"
  for _ in $(seq 100); do [ "$(zq_print_count)" -gt "$before" ] && break; sleep 0.1; done
  [ "$(zq_print_count)" = $((before + 1)) ] ||
    fail "$label: the printer got $(($(zq_print_count) - before)) prints for the scheduler's job $id, expected 1"
  last=$(zq_prints | tail -n 1)
  echo "  $label: scheduler job $id, printer: $last" >>"$checks"
  echo "$last"
}

expect_print() { # LABEL PRINT-LINE SIZE PICTURE PAPER
  local label=$1 line=$2 size=$3 picture=$4 paper=$5 marks
  case $line in
  *" valid "*"size=$size saved="*) ;;
  *) fail "$label: the printer's print is \"$line\", expected a valid one of $size" ;;
  esac
  marks=$(check_marks "${line##*saved=}" "$picture" "$paper")
  [ "$marks" = ok ] || fail "$label: $marks"
}

zq_send set 1 media PC301 >/dev/null
say "lp of the JPEG on 4 x 6 in"
jpeg_print=$(lp_print jpeg-4x6 "$pics/upright.jpg" -o media=na_index-4x6_4x6in) || exit 1
expect_print jpeg-4x6 "$jpeg_print" 1920x2480 upright wide

say "lp of the PDF on 4 x 6 in"
pdf_print=$(lp_print pdf-4x6 "$pics/upright.pdf" -o media=na_index-4x6_4x6in) || exit 1
expect_print pdf-4x6 "$pdf_print" 1920x2480 upright wide

say "lp of the PDF on 5 x 7 in"
zq_send set 1 media PC210 >/dev/null
pdf_print=$(lp_print pdf-5x7 "$pics/upright.pdf" -o media=na_5x7_5x7in) || exit 1
expect_print pdf-5x7 "$pdf_print" 1920x4276 upright tall

# ---- the scheduler's JPEG job as the app recorded it, sent again directly
zq_send set 1 media PC301 >/dev/null
# The app's first job is the scheduler's JPEG.
attributes="printer-resolution,print-scaling,orientation-requested,print-quality,print-color-mode,print-content-optimize,media,media-col"
printf '{\n\tOPERATION Get-Job-Attributes\n\tGROUP operation-attributes-tag\n%s\n%s\n%s\n%s\n%s\n%s\n\tSTATUS successful-ok\n}\n' \
  $'\tATTR charset attributes-charset utf-8' $'\tATTR naturalLanguage attributes-natural-language en' \
  $'\tATTR uri printer-uri $uri' $'\tATTR integer job-id 1' $'\tATTR name requesting-user-name $user' \
  $'\tATTR keyword requested-attributes '"$attributes" >"$work/job1.test"
ipptool -tv -T 10 "$printer_uri" "$work/job1.test" >"$work/out/scheduler-job-attributes.txt" 2>&1 ||
  fail "Get-Job-Attributes of the scheduler's job at the app failed: $(tail -n 5 "$work/out/scheduler-job-attributes.txt")"
value() { sed -n "s/^ *$1 ([^)]*) = //p" "$work/out/scheduler-job-attributes.txt" | head -n 1; }
same=()
for pair in printer-resolution:resolution print-scaling:keyword orientation-requested:enum print-quality:enum \
  print-color-mode:keyword print-content-optimize:keyword; do
  name=${pair%%:*} type=${pair#*:}
  v=$(value "$name")
  # ipptool takes enums by number.
  case $name:$v in
  print-quality:draft) v=3 ;; print-quality:normal) v=4 ;; print-quality:high) v=5 ;;
  orientation-requested:portrait) v=3 ;; orientation-requested:landscape) v=4 ;;
  orientation-requested:reverse-landscape) v=5 ;; orientation-requested:reverse-portrait) v=6 ;;
  orientation-requested:none) v=7 ;;
  esac
  [ -n "$v" ] && same+=("$name=$type:$v")
done
# The size as the scheduler gave it: a media-col with margins, or a name.
size_name=$(value media)
media_col=$(value media-col)
if [ -n "$media_col" ]; then
  x=$(echo "$media_col" | sed -n 's/.*x-dimension=\([0-9]*\).*/\1/p')
  y=$(echo "$media_col" | sed -n 's/.*y-dimension=\([0-9]*\).*/\1/p')
  margins=""
  for side in bottom left right top; do
    m=$(echo "$media_col" | sed -n "s/.*media-$side-margin=\([0-9]*\).*/\1/p")
    [ -n "$m" ] && margins+=" MEMBER integer media-$side-margin $m"
  done
  same+=("raw=collection media-col { MEMBER collection media-size { MEMBER integer x-dimension $x MEMBER integer y-dimension $y }$margins }")
  size_name=-
fi
[ -n "$size_name" ] || size_name=na_index-4x6_4x6in
say "the same JPEG directly: ${same[*]} media $size_name"
before=$(zq_print_count)
id=$(job_print "$pics/upright.jpg" image/jpeg "$size_name" "${same[@]}") ||
  fail "Print-Job of the JPEG directly was refused: $(cat "$work/last-print.out")"
result=$(job_wait "$id")
[ "${result%%|*}" = completed ] || fail "the direct JPEG job $id ended ${result%%|*}: ${result#*|}"
for _ in $(seq 50); do [ "$(zq_print_count)" -gt "$before" ] && break; sleep 0.1; done
direct_print=$(zq_prints | tail -n 1)
echo "  jpeg-4x6 directly: job $id, printer: $direct_print" >>"$checks"
expect_print jpeg-direct "$direct_print" 1920x2480 upright wide
comparison=$("$probe" same "${jpeg_print##*saved=}" "${direct_print##*saved=}") ||
  fail "the JPEG's print through the scheduler and sent directly differ: $comparison"
say "the JPEG's print through the scheduler and sent directly: $comparison"
