#!/bin/sh
# Installs the Debian packages LODAN needs to build, run and test.
# As root it installs what is missing; otherwise it prints the apt-get line.
set -e
PACKAGES="cmake g++ make pkg-config python3 libgtest-dev libgmock-dev libcrypt-dev \
qt6-base-dev curl lftp procps"
[ -n "$LODAN_EXTRA_PACKAGES" ] && PACKAGES="$PACKAGES $LODAN_EXTRA_PACKAGES"

missing=""
for p in $PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" = 0 ]; then
    echo "Installing:$missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q >/dev/null || true
    # shellcheck disable=SC2086
    apt-get install -y -q --no-install-recommends $missing
else
    echo "LODAN needs these Debian packages:$missing"
    echo "Install them with:"
    echo "    sudo apt-get install -y$missing"
    exit 1
fi
