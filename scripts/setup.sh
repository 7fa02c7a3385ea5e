#!/usr/bin/env bash
# Installs the Debian packages Quilm needs, only those that are missing.
#   scripts/setup.sh          build, run and test dependencies
#   scripts/setup.sh --arm [ARCH]  also the ARM cross compiler for ARCH (armel,
#                             the default, armhf or arm64) and qemu-user (its
#                             libraries: scripts/arm-sysroot.sh)
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libfreetype-dev libpng-dev zlib1g-dev
  libsdl2-dev libevdev-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libpixman-1-dev libgif-dev
  clang clang-format libclang-rt-14-dev
  fonts-liberation ttf-bitstream-vera
  xvfb xdotool x11-apps imagemagick
  libvncserver-dev vncsnapshot tigervnc-viewer
)
if [[ "${1:-}" == "--arm" ]]; then
  case "${2:-armel}" in
    armel) packages+=(g++-arm-linux-gnueabi) ;;
    armhf) packages+=(g++-arm-linux-gnueabihf) ;;
    arm64) packages+=(g++-aarch64-linux-gnu) ;;
    *) echo "unknown ARM architecture: $2 (armel, armhf or arm64)" >&2; exit 1 ;;
  esac
  packages+=(qemu-user)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
