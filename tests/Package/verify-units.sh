#!/usr/bin/env bash
# The packages' systemd units as systemd reads them: `systemd-analyze verify`
# finds no error and says nothing (it only warns about an unknown key or a
# bad value, and exits 0). The programs the units run are the build's, put
# in place of the installed paths, so that the check runs before installing.
#   verify-units.sh BUILD_DIR UNIT...
set -euo pipefail
build=$(cd "$1" && pwd)
shift
work=$(mktemp -d /tmp/zq-units.XXXXXX)
trap 'rm -rf "$work"' EXIT
units=()
for unit in "$@"; do
  name=$(basename "$unit")
  # Every program the unit runs (ExecStart=, ExecStopPost=, ...), by its
  # installed path, becomes the build's program of the same name.
  cp "$unit" "$work/$name"
  for program in $(sed -n 's/^Exec[A-Za-z]*=[-@:+!]*\([^ ]*\).*/\1/p' "$unit" | sort -u); do
    built=$build/bin/$(basename "$program")
    [ -x "$built" ] || { echo "FAIL: $name runs $program, and the build has no $built" >&2; exit 1; }
    sed -i "s#=$program\\b#=$built#" "$work/$name"
  done
  # Its manual pages, from the build, where man looks for them.
  for page in $(sed -n 's/^Documentation=.*man:\([^ (]*\)(\([0-9]\)).*/\1.\2/p' "$unit"); do
    [ -f "$build/man/$page" ] || { echo "FAIL: $name names the manual page $page, and the build has none" >&2; exit 1; }
    mkdir -p "$work/man/man${page##*.}"
    cp "$build/man/$page" "$work/man/man${page##*.}/"
  done
  units+=("$work/$name")
done
# (Where no man is installed, the pages' presence was checked above.)
man_check=--man=yes
command -v man >/dev/null || man_check=--man=no
status=0
out=$(MANPATH=$work/man systemd-analyze verify "$man_check" "${units[@]}" 2>&1) || status=$?
if [ "$status" != 0 ] || [ -n "$out" ]; then
  echo "$out" >&2
  echo "FAIL: systemd-analyze verify: status $status, the findings above" >&2
  exit 1
fi
echo "ok: systemd-analyze verify finds nothing in $(printf '%s ' "${units[@]##*/}")"
