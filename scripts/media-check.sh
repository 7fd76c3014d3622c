#!/usr/bin/env bash
# Runs the media tests where a write past a buffer shows: a Release build without
# sanitizers (which do not see writes made inside FFmpeg's assembly), with glibc's heap
# checks on and large blocks served from the heap instead of mappings of their own, so
# that such a write destroys the next chunk's header and glibc aborts.
#
#   scripts/media-check.sh                 every media test once
#   scripts/media-check.sh --repeat 10     each one ten times, stopping at the first failure
#   scripts/media-check.sh --valgrind      each one once under valgrind's memcheck
#   scripts/media-check.sh tst_session_e2e only the tests named
#
# ORVEX_MEDIA_BUILD_DIR sets the build folder (default build-media), ORVEX_JOBS the
# parallel jobs (default: every processor). Ends with one line: passed or FAILED.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${ORVEX_MEDIA_BUILD_DIR:-build-media}"
JOBS="${ORVEX_JOBS:-$(nproc)}"
SUPPRESSIONS="$(pwd)/tests/valgrind.supp"

# The tests that convert, decode and show pictures end to end.
DEFAULT_TESTS=(tst_pictureconverter tst_yuvtorgb tst_playsdk tst_videodecoder tst_session_e2e tst_preview_e2e tst_videogrid_e2e)

repeat=1
valgrind=0
tests=()
while [ $# -gt 0 ]; do
  case "$1" in
    --repeat) repeat="${2:?--repeat needs a count}"; shift 2 ;;
    --valgrind) valgrind=1; shift ;;
    -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
    -*) echo "media-check.sh: unknown option $1" >&2; exit 2 ;;
    *) tests+=("$1"); shift ;;
  esac
done
[ ${#tests[@]} -gt 0 ] || tests=("${DEFAULT_TESTS[@]}")

step() { echo "==> $*"; }
verdict() {
  echo "media check: $*"
  case "$1" in passed*) exit 0 ;; *) exit 1 ;; esac
}

step "Building ${tests[*]} in Release without sanitizers in $BUILD_DIR (output in $BUILD_DIR/build.log)"
mkdir -p "$BUILD_DIR"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
if ! { cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVEX_BUILD_TESTS=ON -DORVEX_SANITIZE=OFF \
         "${launcher[@]}" &&
       cmake --build "$BUILD_DIR" -j"$JOBS" --target "${tests[@]}" orvex-devicesim; } >"$BUILD_DIR/build.log" 2>&1; then
  tail -n 40 "$BUILD_DIR/build.log" >&2
  verdict "FAILED, the build did not finish (whole output in $BUILD_DIR/build.log)"
fi

# glibc's checks: the debugging allocator (glibc 2.34 and later keep it in a library of
# its own) with its strictest checks, freed and new blocks filled with a pattern, and
# blocks up to 32 MiB taken from the heap.
malloc_env=(MALLOC_CHECK_=3 MALLOC_PERTURB_=165
            GLIBC_TUNABLES=glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=67108864)
for debug in /lib/x86_64-linux-gnu/libc_malloc_debug.so.0 /usr/lib64/libc_malloc_debug.so.0; do
  if [ -e "$debug" ]; then
    malloc_env+=(LD_PRELOAD="$debug")
    break
  fi
done

# A long test is split into entries NAME.PART or NAME.FUNCTION: its name alone would match
# none of them, and ctest would run nothing and pass.
entry='(\.[A-Za-z0-9_]+)?'
pattern="^($(IFS='|'; echo "${tests[*]}"))$entry\$"
for t in "${tests[@]}"; do
  (cd "$BUILD_DIR" && ctest -N -R "^$t$entry\$" | grep "Test *#" >/dev/null) ||
    verdict "FAILED: no test $t in $BUILD_DIR"
done
log="$BUILD_DIR/media-check.log"
: >"$log"

if [ "$valgrind" -eq 0 ]; then
  step "Running ${tests[*]} $repeat time(s) with ${malloc_env[*]}"
  status=0
  (cd "$BUILD_DIR" && env "${malloc_env[@]}" ctest -R "$pattern" --output-on-failure -j1 \
     --repeat until-fail:"$repeat") 2>&1 | tee "$log" || status=$?
  [ "$status" -eq 0 ] && verdict "passed, ${#tests[@]} test(s) $repeat time(s) each with glibc's heap checks"
  verdict "FAILED (output in $log)"
fi

command -v valgrind >/dev/null || verdict "FAILED, valgrind is not installed"
# A test runs under valgrind with the environment CTest gives it.
failed=()
for name in "${tests[@]}"; do
  step "$name under valgrind (output in $BUILD_DIR/valgrind-$name.log)"
  mapfile -t envs < <(cd "$BUILD_DIR" && ctest --show-only=json-v1 -R "^$name$entry\$" | python3 -c '
import json, sys
for test in json.load(sys.stdin)["tests"][:1]:
    for prop in test.get("properties", []):
        if prop["name"] == "ENVIRONMENT":
            print("\n".join(prop["value"]))
')
  # Leaks are the sanitizer build's business; here only invalid reads and writes count.
  if ! (cd "$BUILD_DIR" && env "${envs[@]}" valgrind --tool=memcheck --error-exitcode=99 --leak-check=no \
        --track-origins=no --num-callers=30 \
        --suppressions="$SUPPRESSIONS" --log-file="valgrind-$name.log" "tests/$name" >"valgrind-$name.out" 2>&1); then
    failed+=("$name")
  fi
  grep -E 'ERROR SUMMARY|Invalid (read|write)' "$BUILD_DIR/valgrind-$name.log" | sort | uniq -c | head -n 5
  tail -n 3 "$BUILD_DIR/valgrind-$name.out"
done
[ ${#failed[@]} -eq 0 ] && verdict "passed, ${#tests[@]} test(s) under valgrind without an error"
verdict "FAILED under valgrind: ${failed[*]}"
