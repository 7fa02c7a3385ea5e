#!/usr/bin/env bash
# Installs what is missing, builds Quilm and starts it from <build>/bin.
# Without a display it runs Quilm for a while on a virtual X display instead
# and leaves a screenshot of it in build/quilm-screenshot.png. QUILM_BUILD
# names another build folder, QUILM_RUN_SECONDS the time without a display.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build=${QUILM_BUILD:-build}
scripts/build.sh "$build"
cd "$build/bin"

if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
  exec ./quilm "$@"
fi

seconds=${QUILM_RUN_SECONDS:-5}
shot=../quilm-screenshot.png
if ! command -v Xvfb >/dev/null || ! command -v xwd >/dev/null; then
  echo "run.sh: no display, and no Xvfb to make one: starting Quilm headless (nothing is shown)."
  exec ./quilm --driver headless "$@"
fi

echo "run.sh: no display found; running Quilm for ${seconds} s on a virtual X display (Xvfb)."
number_file=$(mktemp)
Xvfb -displayfd 1 -screen 0 800x600x24 -nolisten tcp > "$number_file" 2>/dev/null &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; rm -f "$number_file"' EXIT
# Xvfb prints its display number once it accepts clients.
for _ in $(seq 100); do
  [[ -s "$number_file" ]] && break
  sleep 0.1
done
number=$(head -n 1 "$number_file")
[[ -n "$number" ]] || { echo "run.sh: Xvfb did not start." >&2; exit 1; }
export DISPLAY=":$number"

./quilm "$@" &
quilm=$!
sleep "$seconds"
if ! kill -0 "$quilm" 2>/dev/null; then
  wait "$quilm" || true
  echo "run.sh: Quilm ended before the screenshot." >&2
  exit 1
fi
window=$(xdotool search --name '^Quilm$' 2>/dev/null | head -n 1 || true)
if [[ -n "$window" ]]; then
  xwd -silent -id "$window" > ../quilm-screenshot.xwd
else
  xwd -silent -root > ../quilm-screenshot.xwd
fi
if command -v convert >/dev/null && convert xwd:../quilm-screenshot.xwd "$shot" 2>/dev/null; then
  rm -f ../quilm-screenshot.xwd
else
  shot=../quilm-screenshot.xwd
fi
# The quit combination, as a user would type it; closing the window is the
# fallback.
if [[ -n "$window" ]]; then
  xdotool mousemove --window "$window" 10 10 key ctrl+alt+BackSpace 2>/dev/null || true
fi
for _ in $(seq 50); do
  kill -0 "$quilm" 2>/dev/null || break
  sleep 0.1
done
kill "$quilm" 2>/dev/null || true
wait "$quilm" || true
echo "run.sh: screenshot written to $build/${shot#../}; Quilm stopped."
