#!/bin/sh
# Runs an ARM test binary under qemu-user: qemu-arm-run.sh QEMU PREFIX BINARY ARGS...
# PREFIX is where the ARM C library is (qemu's -L), for binaries that load
# shared libraries.
# The binary sees a host wrapper script as its argv[0], so a test that
# re-executes itself (death tests) runs under the emulator again; without
# binfmt support it could not exec itself.
qemu=$1
prefix=$2
bin=$3
shift 3
wrapper="$bin.qemu"
line=$(printf 'exec %s -L %s -0 "$0" "%s" "$@"' "$qemu" "$prefix" "$bin")
# A wrapper written for other arguments is written again.
if [ ! -x "$wrapper" ] || [ "$(sed -n 2p "$wrapper")" != "$line" ]; then
	printf '#!/bin/sh\n%s\n' "$line" > "$wrapper.tmp.$$"
	chmod +x "$wrapper.tmp.$$"
	mv "$wrapper.tmp.$$" "$wrapper"
fi
exec "$qemu" -L "$prefix" -0 "$wrapper" "$bin" "$@"
