#!/usr/bin/env bash
# Unpacks Debian's ARM builds of the libraries Quilm links into a private
# sysroot folder. The packages are downloaded, not installed: installing them
# through multiarch would tie the host's own library versions to theirs.
#   scripts/arm-sysroot.sh [DIR [ARCH]]
# ARCH is a Debian architecture: armel (default), armhf or arm64; DIR
# defaults to build-sysroot-ARCH.
set -euo pipefail
cd "$(dirname "$0")/.."
arch=${2:-armel}
dir=${1:-build-sysroot-$arch}
case "$arch" in
  armel | armhf | arm64) ;;
  *) echo "unknown ARM architecture: $arch (armel, armhf or arm64)" >&2; exit 1 ;;
esac
packages=(
  libfreetype-dev libfreetype6 libbrotli-dev libbrotli1
  libpng-dev libpng16-16 zlib1g-dev zlib1g
  libevdev-dev libevdev2
  libgtest-dev libgmock-dev
)
# Debian ships libvncserver as a shared library only: it and what it loads
# stay shared objects, the ARM executables load them at run time.
shared=(
  libvncserver-dev libvncserver1
  libgnutls30 libgcrypt20 libgpg-error0 libjpeg62-turbo liblzo2-2
  libp11-kit0 libidn2-0 libunistring2 libtasn1-6 libnettle8 libhogweed6 libgmp10 libffi8
)
packages+=("${shared[@]}")
stamp="$dir/.complete"
# A folder made from another package list is made again.
want="$arch ${packages[*]}"
[[ -f "$stamp" && "$(cat "$stamp")" == "$want" ]] && exit 0

sudo=()
if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
  "${sudo[@]}" dpkg --add-architecture "$arch"
  "${sudo[@]}" apt-get update -q
elif ! apt-cache show "libevdev-dev:$arch" >/dev/null 2>&1; then
  "${sudo[@]}" apt-get update -q
fi

rm -rf "$dir"
mkdir -p "$dir/debs"
(cd "$dir/debs" && apt-get download -q "${packages[@]/%/:$arch}")
for deb in "$dir"/debs/*.deb; do
  dpkg-deb -x "$deb" "$dir"
done
# Everything else is linked in from its static archive: only libvncserver
# keeps its link-time name (lib*.so), the rest only the run-time one
# (lib*.so.N) that libvncserver asks for.
find "$dir" -name "*.so" ! -name libvncserver.so -delete
find "$dir" -name "*.so.*" ! -name "libvncserver.so.*" -print0 | while IFS= read -r -d '' so; do
  case "$(basename "$so")" in
    libgnutls.so.* | libgcrypt.so.* | libgpg-error.so.* | libjpeg.so.* | liblzo2.so.* | \
      libp11-kit.so.* | libidn2.so.* | libunistring.so.* | libtasn1.so.* | libnettle.so.* | \
      libhogweed.so.* | libgmp.so.* | libffi.so.* | libz.so.*) ;;
    *) rm -f "$so" ;;
  esac
done
echo "$want" > "$stamp"
