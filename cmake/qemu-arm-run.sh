#!/bin/sh
# Runs a console test binary under qemu-user. The binary sees a host wrapper
# script as its argv[0], so a test that re-executes itself (death tests) runs
# under the emulator again; without binfmt support it could not exec itself.
bin=$1
shift
wrapper="$bin.qemu"
if [ ! -x "$wrapper" ]; then
	printf '#!/bin/sh\nexec qemu-arm -0 "$0" "%s" "$@"\n' "$bin" > "$wrapper.tmp"
	chmod +x "$wrapper.tmp"
	mv "$wrapper.tmp" "$wrapper"
fi
exec qemu-arm -0 "$wrapper" "$bin" "$@"
