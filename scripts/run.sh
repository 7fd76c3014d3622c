#!/usr/bin/env bash
# Installs what is missing, builds the client in Release, installs its program folder
# to a per-user location and starts it from there.
#
# The program folder (executable, libraries, data files) is installed to
# ${XDG_DATA_HOME:-~/.local/share}/OrvexClient (or $ORVEX_HOME), outside the source tree.
# The user's data lives there too (config/, Client.db, the media folders): a rebuild,
# a new install or `git clean` leaves it as it is. Arguments go to the client.
# ORVEX_WITH_SIMULATOR=1 builds the device simulator (build-release/tools/orvex-devicesim)
# in the same build, to try the client without cameras.
set -euo pipefail
# A relative ORVEX_HOME means the folder the user is in, so it is made whole before the
# script moves to the source tree.
PROGRAM_DIR="${ORVEX_HOME:-${XDG_DATA_HOME:-$HOME/.local/share}/OrvexClient}"
program_real="$(realpath -m -- "$PROGRAM_DIR")"
cd "$(dirname "$0")/.."
SOURCE_DIR="$(pwd -P)"
BUILD_DIR="${ORVEX_RUN_BUILD_DIR:-build-release}"
JOBS="${ORVEX_JOBS:-$(nproc)}"
WITH_SIMULATOR="${ORVEX_WITH_SIMULATOR:-0}"

step() { echo "==> $*"; }
fail() {
  echo "run.sh: $*" >&2
  exit 1
}
# Runs a step with its output in a log file; shows the end of the log when it fails.
logged() {
  local log="$1"
  shift
  if ! "$@" >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    fail "that step failed; its whole output is in $log"
  fi
}

# The client opens windows: without a screen to open them on it could only fail, so
# say so before spending minutes on a build.
check_display() {
  case "${QT_QPA_PLATFORM:-}" in
    offscreen* | minimal* | vnc* | eglfs* | linuxfb*) return 0 ;;
  esac
  if [ -n "${WAYLAND_DISPLAY:-}" ]; then
    return 0
  fi
  # A virtual screen (Xvfb) would start a client nobody can see or click, so it is not
  # offered; tools/screenshot.sh renders the windows to pictures instead.
  local how="  On a desktop, start scripts/run.sh from a terminal of the desktop session. From
  another machine's desktop, log in with X forwarding (ssh -X) and start it there.
  To look at the windows without any screen, tools/screenshot.sh OUT_DIR renders them to PNG files:
  it installs the packages it needs and builds what it needs itself, no display required."
  if [ -z "${DISPLAY:-}" ]; then
    fail "there is no display (DISPLAY and WAYLAND_DISPLAY are not set), so the client has no screen to open its windows on.
$how"
  fi
  # A local display (":N" or ":N.S") is a socket of the X server; without it nothing answers.
  if [[ "$DISPLAY" =~ ^:([0-9]+)(\.[0-9]+)?$ ]] && [ ! -S "/tmp/.X11-unix/X${BASH_REMATCH[1]}" ]; then
    fail "DISPLAY is $DISPLAY, but no X server is running there.
$how"
  fi
}

# The install at the end writes the program folder: find out now, not after the build,
# whether it can. A folder made here is the user's alone (database, settings, recordings).
check_program_dir() {
  case "$program_real/" in
    "$SOURCE_DIR/"*) fail "the program folder $PROGRAM_DIR lies inside the source tree, where a build or git clean would delete the user's data; choose another with ORVEX_HOME" ;;
  esac
  if [ -e "$program_real" ] && [ ! -d "$program_real" ]; then
    fail "the program folder $PROGRAM_DIR is a file, not a folder; remove it or choose another folder with ORVEX_HOME"
  fi
  if [ ! -d "$program_real" ]; then
    if ! mkdir -p "$program_real" 2>/dev/null; then
      fail "cannot create the program folder $PROGRAM_DIR (a part of its path is a file or may not be written); choose another folder with ORVEX_HOME"
    fi
    chmod 700 "$program_real"
  fi
  local probe
  if ! probe="$(mktemp "$program_real/.orvex-write-check.XXXXXX" 2>/dev/null)"; then
    fail "cannot write into the program folder $PROGRAM_DIR; make it writable for $(id -un) or choose another folder with ORVEX_HOME"
  fi
  rm -f "$probe"
}

step "Checking for a display"
check_display

step "Checking the program folder $program_real"
check_program_dir

step "Checking the packages the client needs (scripts/install-deps.sh)"
scripts/install-deps.sh

mkdir -p "$BUILD_DIR"
step "Configuring the Release build in $BUILD_DIR"
logged "$BUILD_DIR/configure.log" cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DORVEX_BUILD_TESTS=OFF -DORVEX_SANITIZE=OFF "-DCMAKE_INSTALL_PREFIX=$program_real"

targets=(all)
what="the client"
if [ "$WITH_SIMULATOR" = 1 ]; then
  targets+=(orvex-devicesim)
  what="the client and the device simulator"
fi
# A first build of the client compiles about 480 files: some 18 minutes with 8
# processors, in proportion longer with fewer. Later builds only redo what changed.
step "Building $what with $JOBS jobs at a time (a first build takes about $(((18 * 8 + JOBS - 1) / JOBS)) minutes so; output in $BUILD_DIR/build.log)"
build_started=$SECONDS
# Ninja's own progress, as one line that counts up; the whole output goes to the log.
if ! cmake --build "$BUILD_DIR" -j"$JOBS" --target "${targets[@]}" 2>&1 | scripts/build-progress.sh "$BUILD_DIR/build.log"; then
  tail -n 40 "$BUILD_DIR/build.log" >&2
  fail "that step failed; its whole output is in $BUILD_DIR/build.log"
fi
took=$((SECONDS - build_started))
echo "    Built in $((took / 60)) min $((took % 60)) s."
if [ "$WITH_SIMULATOR" = 1 ]; then
  echo "    The device simulator is $(cd "$BUILD_DIR" && pwd -P)/tools/orvex-devicesim (see docs/using.md)."
fi

# Recent builds started the client inside the build tree and kept its data there; carry
# that data over once, before the first install writes the shipped defaults.
old_data="$BUILD_DIR/bin"
if [ ! -e "$program_real/Client.db" ] && [ -f "$old_data/Client.db" ]; then
  step "Copying the database and settings of $old_data to $program_real"
  mkdir -p "$program_real/config"
  cp -p "$old_data/Client.db" "$program_real/"
  for ini in "$old_data"/config/*.ini; do
    # path.ini points the media folders into the build tree; new ones go beside the database.
    if [ -f "$ini" ] && [ "$(basename "$ini")" != path.ini ]; then
      cp -p -n "$ini" "$program_real/config/"
    fi
  done
  echo "    recordings and pictures already in $old_data stay there; move them if you want to keep them"
fi

step "Installing the program folder to $program_real (config/, Client.db and media folders are kept)"
logged "$BUILD_DIR/install.log" cmake --install "$BUILD_DIR" --prefix "$program_real"

step "Starting $program_real/OrvexClient"
exec "$program_real/OrvexClient" "$@"
