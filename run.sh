#!/usr/bin/env bash
# Installs what the build needs, builds the example program, the server,
# the utility and the example host (build/release/examples/ulmexhost) in
# release mode in build/release; then starts the utility's
# window (with a display and no arguments) or runs an SQL script with the
# example program, on a folder or on a running server: ./run.sh --help for
# the arguments. Each set-up and build step keeps its output in
# build/logs/<time>-run/<step>.log and prints a line now and then; what
# follows is the program's own output.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: ./run.sh [--dry-run] [--database NAME] [--password-file FILE] [FOLDER] [SCRIPT]
       ./run.sh [--dry-run] [--address ADDRESS] [--port PORT] [--database NAME] [--password-file FILE] [SCRIPT]

Without arguments, on a machine with a display ($DISPLAY or $WAYLAND_DISPLAY),
builds the database utility UlmDBUtil (build/release/utility) and starts its
window. Otherwise (arguments given, or no display, which it then says) builds
the example program and the server zqbserver (build/release) and runs the SQL
statements of SCRIPT, separated by ';', on the database "example" in FOLDER,
or on the server at ADDRESS:PORT: each statement prints its rows, the rows it
affected, or its error with the line and column in SCRIPT.

  FOLDER     the database folder, made on the first run and kept, so that a
             second run finds the tables and rows of the first; without it, a
             fresh folder build/run/example each time
  SCRIPT     the SQL script (default examples/shop.sql); a single argument
             that names an existing file or ends in .sql is the SCRIPT (on
             the fresh folder), not a FOLDER
  --address ADDRESS, --port PORT
             a running server instead of a folder: either gives it (address
             127.0.0.1 and port 12010 by default)
  --database NAME
             the database the script runs on instead of "example" (made when
             missing), e.g. SystemDB for examples/systemdb.sql
  --password-file FILE
             the administrator's password is FILE's first line (else
             $ZQB_ADMIN_PASSWORD; in a folder without either, FOLDER/admin.pw,
             made on the first run)
  --dry-run  checks the arguments and prints the command it would run, then
             stops before installing or building anything

Exit status of a script run: 0 when every statement ran, 1 when one failed, 2 when the
arguments, the folder, the server or the script could not be used.
Logs: build/logs/<time>-run/.
EOF
}

fail() {
  echo "run.sh: $1" >&2
  exit 2
}

dry_run=false
remote=false
options=()
names=()
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help) usage; exit 0 ;;
    --dry-run) dry_run=true ;;
    --address | --port | --password-file | --database)
      [ $# -ge 2 ] || fail "$1 needs a value (./run.sh --help)"
      [ "$1" = --address ] || [ "$1" = --port ] && remote=true
      options+=("$1" "$2")
      shift ;;
    --) shift; names+=("$@"); break ;;
    -*) fail "unknown option $1 (./run.sh --help)" ;;
    *) names+=("$1") ;;
  esac
  shift
done
max=2
$remote && max=1
if [ ${#names[@]} -gt $max ]; then
  usage >&2
  exit 2
fi

# The program runs where run.sh was started, so that the user's paths (and
# the script's name in messages) are as they gave them; the defaults are
# named relative to that folder.
start_dir=$PWD
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)
relative() { realpath -m --relative-to="$start_dir" "$1"; }
if $remote; then
  folder=
  script=${names[0]:-}
elif [ ${#names[@]} -eq 1 ] && { [ -f "${names[0]}" ] || [[ ${names[0],,} == *.sql ]]; }; then
  # One argument that is a file, or named like a script, is the script: a
  # folder named "nosuch.sql" would only hide a typing mistake.
  folder=
  script=${names[0]}
else
  folder=${names[0]:-}
  script=${names[1]:-}
fi
fresh=false
if ! $remote && [ -z "$folder" ]; then
  folder=$(relative "$repo/build/run/example")
  fresh=true
fi
[ -n "$script" ] || script=$(relative "$repo/examples/shop.sql")

# The utility's window: with a display and nothing else asked for.
gui=false
if [ ${#names[@]} -eq 0 ] && ! $remote && [ ${#options[@]} -eq 0 ]; then
  if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    gui=true
  else
    echo "run.sh: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): running the example script instead of the utility's window"
  fi
fi

# What cannot work is said before anything is installed or built.
if [ ! -f "$script" ] || [ ! -r "$script" ]; then
  fail "cannot read the script $script"
fi
if [ -n "$folder" ] && ! $fresh && [ -e "$folder" ] && [ ! -d "$folder" ]; then
  fail "$folder is not a folder"
fi
for ((i = 0; i < ${#options[@]}; i += 2)); do
  if [ "${options[$i]}" = --password-file ] && [ ! -r "${options[$((i + 1))]}" ]; then
    fail "cannot read the password file ${options[$((i + 1))]}"
  fi
done

program="$repo/build/release/examples/zqbrunsql"
command=("$program" ${options[@]+"${options[@]}"})
[ -n "$folder" ] && command+=("$folder")
command+=("$script")
$gui && command=("$repo/build/release/utility/UlmDBUtil")
if $dry_run; then
  echo "run.sh: would build in $repo/build/release and run, in $start_dir:"
  printf ' %q' "${command[@]}"
  echo
  exit 0
fi

cd "$repo"
mkdir -p build
# shellcheck source=tools/steps.sh
. tools/steps.sh
zqb_logs run

echo "run.sh: installing the packages the build needs (when missing) ..."
zqb_quiet install tools/install-deps.sh
echo "run.sh: configuring build/release (logs in $LOGS) ..."
zqb_quiet configure cmake -S . -B build/release "${ZQB_RELEASE_OPTIONS[@]}"
if $gui; then
  zqb_build build build/release "${ZQB_RELEASE_TARGETS[@]}"
  echo "run.sh: built in $(zqb_elapsed); starting the utility's window (build/release/utility/UlmDBUtil)"
  cd "$start_dir"
  exec "${command[@]}"
fi
zqb_build build build/release zqbrunsql zqbserver
$fresh && rm -rf "$repo/build/run/example"
if $remote; then
  echo "run.sh: built in $(zqb_elapsed); running $script on the server"
else
  echo "run.sh: built in $(zqb_elapsed); running $script on $folder"
fi
echo "run.sh: the server is build/release/tools/zqbserver/zqbserver (--help for its usage)"
cd "$start_dir"
exec "${command[@]}"
