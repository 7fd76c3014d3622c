#!/usr/bin/env bash
# Builds the benchmarks in Release in a folder of their own and runs every one of them
# (or only those named: scripts/bench.sh velumark calvane), printing each one's goal
# (from bench/README.md) and its figures. A benchmark is the folder bench/<name>
# building the executable bench_<name>; see bench/README.md.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${ORVEX_BENCH_BUILD_DIR:-build-bench}"
JOBS="${ORVEX_JOBS:-$(nproc)}"

step() { echo "==> $*"; }

names=()
if [ $# -gt 0 ]; then
  for name in "$@"; do
    [ -f "bench/$name/CMakeLists.txt" ] || { echo "bench.sh: no benchmark bench/$name" >&2; exit 2; }
    names+=("$name")
  done
else
  for dir in bench/*/; do
    [ -f "$dir/CMakeLists.txt" ] && names+=("$(basename "$dir")")
  done
fi
[ ${#names[@]} -gt 0 ] || { echo "bench.sh: no benchmarks in bench/" >&2; exit 2; }

# The goal of a benchmark: the "Goal:" line of its section "## <name>" in bench/README.md.
goal_of() {
  awk -v name="$1" '
    /^## / { inside = ($2 == name) ; next }
    inside && /^Goal:/ { print; exit }
  ' bench/README.md
}

mkdir -p "$BUILD_DIR"
step "Building ${names[*]} in Release in $BUILD_DIR (output in $BUILD_DIR/build.log)"
targets=()
for name in "${names[@]}"; do targets+=("bench_$name"); done
if ! { cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVEX_BUILD_TESTS=ON -DORVEX_SANITIZE=OFF &&
       cmake --build "$BUILD_DIR" -j"$JOBS" --target "${targets[@]}"; } >"$BUILD_DIR/build.log" 2>&1; then
  tail -n 40 "$BUILD_DIR/build.log" >&2
  echo "benchmarks: FAILED, the build did not finish (whole output in $BUILD_DIR/build.log)"
  exit 1
fi

# Figures are what a benchmark is for: never lose them to a leak report.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"

# Each benchmark ends its figures with a line "verdict: met" or "verdict: missed (why)";
# the summary at the end gives one line per benchmark from it.
results=()
failed=()
for name in "${names[@]}"; do
  echo
  step "bench/$name"
  goal="$(goal_of "$name")"
  echo "${goal:-Goal: (none written in bench/README.md)}"
  out="$(mktemp)"
  "$BUILD_DIR/bench/bench_$name" 2>&1 | tee "$out"
  status=${PIPESTATUS[0]}
  verdict="$(grep -E '^verdict: ' "$out" | tail -n 1 | sed -E 's/^verdict: //')"
  if [ "$status" -ne 0 ] || [ -z "$verdict" ]; then
    failed+=("$name")
    results+=("bench $name: could not measure (exit status $status${verdict:+, $verdict})")
  else
    results+=("bench $name: $verdict")
  fi
  rm -f "$out"
done

echo
step "Summary"
printf '%s\n' "${results[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "benchmarks: ${#names[@]} run, ${#failed[@]} could not measure: ${failed[*]}"
  exit 1
fi
