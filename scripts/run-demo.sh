#!/bin/sh
# Starts the headless server with the demo profile: 127.0.0.1 port 2121,
# anonymous access confined to a copy of the demo tree, everything logged.
# The profile and the tree are copied to .run/ on the first run and kept.
# Started as root, the server serves as the account "nobody": the tree and
# the log are given to it, the profile stays root's and readable by it (and,
# should .run/ lie where nobody cannot reach, they are made in
# /tmp/lodan-demo instead).
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
run="$top/.run"
build="${BUILD:-$top/build}"
account=nobody
if [ "$(id -u)" = 0 ] && ! runuser -u "$account" -- test -x "$top"; then
    run=/tmp/lodan-demo
fi
mkdir -p "$run"
# The log lies here: the server refuses a log directory others may write.
chmod go-w "$run"
if [ ! -d "$run/tree" ]; then
    cp -R "$top/demo/tree" "$run/tree"
fi
kept=1
if [ ! -f "$run/LODAN.INI" ]; then
    kept=0
    sed -e "s|@DEMO_ROOT@|$run/tree|g" -e "s|@RUN_DIR@|$run|g" "$top/demo/LODAN.INI" > "$run/LODAN.INI"
elif ! grep -q '^extensions=' "$run/LODAN.INI"; then
    # A demo profile kept from before the extensions: it gets them, as a new one would.
    sed -i 's|^\[general\]$|[general]\nextensions=1|' "$run/LODAN.INI"
    echo "LODAN demo: [general] extensions=1 added to $run/LODAN.INI"
fi
if ! grep -q '^threads=' "$run/LODAN.INI"; then
    # A demo profile kept from before the event loops on every core: it gets them too.
    sed -i 's|^\[general\]$|[general]\nthreads=0|' "$run/LODAN.INI"
    echo "LODAN demo: [general] threads=0 added to $run/LODAN.INI"
fi
# FTPS: a self-signed certificate of the demo's own, made on the first run
# (never part of the sources), named in the profile's [tls] section.
cert="$run/demo-cert.pem"
key="$run/demo-key.pem"
if [ ! -s "$cert" ] || [ ! -s "$key" ]; then
    if ! command -v openssl > /dev/null; then
        echo "LODAN demo: the openssl command is missing (apt-get install openssl)" >&2
        exit 1
    fi
    (umask 077 && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
        -days 3650 -subj "/CN=localhost" -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
        -keyout "$key" -out "$cert" 2> "$run/openssl.log") || {
        cat "$run/openssl.log" >&2
        echo "LODAN demo: making the demo certificate failed" >&2
        exit 1
    }
    rm -f "$run/openssl.log"
    chmod 644 "$cert"
    echo "LODAN demo: made a self-signed certificate, $cert"
fi
if ! grep -qi '^\[tls\]' "$run/LODAN.INI"; then
    # A new demo profile, or one kept from before FTPS: it gets the certificate.
    printf '\n[tls]\ncertificate=%s\nkey=%s\n' "$cert" "$key" >> "$run/LODAN.INI"
    if [ "$kept" = 1 ]; then
        echo "LODAN demo: [tls] certificate and key added to $run/LODAN.INI"
    fi
fi
if [ "$(id -u)" = 0 ]; then
    # The tree and the log are the account's; the profile is root's, readable
    # by the account's group (the account reads it and must not change it),
    # and the key root's alone (read before the switch).
    touch "$run/lodan.log"
    chown -R "$account:" "$run/tree" "$run/lodan.log"
    chown "root:$(id -gn "$account")" "$run/LODAN.INI"
    chmod 640 "$run/LODAN.INI"
    chown root:root "$cert" "$key"
    chmod 600 "$key"
fi
echo "LODAN demo: ftp://127.0.0.1:2121/ (anonymous), profile $run/LODAN.INI, log $run/lodan.log"
echo "Try:  curl ftp://127.0.0.1:2121/"
echo "      curl --ssl-reqd -k ftp://127.0.0.1:2121/    (FTPS, the demo's self-signed certificate)"
echo "Stop with Ctrl+C."
cd "$run/tree"
# Ctrl+C reaches the server alone, which ends cleanly; make above sees success.
status=0
LODAN_INI="$run/LODAN.INI" python3 "$top/scripts/foreground.py" "$build/lodan" h || status=$?
echo "LODAN demo: the server stopped (exit status $status)."
exit $status
