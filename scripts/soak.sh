#!/usr/bin/env bash
# Fault soak of the status daemon and the backend against two emulated ZQs
# (the rounds and checks are described in tests/Soak/soak.sh).
#
#   scripts/soak.sh [ROUNDS] [BUILD_DIR]
#
# ROUNDS defaults to 1000; BUILD_DIR to build-asan/ (the sanitizer build of
# scripts/sanitize-tests.sh, where the daemon's exit also runs the leak
# check), or build/ when there is none. Prints the daemon's memory at start
# and end, what it went through, and what it changed on the file system.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-1000}
build=${2:-}
if [ -z "$build" ]; then
  if [ -x build-asan/bin/infozq ]; then build=build-asan; else build=build; fi
fi
for f in bin/infozq bin/kgpbackend bin/zqsim bin/rastertozq bin/zq_write_audit; do
  [ -x "$build/$f" ] || { echo "soak: $build/$f is missing: build first" >&2; exit 2; }
done
if [ -z "${ASAN_OPTIONS:-}" ]; then
  export ASAN_OPTIONS="verify_asan_link_order=0:detect_leaks=1:halt_on_error=1:abort_on_error=0"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
  export LSAN_OPTIONS="suppressions=$PWD/cmake/sanitizers/lsan.supp:print_suppressions=0"
fi
echo "soak: $rounds rounds with the programs of $build/"
exec nice bash tests/Soak/soak.sh "$build" . "$rounds" "$build/tests/Soak/logs-$rounds"
