#!/usr/bin/env bash
# Every folder of the product's code (platform/, engine/, framework/,
# utility/) that holds sources or headers has a README.md with its design,
# as the README says: run as zqbreadmes_test.sh <source tree>.
set -euo pipefail
root=${1:?usage: zqbreadmes_test.sh <source tree>}
cd "$root"
missing=0
while IFS= read -r dir; do
  if [ ! -f "$dir/README.md" ]; then
    echo "FAILED: $dir holds code but no README.md" >&2
    missing=$((missing + 1))
  fi
done < <(find platform engine framework utility -type f \( -name '*.cpp' -o -name '*.h' \) -printf '%h\n' | sort -u)
[ "$missing" -eq 0 ] || exit 1
echo "every folder of code has its README.md"
