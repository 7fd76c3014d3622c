#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehavior-
# Sanitizer) in a build folder of their own and runs each for a bounded time.
# Exits non-zero when a target finds a crash or a sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR="${ORVEX_FUZZ_BUILD_DIR:-build-fuzz}"
SECONDS_PER_TARGET="${ORVEX_FUZZ_SECONDS:-60}"
SANITIZERS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"

cmake -S . -B "$BUILD_DIR" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DORVEX_FUZZ=ON -DORVEX_SANITIZE=OFF \
  -DCMAKE_C_FLAGS="$SANITIZERS" -DCMAKE_CXX_FLAGS="$SANITIZERS" >/dev/null
cmake --build "$BUILD_DIR" -j4 --target fuzz_smartdata

artifacts="$BUILD_DIR/fuzz-artifacts"
mkdir -p "$artifacts"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

status=0
run_target() {
  local target="$1" seeds="$2"
  mkdir -p "$work/$target"
  cp "$seeds"/* "$work/$target/"
  echo "fuzzing $target for ${SECONDS_PER_TARGET}s"
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    "$BUILD_DIR/tests/$target" -max_total_time="$SECONDS_PER_TARGET" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$artifacts/$target-" "$work/$target" || status=$?
}

run_target fuzz_smartdata tests/fuzz/corpus/smartdata

if [ "$status" -ne 0 ]; then
  echo "fuzzing found a problem; reproducers are in $artifacts" >&2
fi
exit "$status"
