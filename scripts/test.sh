#!/usr/bin/env bash
# Installs what is missing, builds everything with tests (Debug, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
BUILD_DIR="${ORVEX_TEST_BUILD_DIR:-build-test}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVEX_BUILD_TESTS=ON -DORVEX_SANITIZE=ON
cmake --build "$BUILD_DIR" -j"$(nproc)"
export QT_QPA_PLATFORM=offscreen
export TZ=Europe/Berlin
status=0
(cd "$BUILD_DIR" && ctest --output-on-failure -j"$(nproc)" --timeout 600) || status=$?
# Fuzz targets need clang and a build of their own; they run for a bounded time.
if [ -x scripts/fuzz.sh ]; then
  scripts/fuzz.sh || status=$?
fi
exit $status
