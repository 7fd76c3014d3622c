#!/usr/bin/env bash
# Reads a Ninja build's output on stdin, keeps all of it in the log file given as the
# argument and shows how far the build is: on a terminal one line that counts up in
# place ("    Building: 42% (473 of 1128 steps)"), otherwise a line at every tenth.
# Ninja marks each step "[done/total] ..." at the start of its line.
set -uo pipefail
log="${1:?usage: build-progress.sh LOG_FILE}"
: >"$log"

interactive=0
[ -t 1 ] && interactive=1
shown=-1   # the last percentage shown
steps=0

while IFS= read -r line || [ -n "$line" ]; do
  printf '%s\n' "$line" >>"$log"
  if [[ "$line" =~ ^\[([0-9]+)/([0-9]+)\] ]]; then
    done_steps=${BASH_REMATCH[1]}
    steps=${BASH_REMATCH[2]}
    # "[0/2] Re-checking globbed directories" is CMake's own check before the build.
    [ "$steps" -gt 0 ] && [ "$done_steps" -gt 0 ] || continue
    percent=$((done_steps * 100 / steps))
    if [ "$interactive" -eq 1 ]; then
      [ "$percent" -eq "$shown" ] && continue
      printf '\r    Building: %3d%% (%d of %d steps)' "$percent" "$done_steps" "$steps"
      shown=$percent
    elif [ $((percent / 10)) -gt $((shown / 10)) ] || [ "$shown" -lt 0 ]; then
      printf '    Building: %3d%% (%d of %d steps)\n' "$percent" "$done_steps" "$steps"
      shown=$percent
    fi
  elif [[ "$line" == "ninja: no work to do." ]]; then
    echo "    Nothing to build: everything is up to date."
  fi
done

[ "$interactive" -eq 1 ] && [ "$shown" -ge 0 ] && echo
exit 0
