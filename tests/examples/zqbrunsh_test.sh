#!/usr/bin/env bash
# run.sh's arguments and paths in a fresh clone of the tree's HEAD, as a
# newcomer's first command meets them: run as zqbrunsh_test.sh <source tree>.
# Each case runs run.sh --dry-run (which stops before installing or
# building) from the clone or from another folder, with relative and
# absolute paths, and checks that the folder and script it would use are the
# ones meant; a script that cannot be read, a file given as the folder and
# unknown options end at once with status 2, before anything is built.
# Exit 77 (skipped) when the tree is not a git checkout.
set -euo pipefail
root=${1:?usage: zqbrunsh_test.sh <source tree>}
git -C "$root" rev-parse --verify -q HEAD >/dev/null || { echo "not a git checkout: skipped"; exit 77; }

# The script cases run as on a machine without a display; the window's case
# sets one below.
unset DISPLAY WAYLAND_DISPLAY

scratch=$(mktemp -d "${TMPDIR:-/tmp}/zqbrunsh.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
trap 'exit 1' INT TERM HUP
clone=$scratch/clone
git clone -q --no-checkout "$root" "$clone"
git -C "$clone" checkout -q --detach "$(git -C "$root" rev-parse HEAD)"
mkdir -p "$scratch/elsewhere/deeper" "$scratch/existing"
printf 'SELECT 1;\n' >"$scratch/elsewhere/mine.sql"
: >"$scratch/a file"

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# run <dir> <expected status> <args...>: run.sh from <dir>; its output in
# $out, the command it would run in the array cmd (words as the shell reads
# them back).
run() {
  local dir=$1 want=$2
  shift 2
  local status=0
  out=$(cd "$dir" && "$@" 2>&1) || status=$?
  if [ "$status" != "$want" ]; then
    fail "(in $dir) $*: status $status, not $want: $out"
    return 1
  fi
  cmd=()
  local line
  # The command is the line after "run.sh: would build ..." (a notice,
  # such as the one of a machine without a display, may come before it).
  line=$(printf '%s\n' "$out" | sed -n '/^run\.sh: would build/{n;p;q}')
  [ -n "$line" ] && eval "cmd=($line)"
  return 0
}

# expect_paths <dir> <folder> <script>: the last two words of cmd, read
# from <dir>, are that folder and script ("-" for no folder).
expect_paths() {
  local dir=$1 folder=$2 script=$3 n=${#cmd[@]}
  local got_script got_folder
  got_script=$(cd "$dir" && realpath -m -- "${cmd[$((n - 1))]}")
  [ "$got_script" = "$script" ] || fail "(in $dir) script $got_script, not $script: $out"
  if [ "$folder" != - ]; then
    got_folder=$(cd "$dir" && realpath -m -- "${cmd[$((n - 2))]}")
    [ "$got_folder" = "$folder" ] || fail "(in $dir) folder $got_folder, not $folder: $out"
  fi
  [ "${cmd[0]}" = "$clone/build/release/examples/zqbrunsql" ] || fail "program ${cmd[0]}: $out"
}

shop=$clone/examples/shop.sql
fresh=$clone/build/run/example
# No arguments, from the clone and from elsewhere: the fresh folder and the
# example script.
run "$clone" 0 ./run.sh --dry-run && expect_paths "$clone" "$fresh" "$shop"
run "$scratch/elsewhere/deeper" 0 "$clone/run.sh" --dry-run && expect_paths "$scratch/elsewhere/deeper" "$fresh" "$shop"
run "$scratch/elsewhere" 0 ../clone/run.sh --dry-run && expect_paths "$scratch/elsewhere" "$fresh" "$shop"
# A folder that does not exist yet, relative and absolute, and one that does.
run "$clone" 0 ./run.sh --dry-run newdb && expect_paths "$clone" "$clone/newdb" "$shop"
run "$scratch/elsewhere" 0 ../clone/run.sh --dry-run db/new && expect_paths "$scratch/elsewhere" "$scratch/elsewhere/db/new" "$shop"
run "$scratch/elsewhere" 0 "$clone/run.sh" --dry-run "$scratch/existing" && expect_paths "$scratch/elsewhere" "$scratch/existing" "$shop"
# A script of the user's, relative to where run.sh starts, and absolute.
run "$scratch/elsewhere" 0 ../clone/run.sh --dry-run db mine.sql && expect_paths "$scratch/elsewhere" "$scratch/elsewhere/db" "$scratch/elsewhere/mine.sql"
run "$scratch/elsewhere/deeper" 0 "$clone/run.sh" --dry-run ../db ../mine.sql && expect_paths "$scratch/elsewhere/deeper" "$scratch/elsewhere/db" "$scratch/elsewhere/mine.sql"
run "$clone" 0 ./run.sh --dry-run "$scratch/existing" "$scratch/elsewhere/mine.sql" && expect_paths "$clone" "$scratch/existing" "$scratch/elsewhere/mine.sql"
run "$clone" 0 ./run.sh --dry-run db examples/shop.sql && expect_paths "$clone" "$clone/db" "$shop"
# A server: the script only, with its options passed on.
if run "$scratch/elsewhere" 0 "$clone/run.sh" --dry-run --address 127.0.0.1 --port 12345 mine.sql; then
  expect_paths "$scratch/elsewhere" - "$scratch/elsewhere/mine.sql"
  [ "${cmd[*]:1:4}" = "--address 127.0.0.1 --port 12345" ] || fail "server options: $out"
fi
# With a display and no arguments: the utility's window; with arguments,
# still the script.
if run "$clone" 0 env DISPLAY=:0 ./run.sh --dry-run; then
  [ "${cmd[0]}" = "$clone/build/release/utility/UlmDBUtil" ] && [ ${#cmd[@]} -eq 1 ] ||
    fail "the window with a display: $out"
fi
run "$clone" 0 env DISPLAY=:0 ./run.sh --dry-run db && expect_paths "$clone" "$clone/db" "$shop"
# --help, from anywhere.
run "$scratch" 0 "$clone/run.sh" --help && { [[ $out == usage:* ]] || fail "--help: $out"; }
# What cannot work ends at once, with status 2 and no build (no build/ made
# in the clone).
run "$scratch/elsewhere" 2 "$clone/run.sh" db missing.sql &&
  { [[ $out == *"cannot read the script missing.sql"* ]] || fail "missing script: $out"; }
run "$clone" 2 ./run.sh db "$scratch/elsewhere" && { [[ $out == *"cannot read the script"* ]] || fail "a folder as the script: $out"; }
run "$clone" 2 ./run.sh "$scratch/a file" "$scratch/elsewhere/mine.sql" && { [[ $out == *"is not a folder"* ]] || fail "a file as the folder: $out"; }
# One argument that names a file, or ends in .sql, is the script on the
# fresh folder; a script that does not exist is refused by its name, and no
# folder is made for it.
run "$scratch/elsewhere" 0 "$clone/run.sh" --dry-run mine.sql && expect_paths "$scratch/elsewhere" "$fresh" "$scratch/elsewhere/mine.sql"
run "$clone" 0 ./run.sh --dry-run "$scratch/a file" && expect_paths "$clone" "$fresh" "$scratch/a file"
for name in nosuch.sql NoSuch.SQL sub/nosuch.sql; do
  run "$clone" 2 ./run.sh "$name" && { [[ $out == *"cannot read the script $name"* ]] || fail "missing script $name: $out"; }
  [ ! -e "$clone/$name" ] || fail "run.sh $name made $clone/$name"
done
# The usage lines name every option the README's blocks use.
for option in --address --port --database --password-file --dry-run; do
  run "$scratch" 0 "$clone/run.sh" --help && { [[ $out == *"$option"* ]] || fail "--help without $option"; }
done
run "$clone" 2 ./run.sh --password-file "$scratch/none" && { [[ $out == *"cannot read the password file"* ]] || fail "password file: $out"; }
run "$clone" 2 ./run.sh --nosuch || true
run "$clone" 2 ./run.sh a b c || true
run "$clone" 2 ./run.sh --address 127.0.0.1 db mine.sql || true
run "$clone" 2 ./run.sh --port || true
[ ! -e "$clone/build" ] || fail "run.sh made $clone/build before the build"

if [ "$failures" -gt 0 ]; then
  echo "$failures case(s) failed" >&2
  exit 1
fi
echo "run.sh: every path case passed"
