#!/usr/bin/env python3
"""Chooses the Qt headers that the compile-alone checks of the Qt folders
may take from one precompiled header, without hiding a missing include.

Parsing Qt's widget headers is most of the time of compiling a header or
source of a Qt folder alone. A precompiled header of Qt headers is safe for
a file only when the file includes every one of them anyway, itself or
through the project headers it includes: then the file sees nothing it
would not see without it (Qt's headers stand alone, so their order does not
matter). This script takes the Qt headers that every file reaching <QWidget>
includes, writes them as OUT.h, and lists in OUT.files the files (relative
to ROOT) that include all of them; the checks compile only those with the
precompiled header, every other file parses its headers itself.

usage: zqbqtpch.py ROOT OUT FOLDER...
"""
import os
import re
import sys

# Imported modules leave no compiled copies beside their sources: the tree
# stays as it was cloned.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zqbunitygroups import tokenize  # noqa: E402

INCLUDE = re.compile(r'include\s*([<"])([^>"]+)[>"]')
# A Qt header spelled as a class name: <QWidget>, <QtWidgets/QWidget>.
QT_HEADER = re.compile(r'^(Qt[A-Za-z]+/)?Q[A-Za-z0-9]+$')


def main():
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    root = os.path.abspath(sys.argv[1])
    out = sys.argv[2]
    folders = sys.argv[3:]
    direct = {}

    def includes(rel):
        if rel not in direct:
            qt, project = set(), []
            path = os.path.join(root, rel)
            if os.path.isfile(path):
                with open(path, encoding='utf-8', errors='replace') as f:
                    _, directives = tokenize(f.read())
                for d in directives:
                    m = INCLUDE.match(d)
                    if not m:
                        continue
                    name = m.group(2)
                    if m.group(1) == '<':
                        if QT_HEADER.match(name):
                            qt.add(name.split('/')[-1])
                    else:
                        local = os.path.normpath(os.path.join(os.path.dirname(rel), name))
                        if os.path.isfile(os.path.join(root, name)):
                            project.append(os.path.normpath(name))
                        elif os.path.isfile(os.path.join(root, local)):
                            project.append(local)
            direct[rel] = (qt, project)
        return direct[rel]

    def reached(rel):
        seen, qt, todo = set(), set(), [rel]
        while todo:
            r = todo.pop()
            if r in seen:
                continue
            seen.add(r)
            q, p = includes(r)
            qt |= q
            todo.extend(p)
        return qt

    files = {}
    for folder in folders:
        base = os.path.join(root, folder)
        if not os.path.isdir(base):
            continue
        for name in sorted(os.listdir(base)):
            if name.endswith(('.h', '.cpp')):
                rel = os.path.join(folder, name)
                files[rel] = reached(rel)
    widgets = [qt for qt in files.values() if 'QWidget' in qt]
    common = set.intersection(*widgets) if widgets else set()
    chosen = sorted(rel for rel, qt in files.items() if common and common <= qt)
    with open(out + '.h', 'w', encoding='utf-8') as f:
        f.write('// The Qt headers every listed file of the Qt folders includes anyway.\n')
        for name in sorted(common):
            f.write(f'#include <{name}>\n')
    with open(out + '.files', 'w', encoding='utf-8') as f:
        f.write(''.join(rel + '\n' for rel in chosen))
    print(f'{len(common)} Qt header(s) precompiled for {len(chosen)} of {len(files)} file(s): '
          + ', '.join(sorted(common)))
    return 0


if __name__ == '__main__':
    sys.exit(main())
