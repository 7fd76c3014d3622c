#!/usr/bin/env bash
# Installs what is missing, builds everything with tests (Debug, AddressSanitizer and
# UndefinedBehaviorSanitizer), runs the whole test suite and the fuzz targets, and ends
# with one line saying whether everything passed, with the counts of both.
#
#   scripts/test.sh                        the whole suite and the fuzz targets
#   scripts/test.sh --tsan                 the threaded tests under ThreadSanitizer
#   scripts/test.sh --tsan tst_streamworker  only the tests named, under ThreadSanitizer
#
# ThreadSanitizer cannot share a build with AddressSanitizer: --tsan builds only the
# threaded tests in a folder of its own (ORVEX_TSAN_BUILD_DIR, default build-tsan) and
# runs them with the suppressions of tests/tsan.supp.
# ORVEX_JOBS sets the parallel jobs (default: every processor).
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${ORVEX_TEST_BUILD_DIR:-build-test}"
JOBS="${ORVEX_JOBS:-$(nproc)}"
export ORVEX_JOBS="$JOBS"

# The tests whose code runs on threads of its own: the RTSP client and its pacing, the
# play SDK, the live streams' worker and render threads, the live groups and the held
# groups' budget the streams and recordings share, the panes' recordings, the recording
# engine (its channels, strategies and clean-up, B-frame streams, whole recordings), the
# device playback's backup and B-frame playback, the device polling, the stream manager,
# the batch upgrade's progress threads, the client's log, which every thread writes, and
# the pages the held groups keep their frames in, let go on any thread.
# A test split into one CTest entry per function is named here by its own name.
TSAN_TESTS=(tst_rtspclient tst_rtsphostile tst_rtspsocket tst_rtsppacing tst_playsdk_core tst_playsdk tst_videodecoder
            tst_streamworker tst_renderthread tst_livegroup tst_heldgroups tst_panerecording tst_enginelifetime
            tst_recording_e2e tst_recording_bframes tst_devicepolling tst_streammanager tst_cloudsessions
            tst_storagech tst_storagech_bframes tst_storagemanage tst_storagestrategy tst_diskcleanup
            tst_bframes_e2e tst_devicebackup_e2e tst_batchupgrade tst_clientlog tst_pageblocks)

tsan=0
tests=()
while [ $# -gt 0 ]; do
  case "$1" in
    --tsan) tsan=1; shift ;;
    -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
    -*) echo "test.sh: unknown option $1" >&2; exit 2 ;;
    *) tests+=("$1"); shift ;;
  esac
done
if [ ${#tests[@]} -gt 0 ] && [ "$tsan" -eq 0 ]; then
  echo "test.sh: test names go with --tsan; the plain run takes the whole suite" >&2
  exit 2
fi

step() { echo "==> $*"; }
verdict() {
  echo "$*"
  case "$1" in PASSED*) exit 0 ;; *) exit 1 ;; esac
}

step "Checking the packages (scripts/install-deps.sh)"
scripts/install-deps.sh || verdict "FAILED: the packages could not be installed"

if [ "$tsan" -eq 1 ]; then
  BUILD_DIR="${ORVEX_TSAN_BUILD_DIR:-build-tsan}"
  [ ${#tests[@]} -gt 0 ] || tests=("${TSAN_TESTS[@]}")
  step "Building ${tests[*]} with ThreadSanitizer in $BUILD_DIR (output in $BUILD_DIR/build.log)"
  mkdir -p "$BUILD_DIR"
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  if ! { cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVEX_BUILD_TESTS=ON -DORVEX_SANITIZE=OFF \
           -DORVEX_TSAN=ON "${launcher[@]}" &&
         cmake --build "$BUILD_DIR" -j"$JOBS" --target "${tests[@]}" orvex-devicesim; } >"$BUILD_DIR/build.log" 2>&1; then
    tail -n 40 "$BUILD_DIR/build.log" >&2
    verdict "FAILED: the ThreadSanitizer build did not finish (whole output in $BUILD_DIR/build.log)"
  fi
  step "Running ${tests[*]} under ThreadSanitizer"
  # A race report does not stop the test; the sanitizer's exit status at the end fails it.
  # A simulated device is a process of its own whose status no test sees: its reports
  # are counted in the output of every test, passed ones included (the JUnit file).
  log="$BUILD_DIR/tsan.log"
  junit="$(cd "$BUILD_DIR" && pwd)/tsan-junit.xml"
  rm -f "$junit"
  # A test split into one CTest entry per function is named NAME.FUNCTION: its name alone
  # matched none of them, and ctest ran nothing and passed.
  pattern="^($(IFS='|'; echo "${tests[*]}"))(\\.[A-Za-z0-9_]+)?\$"
  for t in "${tests[@]}"; do
    (cd "$BUILD_DIR" && ctest -N -R "^$t(\\.[A-Za-z0-9_]+)?\$" | grep "Test *#" >/dev/null) ||
      verdict "FAILED: no test $t in $BUILD_DIR"
  done
  status=0
  (cd "$BUILD_DIR" && ctest -R "$pattern" --output-on-failure --output-junit "$junit" \
     --test-output-size-passed 100000000 --test-output-size-failed 100000000 -j"$JOBS") 2>&1 | tee "$log" ||
    status=$?
  races="$(grep -c 'WARNING: ThreadSanitizer' "$junit" 2>/dev/null)"
  [ "$status" -eq 0 ] && [ "${races:-0}" -eq 0 ] &&
    verdict "PASSED: ${#tests[@]} test(s) under ThreadSanitizer without a report"
  verdict "FAILED under ThreadSanitizer: ${races:-?} report(s) (output in $log, with the passed tests' in $junit)"
fi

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
