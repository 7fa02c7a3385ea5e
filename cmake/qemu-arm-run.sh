#!/bin/sh
# Runs an ARM test binary under qemu-user: qemu-arm-run.sh QEMU BINARY ARGS...
# The binary sees a host wrapper script as its argv[0], so a test that
# re-executes itself (death tests) runs under the emulator again; without
# binfmt support it could not exec itself.
qemu=$1
bin=$2
shift 2
wrapper="$bin.qemu"
if [ ! -x "$wrapper" ]; then
	printf '#!/bin/sh\nexec %s -0 "$0" "%s" "$@"\n' "$qemu" "$bin" > "$wrapper.tmp.$$"
	chmod +x "$wrapper.tmp.$$"
	mv "$wrapper.tmp.$$" "$wrapper"
fi
exec "$qemu" -0 "$wrapper" "$bin" "$@"
