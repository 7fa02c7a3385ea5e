#!/usr/bin/env bash
# Cross-builds Quilm for the 32-bit ARM console and runs the test suite under
# qemu-user. The console build's built-in driver is "gp2x"; the tests select
# the headless driver themselves.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --arm
scripts/arm-sysroot.sh build-sysroot-armel
scripts/build.sh build-arm \
  -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabi.cmake \
  -DQUILM_ARM_SYSROOT="$PWD/build-sysroot-armel" \
  -DQUILM_BENCH=OFF -DQUILM_DEFAULT_DRIVER=gp2x "$@"
jobs=$(nproc 2>/dev/null || echo 2)
cd build-arm && ctest --output-on-failure -j "$jobs"
