#!/usr/bin/env bash
# Builds the suite under ThreadSanitizer and runs it, or the tests whose
# names match a CTest regular expression: scripts/tsan.sh [REGEX]
# The build folder is TSAN_BUILD (default build-tsan); every test is bounded
# by TSAN_TIMEOUT seconds (default 600). Races the design accepts are listed,
# each with its reason, in tests/tsan.supp; any other report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${TSAN_BUILD:-build-tsan}
timeout=${TSAN_TIMEOUT:-600}
jobs=$(nproc 2>/dev/null || echo 2)
scripts/setup.sh
scripts/build.sh "$dir" -DQUILM_SANITIZE=thread -DQUILM_BENCH=OFF -DQUILM_FUZZ=OFF
# Tests of memory exhaustion ask for absurd sizes on purpose.
export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp history_size=4 second_deadlock_stack=1 exitcode=66 allocator_may_return_null=1 ${TSAN_OPTIONS:-}"
cd "$dir"
args=(--output-on-failure -j "$jobs" --timeout "$timeout")
if [[ $# -gt 0 ]]; then
  args+=(-R "$1")
fi
ctest "${args[@]}"
