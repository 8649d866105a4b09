#!/bin/bash
# Checks the built PPD against what the ZQ filter and the queue rely on:
# identity attributes, every option with its exact choices and default, the
# page sizes, and the "*DefaultKeyword: Choice" form the filter's own PPD
# scanner reads (one space after the colon, nothing after the choice).
# Usage: check-ppd-content.sh PPD FILTER_PATH
set -u
ppd=$1 filter=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if grep -q $'\r' "$ppd"; then fail "the PPD has CR line endings"; fi

# -- identity -------------------------------------------------------------
while IFS= read -r line; do
    [ -n "$line" ] || continue
    [ "$(grep -cxF -- "$line" "$ppd")" = 1 ] || fail "missing or repeated line: $line"
done <<EOT
*Manufacturer: "KESTRAD SYSTEMS"
*ModelName: "ZQ"
*NickName: "KESTRAD SYSTEMS ZQ"
*PCFileName: "ZQ.ppd"
*1284DeviceID: "MFG:KESTRAD SYSTEMS;MDL:ZQ;CMD:KGP;"
*ColorDevice: True
*cupsManualCopies: False
*cupsFilter2: "application/vnd.cups-raster application/vnd.kestrad-zq 0 $filter"
EOT

# -- options: keyword, default, every choice in order -------------------------
steps=$(seq -s ' ' -100 10 100)
sizes="3.5x5 4x6 5x5 5x7 6x6 6x8 Two3.5x5On5x7 Two4x6On6x8 127x89mm 89x127mm 127x89mmx2 89x127mmx2 127x127mm 127x178mm 153x102mm 102x153mm 153x102mmx2 102x153mmx2 153x153mm 153x204mm"
options=$(cat <<EOT
PageSize           153x102mm  $sizes
PageRegion         153x102mm  $sizes
Resolution         300x600dpi 300x600dpi 600x600dpi
ColorModel         RGB        RGB
KgpOvercoatFinish  Glossy     Glossy Matte FineMatte Luster
Kgp2InchCut        Disable    Enable Disable
KgpPrintRetry      Enable     Enable Disable
KgpPrintSpeed      Disable    Enable Disable
KgpBorder          Disable    Enable Disable
KgpICM             Enable     Enable None
KgpColorAdjustment Disable    Enable Disable
KgpSharpness       0          -2 -1 0 1 2 3 4 5 6 7 8
KgpGammaR          0          $steps
KgpGammaG          0          $steps
KgpGammaB          0          $steps
KgpBrightnessR     0          $steps
KgpBrightnessG     0          $steps
KgpBrightnessB     0          $steps
KgpContrastR       0          $steps
KgpContrastG       0          $steps
KgpContrastB       0          $steps
KgpChroma          0          $steps
EOT
)
expected_ui=""
while read -r keyword default choices; do
    expected_ui="$expected_ui$keyword"$'\n'
    [ "$(grep -cxF -- "*Default$keyword: $default" "$ppd")" = 1 ] ||
        fail "$keyword: want exactly one line \"*Default$keyword: $default\", have: $(grep -- "^\*Default$keyword:" "$ppd")"
    actual=$(sed -n "s/^\*$keyword \([^/:]*\)[/:].*/\1/p" "$ppd" | tr '\n' ' ' | sed 's/ $//')
    [ "$actual" = "$choices" ] || fail "$keyword: choices are \"$actual\", want \"$choices\""
done <<<"$options"

# No option beyond the table, and none of the job-only or foreign ones.
actual_ui=$(sed -n 's/^\*OpenUI \*\([^/:]*\)[/:].*/\1/p' "$ppd" | sort | tr '\n' ' ')
want_ui=$(printf '%s' "$expected_ui" | sort | tr '\n' ' ')
[ "$actual_ui" = "$want_ui" ] || fail "options are \"$actual_ui\", want \"$want_ui\""
for keyword in KgpGamma KgpBrightness KgpContrast KgpICCProfile KgpDecurl; do
    if grep -qE "^\*(Default)?${keyword}[ :/]" "$ppd"; then fail "$keyword must not be in the PPD"; fi
done

# Every default line in the exact form the filter scans.
bad=$(grep '^\*Default' "$ppd" | grep -vE '^\*Default[A-Za-z0-9]+: [^ ]+$')
[ -z "$bad" ] || fail "default lines not of the form \"*DefaultKeyword: Choice\": $bad"

# -- page sizes: borderless; the standard ones the paper's own size, the
# others exactly the print area at 300 dpi ------------------------------------
# One awk pass per size reads its PaperDimension, ImageableArea and PageSize code.
while read -r name width length; do
    problems=$(awk -v name="$name" -v w="$width" -v l="$length" '
        function near(a, b) { return a != "" && a - b < 0.005 && b - a < 0.005 }
        function quoted(line) { sub(/^[^"]*"/, "", line); sub(/".*$/, "", line); return line }
        index($0, "*PaperDimension " name "/") == 1 || index($0, "*PaperDimension " name ":") == 1 {
            n = split(quoted($0), d, " "); dim = n == 2 && near(d[1], w) && near(d[2], l); seen["dim"] = quoted($0) }
        index($0, "*ImageableArea " name "/") == 1 || index($0, "*ImageableArea " name ":") == 1 {
            n = split(quoted($0), a, " ")
            area = n == 4 && near(a[1], 0) && near(a[2], 0) && near(a[3], w) && near(a[4], l); seen["area"] = quoted($0) }
        index($0, "*PageSize " name "/") == 1 || index($0, "*PageSize " name ":") == 1 {
            c = $0; sub(/.*PageSize\[/, "", c); sub(/\].*/, "", c)
            n = split(c, s, " "); code = n == 2 && near(s[1], w) && near(s[2], l); seen["code"] = c }
        END {
            if (!dim)  print name ": PaperDimension is \"" seen["dim"] "\", want " w " " l
            if (!area) print name ": ImageableArea is \"" seen["area"] "\", want the whole page 0 0 " w " " l
            if (!code) print name ": PageSize code sets \"" seen["code"] "\", want " w " " l
        }' "$ppd")
    [ -z "$problems" ] || fail "$problems"
done <<EOT
3.5x5         252 360
4x6           288 432
5x5           360 360
5x7           360 504
6x6           432 432
6x8           432 576
Two3.5x5On5x7 252 360
Two4x6On6x8   288 432
127x89mm    371.52 261.12
89x127mm    261.12 371.52
127x89mmx2  371.52 261.12
89x127mmx2  261.12 371.52
127x127mm   371.52 369.60
127x178mm   371.52 513.12
153x102mm   442.56 297.60
102x153mm   297.60 442.56
153x102mmx2 442.56 297.60
102x153mmx2 297.60 442.56
153x153mm   442.56 440.64
153x204mm   442.56 584.64
EOT

if [ "$failures" -ne 0 ]; then
    echo "$failures problem(s) in $ppd"
    exit 1
fi
echo "PPD content as expected: $ppd"
