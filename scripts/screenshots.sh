#!/bin/sh
# Makes the PNG pictures of the operator window in docs/screenshots/ under a
# virtual X server (Xvfb), with openbox framing the windows when installed.
#   scripts/screenshots.sh [build directory]     (default: build)
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
out="$top/docs/screenshots"
cmake --build "$build" --target lodan_screenshots -j2 >/dev/null
tool="$build/ui/lodan_screenshots"
[ -x "$tool" ] || { echo "screenshots: $tool was not built (needs Qt 6 Widgets and Test)" >&2; exit 1; }
command -v Xvfb >/dev/null || { echo "screenshots: Xvfb is missing (apt-get install xvfb)" >&2; exit 1; }

# A free display number.
display=99
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1024x768x24 -dpi 96 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
wm=
cleanup() {
    [ -n "$wm" ] && kill "$wm" 2>/dev/null || true
    kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT INT TERM
tries=0
until [ -e "/tmp/.X11-unix/X$display" ]; do
    tries=$((tries + 1))
    [ $tries -le 100 ] || { echo "screenshots: Xvfb did not start" >&2; exit 1; }
    sleep 0.05
done
export DISPLAY=":$display"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM
if command -v openbox >/dev/null; then
    openbox >/dev/null 2>&1 &
    wm=$!
    sleep 0.5
fi
work=$(mktemp -d)
mkdir -p "$out"
(cd "$work" && "$tool" "$out")
rm -rf "$work"
echo "screenshots: written to $out"
