#!/usr/bin/env bash
# Builds every program and test with AddressSanitizer, UndefinedBehavior-
# Sanitizer and LeakSanitizer into build-asan/ and runs the whole test suite
# there. Exits non-zero when a test fails or when any sanitizer report
# appears in the test log, also one from a child process whose failure the
# test itself did not look at.
#
#   scripts/sanitize-tests.sh [CTEST ARGUMENTS...]   e.g. -R infozq, -L soak
#
# The same options are compiled into every program of the build
# (cmake/sanitizers/options.cpp); here they are given again so that they are
# visible, and passed on by tests/support/private-cupsd.sh to the filters
# and backends that cupsd starts.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-asan
jobs=${ZQ_JOBS:-2}

nice cmake -S . -B "$build" -DZQ_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
nice cmake --build "$build" -j"$jobs"

# halt_on_error / no recovery: the first finding ends the program with a
# failing status. detect_leaks: LeakSanitizer runs at each program's exit.
export ASAN_OPTIONS="verify_asan_link_order=0:detect_leaks=1:halt_on_error=1:abort_on_error=0:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:strict_string_checks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:report_error_type=1"
export LSAN_OPTIONS="suppressions=$root/cmake/sanitizers/lsan.supp:print_suppressions=0"

cd "$build"
status=0
nice ctest --output-on-failure -j"$jobs" "$@" || status=$?

# A report in the output of any test, passed or failed.
log=Testing/Temporary/LastTest.log
if [ -f "$log" ] && grep -nE 'ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:|Sanitizer:DEADLYSIGNAL' "$log" >sanitizer-findings.txt; then
  echo "sanitize-tests: sanitizer reports in the test log ($build/$log):" >&2
  head -50 sanitizer-findings.txt >&2
  status=1
fi
exit $status
