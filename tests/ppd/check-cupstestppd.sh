#!/bin/sh
# cupstestppd must pass the built PPD and its gzip form. The only warnings
# allowed are the ones about our page size names (cupstestppd would like
# dimension names such as "104.99x156.13mmRotated"; the queue keeps its own).
# Usage: check-cupstestppd.sh CUPSTESTPPD PPD PPD_GZ FILTER_PATH
set -u
cupstestppd=$1 ppd=$2 gz=$3 filter=$4

ignore=""
if [ ! -x "$filter" ]; then
    # The PPD names the installed filter; in a build tree it is not there yet.
    echo "note: $filter is not installed, checking without the filter (-I filters)"
    ignore="-I filters"
fi

status=0
for file in "$ppd" "$gz"; do
    # shellcheck disable=SC2086
    out=$("$cupstestppd" $ignore "$file" 2>&1)
    rc=$?
    printf '%s\n' "$out"
    if [ "$rc" -ne 0 ]; then
        echo "FAIL: cupstestppd exited with $rc for $file"
        status=1
    fi
    if ! printf '%s\n' "$out" | head -n 1 | grep -q ': PASS$'; then
        echo "FAIL: cupstestppd did not pass $file"
        status=1
    fi
    unexpected=$(printf '%s\n' "$out" | grep -E 'WARN|FAIL' |
                 grep -v -E 'WARN +Size "[^"]+" should be the Adobe standard name "[^"]+"\.$')
    if [ -n "$unexpected" ]; then
        echo "FAIL: unexpected findings for $file:"
        printf '%s\n' "$unexpected"
        status=1
    fi
done

if ! gzip -dc "$gz" | cmp -s - "$ppd"; then
    echo "FAIL: $gz does not unpack to $ppd"
    status=1
fi
exit $status
