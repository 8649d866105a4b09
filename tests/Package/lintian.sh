#!/usr/bin/env bash
# The Debian package as the build makes it, checked by lintian: no error and
# no warning beyond those the package's own overrides explain.
#   lintian.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
out=$(mktemp -d /tmp/zq-deb.XXXXXX)
trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -B "$out" >"$out/cpack.log") || { cat "$out/cpack.log" >&2; exit 1; }
deb=$(ls "$out"/*.deb)
echo "# $(basename "$deb"): $(dpkg-deb -f "$deb" Depends)"
# Informational findings are shown, not failed on.
lintian --fail-on error,warning -I "$deb" 2>&1 | grep -v "running with root privileges" || {
  echo "FAIL: lintian found errors or warnings" >&2
  exit 1
}
echo "ok: lintian finds no error or warning"
