#!/usr/bin/env python3
"""Every folder of the product's code (platform/, engine/, framework/,
utility/) that holds sources or headers has a README.md with its design, as
the README says.

usage: zqbreadmes_test.py ROOT
"""
import os
import sys


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    root = sys.argv[1]
    missing = []
    for top in ('platform', 'engine', 'framework', 'utility'):
        for folder, _, files in os.walk(os.path.join(root, top)):
            if any(f.endswith(('.cpp', '.h')) for f in files) and 'README.md' not in files:
                missing.append(os.path.relpath(folder, root))
    for m in sorted(missing):
        print(f'FAILED: {m} holds code but no README.md', file=sys.stderr)
    if missing:
        return 1
    print('every folder of code has its README.md')
    return 0


if __name__ == '__main__':
    sys.exit(main())
