#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ (clang 14, ASan + UBSan, into
# build-fuzz/) and runs each on a copy of its seed corpus in a temporary
# folder: the tree is never written to, apart from build-fuzz/.
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET [RUNS_PER_TARGET]]
#
#   SECONDS_PER_TARGET  how long each target runs (default 60)
#   RUNS_PER_TARGET     stop a target earlier, after this many executions
#                       (default 0: by time only); for long runs, e.g.
#                       `nice -n 19 scripts/fuzz.sh 14400 10000000`
#
# Environment: ZQ_FUZZ_TARGETS="a_fuzz b_fuzz" runs only those targets;
# ZQ_FUZZ_TIMEOUT is the seconds one input may take (default 30).
#
# Prints per target the executions, executions per second and libFuzzer's
# coverage (cov: edges, ft: features). Fails when any target crashes, hangs
# on an input, leaks, runs out of memory or meets undefined behaviour; the
# inputs that did it are kept in build-fuzz/artifacts/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
runs=${2:-0}
timeout=${ZQ_FUZZ_TIMEOUT:-30}
case "$seconds$runs$timeout" in
  *[!0-9]*) echo "usage: $0 [SECONDS_PER_TARGET [RUNS_PER_TARGET]]" >&2; exit 2 ;;
esac

for tool in clang-14 clang++-14; do
  command -v "$tool" >/dev/null || { echo "fuzz: $tool is missing (apt-get install clang-14 libclang-rt-14-dev)" >&2; exit 2; }
done

CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DZQ_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz --target zq_fuzz_all -j2 >/dev/null

if [ -n "${ZQ_FUZZ_TARGETS:-}" ]; then
  read -r -a targets <<<"$ZQ_FUZZ_TARGETS"
else
  targets=()
  for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/zq-fuzz-run.XXXXXX")
trap 'rm -rf "$work"' EXIT

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Keeps a target's inputs and log in build-fuzz/artifacts/<target>/.
keep_artifacts() {
  mkdir -p build-fuzz/artifacts/"$1"
  cp -r "$2/artifacts/." build-fuzz/artifacts/"$1"/ 2>/dev/null || true
  cp "$2/log" build-fuzz/artifacts/"$1"/fuzz.log
}

failed=()
printf '%-30s %12s %9s %7s %7s  %s\n' target executions exec/s cov ft result
for target in "${targets[@]}"; do
  exe=build-fuzz/fuzz/$target
  [ -x "$exe" ] || { echo "fuzz: no target $target" >&2; exit 2; }
  run=$work/$target
  rm -rf build-fuzz/artifacts/"$target"  # what an earlier run kept
  mkdir -p "$run/corpus" "$run/artifacts" "$run/tmp"
  cp fuzz/corpus/"$target"/* "$run/corpus/"
  args=(-max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$run/artifacts/" "$run/corpus")
  [ "$runs" -gt 0 ] && args=(-runs="$runs" "${args[@]}")
  status=0
  TMPDIR=$run/tmp "$exe" "${args[@]}" </dev/null >"$run/log" 2>&1 || status=$?

  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run/log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$run/log" | tail -1)
  last=$(grep -E '^#[0-9]+' "$run/log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  result=ok
  # libFuzzer also keeps inputs slower than 10 s (slow-unit-*): worth a
  # look, but only a time-out (-timeout) fails the run.
  slow=$(find "$run/artifacts" -name 'slow-unit-*' | wc -l)
  if [ "$slow" -gt 0 ]; then
    result="ok ($slow slow inputs kept)"
    keep_artifacts "$target" "$run"
  fi
  # Ctrl-C (libFuzzer then exits 72 with its statistics printed) is not
  # a finding, and the remaining targets are not started.
  if [ "$status" -eq 72 ] && grep -q 'libFuzzer: run interrupted' "$run/log"; then
    printf '%-30s %12s %9s %7s %7s  %s\n' "$target" "${executions:-?}" "${speed:-?}" "${cov:-?}" "${ft:-?}" interrupted
    echo "fuzz: interrupted" >&2
    exit 130
  fi
  if [ "$status" -ne 0 ] || [ -n "$(find "$run/artifacts" -type f ! -name 'slow-unit-*')" ]; then
    result=FAILED
    failed+=("$target")
    keep_artifacts "$target" "$run"
  fi
  printf '%-30s %12s %9s %7s %7s  %s\n' "$target" "${executions:-?}" "${speed:-?}" "${cov:-?}" "${ft:-?}" "$result"
done

if [ ${#failed[@]} -gt 0 ]; then
  for target in "${failed[@]}"; do
    echo
    echo "=== $target: $(ls build-fuzz/artifacts/"$target" | grep -v '^fuzz.log$' | tr '\n' ' ')"
    grep -E 'ERROR|runtime error|SUMMARY|invariant broken|Test unit written' build-fuzz/artifacts/"$target"/fuzz.log | head -20
  done
  echo
  echo "fuzz: ${#failed[@]} target(s) failed: ${failed[*]} (inputs and logs in build-fuzz/artifacts/)" >&2
  exit 1
fi
echo "fuzz: every target ran clean"
