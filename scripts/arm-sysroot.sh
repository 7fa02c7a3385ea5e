#!/usr/bin/env bash
# Unpacks Debian's 32-bit ARM (armel) builds of the libraries Quilm links into a
# private sysroot folder. The packages are downloaded, not installed: installing
# them through multiarch would tie the host's own library versions to theirs.
#   scripts/arm-sysroot.sh [DIR]     (default: build-sysroot-armel)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-sysroot-armel}
packages=(
  libfreetype-dev libfreetype6 libbrotli-dev libbrotli1
  libpng-dev libpng16-16 zlib1g-dev zlib1g
  libgtest-dev libgmock-dev
)
stamp="$dir/.complete"
[[ -f "$stamp" ]] && exit 0

sudo=()
if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
if ! dpkg --print-foreign-architectures | grep -qx armel; then
  "${sudo[@]}" dpkg --add-architecture armel
  "${sudo[@]}" apt-get update -q
elif ! apt-cache show libpng16-16:armel >/dev/null 2>&1; then
  "${sudo[@]}" apt-get update -q
fi

rm -rf "$dir"
mkdir -p "$dir/debs"
(cd "$dir/debs" && apt-get download -q "${packages[@]/%/:armel}")
for deb in "$dir"/debs/*.deb; do
  dpkg-deb -x "$deb" "$dir"
done
# Only static archives: the console build links everything in.
find "$dir" -name "*.so*" -delete
touch "$stamp"
