#!/usr/bin/env python3
"""tools/zqbqtpch.py lists a file for the precompiled Qt headers only when it
includes every one of them, itself or through project headers, so that the
compile-alone checks hide no missing include."""
import os
import subprocess
import sys
import tempfile

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tools', 'zqbqtpch.py')

FILES = {
    # Reaches <QWidget> and <QString> through its own header.
    'ui/base.h': '#include <QWidget>\n#include <QString>\n',
    'ui/base.cpp': '#include "ui/base.h"\n',
    # Through another folder's header, spelled from the root.
    'ui/panel.h': '#include "core/text.h"\n#include <QtWidgets/QWidget>\n',
    'core/text.h': '// #include <QLabel> in a comment is no include\n#include <QString>\n',
    # Reaches <QWidget> but not <QString>: never listed.
    'ui/bare.h': '#include <QWidget>\n/* #include <QString> */\n',
    # Qt, but not <QWidget>: never listed.
    'ui/model.h': '#include <QString>\n',
    # No Qt at all.
    'ui/logic.cpp': '#include <string>\n',
}


def main():
    with tempfile.TemporaryDirectory() as root:
        for rel, text in FILES.items():
            os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
            with open(os.path.join(root, rel), 'w') as f:
                f.write(text)
        out = os.path.join(root, 'qt.pch')
        subprocess.run([sys.executable, TOOL, root, out, 'ui'], check=True, capture_output=True)
        with open(out + '.h') as f:
            headers = [line.strip() for line in f if line.startswith('#include')]
        with open(out + '.files') as f:
            listed = f.read().split()
    problems = []
    if headers != ['#include <QWidget>']:
        problems.append(f'precompiled {headers}, expected only <QWidget> (bare.h lacks <QString>)')
    if listed != ['ui/bare.h', 'ui/base.cpp', 'ui/base.h', 'ui/panel.h']:
        problems.append(f'listed {listed}')
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
