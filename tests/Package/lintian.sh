#!/usr/bin/env bash
# The Debian packages as the build makes them, checked by lintian: no error
# and no warning beyond those the packages' own overrides explain. Also: the
# driver package depends on no Qt library, and the desktop package depends
# on the driver.
#   lintian.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
out=$(mktemp -d /tmp/zq-deb.XXXXXX)
trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -B "$out" >"$out/cpack.log") || { cat "$out/cpack.log" >&2; exit 1; }
status=0
for deb in "$out"/*.deb; do
  echo "# $(basename "$deb"): Depends: $(dpkg-deb -f "$deb" Depends)"
  # Informational findings are shown, not failed on.
  lintian --fail-on error,warning -I "$deb" 2>&1 | grep -v "running with root privileges" || {
    echo "FAIL: lintian found errors or warnings in $(basename "$deb")" >&2
    status=1
  }
done
driver=$(ls "$out"/kestrad-zq_*.deb)
desktop=$(ls "$out"/kestrad-zq-desktop_*.deb)
if dpkg-deb -f "$driver" Depends | grep -qi qt; then
  echo "FAIL: the driver package depends on Qt" >&2
  status=1
fi
dpkg-deb -f "$desktop" Depends | grep -q "kestrad-zq (= " || { echo "FAIL: the desktop package does not depend on the driver" >&2; status=1; }
[ "$status" = 0 ] && echo "ok: lintian finds no error or warning; the driver needs no Qt"
exit "$status"
