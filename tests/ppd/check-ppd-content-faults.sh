#!/bin/sh
# The content check must notice real faults: each edit below spoils a copy of
# the built PPD in one way, and check-ppd-content.sh has to reject every copy.
# Usage: check-ppd-content-faults.sh CHECKER PPD FILTER_PATH WORK_DIR
set -u
checker=$1 ppd=$2 filter=$3 work=$4
mkdir -p "$work"
status=0
while IFS='|' read -r what edit; do
    [ -n "$what" ] || continue
    copy="$work/faulty.ppd"
    sed -e "$edit" "$ppd" > "$copy"
    if cmp -s "$copy" "$ppd"; then
        echo "FAIL: the edit for \"$what\" no longer changes the PPD: $edit"
        status=1
    elif bash "$checker" "$copy" "$filter" > "$work/faulty.log" 2>&1; then
        echo "FAIL: not rejected: $what"
        status=1
    else
        echo "rejected as it should be: $what"
    fi
done <<'EOT'
two spaces after a default's colon|s/^\*DefaultKgpSharpness: 0$/*DefaultKgpSharpness:  0/
a default with trailing text|s/^\*DefaultKgpBorder: Disable$/*DefaultKgpBorder: Disable x/
a wrong default|s/^\*DefaultKgpICM: Enable$/*DefaultKgpICM: None/
a missing choice|/^\*KgpChroma -100[/:]/d
an all-channel default that hides the per-channel ones|$a *DefaultKgpGamma: 0
an extra option|$a *OpenUI *KgpDecurl/Decurl: PickOne
a page one point short|s/^\(\*PaperDimension 153x204mm[^:]*: \).*/\1"442.56 583.64"/
a standard size as large as the print area|s/^\(\*PaperDimension 4x6[^:]*: \).*/\1"297.60 442.56"/
a page with a margin|s/^\(\*ImageableArea 102x153mm[^:]*: \).*/\1"5 5 292.6 437.56"/
copies made by the RIP|s/^\*cupsManualCopies: False$/*cupsManualCopies: True/
another filter|s|^\(\*cupsFilter2: .* 0 \).*|\1/usr/lib/cups/filter/rastertoother"|
EOT
rm -f "$work/faulty.ppd" "$work/faulty.log"
exit $status
