#!/usr/bin/env bash
# The Debian packages as the build makes them, checked by lintian: no error
# and no warning beyond those the packages' own overrides explain. Also: the
# driver package depends on no Qt library, and the desktop package depends
# on the driver. The printer application's package (where the build has the
# program) stands alone: it depends on neither other package, shares no file
# with them (dpkg would refuse to install it beside them), and carries the
# same printer profile as the driver.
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
app=$(ls "$out"/kestrad-zq-printer-app_*.deb 2>/dev/null || true)
if [ -x "$build/bin/zq-printer-app" ]; then
  if [ -z "$app" ]; then
    echo "FAIL: the build has zq-printer-app, but cpack made no kestrad-zq-printer-app package" >&2
    status=1
  else
    if dpkg-deb -f "$app" Depends Pre-Depends | grep -Ei 'kestrad|qt'; then
      echo "FAIL: the printer application's package depends on another ZQ package or on Qt (above)" >&2
      status=1
    fi
    files() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' | sort; }
    shared=$(comm -12 <(files "$app") <({ files "$driver"; files "$desktop"; } | sort -u))
    if [ -n "$shared" ]; then
      echo "FAIL: the printer application's package has files of the other packages:" >&2
      echo "$shared" >&2
      status=1
    fi
    for p in driver app; do
      mkdir -p "$out/x-$p"
      dpkg-deb -x "${!p}" "$out/x-$p"
    done
    app_profile=$(find "$out/x-app" -name 'ZQ_0100.icc')
    driver_profile=$(find "$out/x-driver" -name 'ZQ_0100.icc')
    if [ -z "$app_profile" ] || [ -z "$driver_profile" ] || ! cmp -s "$app_profile" "$driver_profile"; then
      echo "FAIL: the printer application's package has no printer profile, or not the driver's" >&2
      status=1
    fi
  fi
fi
[ "$status" = 0 ] && echo "ok: lintian finds no error or warning; the driver needs no Qt${app:+; the printer application stands alone}"
exit "$status"
