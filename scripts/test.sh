#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite with ctest.
#   scripts/test.sh            plain build in build/
#   scripts/test.sh --sanitize AddressSanitizer + UndefinedBehaviorSanitizer in build-asan/
#   scripts/test.sh --threads  ThreadSanitizer in build-tsan/, for the subsystems
#                              whose threads share connections and servers
#                              (connection, fetch, server)
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build
flags=()
targets=()
selection=()
case "${1:-}" in
  "") ;;
  --sanitize)
    dir=build-asan
    flags+=(-DTQ_SANITIZE=ON -DTQ_BUILD_BENCH=OFF)
    ;;
  --threads)
    dir=build-tsan
    flags+=(-DTQ_SANITIZE_THREAD=ON -DTQ_BUILD_BENCH=OFF)
    targets=(--target test_connection test_fetch test_server)
    selection=(-L "^(connection|fetch|server)$")
    ;;
  *) echo "usage: scripts/test.sh [--sanitize | --threads]" >&2; exit 2 ;;
esac

scripts/install-deps.sh
cmake -S . -B "$dir" -DTQ_WERROR=ON "${flags[@]}"
cmake --build "$dir" -j"$(nproc)" "${targets[@]}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
if [ "$dir" = build-asan ]; then
  # Leaks inside the X libraries, Xft and fontconfig (their caches) only.
  export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
fi
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1}"
ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" "${selection[@]}"
