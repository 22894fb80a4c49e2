#!/bin/sh
# Installs the Debian packages LODAN needs to build, run and test.
# As root it installs what is missing; otherwise it prints the apt-get line.
set -e
PACKAGES="cmake g++ make pkg-config python3 libgtest-dev libgmock-dev libcrypt-dev \
qt6-base-dev curl lftp procps wget tnftp ncftp busybox \
groff-base man-db dpkg-dev file systemd libssl-dev openssl rclone php-cli ruby perl"
# Node and npm run the npm clients of the tests (scripts/install-node-clients.sh);
# rclone, PHP, Ruby and Perl are clients of the tests too.  Node and npm each
# count as present when its command is: a Node packaged elsewhere ships npm
# inside its nodejs, which conflicts with Debian's npm.
COMMANDS="nodejs:node npm:npm"
[ -n "$LODAN_EXTRA_PACKAGES" ] && PACKAGES="$PACKAGES $LODAN_EXTRA_PACKAGES"

installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

missing=""
for p in $PACKAGES; do
    installed "$p" || missing="$missing $p"
done
for pc in $COMMANDS; do
    p=${pc%%:*}
    command -v "${pc#*:}" >/dev/null 2>&1 || installed "$p" || missing="$missing $p"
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
