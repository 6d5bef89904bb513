#!/usr/bin/env python3
"""tests/zqbpackages.py finds the programs that scripts, CMake files and test
sources run, and accepts a package only when tools/install-deps.sh names it,
a named package depends on it, or every Debian system has it."""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
# Imported modules leave no compiled copies beside their sources: the tree
# stays as it was cloned.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(HERE, '..'))
import zqbpackages  # noqa: E402

SCRIPT = r'''#!/bin/sh
# grep in a comment is no command
usage() {
  cat <<'EOF'
usage: sort the lines
EOF
}
x=$(tr -d ' ' <"$f") && wc -l "$f" | head -n 1
echo "xargs in a text, but $(basename "$0") runs"
awk '{ split($0, a, "m")
       printf "%s\n", a[1] }' file
list=(unzip git
      sed)
timeout 5 git status; n=$((n + 1)); env LC_ALL=C sort file
if ! python3 -c 'import sys'; then usage; fi
echo "it's $(date) now" >"$log" 2>&1 || mkdir -p "a b"
'''

CMAKE = '''add_test(NAME a COMMAND sh ${DIR}/x.sh)
find_program(ZQB_WM NAMES openbox)
execute_process(COMMAND ${CXX} -x c++
                COMMAND "${EXE}" --list)
'''

CPP = '''  FILE* f = popen("xwininfo -root -tree", "r");
  QProcess p;
  p.start("unzip", {"-p", Zip});
  SpawnProgram(ZQB_UTILITY_PROGRAM, {}, fd);
  std::system("chown postgres x");
  Log("start(\\"not a program\\")");
'''


def check(problems, what, got, want):
    if got != want:
        problems.append(f'{what}: got {got}, expected {want}')


def main():
    problems = []
    check(problems, 'shell', zqbpackages.shell_programs(SCRIPT),
          [(4, 'cat'), (8, 'tr'), (8, 'wc'), (8, 'head'), (9, 'basename'), (10, 'awk'),
           (14, 'timeout'), (14, 'git'), (14, 'env'), (14, 'sort'), (15, 'python3'), (16, 'date'),
           (16, 'mkdir')])
    check(problems, 'cmake', zqbpackages.cmake_programs(CMAKE), [(1, 'sh'), (2, 'openbox')])
    check(problems, 'c++', zqbpackages.cpp_programs(CPP), [(1, 'xwininfo'), (3, 'unzip'), (5, 'chown')])

    # a depends on b and on c or d; b on the virtual vx that p provides; e
    # is in every system and depends on f; g stands alone.
    packages = {'a': (False, [['b'], ['c', 'd']]), 'b': (False, [['vx']]), 'c': (False, []),
                'd': (False, []), 'e': (True, [['f']]), 'f': (False, []), 'g': (False, []),
                'p': (False, [])}
    check(problems, 'allowed', sorted(zqbpackages.allowed_packages(['a', 'not-installed'], packages,
                                                                   {'vx': ['p']})),
          ['a', 'b', 'c', 'e', 'f', 'p'])

    # A test source that runs a program the list lacks fails the check,
    # named with its file and line.
    if zqbpackages.shutil.which('dpkg'):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, 'tools'))
            os.makedirs(os.path.join(root, 'tests', 'x'))
            with open(os.path.join(root, 'tools', 'install-deps.sh'), 'w') as f:
                f.write('echo cmake\n')
            with open(os.path.join(root, 'tests', 'x', 'a_test.cpp'), 'w') as f:
                f.write('// a test\n  popen("frobnicate --all", "r");\n')
            for name in ('test.sh', 'run.sh', 'CMakeLists.txt'):
                open(os.path.join(root, name), 'w').close()
            result = subprocess.run([sys.executable, os.path.join(HERE, '..', 'zqbpackages.py'), root],
                                    capture_output=True, text=True)
            want = 'tests/x/a_test.cpp:2: runs "frobnicate"'
            if result.returncode != 1 or want not in result.stdout:
                problems.append(f'an unlisted program: status {result.returncode}, output {result.stdout!r}')
            # The listed packages are only cmake: the compilers come from
            # packages it does not name.
            if 'clang (' not in result.stdout or 'does not name' not in result.stdout:
                problems.append(f'a package missing from the list went unnoticed: {result.stdout!r}')
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
