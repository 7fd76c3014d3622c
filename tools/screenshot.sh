#!/usr/bin/env bash
# Renders windows of the client to PNG files under a virtual X server (Xvfb), so anyone
# can look at them without a display:
#   tools/screenshot.sh [-b build-dir] <output-folder> [mode ...]
# Modes (one PNG each, <mode>.png): login main main-cloud menu settings lock password
# about help; all of them when none is given. The screen is 1280x800.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
build="$here/build-test"
if [ "${1:-}" = "-b" ]; then
  build="$(cd "$2" && pwd)"
  shift 2
fi
if [ $# -lt 1 ]; then
  sed -n '2,6p' "$0" >&2
  exit 2
fi
out="$1"
shift
modes=("$@")
if [ ${#modes[@]} -eq 0 ]; then
  modes=(login main main-cloud menu settings lock password about help)
fi

tool="$build/tools/orvex-screenshot"
if [ ! -x "$tool" ]; then
  echo "missing $tool: build the target orvex-screenshot first" >&2
  exit 1
fi
command -v xvfb-run >/dev/null || { echo "xvfb-run missing: run scripts/install-deps.sh" >&2; exit 1; }

mkdir -p "$out"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
for mode in "${modes[@]}"; do
  xvfb-run -a -s "-screen 0 1280x800x24" "$tool" "$mode" "$out/$mode.png"
done
