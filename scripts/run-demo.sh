#!/bin/sh
# Starts the headless server with the demo profile: 127.0.0.1 port 2121,
# anonymous access confined to a copy of the demo tree, everything logged.
# The profile and the tree are copied to .run/ on the first run and kept.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
run="$top/.run"
build="${BUILD:-$top/build}"
mkdir -p "$run"
if [ ! -d "$run/tree" ]; then
    cp -R "$top/demo/tree" "$run/tree"
fi
if [ ! -f "$run/LODAN.INI" ]; then
    sed -e "s|@DEMO_ROOT@|$run/tree|g" -e "s|@RUN_DIR@|$run|g" "$top/demo/LODAN.INI" > "$run/LODAN.INI"
fi
echo "LODAN demo: ftp://127.0.0.1:2121/ (anonymous), profile $run/LODAN.INI, log $run/lodan.log"
echo "Try:  curl --ftp-port 127.0.0.1 ftp://127.0.0.1:2121/"
echo "Stop with Ctrl+C."
cd "$run/tree"
LODAN_INI="$run/LODAN.INI" exec "$build/lodan" h
