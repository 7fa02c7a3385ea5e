#!/usr/bin/env bash
# Runs the test suites again and again to shake out tests that fail only
# now and then, and lists every test that failed at least once.
#   scripts/repeat.sh N [SUITE] [REGEX]
#     N      runs of each suite
#     SUITE  plain, asan (AddressSanitizer + UndefinedBehaviorSanitizer) or
#            tsan (ThreadSanitizer); all three when left out or "all"
#     REGEX  only the tests whose names match this CTest regular expression
#            (ctest -R); it may stand in SUITE's place when it names no suite
# The runs of a suite take turns between three ways of running it: ctest -j
# at the number of cores, the cores oversubscribed (ctest -j at twice that)
# and the whole run held to two cores (taskset -c 0,1, ctest -j 2).
# REPEAT_CORES sets the number of cores counted (default: nproc; on a shared
# machine a smaller one keeps the load fair), REPEAT_MODES the ways used, a
# list of "cores", "over" and "two" (default: all three). The build folders
# are those of CI (build, build-asan, build-tsan), built first through
# scripts/build.sh. Every run's output is kept in REPEAT_LOGS (default: a new
# folder in build-repeat/). Exits 1 when any test failed. Not part of CI: it
# takes long.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//' >&2
  exit 2
}
[[ $# -ge 1 && $1 =~ ^[1-9][0-9]*$ ]] || usage
runs=$1
suites=(plain asan tsan)
regex=""
if [[ $# -ge 2 ]]; then
  case "$2" in
    plain | asan | tsan) suites=("$2") ;;
    all) ;;
    *) regex=$2 ;;
  esac
fi
if [[ $# -ge 3 ]]; then
  [[ -z "$regex" ]] || usage
  regex=$3
fi
[[ $# -le 3 ]] || usage
cores=${REPEAT_CORES:-$(nproc 2>/dev/null || echo 2)}
read -r -a modes <<<"${REPEAT_MODES:-cores over two}"
logs=${REPEAT_LOGS:-build-repeat/$(date +%Y%m%d-%H%M%S)-$$}
mkdir -p "$logs"
tally="$logs/failures.txt"
: >"$tally"

dir_of() {
  case "$1" in
    plain) echo build ;;
    asan) echo build-asan ;;
    tsan) echo "${TSAN_BUILD:-build-tsan}" ;;
  esac
}

build() {
  case "$1" in
    plain) scripts/build.sh build ;;
    asan) scripts/build.sh build-asan -DQUILM_SANITIZE=address,undefined -DQUILM_BENCH=OFF ;;
    tsan) scripts/build.sh "$(dir_of tsan)" -DQUILM_SANITIZE=thread -DQUILM_BENCH=OFF \
      -DQUILM_FUZZ=OFF ;;
  esac
}

scripts/setup.sh
for suite in "${suites[@]}"; do
  echo "== building $suite"
  build "$suite" >"$logs/build-$suite.log" 2>&1 || {
    cat "$logs/build-$suite.log" >&2
    exit 1
  }
done

# As scripts/tsan.sh runs it.
tsan_options="suppressions=$PWD/tests/tsan.supp history_size=4 second_deadlock_stack=1"
tsan_options+=" exitcode=66 allocator_may_return_null=1 ${TSAN_OPTIONS:-}"

declare -A done_runs
for suite in "${suites[@]}"; do
  done_runs[$suite]=0
done
for ((i = 0; i < runs; i++)); do
  mode=${modes[i % ${#modes[@]}]}
  for suite in "${suites[@]}"; do
    dir=$(dir_of "$suite")
    args=(--output-on-failure --timeout 600)
    [[ -z "$regex" ]] || args+=(-R "$regex")
    run=()
    case "$mode" in
      cores) args+=(-j "$cores") ;;
      over) args+=(-j $((2 * cores))) ;;
      two)
        args+=(-j 2)
        run=(taskset -c 0,1)
        ;;
      *)
        echo "repeat.sh: unknown mode $mode" >&2
        exit 2
        ;;
    esac
    log="$logs/$suite-$((i + 1))-$mode.log"
    start=$(date +%s)
    rc=0
    (
      cd "$dir"
      export TSAN_OPTIONS="$tsan_options"
      "${run[@]}" ctest "${args[@]}"
    ) >"$log" 2>&1 || rc=$?
    # ctest's summary: "  12 - Suite.Name (Failed)" under "tests FAILED:".
    failed=$(sed -n '/The following tests FAILED:/,$p' "$log" |
      sed -n 's/^[[:space:]]*[0-9]\{1,\} - \(.*\) (\(.*\))[[:space:]]*$/\1 (\2)/p')
    if [[ $rc -ne 0 && -z "$failed" ]]; then
      failed="(ctest itself, status $rc)"
    fi
    n=0
    if [[ -n "$failed" ]]; then
      while IFS= read -r t; do
        echo "$suite $t" >>"$tally"
        n=$((n + 1))
      done <<<"$failed"
    fi
    done_runs[$suite]=$((done_runs[$suite] + 1))
    echo "$suite run $((i + 1))/$runs ($mode): $n failed, $(($(date +%s) - start)) s; $log"
  done
done

echo
echo "== runs and failures per suite"
for suite in "${suites[@]}"; do
  echo "$suite: ${done_runs[$suite]} runs, $(grep -c "^$suite " "$tally" || true) failures"
done
if [[ -s "$tally" ]]; then
  echo
  echo "== tests that failed at least once (count, suite, test)"
  sort "$tally" | uniq -c | sort -rn
  exit 1
fi
echo "no test failed"
