#!/usr/bin/env bash
# The queue's media names through this machine's real CUPS scheduler: a
# private cupsd (tests/support/private-cupsd.sh) with a queue of the built
# PPD whose filter only records the options the scheduler hands it. Checks
# that media-supported and lpoptions -l show the standard names, and which
# PageSize the scheduler chooses for each media name, PageSize and IPP
# media-col a job may carry (lp, a print dialog's PPD choice, an IPP client's
# media size).
# Usage: check-media-names.sh PPD WORK_DIR   (as root: cupsd runs filters as lp)
set -euo pipefail
source_ppd=$1 work=$2
here=$(cd "$(dirname "$0")" && pwd)
support=$here/../support

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
cups=$work/cups
trap 'bash "$support/private-cupsd.sh" stop "$cups"' EXIT
bash "$support/private-cupsd.sh" start "$cups" >/dev/null
# shellcheck disable=SC1091
source "$cups/env"
export CUPS_SERVER

# The filter writes the job's options (argv[5]) where the test reads them.
options_dir=$work/options
mkdir -p "$options_dir"
chmod 1777 "$options_dir"
filter=$cups/serverbin/filter/zq-record-options
printf '#!/bin/sh\nprintf "%%s\\n" "$5" > %s/job-"$1".options\ncat >/dev/null\n' "$options_dir" >"$filter"
chown root:root "$filter"
chmod 0755 "$filter"
ppd=$work/ZQ.ppd
sed "s|^\(\*cupsFilter2: \"application/vnd.cups-raster application/vnd.kestrad-zq 0 \).*\"$|\1$filter\"|" \
  "$source_ppd" >"$ppd"
grep -q "$filter" "$ppd" || { echo "FAIL: could not point the PPD at the recording filter"; exit 1; }
lpadmin -p ZQ -E -v file:///dev/null -P "$ppd" 2>/dev/null
# A CUPS raster stream as far as the scheduler looks (its magic): only the
# recording filter runs.
printf 'RaS2' >"$work/page.ras"
head -c 2000 /dev/zero >>"$work/page.ras"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# -- what the queue offers -------------------------------------------------
attributes=$(ipptool -t -v "ipp://localhost:$CUPS_PORT/printers/ZQ" /dev/stdin <<'EOT' 2>&1 || true
{ OPERATION Get-Printer-Attributes GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8 ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri ATTR keyword requested-attributes media-supported,media-default
  STATUS successful-ok DISPLAY media-supported DISPLAY media-default }
EOT
)
supported=$(printf '%s\n' "$attributes" | sed -n 's/^ *media-supported (1setOf keyword) = //p')
echo "media-supported: $supported"
for name in oe_photo-l_3.5x5in na_index-4x6_4x6in na_5x7_5x7in na_index-4x6-ext_6x8in \
            custom_5x5in_5x5in custom_6x6in_6x6in; do
  case ",$supported," in *",$name,"*) ;; *) fail "media-supported lacks $name" ;; esac
done
# Over the network address: through the socket lpoptions finds no printer-uri.
page_sizes=$(lpoptions -h "localhost:$CUPS_PORT" -p ZQ -l | sed -n 's/^PageSize[^:]*: //p')
echo "lpoptions -l PageSize: $page_sizes"
for keyword in 3.5x5 4x6 5x5 5x7 6x6 6x8 Two3.5x5On5x7 Two4x6On6x8 '\*153x102mm' 102x153mmx2; do
  printf '%s\n' "$page_sizes" | grep -qE "(^| )$keyword( |$)" || fail "lpoptions -l lacks PageSize $keyword"
done

# -- the PageSize the scheduler chooses --------------------------------------
# option | PageSize the filter sees ("-": none, the PPD default then applies).
# media-col cases go through ipptool with the size in hundredths of a mm.
jobs=0
check_job() {
  local how=$1 want=$2 file got
  for _ in $(seq 100); do
    file=$options_dir/job-$jobs.options
    [ -s "$file" ] && break
    sleep 0.1
  done
  if [ ! -s "$file" ]; then fail "$how: the filter never ran (job $jobs)"; return; fi
  got=$(tr ' ' '\n' <"$file" | sed -n 's/^PageSize=//p')
  [ "${got:--}" = "$want" ] || fail "$how: PageSize \"${got:--}\", want \"$want\" (options: $(cat "$file"))"
  echo "$how -> PageSize ${got:--}"
}
while IFS='|' read -r option want; do
  [ -n "$option" ] || continue
  jobs=$((jobs + 1))
  lp -d ZQ -o "$option" "$work/page.ras" >/dev/null
  check_job "$option" "$want"
done <<'EOT'
media=na_index-4x6_4x6in|4x6
media=na_4x6_4x6in|4x6
media=4x6|4x6
media=na_5x7_5x7in|5x7
media=5x7|5x7
media=na_index-4x6-ext_6x8in|6x8
media=6x8|6x8
media=oe_photo-l_3.5x5in|3.5x5
media=3.5x5|3.5x5
media=oe_square-photo_5x5in|5x5
media=custom_6x6in_6x6in|6x6
media=153x102mm|153x102mm
media=102x153mm|102x153mm
media=8x10|-
PageSize=Two4x6On6x8|Two4x6On6x8
PageSize=127x89mmx2|127x89mmx2
PageSize=153x204mm|153x204mm
EOT
while IFS='|' read -r width length want; do
  [ -n "$width" ] || continue
  jobs=$((jobs + 1))
  ipptool -d width="$width" -d length="$length" -f "$work/page.ras" \
    "ipp://localhost:$CUPS_PORT/printers/ZQ" /dev/stdin >/dev/null <<'EOT' || fail "ipptool print-job failed"
{ OPERATION Print-Job GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8 ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri ATTR name requesting-user-name root
  ATTR mimeMediaType document-format application/vnd.cups-raster
  GROUP job-attributes-tag
  ATTR collection media-col { MEMBER collection media-size {
    MEMBER integer x-dimension $width MEMBER integer y-dimension $length } }
  FILE $filename STATUS successful-ok }
EOT
  check_job "media-col ${width}x${length}" "$want"
done <<'EOT'
10160|15240|4x6
12700|17780|5x7
10200|15300|4x6
15240|20320|6x8
EOT

if [ "$failures" -ne 0 ]; then
  echo "$failures problem(s)"
  exit 1
fi
echo "media names choose the expected PageSize"
