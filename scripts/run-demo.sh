#!/bin/sh
# Starts the headless server with the demo profile: 127.0.0.1 port 2121,
# anonymous access confined to a copy of the demo tree, everything logged.
# The profile and the tree are copied to .run/ on the first run and kept.
# Started as root, the server serves as the account "nobody": the copies are
# given to it (and, should .run/ lie where nobody cannot reach, they are made
# in /tmp/lodan-demo instead).
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
run="$top/.run"
build="${BUILD:-$top/build}"
account=nobody
if [ "$(id -u)" = 0 ] && ! runuser -u "$account" -- test -x "$top"; then
    run=/tmp/lodan-demo
fi
mkdir -p "$run"
if [ ! -d "$run/tree" ]; then
    cp -R "$top/demo/tree" "$run/tree"
fi
if [ ! -f "$run/LODAN.INI" ]; then
    sed -e "s|@DEMO_ROOT@|$run/tree|g" -e "s|@RUN_DIR@|$run|g" "$top/demo/LODAN.INI" > "$run/LODAN.INI"
elif ! grep -q '^extensions=' "$run/LODAN.INI"; then
    # A demo profile kept from before the extensions: it gets them, as a new one would.
    sed -i 's|^\[general\]$|[general]\nextensions=1|' "$run/LODAN.INI"
    echo "LODAN demo: [general] extensions=1 added to $run/LODAN.INI"
fi
if [ "$(id -u)" = 0 ]; then
    touch "$run/lodan.log"
    chown -R "$account:" "$run/tree" "$run/LODAN.INI" "$run/lodan.log"
    chmod 600 "$run/LODAN.INI"
fi
echo "LODAN demo: ftp://127.0.0.1:2121/ (anonymous), profile $run/LODAN.INI, log $run/lodan.log"
echo "Try:  curl ftp://127.0.0.1:2121/"
echo "Stop with Ctrl+C."
cd "$run/tree"
# Ctrl+C reaches the server alone, which ends cleanly; make above sees success.
status=0
LODAN_INI="$run/LODAN.INI" python3 "$top/scripts/foreground.py" "$build/lodan" h || status=$?
echo "LODAN demo: the server stopped (exit status $status)."
exit $status
