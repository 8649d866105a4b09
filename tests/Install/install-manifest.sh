#!/usr/bin/env bash
# What is installed is what is removed: install the package into a staging
# root, let the uninstall helper's request handler loose on it, and check
# that not one file of the package is left.
#   install-manifest.sh BUILD_DIR
set -euo pipefail
build=$1
stage=$(mktemp -d /tmp/zq-stage.XXXXXX)
trap 'rm -rf "$stage"' EXIT

DESTDIR=$stage/root cmake --install "$build" >"$stage/install.log"
installed=$(cd "$stage/root" && find . \( -type f -o -type l \) | sort)
[ -n "$installed" ] || { echo "FAIL: nothing was installed" >&2; exit 1; }
echo "# installed:"; echo "$installed" | sed 's/^/#   /'

answer=$(printf 'KZQU\001R\000\011Uninstall' |
  "$build/bin/zq-uninstall-helper-staged" "$stage/root" "$stage/commands.log" | od -An -tx1 | tr -d ' \n')
[ "$answer" = "4b5a51550141000101" ] || { echo "FAIL: the helper answered $answer, not true" >&2; exit 1; }

left=$(cd "$stage/root" && find . \( -type f -o -type l \) | sort)
if [ -n "$left" ]; then
  echo "FAIL: installed but not removed by the uninstall helper:" >&2
  echo "$left" >&2
  exit 1
fi
echo "ok: every installed file was removed"
