#!/bin/sh
# Builds the libFuzzer targets (fuzz/) with clang and runs each one for a
# bounded time, starting from its saved corpus.  Prints per target how long
# it ran, how many inputs it tried and what it found.
#
#   FUZZ_SECONDS  time per target (default 60)
#   FUZZ_TARGETS  which targets (default: all)
#   BUILD_FUZZ    build directory (default build-fuzz)
#   FUZZ_WORK     working directory for corpora, logs and findings (default: new in /tmp)
#
# An input that makes a target fail is kept in $FUZZ_WORK/findings/.  Once
# the fault is fixed, copy it into fuzz/corpus/<target>/: `make test`
# replays every saved input.
set -eu
cd "$(dirname "$0")/.."
BUILD=${BUILD_FUZZ:-build-fuzz}
SECONDS_EACH=${FUZZ_SECONDS:-60}
TARGETS=${FUZZ_TARGETS:-"dispatch port profile wildcard resolve crypt tls_control"}

LODAN_EXTRA_PACKAGES="clang libclang-rt-14-dev" scripts/install-deps.sh
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -DLODAN_UI=OFF -DLODAN_FUZZ=ON >/dev/null
cmake --build "$BUILD" --target fuzz_all -j"$(nproc 2>/dev/null || echo 2)"

WORK=${FUZZ_WORK:-$(mktemp -d /tmp/lodan-fuzz-XXXXXX)}
mkdir -p "$WORK/findings"
# The targets' own files (trees, profiles), removed at the end even after a
# target stopped without its own clean-up.
LODAN_FUZZ_SCRATCH=$(mktemp -d /dev/shm/lodan-fuzz-XXXXXX 2>/dev/null || mktemp -d)
export LODAN_FUZZ_SCRATCH
trap 'rm -rf "$LODAN_FUZZ_SCRATCH"' EXIT
found=0
printf '%-9s %8s %10s %8s %6s %s\n' target seconds runs corpus cov findings
for t in $TARGETS; do
    bin="$PWD/$BUILD/fuzz/fuzz_$t"
    if [ ! -x "$bin" ]; then
        echo "$t: not built"
        continue
    fi
    corpus="$WORK/corpus/$t"
    mkdir -p "$corpus"
    cp fuzz/corpus/"$t"/* "$corpus"/ 2>/dev/null || true
    dict=""
    [ -f "fuzz/$t.dict" ] && dict="-dict=$PWD/fuzz/$t.dict"
    # The dispatch target gives up root for "nobody": it must be able to
    # write its corpus and findings.
    [ "$(id -u)" = 0 ] && chown -R 65534:65534 "$WORK" "$LODAN_FUZZ_SCRATCH"
    start=$(date +%s)
    # shellcheck disable=SC2086
    "$bin" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
        $dict -artifact_prefix="$WORK/findings/$t-" "$corpus" >"$WORK/$t.log" 2>&1 || true
    took=$(( $(date +%s) - start ))
    runs=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$WORK/$t.log")
    cov=$(grep -o 'cov: [0-9]*' "$WORK/$t.log" | tail -1 | cut -d' ' -f2)
    n=$(find "$WORK/findings" -name "$t-*" | wc -l)
    [ "$n" -gt 0 ] && found=1
    if [ -z "$runs" ] && [ "$n" = 0 ]; then   # ended without finishing its time
        found=1
        tail -5 "$WORK/$t.log"
    fi
    printf '%-9s %8s %10s %8s %6s %s\n' "$t" "$took" "${runs:-stopped}" \
        "$(ls "$corpus" | wc -l)" "${cov:-?}" "$n"
done
echo "logs, corpora and findings: $WORK"
if [ "$found" = 1 ]; then
    echo "FINDINGS:"
    find "$WORK/findings" -type f
    exit 1
fi
