#!/usr/bin/env bash
# Installs what is missing, builds everything with tests (Debug, AddressSanitizer and
# UndefinedBehaviorSanitizer), runs the whole test suite and the fuzz targets, and ends
# with one line saying whether everything passed, with the counts of both.
# ORVEX_JOBS sets the parallel jobs (default: every processor).
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${ORVEX_TEST_BUILD_DIR:-build-test}"
JOBS="${ORVEX_JOBS:-$(nproc)}"
export ORVEX_JOBS="$JOBS"

step() { echo "==> $*"; }
verdict() {
  echo "$*"
  case "$1" in PASSED*) exit 0 ;; *) exit 1 ;; esac
}

step "Checking the packages (scripts/install-deps.sh)"
scripts/install-deps.sh || verdict "FAILED: the packages could not be installed"

step "Configuring and building with tests and sanitizers in $BUILD_DIR"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVEX_BUILD_TESTS=ON -DORVEX_SANITIZE=ON >/dev/null ||
  verdict "FAILED: configuring $BUILD_DIR failed"
cmake --build "$BUILD_DIR" -j"$JOBS" || verdict "FAILED: the build did not finish"

step "Running the test suite"
export QT_QPA_PLATFORM=offscreen
export TZ=Europe/Berlin
ctest_log="$BUILD_DIR/ctest.log"
ctest_status=0
(cd "$BUILD_DIR" && ctest --output-on-failure -j"$JOBS" --timeout 600) 2>&1 | tee "$ctest_log" || ctest_status=$?
# "100% tests passed, 0 tests failed out of 57"
summary="$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$ctest_log" | tail -n 1)"
if [ -n "$summary" ]; then
  failed="$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$summary")"
  total="$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$summary")"
  ctest_text="$((total - failed)) of $total tests passed"
else
  ctest_text="the test suite did not run to its end"
  [ "$ctest_status" -ne 0 ] || ctest_status=1
fi

# Fuzz targets need clang and a build of their own; they run for a bounded time.
fuzz_status=0
fuzz_text="no fuzz run"
if [ -x scripts/fuzz.sh ]; then
  step "Fuzzing"
  fuzz_out="$(mktemp)"
  scripts/fuzz.sh 2>&1 | tee "$fuzz_out" || fuzz_status=$?
  fuzz_text="$(grep '^fuzz: ' "$fuzz_out" | tail -n 1 | sed -E 's/^fuzz: (passed|FAILED), //')"
  [ -n "$fuzz_text" ] || fuzz_text="the fuzz run did not finish"
  rm -f "$fuzz_out"
fi

if [ "$ctest_status" -eq 0 ] && [ "$fuzz_status" -eq 0 ]; then
  verdict "PASSED: $ctest_text (CTest); fuzz: $fuzz_text"
fi
verdict "FAILED: $ctest_text (CTest, output in $ctest_log); fuzz: $fuzz_text"
