# Shared by test.sh and run.sh (sourced, not run): each step of a run keeps
# its whole output in the run's log folder, build/logs/<time>-<script>/,
# and prints a line now and then with how far it is.

# The release build run.sh makes (and .ci/run checks for warnings): its
# configure options and the programs it builds.
ZQB_RELEASE_OPTIONS=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DZQB_TESTS=OFF -DZQB_BENCH=ON -DZQB_UNITY=ON)
ZQB_RELEASE_TARGETS=(zqbrunsql zqbserver UlmDBUtil ulmexhost)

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

# zqb_cpu <step>: adds the CPU time (user + system) that the run's child
# processes used since the last call to $LOGS/cpu.txt, as
# "<step> <user> <system>" in seconds. `times` counts a child once it has
# been waited for, with all the children it waited for in turn (compilers,
# test binaries, the servers tests start and reap).
ZQB_CPU_USER=0
ZQB_CPU_SYS=0
zqb_cpu() {
  # (A builtin with a redirection runs in this shell: its children's times.)
  times >"$LOGS/.times"
  local user sys
  read -r user sys < <(tail -n 1 "$LOGS/.times" |
    awk '{ for (i = 1; i <= 2; i++) { split($i, p, "m"); sub("s", "", p[2]); t[i] = p[1] * 60 + p[2] }
           printf "%.1f %.1f\n", t[1], t[2] }')
  awk -v s="$1" -v u="$user" -v y="$sys" -v pu="$ZQB_CPU_USER" -v py="$ZQB_CPU_SYS" \
    'BEGIN { printf "%s %.1f %.1f\n", s, u - pu, y - py }' >>"$LOGS/cpu.txt"
  ZQB_CPU_USER=$user
  ZQB_CPU_SYS=$sys
}

# zqb_cpu_summary: one line with each step's CPU-seconds (user + system)
# and their sum, from $LOGS/cpu.txt.
zqb_cpu_summary() {
  [ -f "$LOGS/cpu.txt" ] || return 0
  awk -v script="$ZQB_SCRIPT" '{ c = $2 + $3; all += c; line = line sep $1 " " sprintf("%.0f", c); sep = ", " }
       END { printf "%s: CPU-seconds (user + system): %s; in all %.0f\n", script, line, all }' "$LOGS/cpu.txt"
}

# zqb_skipped_tests <names> <log>: of the CTest tests named in <names> (one
# a line), those whose output in CTest's log <log> (LastTest.log) shows a
# skipped GoogleTest test, one a line, each once.
zqb_skipped_tests() {
  awk -v names="$1" '
    BEGIN { n = split(names, a, "\n"); for (i = 1; i <= n; i++) if (a[i] != "") want[a[i]] = 1 }
    /^[0-9]+\/[0-9]+ Test: / { test = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", test); next }
    /^\[  SKIPPED \] [A-Za-z]/ && (test in want) && !(test in seen) { seen[test] = 1; print test }
  ' "$2"
}
