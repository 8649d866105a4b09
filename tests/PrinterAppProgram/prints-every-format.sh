#!/usr/bin/env bash
# Every document format an IPP client sends, on every ZQ size, through the
# printer application to a simulated ZQ that checks and saves each print:
#
#   prints-every-format.sh BUILD_DIR SOURCE_DIR ARTEFACT_DIR
#
# The pictures are our own: a page with a black mark in its top-left corner
# and a grey one in its top-right, upright (4 x 6 in) or on its side
# (6 x 4 in), as JPEG, PNG, PDF, PWG raster and Apple raster. For each job
# the test checks that it completed, that the printer got exactly one valid
# print of the size's planes, and where the marks are on it: the picture
# must not be mirrored, and its top edge must lie along a short side of the
# paper for an upright picture, along a long side for one on its side. CMYK
# and Adobe RGB raster pages must print too, and two copies of 4 x 6 in
# with the 6 x 8 in roll loaded share one sheet. Then pages and documents
# the ZQ cannot print (six colours, 16 bits, plain text, PostScript) must
# end their jobs with a message saying why, and the server must go on.
set -euo pipefail

build=$1 source=$2 artefacts=$3
. "$source/tests/PrinterAppProgram/harness.sh"
need ipptool gs cupsfilter driverless
harness_init fmt "$build" "$source" "$artefacts"
# The app's own way to find the printer is part of what a user meets first.
strict_devices=1
pics=$work/pics
mkdir -p "$pics"

make_pictures "$pics"

app_start
app_add_printer

# Apple raster comes from CUPS's filters with the PPD cups-filters makes
# for a driverless queue of this very printer, as a computer printing to it
# would: its sizes by their PPD names, 300 x 300 dpi for draft and 600 x 600
# for normal quality (a PPD cannot say 300 x 600). PWG raster is drawn by
# Ghostscript's pwgraster device (what CUPS's gstoraster runs) at exactly
# the job's size and resolution; cupsfilter without a PPD lays pages out on
# Letter whatever the media asked for.
driverless "$printer_uri" >"$work/out/driverless.ppd" 2>"$work/driverless.err" ||
  fail "driverless made no PPD for $printer_uri: $(tail -n 3 "$work/driverless.err")"

# raster FORMAT SIZE RESOLUTION: a one-page raster of the upright picture
# on the size (its row in the table below) at the resolution (300x600dpi
# or 600x600dpi; Apple raster: 300 x 300 or 600 x 600 dpi), its path on
# standard output.
raster() {
  local format=$1 size=$2 resolution=$3 media ppd_size points
  IFS='|' read -r media _ _ _ ppd_size points <<<"$size"
  local out=$pics/upright-$media-$resolution.${format#image/}
  if [ "$format" = image/urf ]; then
    local quality=Normal
    [ "$resolution" = 300x600dpi ] && quality=Draft
    cupsfilter -p "$work/out/driverless.ppd" -m image/urf -o PageSize="$ppd_size" -o cupsPrintQuality=$quality \
      -o ColorModel=RGB "$pics/upright.pdf" >"$out" 2>"$work/cupsfilter.err" ||
      fail "cupsfilter could not make Apple raster for $ppd_size: $(grep -v DEBUG "$work/cupsfilter.err" | tail -n 3)"
  else
    gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pwgraster -r"${resolution%dpi}" -dDEVICEWIDTHPOINTS="${points%x*}" \
      -dDEVICEHEIGHTPOINTS="${points#*x}" -dFIXEDMEDIA -dPDFFitPage -dcupsColorSpace=19 -dcupsBitsPerColor=8 \
      -sOutputFile="$out" "$pics/upright.pdf" 2>"$work/gs.err" ||
      fail "Ghostscript could not make PWG raster for $media: $(tail -n 3 "$work/gs.err")"
  fi
  [ -s "$out" ] || fail "no $format made for $media"
  echo "$out"
}

# ---- the sizes: IPP name | the roll loaded for it | the print's planes as
# the printer reports them (the head's 1920 dots across, the paper's length
# at 600 lines an inch) | the paper's shape in the saved picture (wide: its
# short sides are the left and right edges; tall; square) | the driverless
# PPD's name for it | its size in points
sizes=(
  "na_index-4x6_4x6in|PC301|1920x2480|wide|4x6|288x432"
  "oe_photo-l_3.5x5in|PC200|1920x2176|wide|3.5x5|252x360"
  "na_5x7_5x7in|PC210|1920x4276|tall|5x7|360x504"
  "na_index-4x6-ext_6x8in|PC310|1920x4872|tall|6x8|432x576"
  "oe_square-photo_5x5in|PC210|1920x3080|square|5x5|360x360"
  "custom_6x6in_6x6in|PC310|1920x3672|square|6x6|432x432"
)
formats=(image/jpeg image/png image/pwg-raster image/urf application/pdf)

problems=()
jobs_done=0
# print_case LABEL FILE FORMAT MEDIA ROLL SIZE PAPER PICTURE [ATTRIBUTE...]
print_case() {
  local label=$1 file=$2 format=$3 media=$4 roll=$5 size=$6 paper=$7 picture=$8
  shift 8
  zq_send set 1 media "$roll" >/dev/null || fail "zqsim did not take the media $roll"
  local before id result state last marks
  before=$(zq_print_count)
  if ! id=$(job_print "$file" "$format" "$media" "$@"); then
    problems+=("$label: Print-Job refused (see checks.log)")
    return
  fi
  result=$(job_wait "$id")
  state=${result%%|*}
  jobs_done=$((jobs_done + 1))
  if [ "$state" != completed ]; then
    problems+=("$label: job $id ended $state: ${result#*|}")
    return
  fi
  # The print is saved when its last plane is in; the job may end first.
  local _
  for _ in $(seq 50); do [ "$(zq_print_count)" -gt "$before" ] && break; sleep 0.1; done
  if [ "$(zq_print_count)" != $((before + 1)) ]; then
    problems+=("$label: job $id completed, the printer got $(($(zq_print_count) - before)) prints instead of 1")
    return
  fi
  last=$(zq_prints | tail -n 1)
  echo "  $label: job $id, printer: $last" >>"$checks"
  case $last in
  *" valid "*"size=$size saved="*) ;;
  *) problems+=("$label: the printer's print is \"$last\", expected a valid one of $size"); return ;;
  esac
  [ "$picture" = - ] && return
  marks=$(check_marks "${last##*saved=}" "$picture" "$paper")
  [ "$marks" = ok ] || problems+=("$label: $marks")
}

# ---- every format on every size, at both resolutions in turn
n=0
for entry in "${sizes[@]}"; do
  IFS='|' read -r media roll size paper _ <<<"$entry"
  for format in "${formats[@]}"; do
    n=$((n + 1))
    if [ $((n % 2)) = 1 ]; then resolution=300x600dpi; else resolution=600x600dpi; fi
    case $format in
    image/jpeg) file=$pics/upright.jpg ;;
    image/png) file=$pics/upright.png ;;
    application/pdf) file=$pics/upright.pdf ;;
    *) file=$(raster "$format" "$entry" "$resolution") || exit 1 ;;
    esac
    say "$media, $format, $resolution"
    print_case "$media $format $resolution" "$file" "$format" "$media" "$roll" "$size" "$paper" upright \
      printer-resolution=resolution:"$resolution"
  done
done

# ---- a picture on its side, on a wide and a tall paper: asked for as
# landscape (4), left to the printer (none, 7), and with no orientation at
# all, as most photo clients send it. (ipptool takes enums by number.)
for entry in "${sizes[0]}" "${sizes[2]}"; do
  IFS='|' read -r media roll size paper _ <<<"$entry"
  for format in image/jpeg application/pdf; do
    file=$pics/sideways.jpg
    [ "$format" = application/pdf ] && file=$pics/sideways.pdf
    for orientation in 4 7 -; do
      say "$media, $format on its side, orientation ${orientation/-/not given}"
      attribute=()
      [ "$orientation" = - ] || attribute=(orientation-requested=enum:"$orientation")
      print_case "$media $format sideways, orientation ${orientation/-/not given}" "$file" "$format" "$media" \
        "$roll" "$size" "$paper" sideways "${attribute[@]}"
    done
  done
done

# ---- other colour spaces a client may send: CMYK and Adobe RGB raster
# pages (a ramp, no marks: the print's size is checked)
for type in cmyk_8 adobe-rgb_8; do
  "$probe" pwg "$type" na_index-4x6_4x6in 300 600 "$pics/$type.pwg" || fail "no $type raster made"
  say "a $type raster page"
  print_case "$type raster" "$pics/$type.pwg" image/pwg-raster na_index-4x6_4x6in PC301 1920x2480 wide -
done

# ---- two 4 x 6 in pictures on one 6 x 8 in sheet: the 6 x 8 roll loaded,
# two copies
say "two copies of 4 x 6 in on the 6 x 8 in roll"
zq_send set 1 media PC310 >/dev/null
before=$(zq_print_count)
if id=$(job_print "$pics/upright.jpg" image/jpeg na_index-4x6_4x6in copies=integer:2); then
  result=$(job_wait "$id")
  [ "${result%%|*}" = completed ] || problems+=("two-up: job $id ended ${result%%|*}: ${result#*|}")
  sleep 0.5
  last=$(zq_prints | tail -n 1)
  echo "  two-up: job $id, printer: $last" >>"$checks"
  [ "$(zq_print_count)" = $((before + 1)) ] && [[ $last == *" valid multicut=12 size=1920x4996 "* ]] ||
    problems+=("two-up: expected one valid two-picture print of 1920x4996 (multicut 12), the printer has: $(zq_prints | tail -n +$((before + 1)) | tr '\n' ';')")
else
  problems+=("two-up: Print-Job refused (see checks.log)")
fi

# ---- what the ZQ cannot print: each job ends with a message that says
# why (the job's state message, or the printer's log for that job; not a
# generic "Job aborted."), and the server goes on answering. Each case:
# label | file | format | what the message must speak of (grep -Ei)
"$probe" pwg device6_8 na_index-4x6_4x6in 300 600 "$pics/device6.pwg" || fail "no six-colour raster made"
"$probe" pwg srgb_16 na_index-4x6_4x6in 300 600 "$pics/srgb16.pwg" || fail "no 16-bit raster made"
"$probe" pwg srgb_8 iso_a4_210x297mm 150 150 "$pics/a4-150.pwg" || fail "no 150 dpi raster made"
printf 'Hello, ZQ.\n' >"$pics/note.txt"
printf '%%!PS\n/Helvetica findfont 20 scalefont setfont 72 72 moveto (PS) show showpage\n' >"$pics/page.ps"
refusals=(
  "six-colour raster|$pics/device6.pwg|image/pwg-raster|colou?r"
  "16-bit raster|$pics/srgb16.pwg|image/pwg-raster|16|bits|raster"
  "plain text|$pics/note.txt|text/plain|text/plain|format|type"
  "PostScript|$pics/page.ps|application/postscript|postscript|format|type"
)
for entry in "${refusals[@]}"; do
  IFS='|' read -r label file format topic <<<"$entry"
  say "$label must be refused with a message"
  before=$(zq_print_count)
  if id=$(job_print "$file" "$format" na_index-4x6_4x6in); then
    result=$(job_wait "$id")
    IFS='|' read -r state reasons message <<<"$result"
    logged=$(grep -E "^[EW] .*\[Job $id\] " "$work/app.log" | sed 's/^. \[[^]]*\] \[Job [0-9]*\] //' | tr '\n' ' ' || true)
    echo "  $label: job $id: $result; log: $logged" >>"$checks"
    case $state in
    aborted | canceled) ;;
    *) problems+=("$label: job $id ended \"$state\", expected aborted") ;;
    esac
    echo "$message $logged" | grep -Eiq -- "$topic" ||
      problems+=("$label: job $id ended without a message of why: job-state-message \"$message\" ($reasons), log: $logged")
  else
    # Refused at once: the refusal must say why.
    grep -q 'client-error-document-format-not-supported' "$work/last-print.out" ||
      problems+=("$label: Print-Job refused without a reason (see checks.log)")
  fi
  [ "$(zq_print_count)" = "$before" ] || problems+=("$label: the printer got a print")
  app_alive || fail "the app ended after the $label job"
  printer_state >/dev/null || fail "the app does not answer after the $label job"
done

# A raster at a resolution the ZQ has not: printed as asked or refused with
# a message, never a crash.
say "a 150 dpi A4 raster page"
if id=$(job_print "$pics/a4-150.pwg" image/pwg-raster iso_a4_210x297mm); then
  result=$(job_wait "$id")
  echo "  150 dpi A4 raster: job $id: $result" >>"$checks"
  case $result in
  completed* | aborted\|*\|?* | canceled\|*\|?*) ;;
  *) problems+=("150 dpi A4 raster: job $id ended \"$result\"") ;;
  esac
fi
app_alive || fail "the app ended after the 150 dpi raster job"
printer_state >/dev/null || fail "the app does not answer after the 150 dpi raster job"

say "$jobs_done jobs printed and checked; $(zq_print_count) prints at the printer"
zq_prints >"$work/out/prints.txt"
if [ "${#problems[@]}" -gt 0 ]; then
  printf '  %s\n' "${problems[@]}" | tee -a "$checks" >&2
  fail "${#problems[@]} case(s) did not print as they should"
fi
say "every format printed right on every size; what the ZQ cannot print was refused with a message"
