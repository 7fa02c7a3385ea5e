#!/usr/bin/env bash
# Installs what is missing, builds Quilm and starts it from <build>/bin.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
cd build/bin && exec ./quilm "$@"
