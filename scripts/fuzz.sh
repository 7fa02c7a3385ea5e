#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer, then runs each one over its seed corpus for a
# bounded number of inputs (FUZZ_RUNS, default 20000).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${FUZZ_RUNS:-20000}
dir=build-fuzz
scripts/setup.sh
CC=clang CXX=clang++ scripts/build.sh "$dir" -DQUILM_FUZZ=ON \
  -DQUILM_SANITIZE=address,undefined -DQUILM_TESTS=OFF -DQUILM_BENCH=OFF
"$dir"/tools/image_seeds "$dir"/seeds
for fuzzer in "$dir"/fuzz/fuzz_*; do
  name=${fuzzer##*/fuzz_}
  corpus="$dir/corpus/$name"
  mkdir -p "$corpus"
  if [[ -d "$dir/seeds/$name" ]]; then
    cp -n "$dir/seeds/$name"/* "$corpus"/ 2>/dev/null || true
  fi
  echo "== fuzz_$name: $runs inputs"
  "$fuzzer" -runs="$runs" -max_len=4096 "$corpus"
done
