#!/usr/bin/env bash
# Renders the client's windows to PNG files under Xvfb, one per mode.
#   tools/screenshot.sh OUT_DIR [MODE ...]
# Modes: one per window or page (the shell's login, main, settings ...; the configuration
# dialogs and pages, against simulated devices). Without modes, all of them; the list is
# what `orvex-screenshot` prints when run without arguments. The modes live in
# tools/screenshot/, one file per area of the client. Builds what it needs in $ORVEX_BUILD_DIR
# (default build-test).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 1 ]; then
  echo "usage: $0 OUT_DIR [MODE ...]" >&2
  exit 2
fi
OUT_DIR="$(mkdir -p "$1" && cd "$1" && pwd)"
shift
BUILD_DIR="${ORVEX_BUILD_DIR:-build-test}"
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVEX_BUILD_TESTS=ON
fi
cmake --build "$BUILD_DIR" -j4 --target orvex-screenshot
export ORVEX_TOOLS_DIR="$PWD/$BUILD_DIR/tools"
export ORVEX_PROGRAM_DIR="$PWD/$BUILD_DIR/bin"
export QT_QPA_PLATFORM=xcb
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
exec xvfb-run -a -s "-screen 0 1600x1000x24" "$ORVEX_TOOLS_DIR/orvex-screenshot" "$OUT_DIR" "$@"
