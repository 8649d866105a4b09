#!/usr/bin/env bash
# CUPS's IPP Everywhere suite (ipp-everywhere.test with the IPP/1.1 and
# IPP/2.0 suites it includes) against the printer application serving a
# simulated ZQ:
#
#   ipp-everywhere.sh BUILD_DIR SOURCE_DIR ARTEFACT_DIR
#
# The stock suites name documents CUPS does not ship and stop at the first
# one missing, even in a test they skip; they run here from a folder with
# every file they name: the sample photo as color.jpg and gray.jpg, A4 and
# Letter documents made from it, and PWG raster samples, real ones (drawn by
# Ghostscript, kept between runs in $ZQ_IPP_SAMPLES) for each resolution and
# type the printer advertises and empty ones elsewhere.
#
# ipptool's exit status and summary cover the top file only, so every
# "[FAIL]" line counts. The test passes when each failure is one of
# pappl-1.3.1-known-failures.txt (limits of PAPPL 1.3.1 itself, each with
# its reason). The whole ipptool output is kept as ipptool-everywhere.txt
# among the artefacts.
set -euo pipefail

build=$1 source=$2 artefacts=$3
cache=${ZQ_IPP_SAMPLES:-$build/pa/ipp-samples}
. "$source/tests/PrinterAppProgram/harness.sh"
need ipptool gs
harness_init ev "$build" "$source" "$artefacts"
allow_list=$here/pappl-1.3.1-known-failures.txt
suite=$work/suite
mkdir -p "$suite"
cp /usr/share/cups/ipptool/ipp-everywhere.test /usr/share/cups/ipptool/ipp-2.0.test \
  /usr/share/cups/ipptool/ipp-1.1.test "$suite/" || skip "CUPS's IPP test suites are not installed"

app_start
app_add_printer

# ---- what the printer advertises decides which raster samples are real:
# the suite uses the folder NNNdpi for an advertised NNNxNNN resolution and
# the subfolder of each advertised raster type.
printf '{\n\tOPERATION Get-Printer-Attributes\n\tGROUP operation-attributes-tag\n%s\n%s\n%s\n%s\n%s\n\tSTATUS successful-ok\n%s\n%s\n}\n' \
  $'\tATTR charset attributes-charset utf-8' $'\tATTR naturalLanguage attributes-natural-language en' \
  $'\tATTR uri printer-uri $uri' $'\tATTR name requesting-user-name $user' \
  $'\tATTR keyword requested-attributes pwg-raster-document-resolution-supported,pwg-raster-document-type-supported' \
  $'\tDISPLAY pwg-raster-document-resolution-supported' $'\tDISPLAY pwg-raster-document-type-supported' \
  >"$work/raster.test"
advertised=$(timeout 30 ipptool -t "$printer_uri" "$work/raster.test" 2>&1) ||
  fail "Get-Printer-Attributes for the raster attributes failed: $advertised"
resolutions=$(echo "$advertised" | sed -n 's/.*pwg-raster-document-resolution-supported (.*) = //p' | tr ',' '\n' |
  sed -n 's/^\([0-9]*\)dpi$/\1/p')
types=$(echo "$advertised" | sed -n 's/.*pwg-raster-document-type-supported (.*) = //p' | tr ',' '\n' | tr _ -)
say "advertised square resolutions: $(echo $resolutions) dpi; raster types: $(echo $types)"

# ---- the documents
cp "$source/samples/sample-photo.jpg" "$suite/color.jpg"
key=$( (cat "$source/samples/sample-photo".{ps,pdf,jpg} "$0"; echo "$resolutions $types") | md5sum | cut -c1-16)
if [ ! -f "$cache/stamp" ] || [ "$(cat "$cache/stamp")" != "$key" ]; then
  say "making the sample documents and raster samples (kept in $cache)"
  rm -rf "$cache"
  mkdir -p "$cache"
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=jpeggray -r300 -dJPEGQ=90 -sOutputFile="$cache/gray.jpg" \
    "$source/samples/sample-photo.ps"
  for paper in a4 letter; do
    gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sPAPERSIZE=$paper -dFIXEDMEDIA -dPDFFitPage \
      -sOutputFile="$cache/document-$paper.pdf" "$source/samples/sample-photo.ps"
    gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ps2write -sPAPERSIZE=$paper -dFIXEDMEDIA -dPDFFitPage \
      -sOutputFile="$cache/document-$paper.ps" "$cache/document-$paper.pdf"
  done
  # Drawn by Ghostscript's pwgraster device, as CUPS's gstoraster does, at
  # the sample's own page size (cupsfilter without a PPD would lay every
  # page out on Letter).
  for dpi in $resolutions; do
    for type in $types; do
      case $type in
      srgb-8) space=19 ;;
      sgray-8) space=18 ;;
      *) continue ;; # the empty file stands in
      esac
      folder=$cache/pwg-raster-samples-${dpi}dpi/$type
      mkdir -p "$folder"
      for sample in color.jpg-4x6:sample-photo:288x432 gray.jpg-4x6:sample-photo:288x432 \
        document-a4:document-a4:595x842 document-letter:document-letter:612x792 \
        onepage-a4:document-a4:595x842 onepage-letter:document-letter:612x792; do
        IFS=: read -r base input points <<<"$sample"
        [ "$input" = sample-photo ] && input=$source/samples/sample-photo.pdf || input=$cache/$input.pdf
        gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pwgraster -r"$dpi" -dDEVICEWIDTHPOINTS="${points%x*}" \
          -dDEVICEHEIGHTPOINTS="${points#*x}" -dFIXEDMEDIA -dPDFFitPage -dcupsColorSpace=$space \
          -dcupsBitsPerColor=8 -sOutputFile="$folder/$base-$type-${dpi}dpi.pwg" "$input" 2>"$work/gs.err" ||
          fail "Ghostscript could not make $base at ${dpi}dpi $type: $(tail -n 3 "$work/gs.err")"
      done
    done
  done
  echo "$key" >"$cache/stamp"
fi
cp -r "$cache/." "$suite/"
rm -f "$suite/stamp"
# Every other file the suites name, empty: its tests are skipped.
grep -h -o 'FILE [^ $]*' "$suite"/*.test | cut -d' ' -f2 | sort -u | while read -r file; do
  [ -e "$suite/$file" ] && continue
  mkdir -p "$suite/$(dirname "$file")"
  : >"$suite/$file"
done

# ---- the suite. printer-up-time must be above 0: a second at least since
# the start.
sleep 1.2
output=$work/out/ipptool-everywhere.txt
say "running ipp-everywhere.test against $printer_uri"
set +e
# The suite gets what is left of the test's time once the app is up and the
# samples are made (150 s of the usual 210).
ipptool_limit=$(( ${ZQ_TEST_BUDGET:-210} - 60 ))
(cd "$suite" && timeout "$ipptool_limit" ipptool -V 2.0 -tI -T 30 -f color.jpg "$printer_uri" ipp-everywhere.test) >"$output" 2>&1
ipptool_status=$?
set -e
[ "$ipptool_status" != 124 ] || fail "ipptool did not finish within $ipptool_limit s (see ipptool-everywhere.txt)"
grep -q 'Unable to connect\|Unable to open' "$output" &&
  fail "ipptool could not reach the printer or a file: $(grep -m 3 'Unable to' "$output")"

# ---- the count: each test line ends with its result
passed=$(grep -c '\[PASS\]' "$output" || true)
failed=$(grep -c '\[FAIL\]' "$output" || true)
skipped=$(grep -c '\[SKIP\]' "$output" || true)
run=$((passed + failed))
allowed=0 unexpected=()
while IFS= read -r line; do
  name=$(echo "$line" | sed 's/^ *//; s/ *\[FAIL\] *$//')
  if grep -v '^#' "$allow_list" | cut -d'|' -f1 | sed 's/ *$//' | grep -Fxq -- "$name"; then
    allowed=$((allowed + 1))
  else
    unexpected+=("$name")
  fi
done < <(grep '\[FAIL\]' "$output" || true)

say "tests run $run, passed $passed, failed $failed (allowed $allowed, not allowed ${#unexpected[@]}), skipped $skipped"
# The suites end with the top file's summary; a missing file or a lost
# connection stops them before it.
grep -q '^Summary: ' "$output" && [ "$run" -ge 50 ] ||
  fail "only $run tests ran; the suite stopped early (see ipptool-everywhere.txt): $(tail -n 5 "$output")"
# A listed failure that no longer happens: the list says more than is true.
while IFS='|' read -r name _; do
  name=$(echo "$name" | sed 's/ *$//')
  [ -n "$name" ] || continue
  grep -q -F -- "$name" "$output" || say "note: the known failure \"$name\" did not occur in this run"
done < <(grep -v '^#' "$allow_list")
printer_state >/dev/null || fail "the app does not answer after the suite"
app_alive || fail "the app ended during the suite"
# What the suite's jobs printed: every print the printer took must be whole.
zq_prints >"$work/out/prints.txt" || fail "zqsim did not list the prints"
say "$(grep -c ' valid ' "$work/out/prints.txt" || true) prints at the printer"
! grep -q ' invalid ' "$work/out/prints.txt" ||
  fail "the printer refused prints of the suite's jobs: $(grep ' invalid ' "$work/out/prints.txt" | head -n 3)"
refused=$(grep -c 'client-error-not-authenticated' "$output" || true)
[ "$refused" = 0 ] ||
  fail "the app asks for authentication before it takes jobs: $refused requests (Print-Job, Validate-Job, Get-Jobs, ...) got client-error-not-authenticated"
if [ "${#unexpected[@]}" -gt 0 ]; then
  for name in "${unexpected[@]}"; do
    echo "--- $name" >&2
    # The test's lines up to the next result, where ipptool says why.
    awk -v name="$name" 'index($0, name) && /\[FAIL\]/ { show = 1; print; next }
      show && /\[(PASS|FAIL|SKIP)\]/ { show = 0 } show' "$output" | head -n 15 >&2
  done
  fail "${#unexpected[@]} failure(s) not in $(basename "$allow_list"): ${unexpected[*]}"
fi
say "IPP Everywhere suite: no failures but the known ones of PAPPL 1.3.1"
