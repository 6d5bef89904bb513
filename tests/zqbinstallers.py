#!/usr/bin/env python3
"""Checks that the program installs every service of the framework.

The framework's layers reach the windows above them through installed
services: free functions of framework/ named Install..., or Set...Runner,
Set...Maker, Set...Service, Set...Opener. A service that only the tests
install is a window no program ever shows (a blank page, a menu that runs
nothing). Each such function declared in a framework header needs a call
outside tests/: in framework/, utility/ or examples/ (the start-up
InstallFrameworkWindows, the utility's and the example host's main).

The makers whose window is not built yet are listed below with that
window; an entry whose function has a caller now is stale and fails too.

usage: zqbinstallers.py ROOT
Exits 1 naming each function without a caller (and each stale entry).
"""
import os
import re
import sys

# Makers waiting for their window: function -> the window they open.
WITHOUT_WINDOW = {
}

# A free function's declaration at the start of a header line.
_DECLARATION = re.compile(
    r'^(?:[A-Za-z_][\w:<>*&, ]*\s)?'
    r'(Install\w*|Set\w*(?:Runner|Maker|Service|Opener))\s*\(', re.M)


def _code(text):
    """The text without its comments and string literals (kept as blanks)."""
    text = re.sub(r'//[^\n]*', '', text)
    text = re.sub(r'/\*.*?\*/', '', text, flags=re.S)
    return re.sub(r'u?"(?:\\.|[^"\\\n])*"', '""', text)


def _sources(root, folders, suffixes):
    for folder in folders:
        for base, _, files in os.walk(os.path.join(root, folder)):
            for name in sorted(files):
                if name.endswith(suffixes):
                    yield os.path.join(base, name)


def declared(root):
    names = set()
    for path in _sources(root, ['framework'], ('.h',)):
        with open(path, encoding='utf-8') as f:
            names.update(_DECLARATION.findall(_code(f.read())))
    return names


def called(root, names):
    """The names among names that some line outside tests/ calls: an
    occurrence followed by '(' that is not a declaration or definition (no
    type word before it on its line)."""
    found = set()
    pattern = re.compile(r'\b(' + '|'.join(sorted(names)) + r')\s*\(')
    for path in _sources(root, ['framework', 'utility', 'examples'], ('.h', '.cpp')):
        with open(path, encoding='utf-8') as f:
            code = _code(f.read())
        for m in pattern.finditer(code):
            line_start = code.rfind('\n', 0, m.start()) + 1
            before = code[line_start:m.start()]
            if re.match(r'^\s*(?:[A-Za-z_][\w:<>*&, ]*\s)?$', before) and re.search(r'\w', before) \
                    and not re.search(r'(\b(return|else|do)|[=(,;{}])\s*$', before):
                continue  # a declaration or definition: "void Name("
            found.add(m.group(1))
    return found


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    root = argv[1]
    names = declared(root)
    if not names:
        print('zqbinstallers: no Install.../Set...Maker function found under framework/', file=sys.stderr)
        return 1
    calls = called(root, names)
    failed = False
    for name in sorted(names - calls):
        if name in WITHOUT_WINDOW:
            print(f'{name}: waits for {WITHOUT_WINDOW[name]}')
            continue
        print(f'{name}: declared in framework/ and called only by the tests (or by nobody)')
        failed = True
    for name in sorted(WITHOUT_WINDOW):
        if name not in names:
            print(f'{name}: listed as waiting for its window, but no framework header declares it')
            failed = True
        elif name in calls:
            print(f'{name}: listed as waiting for {WITHOUT_WINDOW[name]}, but the program calls it now: '
                  'take it off the list')
            failed = True
    print(f'{len(names)} services, {len(names - calls)} without a caller outside tests/')
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
