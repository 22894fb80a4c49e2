#!/bin/sh
# The benchmark (`make bench`): installs what it needs, then runs LODAN,
# vsftpd and pure-ftpd side by side on 127.0.0.1 and prints the table.  Run
# as root: it creates the bench user and its own vsftpd and pure-ftpd
# instances (pure-ftpd's package conflicts with vsftpd's: bench/run.py
# unpacks it into ~/.cache/lodan-bench/pure-ftpd and installs the libraries
# it links).  Arguments go to bench/run.py (for instance --runs 3 --only
# retr,stor, --lodan-threads 4).
set -e
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
if [ "$(id -u)" != 0 ]; then
    echo "bench: run as root (it creates the bench user lodanbench and starts vsftpd)" >&2
    exit 1
fi
LODAN_EXTRA_PACKAGES="vsftpd gcc" scripts/install-deps.sh
# Debian's package starts vsftpd as a service on port 21; the bench runs its
# own instance with its own configuration and wants no other one about.
if [ -x /etc/init.d/vsftpd ] && /etc/init.d/vsftpd status >/dev/null 2>&1; then
    echo "bench: stopping the vsftpd system service"
    /etc/init.d/vsftpd stop
fi
exec python3 bench/run.py --build "$BUILD" "$@"
