#!/bin/sh
# Renders a sample through cupsfilter with the built PPD up to CUPS raster and
# checks the page header: size in pixels, resolution, 8-bit chunky RGB
# (24 bits a pixel, 3 bytes a pixel), one page, and real colour content.
# FIT "exact" wants exactly WIDTH x HEIGHT pixels; "within" accepts a raster
# no larger than that and at least 95 % of it in each direction (imagetoraster,
# which CUPS uses for image files, sizes the raster to the picture's own
# proportions rather than to the page).
# Usage: check-raster.sh CUPSFILTER RASTER_INFO PPD SAMPLE WORK_DIR NAME
#                        PAGESIZE|media=NAME|- RESOLUTION|- WIDTH HEIGHT XDPI YDPI FIT
set -u
cupsfilter=$1 info=$2 ppd=$3 sample=$4 work=$5 name=$6
pagesize=$7 resolution=$8 width=$9; shift 9
height=$1 xdpi=$2 ydpi=$3 fit=$4

mkdir -p "$work"
out="$work/$name.ras"
set --
case $pagesize in
    -) ;;
    *=*) set -- "$@" -o "$pagesize" ;;
    *) set -- "$@" -o "PageSize=$pagesize" ;;
esac
[ "$resolution" = - ] || set -- "$@" -o "Resolution=$resolution"

start=$(date +%s%N)
"$cupsfilter" -p "$ppd" -m application/vnd.cups-raster "$@" "$sample" > "$out" 2> "$work/$name.log"
rc=$?
end=$(date +%s%N)
echo "cupsfilter $* $(basename "$sample"): $(( (end - start) / 1000000 )) ms, exit $rc, $(wc -c < "$out") bytes"
if [ "$rc" -ne 0 ]; then
    echo "FAIL: cupsfilter failed; its log:"
    grep -E 'ERROR|WARN' "$work/$name.log"
    exit 1
fi

pages=$("$info" "$out") || { echo "FAIL: unreadable raster"; exit 1; }
printf '%s\n' "$pages"
status=0
[ "$(printf '%s\n' "$pages" | wc -l)" = 1 ] || { echo "FAIL: want one page"; status=1; }
w=$(printf '%s\n' "$pages" | sed -n 's/.* width=\([0-9]*\) .*/\1/p')
h=$(printf '%s\n' "$pages" | sed -n 's/.* height=\([0-9]*\) .*/\1/p')
case "$fit" in
    exact)
        if [ "$w" != "$width" ] || [ "$h" != "$height" ]; then
            echo "FAIL: want $width x $height pixels"; status=1
        fi ;;
    within)
        if [ "${w:-0}" -gt "$width" ] || [ "${h:-0}" -gt "$height" ] ||
           [ "$((${w:-0} * 100))" -lt "$((width * 95))" ] || [ "$((${h:-0} * 100))" -lt "$((height * 95))" ]; then
            echo "FAIL: want at most $width x $height pixels and 95 % of each"; status=1
        fi ;;
    *) echo "FAIL: unknown FIT $fit"; exit 2 ;;
esac
want="page=1 width=$w height=$h bpp=24 bpc=8 colorspace=1 order=0 xres=$xdpi yres=$ydpi bytesperline=$((3 * ${w:-0}))"
case "$pages" in
    "$want "*) ;;
    *) echo "FAIL: want $want"; status=1 ;;
esac
# The sample has pure red, green and blue patches and a sunset sky: every
# channel must span nearly the whole range and most pixels must be coloured.
printf '%s\n' "$pages" | awk '{
    for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
    split(v["min"], lo, ","); split(v["max"], hi, ",")
    for (c = 1; c <= 3; c++) if (hi[c] - lo[c] < 200) { print "FAIL: channel " c " spans only " lo[c] ".." hi[c]; bad = 1 }
    if (v["chromatic"] + 0 < 0.3) { print "FAIL: only " v["chromatic"] " of the pixels are coloured"; bad = 1 }
    exit bad }' || status=1

[ "$status" -ne 0 ] || rm -f "$out" "$work/$name.log"
exit $status
