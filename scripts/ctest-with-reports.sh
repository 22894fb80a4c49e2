#!/bin/sh
# Runs every test of a sanitizer build, then fails when any sanitizer report
# was written to the reports directory (also one by a server process whose
# test passed), printing each.
#
#   scripts/ctest-with-reports.sh BUILD REPORTS JOBS NAME
#
#   LODAN_CTEST_REGEX   only the tests whose names match (ctest -R); all by default
set -u
BUILD=$1 REPORTS=$2 JOBS=$3 NAME=$4

status=0
ctest --test-dir "$BUILD" --output-on-failure -j"$JOBS" --timeout 900 \
    ${LODAN_CTEST_REGEX:+-R "$LODAN_CTEST_REGEX"} || status=1
if [ -n "$(ls -A "$REPORTS")" ]; then
    echo "$NAME REPORTS:"
    for f in "$REPORTS"/*; do
        echo "== $f"
        cat "$f"
    done
    status=1
fi
exit "$status"
