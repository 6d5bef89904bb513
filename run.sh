#!/usr/bin/env bash
# Installs what the build needs, builds in release mode and runs the program
# (arguments go to it). Set-up and build print their output only when they
# fail; what follows is the program's own output.
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p build

# Runs a step with its output in build/<name>.log; shows the log on failure.
quiet() {
  local name=$1
  shift
  if ! "$@" >"build/$name.log" 2>&1; then
    cat "build/$name.log" >&2
    echo "run.sh: $name failed (output above, also in build/$name.log)" >&2
    exit 1
  fi
}

echo "run.sh: installing and building (a few minutes the first time) ..." >&2
quiet install tools/install-deps.sh
quiet release-configure cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DZQB_TESTS=OFF -DZQB_BENCH=OFF
quiet release-build cmake --build build/release --target zqbdemo
exec build/release/examples/zqbdemo "$@"
