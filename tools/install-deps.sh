#!/usr/bin/env bash
# Installs the system packages the build, the tests and the two scripts
# need, only when one is missing, so that a second run costs nothing.
# Every program they run comes from a package of this list, checked by the
# CTest test `packages` (tests/zqbpackages.py, which keeps the list of
# those programs). netbase gives the services database (/etc/services) the
# socket tests look names up in; python3 groups the test files into unity
# batches (tools/zqbunitygroups.py); git clones the tree for run.sh's test.
# Qt 6, Xvfb and the fonts serve the GUI layer and its screenshot tests;
# libxtst-dev lets the end-to-end test drive the utility's program with
# keys and clicks (XTEST, tests/support/zqbxdriver.h) under the openbox
# window manager; xwininfo (x11-utils) lists the windows of a display;
# breeze-icon-theme gives the image lists their pictures (through Qt's
# icon theme lookup; libqt6svg6 is the icon engine that reads its SVG
# files); QtPdf reads the grid's PDF exports back in its tests,
# libxlsxwriter writes its workbooks and unzip opens them in the tests.
#
# usage: tools/install-deps.sh [--bench] [--list]
#   --list   prints the packages, one a line, and installs nothing
set -euo pipefail
packages=(g++ cmake ninja-build zlib1g-dev libicu-dev libssl-dev libcurl4-openssl-dev libgtest-dev libgmock-dev
          libbenchmark-dev libsqlite3-dev pkg-config clang lld libclang-rt-14-dev netbase python3
          git qt6-base-dev qt6-pdf-dev libxlsxwriter-dev unzip xvfb xauth x11-utils libxtst-dev openbox
          breeze-icon-theme libqt6svg6 fonts-dejavu-core fonts-liberation2 fonts-crosextra-carlito fonts-crosextra-caladea)
# The benchmarks compare the server's connect with PostgreSQL's (see
# bench/remote_server.cpp): "--bench" adds its server and client library,
# which the build and the tests never need, and Qt's SQLite driver, which
# the grid benchmark holds its model against (bench/grid_model.cpp), and
# Lua 5.4, the stored scripts' peer (bench/views_scripts.cpp).
bench=false
list=false
for arg in "$@"; do
  case "$arg" in
    --bench) bench=true ;;
    --list) list=true ;;
    *) echo "usage: tools/install-deps.sh [--bench] [--list]" >&2; exit 2 ;;
  esac
done
$bench && packages+=(postgresql-15 libpq-dev libqt6sql6-sqlite liblua5.4-dev)
if $list; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
