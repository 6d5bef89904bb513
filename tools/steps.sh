# Shared by test.sh and run.sh (sourced, not run): each step of a run keeps
# its whole output in the run's log folder, build/logs/<time>-<script>/,
# and prints a line now and then with how far it is.

# zqb_logs <script>: makes the run's log folder (LOGS) and points
# build/logs/latest-<script> at it.
zqb_logs() {
  LOGS=build/logs/$(date +%Y%m%d-%H%M%S)-$1
  mkdir -p "$LOGS"
  ln -sfn "$(basename "$LOGS")" "build/logs/latest-$1"
  ZQB_SCRIPT=$1.sh
  ZQB_START=$SECONDS
}

# zqb_elapsed: the time since zqb_logs, as "3m 07s".
zqb_elapsed() {
  local s=$((SECONDS - ZQB_START))
  printf '%dm %02ds' $((s / 60)) $((s % 60))
}

# zqb_fail <step>: the end of a failed step: its log's tail and where it is.
zqb_fail() {
  tail -n 40 "$LOGS/$1.log" >&2
  echo "$ZQB_SCRIPT: $1 failed (last lines above; all of it in $LOGS/$1.log)" >&2
  exit 1
}

# zqb_quiet <step> <command...>: a short step; its output only goes to the log.
zqb_quiet() {
  local step=$1
  shift
  "$@" >"$LOGS/$step.log" 2>&1 || zqb_fail "$step"
}

# zqb_build <step> <build dir> [targets...]: builds with ninja, printing
# "built n of N" every 30 seconds and when done.
zqb_build() {
  local step=$1 dir=$2
  shift 2
  local targets=()
  [ $# -gt 0 ] && targets=(--target "$@")
  local last=$SECONDS line done_=0 total=0
  # NINJA_STATUS puts "[done/total]" before each step's line.
  if ! NINJA_STATUS='[%f/%t] ' cmake --build "$dir" "${targets[@]}" 2>&1 |
      tee "$LOGS/$step.log" | {
        while IFS= read -r line; do
          # (CMake's own check of the source globs is not a build step.)
          if [[ $line =~ ^\[([0-9]+)/([0-9]+)\]\  && $line != *"Re-checking globbed"* ]]; then
            done_=${BASH_REMATCH[1]}
            total=${BASH_REMATCH[2]}
            if ((SECONDS - last >= 30)); then
              echo "$ZQB_SCRIPT: $step: built $done_ of $total ($(zqb_elapsed))"
              last=$SECONDS
            fi
          fi
        done
        if [ "$total" -gt 0 ]; then
          echo "$ZQB_SCRIPT: $step: built $done_ of $total ($(zqb_elapsed))"
        else
          echo "$ZQB_SCRIPT: $step: up to date"
        fi
      }; then
    zqb_fail "$step"
  fi
}
