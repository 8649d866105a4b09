#!/usr/bin/env bash
# The main job: installs what the project needs, builds it, and prints the
# bundled sample photo through CUPS's own raster conversion and the real
# rastertozq filter. The command stream is decoded packet by packet, and the
# print is saved as PNG pictures (the whole print and its yellow, magenta and
# cyan planes) in build/demo/.
#
#   PAGE_SIZE=153x204mm RESOLUTION=600x600dpi bash scripts/print-filter-only.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh

page_size=${PAGE_SIZE:-153x102mm}
resolution=${RESOLUTION:-300x600dpi}
photo=${PHOTO:-samples/sample-photo.jpg}
demo=build/demo
rm -rf "$demo"
mkdir -p "$demo/cache"

echo "== Raster from $photo ($page_size, $resolution), made by cupsfilter with the ZQ PPD"
/usr/sbin/cupsfilter -p build/ppd/ZQ.ppd -m application/vnd.cups-raster \
  -o PageSize="$page_size" -o Resolution="$resolution" "$photo" >"$demo/sample.ras" 2>"$demo/cupsfilter.log"

# The backend reports the loaded media for each job before the filter reads
# raster; until the simulated printer is here, the demo writes that report.
printf 'MEDIA_SIZE="PC_6x8"\n' >"$demo/cache/Print_1.log"

echo "== rastertozq"
PPD=build/ppd/ZQ.ppd ZQ_CACHE_FOLDER="$demo/cache" \
  build/bin/rastertozq 1 "$(id -un)" sample-photo 1 "PageSize=$page_size Resolution=$resolution" "$demo/sample.ras" \
  >"$demo/sample.zq"

echo "== The command stream ($demo/sample.zq)"
build/bin/zqdump --png "$demo" "$demo/sample.zq"
echo
echo "The print as it comes out of the printer: $demo/print1.png"
