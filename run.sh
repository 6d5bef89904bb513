#!/usr/bin/env bash
# Installs what the build needs, builds in release mode and runs the program.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZQB_TESTS=OFF -DZQB_BENCH=OFF >/dev/null
cmake --build build/release --target zqbdemo
exec build/release/examples/zqbdemo "$@"
