#!/usr/bin/env bash
# Cross-builds Quilm for ARM and runs the test suite under qemu-user:
#   scripts/test-arm.sh [ARCH] [cmake options...]
# ARCH: armel (default; the console build, built-in driver "gp2x", in
# build-arm/), armhf (32-bit hard float, build-armhf/) or arm64
# (build-arm64/); those two are for Linux boards and handhelds, built-in
# driver "fbdev". The tests select the headless driver themselves.
set -euo pipefail
cd "$(dirname "$0")/.."
arch=armel
if [[ $# -gt 0 && "$1" != -* ]]; then
  arch=$1
  shift
fi
case "$arch" in
  armel) toolchain=arm-linux-gnueabi dir=build-arm driver=gp2x ;;
  armhf) toolchain=arm-linux-gnueabihf dir=build-armhf driver=fbdev ;;
  arm64) toolchain=aarch64-linux-gnu dir=build-arm64 driver=fbdev ;;
  *) echo "unknown ARM architecture: $arch (armel, armhf or arm64)" >&2; exit 1 ;;
esac
scripts/setup.sh --arm "$arch"
scripts/arm-sysroot.sh "build-sysroot-$arch" "$arch"
scripts/build.sh "$dir" \
  -DCMAKE_TOOLCHAIN_FILE="cmake/$toolchain.cmake" \
  -DQUILM_ARM_SYSROOT="$PWD/build-sysroot-$arch" \
  -DQUILM_BENCH=OFF -DQUILM_DEFAULT_DRIVER="$driver" "$@"
jobs=$(nproc 2>/dev/null || echo 2)
cd "$dir" && ctest --output-on-failure -j "$jobs"
