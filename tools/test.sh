#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite.
#
# With VELMAR_SANITIZE_PASS=1 (CI sets it) the suite is then built again with AddressSanitizer
# and UndefinedBehaviorSanitizer and run a second time; any finding, a leak included, fails the
# test that met it. The last line is always a ctest summary line: that of the pass that failed,
# or of the last pass.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh

jobs=$(nproc)
build=${VELMAR_BUILD_DIR:-build}
sanitize_build=${VELMAR_SANITIZE_BUILD_DIR:-build-asan}

# A finding ends the process at once with a report; leaks are looked for at every exit. The
# children the tests start (the server, the stand-ins) are sanitized builds too and inherit this.
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1:check_initialization_order=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

summaries=()
failed_summary=""
last_summary=""

# run_pass NAME BUILD_DIR CMAKE_ARGS...: configure, build and run ctest, keeping its summary.
run_pass() {
  local name=$1 dir=$2
  shift 2
  local start=$SECONDS
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null || return 1
  cmake --build "$dir" -j"$jobs" || return 1
  local built=$SECONDS
  local status=0
  (cd "$dir" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$jobs" --timeout 120) \
    2>&1 | tee "$dir/ctest-output.txt" || status=$?
  local summary
  summary=$(grep -E '^[0-9]+% tests passed' "$dir/ctest-output.txt" | tail -1 || true)
  [ -n "$summary" ] || summary="0% tests passed: ctest gave no summary (status $status)"
  last_summary=$summary
  summaries+=("$name: built in $((built - start)) s, tests ran in $((SECONDS - built)) s: $summary")
  if [ $status -ne 0 ] && [ -z "$failed_summary" ]; then
    failed_summary=$summary
  fi
  return $status
}

status=0
run_pass "normal build" "$build" || status=$?
if [ "${VELMAR_SANITIZE_PASS:-0}" = 1 ]; then
  run_pass "sanitizer build" "$sanitize_build" -DVELMAR_SANITIZE=ON -DVELMAR_BENCH=OFF || status=$?
fi

echo
printf '%s\n' "${summaries[@]}"
if [ $status -ne 0 ]; then
  echo "${failed_summary:-0% tests passed: a build failed before its tests ran}"
  exit $status
fi
echo "$last_summary"
