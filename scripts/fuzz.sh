#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehavior-
# Sanitizer) in a build folder of their own and runs each for a bounded time.
# The fuzzer's own output goes to <build folder>/fuzz-<target>.log and is shown only
# when the target fails. Ends with a line "fuzz: ..." with the counts.
# Exits non-zero when a target finds a crash or a sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR="${ORVEX_FUZZ_BUILD_DIR:-build-fuzz}"
SECONDS_PER_TARGET="${ORVEX_FUZZ_SECONDS:-60}"
JOBS="${ORVEX_JOBS:-4}"
SANITIZERS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
TARGETS=(fuzz_smartdata fuzz_mp4boxes fuzz_lanmessage fuzz_parametersets fuzz_nalunits fuzz_boundedpicture
         fuzz_rtplosses fuzz_recordingnames fuzz_streamliveness)
declare -A SEEDS=([fuzz_smartdata]=tests/fuzz/corpus/smartdata [fuzz_mp4boxes]=tests/fuzz/corpus/mp4boxes
                  [fuzz_lanmessage]=tests/fuzz/corpus/lanmessage [fuzz_parametersets]=tests/fuzz/corpus/parametersets
                  [fuzz_nalunits]=tests/fuzz/corpus/nalunits [fuzz_boundedpicture]=tests/fuzz/corpus/boundedpicture
                  [fuzz_rtplosses]=tests/fuzz/corpus/rtplosses
                  [fuzz_recordingnames]=tests/fuzz/corpus/recordingnames
                  [fuzz_streamliveness]=tests/fuzz/corpus/streamliveness)

mkdir -p "$BUILD_DIR"
build_log="$BUILD_DIR/fuzz-build.log"
if ! { cmake -S . -B "$BUILD_DIR" -G Ninja \
         -DCMAKE_BUILD_TYPE=RelWithDebInfo \
         -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
         -DORVEX_FUZZ=ON -DORVEX_SANITIZE=OFF \
         -DCMAKE_C_FLAGS="$SANITIZERS" -DCMAKE_CXX_FLAGS="$SANITIZERS" &&
       cmake --build "$BUILD_DIR" -j"$JOBS" --target "${TARGETS[@]}"; } >"$build_log" 2>&1; then
  tail -n 40 "$build_log" >&2
  echo "fuzz: FAILED, the fuzz targets did not build (whole output in $build_log)"
  exit 1
fi

artifacts="$BUILD_DIR/fuzz-artifacts"
mkdir -p "$artifacts"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

status=0
clean=0
runs=0
for target in "${TARGETS[@]}"; do
  log="$BUILD_DIR/fuzz-$target.log"
  mkdir -p "$work/$target"
  cp "${SEEDS[$target]}"/* "$work/$target/"
  echo "fuzzing $target for ${SECONDS_PER_TARGET}s (log: $log)"
  target_status=0
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    "$BUILD_DIR/tests/$target" -max_total_time="$SECONDS_PER_TARGET" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$artifacts/$target-" "$work/$target" >"$log" 2>&1 || target_status=$?
  executed="$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\).*/\1/p' "$log" | tail -n 1)"
  runs=$((runs + ${executed:-0}))
  if [ "$target_status" -eq 0 ]; then
    clean=$((clean + 1))
  else
    status=$target_status
    echo "---- $target failed (exit $target_status); the end of $log:" >&2
    tail -n 80 "$log" >&2
    echo "---- reproducers are in $artifacts" >&2
  fi
done

if [ "$status" -eq 0 ]; then
  echo "fuzz: passed, ${clean} of ${#TARGETS[@]} targets clean, ${runs} inputs run"
else
  echo "fuzz: FAILED, ${clean} of ${#TARGETS[@]} targets clean, ${runs} inputs run"
fi
exit "$status"
