#!/bin/sh
# Installs the npm FTP clients the end-to-end tests drive (basic-ftp, ftp,
# jsftp), once into a cache outside the source tree, and prints the
# node_modules directory to give node as NODE_PATH.
#
#   LODAN_NPM_CACHE  the cache (default ~/.cache/lodan-npm)
#
# Exit status 3: npm cannot reach its registry (the tests then skip);
# any other failure: 1.
set -eu
PACKAGES="basic-ftp@5.0.5 ftp@0.3.10 jsftp@2.1.3"
CACHE=${LODAN_NPM_CACHE:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/lodan-npm}
# One directory per set of versions: a new set installs beside the old.
dir="$CACHE/clients-$(echo "$PACKAGES" | tr ' @' '-_')"

if [ -f "$dir/.complete" ]; then
    echo "$dir/node_modules"
    exit 0
fi
if ! command -v npm >/dev/null 2>&1; then
    echo "npm is not installed (scripts/install-deps.sh installs it)" >&2
    exit 1
fi

mkdir -p "$CACHE"
tmp=$(mktemp -d "$CACHE/.install-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
if ! npm install --prefix "$tmp" --no-audit --no-fund --no-save --no-package-lock \
        --loglevel=error $PACKAGES >"$tmp/npm.log" 2>&1; then
    cat "$tmp/npm.log" >&2
    if ! npm ping >/dev/null 2>&1; then
        echo "npm cannot reach its registry" >&2
        exit 3
    fi
    exit 1
fi
rm -f "$tmp/npm.log"
touch "$tmp/.complete"
chmod 755 "$tmp"
# A second installer that finished first keeps its copy.
mv -T "$tmp" "$dir" 2>/dev/null || true
echo "$dir/node_modules"
