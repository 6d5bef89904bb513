#!/usr/bin/env bash
# A clone stays as it was cloned: run as zqbcleantree_test.sh <source tree>.
# In a fresh clone of HEAD, the Python checks that the build and the tests
# run (with their imports) and run.sh's dry runs leave nothing outside
# build/; and every file the README's command blocks write lies under
# build/. Exit 77 (skipped) when the tree is not a git checkout.
set -euo pipefail
root=${1:?usage: zqbcleantree_test.sh <source tree>}
git -C "$root" rev-parse --verify -q HEAD >/dev/null || { echo "not a git checkout: skipped"; exit 77; }
unset PYTHONDONTWRITEBYTECODE PYTHONPYCACHEPREFIX DISPLAY WAYLAND_DISPLAY

scratch=$(mktemp -d "${TMPDIR:-/tmp}/zqbcleantree.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
trap 'exit 1' INT TERM HUP
clone=$scratch/clone
git clone -q --no-checkout "$root" "$clone"
git -C "$clone" checkout -q --detach "$(git -C "$root" rev-parse HEAD)"
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

cd "$clone"
python3 tools/zqbheaderuses.py "$clone" engine/foundation >/dev/null 2>&1 || true
python3 tools/zqbqtpch.py "$clone" "$scratch/qtpch" platform/gui >/dev/null 2>&1 || true
python3 tests/tools/zqbpackages_test.py >/dev/null 2>&1 || fail "tests/tools/zqbpackages_test.py failed"
./run.sh --dry-run >/dev/null 2>&1 || fail "run.sh --dry-run failed"
./run.sh --dry-run build/run/mine examples/shop.sql >/dev/null 2>&1 || fail "run.sh --dry-run FOLDER SCRIPT failed"
left=$(git status --porcelain --ignored | grep -v '^!! build/$' || true)
[ -z "$left" ] || fail "the clone is no longer clean:
$left"

# The README's command blocks (indented four blanks) write files only under
# build/: each redirection's target and each --config folder.
while IFS= read -r target; do
  case "$target" in
    build/* | /dev/null) ;;
    *) fail "a README block writes $target, outside build/" ;;
  esac
done < <(sed -n 's/^    //p' README.md |
           grep -oE '(>>?|--config) *[^ &;|)]+' | sed -E 's/^(>>?|--config) *//')

if [ "$failures" -gt 0 ]; then
  echo "$failures case(s) failed" >&2
  exit 1
fi
echo "the clone stayed clean"
