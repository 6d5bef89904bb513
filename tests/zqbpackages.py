#!/usr/bin/env python3
"""Every program the build, the tests, test.sh and run.sh run comes from a
package that tools/install-deps.sh installs.

usage: zqbpackages.py ROOT

PROGRAMS below is the one list of those programs. The check
- finds each program on the machine (the PATH, then the system's own
  folders) and asks dpkg which package owns it; the package must be one
  tools/install-deps.sh names, one of their dependencies (Depends and
  Pre-Depends, followed through), or one every Debian system has (Essential
  or Priority required). So a machine that happens to hold the program
  already cannot hide a package missing from the list;
- reads the scripts, CMake files and test sources for the programs they
  run (a command word of a shell line that is a program on this machine,
  COMMAND and find_program in CMake, literal program names given to
  popen, exec*, system, QProcess and SpawnProgram in C++, subprocess in
  Python) and fails on one that PROGRAMS does not hold.

Exit status 0 when all is well, 1 with one line per fault, 77 (skipped) on a
system without dpkg.
"""
import os
import re
import shutil
import subprocess
import sys

# name: who runs it. Absolute paths for programs outside the PATH.
PROGRAMS = {
    # The build.
    'cmake': 'the build, the CMake-script tests',
    'ctest': 'test.sh',
    'ninja': 'the build (CMake generator)',
    'clang': 'the build of test.sh (C compiler)',
    'clang++': 'the build of test.sh, the header and source checks',
    'c++': 'the build of run.sh (the default compiler, g++)',
    'ld.lld': 'the link (-fuse-ld=lld)',
    'python3': 'the unity groups, the header checks, this check',
    # The scripts (test.sh, run.sh, tools/, .ci/run, tests/**/*.sh).
    'bash': 'the scripts',
    'sh': 'tests/zqbxvfb.sh, test scripts',
    'apt-get': 'tools/install-deps.sh',
    'dpkg-query': 'tools/install-deps.sh, this check',
    'dpkg': 'this check',
    'git': 'the test run_sh_paths (a fresh clone of HEAD)',
    'awk': 'tools/steps.sh, test.sh',
    'sed': 'test.sh, run.sh, test scripts',
    'grep': 'the scripts',
    'tee': 'tools/steps.sh, test.sh',
    'tail': 'the scripts',
    'head': 'the scripts',
    'date': 'tools/steps.sh',
    'ln': 'tools/steps.sh',
    'mkdir': 'the scripts',
    'rm': 'the scripts',
    'realpath': 'run.sh, test scripts',
    'basename': 'tools/steps.sh',
    'dirname': 'the scripts',
    'mktemp': 'test scripts',
    'nproc': 'test.sh',
    'id': 'tools/install-deps.sh',
    'timeout': '.ci/run',
    'cat': 'the scripts',
    'wc': 'the scripts',
    'tr': 'the scripts',
    'sleep': 'the scripts',
    'seq': 'test scripts',
    'chmod': 'the scripts',
    'env': 'the scripts',
    # The tests.
    'Xvfb': 'the screenshot tests and the end-to-end test (tests/zqbxvfb.sh)',
    'xwininfo': 'the utility screenshot test of the program as a process',
    'openbox': 'the end-to-end test (a window manager)',
    'unzip': 'the grid export tests (workbooks)',
}

# Run only where they are there, never needed by the build or the tests:
# the compiler cache (used when installed) and sudo (only for a user who is
# not root, who brings it).
OPTIONAL = {'ccache', 'sudo'}

SHELL_WORDS = set('''. : [ [[ ]] alias bg bind break builtin caller cd command compgen complete compopt
continue declare dirs disown echo enable eval exec exit export false fc fg getopts hash help history
jobs kill let local logout mapfile popd printf pushd pwd read readarray readonly return set shift
shopt source suspend test times trap true type typeset ulimit umask unalias unset wait if then else
elif fi case esac for select while until do done in function time { } ! coproc'''.split())

SYSTEM_DIRS = ['/usr/bin', '/bin', '/usr/sbin', '/sbin']


def run(args):
    return subprocess.run(args, capture_output=True, text=True)


def counterparts(path):
    """The path and its other spelling on a merged /usr."""
    out = [path]
    for a, b in (('/usr/bin/', '/bin/'), ('/usr/sbin/', '/sbin/'), ('/usr/lib/', '/lib/')):
        if path.startswith(a):
            out.append(b + path[len(a):])
        elif path.startswith(b):
            out.append(a + path[len(b):])
    return out


def owners(paths):
    """path -> the packages dpkg says own it (diversions aside), for those
    of paths that a package owns: one dpkg call for all of them."""
    result = run(['dpkg', '-S'] + list(paths)) if paths else None
    out = {}
    for line in (result.stdout.splitlines() if result else []):
        if line.startswith('diversion by'):
            continue
        names, _, owned = line.rpartition(': ')
        if owned.strip() in paths:
            out.setdefault(owned.strip(), []).extend(n.strip().split(':')[0] for n in names.split(','))
    return out


def candidates(program):
    """Where the program may be: the PATH's copy, the system folders' copies,
    each also through its links."""
    paths = []
    if program.startswith('/'):
        found = [program] if os.path.exists(program) else []
    else:
        found = []
        on_path = shutil.which(program)
        if on_path:
            found.append(on_path)
        found += [os.path.join(d, program) for d in SYSTEM_DIRS
                  if os.access(os.path.join(d, program), os.X_OK)]
    for p in found:
        for q in (p, os.path.realpath(p)):
            for r in counterparts(q):
                if r not in paths:
                    paths.append(r)
    return found, paths


def installed_packages():
    """name -> (essential or required, [dependency groups]), and the virtual
    names each installed package provides."""
    fmt = '${db:Status-Abbrev}\\t${Package}\\t${Essential}\\t${Priority}\\t${Provides}\\t${Depends}\\t${Pre-Depends}\\n'
    result = run(['dpkg-query', '-W', '-f=' + fmt])
    packages, provides = {}, {}

    def split(field):
        groups = []
        for group in field.split(','):
            alts = [a.strip().split(' ')[0].split(':')[0] for a in group.split('|') if a.strip()]
            if alts:
                groups.append(alts)
        return groups

    for line in result.stdout.splitlines():
        parts = line.split('\t')
        if len(parts) < 7 or not parts[0].startswith('ii'):
            continue
        _, name, essential, priority, prov, deps, predeps = parts[:7]
        packages[name] = (essential == 'yes' or priority == 'required', split(deps) + split(predeps))
        for group in split(prov):
            for p in group:
                provides.setdefault(p, []).append(name)
    return packages, provides


def allowed_packages(listed, packages, provides):
    """The listed packages, those every Debian system has, and everything
    they depend on (the first installed alternative of a choice)."""
    def real(name):
        if name in packages:
            return name
        for p in provides.get(name, []):
            if p in packages:
                return p
        return None

    todo = [p for p in listed if p in packages]
    todo += [p for p, (base, _) in packages.items() if base]
    seen = set()
    while todo:
        p = todo.pop()
        if p in seen:
            continue
        seen.add(p)
        for alts in packages[p][1]:
            for a in alts:
                r = real(a)
                if r:
                    todo.append(r)
                    break
    return seen


# --- The programs the sources run.

def shell_code(text):
    """The script with its comments, here-documents and quoted texts blanked
    (each quoted text one word "Q", its line ends "\\x01" so that the line
    goes on), its lines kept; the commands of a command substitution inside
    a double-quoted text stay."""
    out = []
    i, n = 0, len(text)
    stack = ['n']  # 'n' code, 'c' code of $( ), 'd' a double-quoted text
    depth = [0]
    heredocs = []
    while i < n:
        c = text[i]
        state = stack[-1]
        if c == '\n':
            out.append('\n')
            i += 1
            if state != 'd':
                for word in heredocs:
                    # Up to the line that ends the here-document.
                    while i < n:
                        j = text.find('\n', i)
                        j = n if j < 0 else j
                        line = text[i:j]
                        i = j + 1
                        out.append('\n')
                        if line.strip() == word:
                            break
                heredocs = []
            continue
        if c == '\\':
            out.append(' \n' if text[i + 1:i + 2] == '\n' else '  ')
            i += 2
            continue
        if text.startswith('$((', i):
            # Arithmetic: data.
            j, level = i + 3, 2
            while j < n and level > 0:
                level += {'(': 1, ')': -1}.get(text[j], 0)
                j += 1
            out.append(' Q ' + '\x01' * text.count('\n', i, j))
            i = j
            continue
        if text.startswith('$(', i):
            stack.append('c')
            depth.append(0)
            out.append(' $( ')
            i += 2
            continue
        if state == 'd':
            if c == '"':
                stack.pop()
                depth.pop()
            i += 1
            continue
        # Code.
        if c == "'":
            j = text.find("'", i + 1)
            j = n - 1 if j < 0 else j
            out.append(' Q ' + '\x01' * text.count('\n', i, j + 1))
            i = j + 1
            continue
        if c == '"':
            stack.append('d')
            depth.append(0)
            out.append(' Q ')
            i += 1
            continue
        if c == '#' and (i == 0 or text[i - 1] in ' \t\n;('):
            j = text.find('\n', i)
            i = n if j < 0 else j
            continue
        m = re.match(r'<<-?\s*[\'"]?([A-Za-z_][A-Za-z0-9_]*)[\'"]?', text[i:i + 64])
        if m:
            heredocs.append(m.group(1))
            out.append(' ')
            i += m.end()
            continue
        if state == 'c':
            if c == '(':
                depth[-1] += 1
            elif c == ')':
                if depth[-1] == 0:
                    stack.pop()
                    depth.pop()
                    out.append(' ) ')
                    i += 1
                    continue
                depth[-1] -= 1
        out.append(c)
        i += 1
    return ''.join(out)


def shell_programs(text):
    """(line, word) of each command word of a shell script."""
    functions = set(re.findall(r'^\s*([A-Za-z_][A-Za-z0-9_]*)\s*\(\)', text, re.M))
    code = shell_code(text)
    # Array literals hold data.
    code = re.sub(r'\b[A-Za-z_][A-Za-z0-9_]*\+?=\(([^)]*)\)', lambda m: ' Q ' + '\x01' * m.group(0).count('\n'),
                  code)
    found = []
    number = 0
    for line in code.split('\n'):
        number += 1
        first = number
        number += line.count('\x01')
        # Redirections to and from descriptors are no separators.
        line = re.sub(r'[0-9]*(?:[<>]&|&>)[0-9-]*', ' ', line)
        for segment in re.split(r'\$\(|`|\|\||&&|[;|&(){}]|\b(?:then|do|else|if|elif|while|until|exec|!)\b',
                                line):
            words = segment.split()
            # Past assignments, data words and the programs that run another.
            i = 0
            while i < len(words):
                w = words[i]
                if re.match(r'^[A-Za-z_][A-Za-z0-9_]*=', w) or w in ('Q', 'command', '!') or w.startswith('$'):
                    i += 1
                elif w in ('env', 'timeout', 'taskset') and i + 1 < len(words):
                    found.append((first, w))
                    i += 1
                    while i < len(words) and words[i].startswith('-'):
                        i += 1
                    if w != 'env':
                        i += 1  # the duration or the cores
                else:
                    break
            if i >= len(words):
                continue
            word = words[i]
            if (word in SHELL_WORDS or word in functions or not re.match(r'^[A-Za-z0-9_./+-]+$', word) or
                    ('/' in word and not word.startswith('/'))):
                continue
            found.append((first, word))
    return found


def cmake_programs(text):
    found = []
    for m in re.finditer(r'\bCOMMAND\s+([A-Za-z0-9_./+-]+)', text):
        found.append((text.count('\n', 0, m.start()) + 1, m.group(1)))
    for m in re.finditer(r'\bfind_program\s*\(\s*[A-Za-z0-9_]+\s+(?:NAMES\s+)?([A-Za-z0-9_./+-]+)', text):
        found.append((text.count('\n', 0, m.start()) + 1, m.group(1)))
    return found


def cpp_programs(text):
    found = []
    pattern = (r'\b(?:popen|execlp|execvp|execl|execv|system|startDetached|start|execute|SpawnProgram)'
               r'\s*\(\s*(?:QStringLiteral\s*\(\s*)?"([^"\s]+)')
    for m in re.finditer(pattern, text):
        found.append((text.count('\n', 0, m.start()) + 1, m.group(1)))
    return found


def python_programs(text):
    found = []
    for m in re.finditer(r'subprocess\.\w+\(\s*\[\s*[\'"]([^\'"\s]+)[\'"]', text):
        found.append((text.count('\n', 0, m.start()) + 1, m.group(1)))
    return found


def source_files(root):
    """(path relative to root, kind) of each file the scan reads."""
    out = []
    for top in ('tests', 'tools', 'examples', '.ci', 'platform', 'engine', 'framework', 'utility'):
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs[:] = [d for d in dirs if d not in ('corpus', 'build')]
            for f in files:
                path = os.path.join(folder, f)
                rel = os.path.relpath(path, root)
                if f.endswith('.sh') or (rel == os.path.join('.ci', 'run')):
                    out.append((rel, 'shell'))
                elif f.endswith('.cmake') or f == 'CMakeLists.txt':
                    out.append((rel, 'cmake'))
                elif f.endswith('.py'):
                    out.append((rel, 'python'))
                elif top == 'tests' and (f.endswith('.cpp') or f.endswith('.h')):
                    out.append((rel, 'cpp'))
    for f in ('test.sh', 'run.sh'):
        out.append((f, 'shell'))
    out.append(('CMakeLists.txt', 'cmake'))
    return sorted(set(out))


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[3], file=sys.stderr)
        return 2
    root = sys.argv[1]
    if not shutil.which('dpkg-query') or not shutil.which('dpkg'):
        print('no dpkg: not a Debian system, skipped')
        return 77
    faults = []

    scanners = {'shell': shell_programs, 'cmake': cmake_programs, 'cpp': cpp_programs,
                'python': python_programs}
    for rel, kind in source_files(root):
        with open(os.path.join(root, rel), encoding='utf-8', errors='replace') as f:
            text = f.read()
        for number, word in scanners[kind](text):
            name = word
            if kind == 'shell' and not (shutil.which(word) if '/' not in word else
                                        os.path.isfile(word) and os.access(word, os.X_OK)):
                continue  # not a program here: a word of the script's own
            if name in PROGRAMS or name in OPTIONAL or os.path.basename(name) in PROGRAMS:
                continue
            faults.append(f'{rel}:{number}: runs "{name}", which is not in the list of programs '
                          f'of tests/zqbpackages.py (add it there, and its package to tools/install-deps.sh)')

    listing = run(['bash', os.path.join(root, 'tools', 'install-deps.sh'), '--list'])
    if listing.returncode != 0:
        faults.append('tools/install-deps.sh --list failed: ' + listing.stderr.strip())
    listed = listing.stdout.split()
    packages, provides = installed_packages()
    allowed = allowed_packages(listed, packages, provides)
    places = {program: candidates(program) for program in PROGRAMS}
    owned = owners(sorted({p for _, paths in places.values() for p in paths}))
    for program, use in sorted(PROGRAMS.items()):
        found, paths = places[program]
        if not found:
            faults.append(f'{program} ({use}) is not installed: tools/install-deps.sh must name its package')
            continue
        names = []
        for p in paths:
            for o in owned.get(p, []):
                if o not in names:
                    names.append(o)
        if not names:
            faults.append(f'{program} ({use}) is at {", ".join(found)}, which no package owns: '
                          'a fresh system would not have it')
        elif not any(o in allowed for o in names):
            faults.append(f'{program} ({use}) comes from {", ".join(names)}, which tools/install-deps.sh '
                          'does not name (nor any package it names depends on)')
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print(f'{len(PROGRAMS)} programs, each from a package of tools/install-deps.sh or of every system')
    return 0


if __name__ == '__main__':
    sys.exit(main())
