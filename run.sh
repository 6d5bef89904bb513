#!/usr/bin/env bash
# Installs what the build needs, builds the example program in release mode
# in build/release and runs an SQL script with it: ./run.sh --help for the
# arguments. Each set-up and build step keeps its output in
# build/logs/<time>-run/<step>.log and prints a line now and then; what
# follows is the program's own output.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: ./run.sh [FOLDER] [SCRIPT]

Builds the example program (build/release) and runs the SQL statements of
SCRIPT, separated by ';', on the database "example" in FOLDER: each
statement prints its rows, the rows it affected, or its error with the line
and column in SCRIPT.

  FOLDER   the database folder, made on the first run and kept, so that a
           second run finds the tables and rows of the first; without it, a
           fresh folder build/run/example each time
  SCRIPT   the SQL script (default examples/shop.sql)

Exit status: 0 when every statement ran, 1 when one failed, 2 when the
folder or script could not be used. Logs: build/logs/<time>-run/.
EOF
}

case "${1:-}" in
  -h | --help) usage; exit 0 ;;
esac
if [ $# -gt 2 ]; then
  usage >&2
  exit 2
fi
# The program runs where run.sh was started, so that the user's paths (and
# the script's name in messages) are as they gave them.
start_dir=$PWD
cd "$(dirname "$0")"
repo=$PWD
folder=${1:-}
script=${2:-$(realpath --relative-to="$start_dir" "$repo/examples/shop.sql")}
if [ -z "$folder" ]; then
  folder=$(realpath --relative-to="$start_dir" "$repo/build/run/example")
  rm -rf "$repo/build/run/example"
fi

mkdir -p build
# shellcheck source=tools/steps.sh
. tools/steps.sh
zqb_logs run

echo "run.sh: installing the packages the build needs (when missing) ..."
zqb_quiet install tools/install-deps.sh
echo "run.sh: configuring build/release (logs in $LOGS) ..."
zqb_quiet configure cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DZQB_TESTS=OFF -DZQB_BENCH=ON -DZQB_UNITY=ON
zqb_build build build/release zqbrunsql
echo "run.sh: built in $(zqb_elapsed); running $script on $folder"
cd "$start_dir"
exec "$repo/build/release/examples/zqbrunsql" "$folder" "$script"
