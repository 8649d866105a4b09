#!/usr/bin/env bash
# Speed and memory of the filter on the largest print (6 x 8 in at
# 600 x 600 dpi): the image stage step by step beside libvips, then the whole
# rastertozq process on real raster with every colour step on and off.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh >/dev/null
bash scripts/build.sh >/dev/null

work=build/bench
mkdir -p "$work/cache"
raster=$work/page-153x204mm-600dpi.ras
if [ ! -s "$raster" ]; then
  /usr/sbin/cupsfilter -p build/ppd/ZQ.ppd -m application/vnd.cups-raster \
    -o PageSize=153x204mm -o Resolution=600x600dpi samples/sample-photo.pdf >"$raster" 2>/dev/null
fi
profile=build/profiles/ZQ_0100.icc

build/bin/zq_filter_bench "$raster" "$profile" "${RUNS:-5}"

echo
echo "== rastertozq, whole process (CPU time; the filter also waits 1 s for the backend's per-job file)"
printf 'MEDIA_SIZE="PC_6x8"\n' >"$work/cache/Print_1.log"
for options in "KgpICM=None" \
  "KgpBorder=Enable KgpColorAdjustment=Enable KgpGamma=20 KgpBrightness=5 KgpContrast=3 KgpChroma=15 KgpSharpness=3 KgpICCProfile=$profile"; do
  /usr/bin/time -f "  %U s user + %S s system, peak %M KB  ($options)" \
    env PPD=build/ppd/ZQ.ppd ZQ_CACHE_FOLDER="$work/cache" \
    build/bin/rastertozq 1 bench bench 1 "PageSize=153x204mm Resolution=600x600dpi $options" "$raster" >/dev/null
done
