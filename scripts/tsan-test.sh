#!/bin/sh
# Builds the server and its tests with ThreadSanitizer in a build directory
# of their own and runs the unit, end-to-end and fuzz replay tests under it,
# every test's server on four event loops (LODAN_TEST_THREADS).  Every
# report fails the run, also one written by a server process whose test
# passed: reports go to files, which are collected at the end.
#
#   BUILD_TSAN          build directory (default build-tsan)
#   JOBS                parallel build and test jobs
#   LODAN_TEST_THREADS  event loops of each test's server (default 4)
set -eu
cd "$(dirname "$0")/.."
BUILD=${BUILD_TSAN:-build-tsan}
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
LODAN_TEST_THREADS=${LODAN_TEST_THREADS:-4}

# No test is left out: each runs under ThreadSanitizer in seconds (the whole
# run, the build from scratch included, takes about a minute), and none
# depends on AddressSanitizer.
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLODAN_TSAN=ON -DLODAN_UI=OFF >/dev/null
cmake --build "$BUILD" -j"$JOBS"

reports=$(mktemp -d /tmp/lodan-tsan-XXXXXX)
chmod 1777 "$reports"   # the dispatch replay runs as "nobody"
TSAN_OPTIONS="log_path=$reports/tsan:halt_on_error=0:second_deadlock_stack=1"
export TSAN_OPTIONS LODAN_TEST_THREADS

status=0
start=$(date +%s)
scripts/ctest-with-reports.sh "$BUILD" "$reports" "$JOBS" THREADSANITIZER || status=1
rm -rf "$reports"
echo "ThreadSanitizer run: $(( $(date +%s) - start )) s"
[ "$status" = 0 ] && echo "ThreadSanitizer run: no reports"
exit "$status"
