#!/usr/bin/env bash
# Reads a Ninja build's output on stdin, keeps all of it in the log file given as the
# argument and shows how far the build is: on a terminal one line that counts up in
# place ("    Building: 42% (473 of 1128 steps), 3:05 so far"), otherwise a line at
# every tenth. Ninja marks each step "[done/total] ..." at the start of its line, when
# the step ends; the last steps (the largest files, the links) run for minutes without
# one ending, so while no tenth is reached a line is shown at least every
# ORVEX_PROGRESS_SECONDS (60) as well, with the time the build has taken so far.
set -uo pipefail
log="${1:?usage: build-progress.sh LOG_FILE}"
: >"$log"

interactive=0
[ -t 1 ] && interactive=1
quiet_limit="${ORVEX_PROGRESS_SECONDS:-60}"
# On a terminal the line's clock moves on every second.
[ "$interactive" -eq 1 ] && quiet_limit=1
quiet_whole="${quiet_limit%.*}"
quiet_whole="${quiet_whole:-0}"
shown=-1        # the last percentage shown
done_steps=0
steps=0
started=$SECONDS
last_shown=$SECONDS
partial=""      # the start of a line cut by a timeout
ended=0

so_far() {
  local s=$((SECONDS - started))
  printf '%d:%02d so far' $((s / 60)) $((s % 60))
}

show_tenth() {
  if [ "$interactive" -eq 1 ]; then
    printf '\r    Building: %3d%% (%d of %d steps), %s ' "$percent" "$done_steps" "$steps" "$(so_far)"
  else
    printf '    Building: %3d%% (%d of %d steps)\n' "$percent" "$done_steps" "$steps"
  fi
  shown=$percent
  last_shown=$SECONDS
}

# Nothing new finished for a while: say that the build goes on, and how long it took so far.
show_still() {
  [ "$shown" -ge 0 ] || return 0
  local now=$((done_steps * 100 / steps))
  if [ "$interactive" -eq 1 ]; then
    printf '\r    Building: %3d%% (%d of %d steps), %s ' "$now" "$done_steps" "$steps" "$(so_far)"
  else
    printf '    Building: %3d%% (%d of %d steps), still at work, %s\n' "$now" "$done_steps" "$steps" "$(so_far)"
  fi
  last_shown=$SECONDS
}

while [ "$ended" -eq 0 ]; do
  if IFS= read -r -t "$quiet_limit" chunk; then
    line="$partial$chunk"
    partial=""
  elif [ $? -gt 128 ]; then
    # Timed out: keep what arrived of the line and report.
    partial+="$chunk"
    show_still
    continue
  else
    # The end of the input, perhaps after a last line without a newline.
    line="$partial$chunk"
    partial=""
    ended=1
    [ -n "$line" ] || break
  fi
  printf '%s\n' "$line" >>"$log"
  if [[ "$line" =~ ^\[([0-9]+)/([0-9]+)\] ]]; then
    # "[0/2] Re-checking globbed directories" is CMake's own check before the build.
    [ "${BASH_REMATCH[2]}" -gt 0 ] && [ "${BASH_REMATCH[1]}" -gt 0 ] || continue
    done_steps=${BASH_REMATCH[1]}
    steps=${BASH_REMATCH[2]}
    percent=$((done_steps * 100 / steps))
    if [ "$interactive" -eq 1 ]; then
      [ "$percent" -ne "$shown" ] && show_tenth
    elif [ $((percent / 10)) -gt $((shown / 10)) ] || [ "$shown" -lt 0 ]; then
      show_tenth
    fi
  elif [[ "$line" == "ninja: no work to do." ]]; then
    echo "    Nothing to build: everything is up to date."
  fi
  # Steps that end one by one, each long, reach no tenth for minutes either.
  if [ "$quiet_whole" -gt 0 ] && [ $((SECONDS - last_shown)) -ge "$quiet_whole" ]; then
    show_still
  fi
done

[ "$interactive" -eq 1 ] && [ "$shown" -ge 0 ] && echo
exit 0
