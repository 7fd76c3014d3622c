#!/usr/bin/env bash
# Renders the client's windows to PNG files under Xvfb, one per mode.
#   tools/screenshot.sh OUT_DIR [MODE ...]
# Modes: one per window or page (the shell's login, main, settings ...; the configuration
# dialogs and pages, against simulated devices). Without modes, all of them; the list is
# what `orvex-screenshot` prints when run without arguments. The modes live in
# tools/screenshot/, one file per area of the client.
#
# The renderer opens the configuration pages against the tests' simulated devices, so it
# needs a build with the tests. It uses, in this order: the folder named by
# ORVEX_BUILD_DIR; the developers' test build (build-test) when it is there; otherwise a
# Release build of its own, build-screenshot. The client's own build of scripts/run.sh
# (build-release) is built without the tests and cannot make it. A first build of
# build-screenshot takes about as long as a first scripts/run.sh build (see
# docs/using.md); later runs only redo what changed. ORVEX_JOBS sets the parallel jobs (default: every processor).
# Missing packages (the build's and Xvfb) are installed first, through scripts/install-deps.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 1 ]; then
  echo "usage: $0 OUT_DIR [MODE ...]" >&2
  exit 2
fi
OUT_DIR="$(mkdir -p "$1" && cd "$1" && pwd)"
shift
JOBS="${ORVEX_JOBS:-$(nproc)}"

# A headless machine is where this script is offered, and a fresh one has neither the
# compilers and libraries of the build nor Xvfb: install what is missing first, as
# scripts/run.sh does.
echo "==> Checking the packages the renderer needs (scripts/install-deps.sh)"
scripts/install-deps.sh

cached_option() {   # the value of a cache entry of build folder $1, or nothing
  sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt" 2>/dev/null
}

if [ -n "${ORVEX_BUILD_DIR:-}" ]; then
  BUILD_DIR="$ORVEX_BUILD_DIR"
elif [ -f build-test/CMakeCache.txt ]; then
  BUILD_DIR=build-test
else
  BUILD_DIR=build-screenshot
fi

if [ -f "$BUILD_DIR/CMakeCache.txt" ]; then
  if [ "$(cached_option "$BUILD_DIR" ORVEX_BUILD_TESTS)" = OFF ]; then
    echo "screenshot.sh: $BUILD_DIR is a build without the tests (as scripts/run.sh makes it), and the" >&2
    echo "  renderer needs them; leave ORVEX_BUILD_DIR unset to use a build of its own (build-screenshot)." >&2
    exit 2
  fi
  echo "==> Building orvex-screenshot in $BUILD_DIR (only what changed)"
else
  mkdir -p "$BUILD_DIR"
  # The renderer needs some 510 compile and link steps, about as many as the client alone
  # (scripts/run.sh): some 18 minutes with 8 processors, in proportion longer with fewer.
  echo "==> First build of $BUILD_DIR (the client with the renderer and its fixtures, in Release)"
  echo "    with $JOBS jobs at a time: about $(((18 * 8 + JOBS - 1) / JOBS)) minutes; later runs only redo what changed"
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVEX_BUILD_TESTS=ON \
    >"$BUILD_DIR/configure.log" 2>&1 || { tail -n 40 "$BUILD_DIR/configure.log" >&2; exit 1; }
fi
if ! cmake --build "$BUILD_DIR" -j"$JOBS" --target orvex-screenshot 2>&1 |
     scripts/build-progress.sh "$BUILD_DIR/build.log"; then
  tail -n 40 "$BUILD_DIR/build.log" >&2
  echo "screenshot.sh: the build failed; its whole output is in $BUILD_DIR/build.log" >&2
  exit 1
fi
export ORVEX_TOOLS_DIR="$PWD/$BUILD_DIR/tools"
export ORVEX_PROGRAM_DIR="$PWD/$BUILD_DIR/bin"
export QT_QPA_PLATFORM=xcb
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
exec xvfb-run -a -s "-screen 0 1600x1000x24" "$ORVEX_TOOLS_DIR/orvex-screenshot" "$OUT_DIR" "$@"
