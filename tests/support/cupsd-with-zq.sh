#!/usr/bin/env bash
# A private cupsd (private-cupsd.sh) ready to print to a ZQ on the emulated
# USB bus: our filter and backend in its ServerBin, and a copy of the PPD
# whose filter line names that filter.
#
#   cupsd-with-zq.sh DIR BIN_DIR PPD CACHE_FOLDER OUT_PPD
#
# Run it inside the emulated environment (LD_PRELOAD and UMOCKDEV_DIR set,
# e.g. as a command of zqsim), as root. Clients then source DIR/env.
set -euo pipefail
cups=$1 bin=$2 source_ppd=$3 cache=$4 ppd=$5
here=$(cd "$(dirname "$0")" && pwd)

bash "$here/private-cupsd.sh" start "$cups" "ZQ_CACHE_FOLDER=$cache" "UMOCKDEV_DIR=$UMOCKDEV_DIR" >/dev/null
rm -f "$cups/serverbin/backend/kgpbackend" "$cups/serverbin/filter/rastertozq"
install -o root -g root -m 0755 "$bin/rastertozq" "$cups/serverbin/filter/rastertozq"
# The scheduler never hands LD_PRELOAD on to a backend, and umockdev's
# preload library is how a process sees the emulated bus: the backend is
# installed behind a wrapper that puts it back and then runs the real
# backend with its arguments and environment unchanged. Both root-owned,
# 0700: CUPS runs the backend as root.
install -o root -g root -m 0700 "$bin/kgpbackend" "$cups/serverbin/kgpbackend.real"
printf '#!/bin/sh\nLD_PRELOAD=%s exec %s "$@"\n' "$LD_PRELOAD" "$cups/serverbin/kgpbackend.real" \
  >"$cups/serverbin/backend/kgpbackend"
chown root:root "$cups/serverbin/backend/kgpbackend"
chmod 0700 "$cups/serverbin/backend/kgpbackend"

# The queue's PPD names the filter by its installed path; this copy names
# the one in the scheduler's ServerBin.
filter_line='^\(\*cupsFilter2: "application/vnd.cups-raster application/vnd.kestrad-zq 0 \).*"$'
sed "s|$filter_line|\\1$cups/serverbin/filter/rastertozq\"|" "$source_ppd" >"$ppd"
grep -q "^\*cupsFilter2: .* $cups/serverbin/filter/rastertozq\"$" "$ppd" || {
  echo "cupsd-with-zq: the PPD copy does not name our filter" >&2
  exit 1
}
