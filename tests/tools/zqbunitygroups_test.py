#!/usr/bin/env python3
"""tools/zqbunitygroups.py puts two test files into one unity batch only when
neither could change what a name of the other means: files whose helpers of
the same name live in namespaces named after each file batch, files whose
helpers share the global scope do not, and the cases between (a function
against a helper of an unnamed namespace, a namespace another file opens too,
macros, aliases, using-directives) fall on the safe side."""
import os
import subprocess
import sys
import tempfile

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tools', 'zqbunitygroups.py')

HEADER = '#include "t/world.h"\n'

# Each case: its files (name: text) and whether they must share a batch.
CASES = [
    ('the same helper in the unnamed namespace of both', False, {
        'a.cpp': HEADER + 'namespace {\nstruct TCase { int n; };\n}\nTEST(A, X) { TCase c{1}; }\n',
        'b.cpp': HEADER + 'namespace {\nstruct TCase { int m; };\n}\nTEST(B, X) { TCase c{2}; }\n',
    }),
    ('the same helpers in namespaces named after each file', True, {
        'a.cpp': HEADER + 'namespace a_test {\nnamespace {\nstruct TCase { int n; };\n'
                 'std::string U8(const std::u16string& t);\n}\nTEST(A, X) { TCase c{1}; U8(u"x"); }\n}\n',
        'b.cpp': HEADER + 'namespace b_test {\nnamespace {\nstruct TCase { int m; };\n'
                 'std::string U8(const std::u16string& t);\n}\nTEST(B, X) { TCase c{2}; U8(u"y"); }\n}\n',
    }),
    ('a file\'s own type hides another file\'s global one', True, {
        'a.cpp': HEADER + 'namespace a_test {\nstruct TCase { int n; };\nTEST(A, X) { TCase c{1}; }\n}\n',
        'b.cpp': HEADER + 'namespace {\nstruct TCase { int m; };\n}\nTEST(B, X) { TCase c{2}; }\n',
    }),
    ('a file\'s own function hides one of another file\'s unnamed namespace', True, {
        'a.cpp': HEADER + 'namespace a_test {\nint Rows(int n) { return n; }\nTEST(A, X) { Rows(1); }\n}\n',
        'b.cpp': HEADER + 'namespace {\nint Rows(long n) { return 2; }\n}\nTEST(B, X) { Rows(2L); }\n',
    }),
    # A global function could join the call by argument-dependent lookup.
    ('a file\'s own function against another file\'s global one', False, {
        'a.cpp': HEADER + 'namespace a_test {\nint Rows(int n) { return n; }\nTEST(A, X) { Rows(1); }\n}\n',
        'b.cpp': HEADER + 'static int Rows(long n) { return 2; }\nTEST(B, X) { Rows(2L); }\n',
    }),
    ('a name spelled outside the file\'s namespace is not hidden', False, {
        'a.cpp': HEADER + 'namespace a_test {\nstruct TCase { int n; };\n}\nTEST(A, X) { a_test::TCase c{1}; }\n'
                 'static TCase* gLast = nullptr;\n',
        'b.cpp': HEADER + 'namespace {\nstruct TCase { int m; };\n}\nTEST(B, X) { TCase c{2}; }\n',
    }),
    ('both add the same helper to a namespace they both open', False, {
        'a.cpp': HEADER + 'namespace shared_test {\nint Count() { return 1; }\n}\n'
                 'TEST(A, X) { shared_test::Count(); }\n',
        'b.cpp': HEADER + 'namespace shared_test {\nint Count() { return 2; }\n}\n'
                 'TEST(B, X) { shared_test::Count(); }\n',
    }),
    ('a helper of another file\'s namespace that this file reaches', False, {
        'a.cpp': HEADER + 'TEST(A, X) { world::Width(); }\n',
        'b.cpp': HEADER + 'namespace world {\nint Width() { return 2; }\n}\nTEST(B, X) { world::Width(); }\n',
    }),
    ('a helper of another file\'s namespace that this file never names', True, {
        'a.cpp': HEADER + 'namespace {\nint Width() { return 1; }\n}\nTEST(A, X) { Width(); }\n',
        'b.cpp': HEADER + 'namespace b_test {\nint Width() { return 2; }\nTEST(B, X) { Width(); }\n}\n',
    }),
    ('a macro the file undefines again', True, {
        'a.cpp': HEADER + '#define COL "COLUMNREF{n=a}"\nTEST(A, X) { EXPECT_STREQ(COL, COL); }\n#undef COL\n',
        'b.cpp': HEADER + 'TEST(B, X) { int COL = 2; (void)COL; }\n',
    }),
    ('a macro left defined', False, {
        'a.cpp': HEADER + '#define COL "COLUMNREF{n=a}"\nTEST(A, X) { EXPECT_STREQ(COL, COL); }\n',
        'b.cpp': HEADER + 'TEST(B, X) { int COL = 2; (void)COL; }\n',
    }),
    # The helper the macro's expansion calls is spelled wherever it is used.
    ('a helper spelled only in another macro\'s expansion', False, {
        'a.cpp': HEADER + 'namespace {\nint Probe() { return 1; }\n}\n#define PROBE() Probe()\n'
                 'TEST(A, X) { PROBE(); }\n#undef PROBE\n',
        'b.cpp': HEADER + 'namespace {\nint Probe() { return 2; }\n}\nTEST(B, X) { Probe(); }\n',
    }),
    ('the same namespace alias in both', True, {
        'a.cpp': HEADER + 'namespace {\nnamespace fs = std::filesystem;\n}\nTEST(A, X) { fs::path p; }\n',
        'b.cpp': HEADER + 'namespace {\nnamespace fs = std::filesystem;\n}\nTEST(B, X) { fs::path q; }\n',
    }),
    ('a using-directive inside the file\'s own namespace', True, {
        'a.cpp': HEADER + 'namespace a_test {\nusing namespace world;\nTEST(A, X) { Height(); }\n}\n',
        'b.cpp': HEADER + 'TEST(B, X) { world::Height(); }\n',
    }),
    ('a using-directive at file scope in one of them', False, {
        'a.cpp': HEADER + 'using namespace world;\nTEST(A, X) { Height(); }\n',
        'b.cpp': HEADER + 'TEST(B, X) { world::Height(); }\n',
    }),
]

FILES = {
    't/world.h': '#pragma once\nnamespace world {\nint Height();\n}\n',
}


def main():
    problems = []
    for title, together, files in CASES:
        with tempfile.TemporaryDirectory() as root:
            for rel, text in list(FILES.items()) + list(files.items()):
                os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
                with open(os.path.join(root, rel), 'w') as f:
                    f.write(text)
            out = os.path.join(root, 'groups.txt')
            sources = [os.path.join(root, name) for name in files]
            subprocess.run([sys.executable, TOOL, root, '8', out] + sources, check=True,
                           capture_output=True)
            with open(out) as f:
                groups = {line.split(';')[0] for line in f if line.strip()}
        if (len(groups) == 1) != together:
            problems.append('%s: %s' % (title, 'one batch expected, got %d' % len(groups) if together
                                        else 'separate batches expected, got one'))
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
