#!/bin/sh
# Builds the server and its tests with AddressSanitizer and
# UndefinedBehaviorSanitizer in a build directory of their own and runs the
# unit, end-to-end and fuzz replay tests under them.  Every sanitizer report
# fails the run, also one written by a server process whose test passed:
# reports go to files, which are collected at the end.
#
#   BUILD_ASAN  build directory (default build-asan)
#   JOBS        parallel build and test jobs
set -eu
cd "$(dirname "$0")/.."
BUILD=${BUILD_ASAN:-build-asan}
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}

cmake -S . -B "$BUILD" -DLODAN_SANITIZE=ON -DLODAN_UI=OFF >/dev/null
cmake --build "$BUILD" -j"$JOBS"

reports=$(mktemp -d /tmp/lodan-sanitize-XXXXXX)
chmod 1777 "$reports"   # the dispatch replay runs as "nobody"
ASAN_OPTIONS="log_path=$reports/asan:abort_on_error=1:detect_leaks=1:strict_string_checks=1"
ASAN_OPTIONS="$ASAN_OPTIONS:check_initialization_order=1:detect_stack_use_after_return=1"
UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1:halt_on_error=1"
LSAN_OPTIONS="log_path=$reports/lsan"
export ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS

status=0
scripts/ctest-with-reports.sh "$BUILD" "$reports" "$JOBS" SANITIZER || status=1
rm -rf "$reports"
[ "$status" = 0 ] && echo "sanitized run: no reports"
exit "$status"
