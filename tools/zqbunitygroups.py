#!/usr/bin/env python3
"""Groups the sources of a test binary into unity batches that cannot change
what any source means.

In a batch, every source sees what the sources before and after it declare
at namespace scope (their own helpers, anonymous namespaces included, and
the project headers they include), their macros and their using-directives.
A call that bound to a source's own helper could then bind to another
source's overload without a word. So a source joins a batch only when:
  - the batch's sources have the same using-directives as it has;
  - no identifier it spells is a name that only another source of the batch
    (or a project header only that source includes) declares, and the same
    holds the other way round for every source already in the batch;
  - it declares no namespace-scope name another source of the batch declares
    (but for a namespace both open, or a using-declaration of the same
    entity in both, which may be repeated);
  - no macro it defines is spelled by a header another source includes.
A name declared inside a named namespace (at any depth below it) is one
another source can only reach by that namespace: it counts for a source
that spells the namespace's name, or whose project headers open it (std
and testing count for every source), and not for the others. So test
files whose helpers live in a namespace of their own, named after the file,
batch even where their helpers' names are the same; a using-directive
inside such a namespace counts only for the sources that reach it. A macro
that the file itself #undefs, with no #include between its #define and
its #undef, is the file's own, as are the names its body spells.
The test is on names, not on meaning: it errs towards compiling a source
alone. System headers are left out: each test binary precompiles the same
set of them for all its sources.

usage: zqbunitygroups.py ROOT BATCH_SIZE OUT SOURCE...
OUT receives one line per source: "<group>;<source>", where sources of one
group form one batch.
"""
import os
import re
import sys

KEYWORDS = set("""alignas alignof and asm auto bitand bitor bool break case catch char
char8_t char16_t char32_t class compl concept const consteval constexpr constinit
const_cast continue co_await co_return co_yield decltype default delete do double
dynamic_cast else enum explicit export extern false float for friend goto if inline
int long mutable namespace new noexcept not nullptr operator or private protected
public register reinterpret_cast requires return short signed sizeof static
static_assert static_cast struct switch template this thread_local throw true try
typedef typeid typename union unsigned using virtual void volatile wchar_t while
override final std size_t int8_t int16_t int32_t int64_t uint8_t uint16_t uint32_t
uint64_t""".split())

IDENT = re.compile(r'[A-Za-z_]\w*')


def tokenize(text):
    """The tokens of a C++ text without comments and literals, and its
    preprocessor lines (joined across continuations)."""
    tokens, directives = [], []
    i, n = 0, len(text)
    at_line_start = True
    while i < n:
        c = text[i]
        if c == '\n':
            at_line_start = True
            i += 1
            continue
        if c in ' \t\r\f\v':
            i += 1
            continue
        if c == '#' and at_line_start:
            j = i
            line = []
            while j < n:
                k = text.find('\n', j)
                if k < 0:
                    k = n
                seg = text[j:k]
                if seg.endswith('\\'):
                    line.append(seg[:-1])
                    j = k + 1
                else:
                    line.append(seg)
                    j = k
                    break
            directive = ' '.join(line)
            directive = re.sub(r'//.*', '', directive)
            directive = re.sub(r'/\*.*?\*/', ' ', directive)
            directives.append(directive[1:].strip())
            i = j
            continue
        at_line_start = False
        if text.startswith('//', i):
            k = text.find('\n', i)
            i = n if k < 0 else k
            continue
        if text.startswith('/*', i):
            k = text.find('*/', i + 2)
            i = n if k < 0 else k + 2
            continue
        m = re.match(r'(?:u8|u|U|L)?R"([^()\\ ]{0,16})\(', text[i:i + 24])
        if m:
            end = text.find(')' + m.group(1) + '"', i + m.end())
            i = n if end < 0 else end + len(m.group(1)) + 2
            tokens.append('"')
            continue
        m = re.match(r'(?:u8|u|U|L)?(["\'])', text[i:i + 3])
        if m:
            q = m.group(1)
            j = i + m.end()
            while j < n and text[j] != q:
                j += 2 if text[j] == '\\' else 1
            i = j + 1
            tokens.append('"')
            continue
        if c.isdigit() or (c == '.' and i + 1 < n and text[i + 1].isdigit()):
            j = i + 1
            while j < n and (text[j].isalnum() or text[j] in "_.'" or
                             (text[j] in '+-' and text[j - 1] in 'eEpP')):
                j += 1
            tokens.append('0')
            i = j
            continue
        m = IDENT.match(text, i)
        if m:
            tokens.append(m.group(0))
            i = m.end()
            continue
        if text.startswith('::', i):
            tokens.append('::')
            i += 2
            continue
        tokens.append(c)
        i += 1
    return tokens, directives


class Scan:
    """What one file declares at namespace scope, its includes, its
    using-directives and the identifiers it spells."""

    def __init__(self, path):
        with open(path, encoding='utf-8', errors='replace') as f:
            tokens, directives = tokenize(f.read())
        self.names = set()
        self.macros = set()
        self.usings = set()
        self.includes = []
        # The names it looks up: a member's name after "." or "->" is looked
        # up in its object's class, whatever namespace scope declares.
        self.spelled = set()
        for k, t in enumerate(tokens):
            if IDENT.fullmatch(t) and t not in KEYWORDS:
                if k > 0 and (tokens[k - 1] == '.' or
                              (tokens[k - 1] == '>' and k > 1 and tokens[k - 2] == '-')):
                    continue
                self.spelled.add(t)
        # A macro defined and then #undef'd with no #include between
        # reaches no text but the file's own.
        defined, pending, local = [], {}, set()
        for d in directives:
            if re.match(r'include\b', d):
                for k in pending:
                    pending[k] = False
            m = re.match(r'include\s*"([^"]+)"', d)
            if m:
                self.includes.append(m.group(1))
            m = re.match(r'define\s+([A-Za-z_]\w*)(.*)', d)
            if m:
                defined.append(m.group(1))
                pending[m.group(1)] = True
                local.discard(m.group(1))
                # What its expansion spells is spelled where it is used.
                body, _ = tokenize(m.group(2))
                self.spelled.update(x for x in body if IDENT.fullmatch(x) and x not in KEYWORDS)
            m = re.match(r'undef\s+([A-Za-z_]\w*)', d)
            if m and pending.pop(m.group(1), False):
                local.add(m.group(1))
        for name in defined:
            if name not in local:
                self.names.add(name)
                self.macros.add(name)
        # Using-declarations (using N::f;) by name, with what each names:
        # two sources that bring in the same entity under the same name may
        # share a batch, as a using-declaration may be repeated at namespace
        # scope.
        self.using_decls = {}
        # The named namespaces it opens: two sources may open the same one.
        self.namespaces = set()
        # Names declared inside a named namespace are kept as "N::name" (N
        # the path of named namespaces around them: an anonymous or inline
        # namespace or an extern "C" block adds nothing); the others by
        # their name alone. The stack holds the named namespaces open.
        self._open = []
        # The unnamed namespaces open, and the names declared in one (a
        # function of an unnamed namespace is not found by argument-
        # dependent lookup in the global namespace).
        self._unnamed = 0
        self.in_unnamed = set()
        # The names declared as functions (a type's, a variable's or an
        # alias's name stops argument-dependent lookup).
        self.functions = set()
        # Where named namespaces begin and end in its tokens.
        self._spans = []
        # The namespace aliases it declares (alias: the namespace named).
        self.aliases = {}
        # The outermost named namespaces inside which it has a
        # using-directive: it counts for the sources that reach them.
        self.scoped_usings = set()
        self._declarations(tokens)
        # The names it spells outside every named namespace.
        inside = [False] * len(tokens)
        for a, b in self._spans:
            for k in range(a, b):
                inside[k] = True
        self.spelled_outside = set()
        for k, t in enumerate(tokens):
            if not inside[k] and IDENT.fullmatch(t) and t not in KEYWORDS:
                if k > 0 and (tokens[k - 1] == '.' or
                              (tokens[k - 1] == '>' and k > 1 and tokens[k - 2] == '-')):
                    continue
                self.spelled_outside.add(t)
        # The names it declares other than by those two.
        self.plain = set(self.names)
        self.names |= set(self.using_decls) | self.namespaces

    def _key(self, name):
        """name as declared in the current namespace."""
        return '::'.join(self._open + [name])

    def _add(self, name, function=False):
        key = self._key(name)
        self.names.add(key)
        if self._unnamed:
            self.in_unnamed.add(key)
        if function:
            self.functions.add(key)

    def top_namespaces(self):
        """The outermost named namespaces it opens."""
        return {k.split('::')[0] for k in self.namespaces}

    def unqualified(self):
        """Its names without their namespaces."""
        return {k.split('::')[-1] for k in self.names}

    def shares(self, other, name):
        """Whether this source and other both declare name only as a
        namespace they open, or only by using-declarations of the same
        entities."""
        if name in self.plain or name in other.plain:
            return False
        mine, theirs = self.using_decls.get(name), other.using_decls.get(name)
        if mine is None and theirs is None:
            return name in self.namespaces and name in other.namespaces
        return (mine == theirs and (name in self.namespaces) == (name in other.namespaces))

    def _declarations(self, tokens):
        i, n = 0, len(tokens)
        decl = []
        # One entry per open block: a named namespace's name (for nested
        # ones "A::B" as written) or None.
        blocks = []
        starts = []
        while i < n:
            t = tokens[i]
            if t == ';':
                self._declare(decl)
                decl = []
                i += 1
                continue
            if t == '}':
                # The end of a namespace (or extern "C") block.
                self._declare(decl)
                decl = []
                if blocks:
                    kind = blocks.pop()
                    if kind == 'unnamed':
                        self._unnamed -= 1
                    elif kind is not None:
                        self._open.pop()
                        self._spans.append((starts.pop(), i))
                i += 1
                continue
            if t == '{':
                if decl and (decl[0] == 'namespace' or decl[0] == 'extern' or
                             (decl[0] == 'inline' and 'namespace' in decl)):
                    # A namespace: its body is namespace scope too.
                    name = None
                    if decl[-1] != 'namespace' and decl[0] != 'extern':
                        # namespace A::B { opens A, then B inside it.
                        k = len(decl) - 1
                        while k >= 2 and decl[k - 1] == '::' and IDENT.fullmatch(decl[k - 2]):
                            k -= 2
                        name = ''.join(decl[k:])
                        if decl[0] != 'inline':
                            self.namespaces.add(self._key(name))
                    if name is not None and decl[0] != 'inline':
                        blocks.append(name)
                        self._open.append(name)
                        starts.append(i)
                    elif decl[-1] == 'namespace' and decl[0] != 'inline':
                        blocks.append('unnamed')
                        self._unnamed += 1
                    else:
                        blocks.append(None)
                    decl = []
                    i += 1
                    continue
                # A body: a class's, an enumeration's, a function's or an
                # initialiser's; skipped whole.
                depth, j = 0, i
                while j < n:
                    if tokens[j] == '{':
                        depth += 1
                    elif tokens[j] == '}':
                        depth -= 1
                        if depth == 0:
                            break
                    j += 1
                body = tokens[i + 1:j]
                head = [x for x in decl if x != 'typedef']
                is_enum = 'enum' in head and not ('class' in head or 'struct' in head)
                if is_enum:
                    # Unscoped enumerators belong to the enclosing scope.
                    for x in body:
                        if IDENT.fullmatch(x) and x not in KEYWORDS:
                            self._add(x)
                function = self._is_function(decl)
                decl.append('{}')
                i = j + 1
                if function:
                    self._declare(decl)
                    decl = []
                continue
            decl.append(t)
            i += 1
        self._declare(decl)

    @staticmethod
    def _is_function(decl):
        if not decl or decl[0] in ('class', 'struct', 'union', 'enum', 'typedef'):
            return False
        if decl[0] == 'template':
            rest = Scan._after_template(decl)
            return Scan._is_function(rest)
        if '=' in decl or '(' not in decl:
            return False
        return True

    @staticmethod
    def _after_template(decl):
        depth, k = 0, 1
        while k < len(decl):
            if decl[k] == '<':
                depth += 1
            elif decl[k] == '>':
                depth -= 1
                if depth == 0:
                    return decl[k + 1:]
            k += 1
        return []

    def _declare(self, decl):
        while decl and decl[0] == 'template':
            decl = self._after_template(decl)
        if not decl:
            return
        if decl[0] == 'using':
            if len(decl) > 1 and decl[1] == 'namespace':
                if self._open:
                    self.scoped_usings.add(self._open[0].split('::')[0])
                else:
                    self.usings.add(''.join(decl[2:]))
            elif '=' in decl:
                self._add(decl[1])
            elif IDENT.fullmatch(decl[-1]) and decl[-1] not in KEYWORDS:
                self.using_decls.setdefault(self._key(decl[-1]), set()).add(' '.join(decl[1:]))
            else:
                self._add(decl[-1])
            return
        if decl[0] == 'namespace':
            if len(decl) > 3 and decl[2] == '=':
                # namespace fs = std::filesystem; may be repeated, as a
                # using-declaration may.
                self.using_decls.setdefault(self._key(decl[1]), set()).add(' '.join(decl[2:]))
                target = [x for x in decl[3:] if x != '::']
                if target:
                    self.aliases[decl[1]] = target[0]
            elif len(decl) > 1:
                self._add(decl[1])
            return
        if decl[0] in ('static_assert', 'friend'):
            return
        head = [x for x in decl if x != 'typedef']
        for key in ('class', 'struct', 'union', 'enum', 'concept'):
            if key in head[:4]:
                k = head.index(key) + 1
                while k < len(head) and head[k] in ('class', 'struct', 'alignas', '[', ']'):
                    k += 1
                if k < len(head) and IDENT.fullmatch(head[k]) and head[k] not in KEYWORDS:
                    self._add(head[k])
                # A declarator after the body: struct X {...} x;
                if '{}' in head:
                    after = head[head.index('{}') + 1:]
                    for x in after:
                        if IDENT.fullmatch(x) and x not in KEYWORDS:
                            self._add(x)
                return
        if decl[0] == 'typedef':
            # typedef R (*Name)(parameters); or typedef T Name;
            for k in range(len(decl) - 2):
                if decl[k] == '(' and decl[k + 1] == '*' and IDENT.fullmatch(decl[k + 2]):
                    self._add(decl[k + 2])
                    return
            ids = [x for x in decl if IDENT.fullmatch(x) and x not in KEYWORDS]
            if ids:
                self._add(ids[-1])
            return
        # A function or a variable: the name before its parameters, its
        # initialiser or its end; an operator by its symbol.
        depth = 0
        prev = None
        for k, x in enumerate(decl):
            if x in '<([':
                if x == '(' and depth == 0:
                    if prev and prev.isupper() and decl[0] == prev:
                        return  # a macro's use at namespace scope (TEST(...))
                    if 'operator' in decl[:k]:
                        o = decl.index('operator')
                        self._add('operator' + ''.join(decl[o + 1:k] or ['()']), function=True)
                        return
                    if prev and IDENT.fullmatch(prev) and prev not in KEYWORDS:
                        self._add(prev, function=True)
                    return
                depth += 1
            elif x in '>)]':
                depth -= 1
            elif depth == 0 and x in ('=', ',', '{}'):
                if prev and IDENT.fullmatch(prev) and prev not in KEYWORDS:
                    self._add(prev)
                if x != ',':
                    return
            prev = x
        if prev and IDENT.fullmatch(prev) and prev not in KEYWORDS and not prev.isupper():
            self._add(prev)


def main():
    root, batch, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    sources = sorted(sys.argv[4:])
    scans = {}

    def scan(path):
        if path not in scans:
            scans[path] = Scan(path)
        return scans[path]

    def headers(path):
        """The project headers a file includes, at any depth."""
        seen, todo = set(), [path]
        while todo:
            p = todo.pop()
            for inc in scan(p).includes:
                for base in (root, os.path.dirname(p)):
                    h = os.path.normpath(os.path.join(base, inc))
                    if os.path.isfile(h):
                        if h not in seen:
                            seen.add(h)
                            todo.append(h)
                        break
        return seen

    info, hdr_spelled, reached, private = {}, {}, {}, {}
    for s in sources:
        own = scan(s)
        hdr_names, usings, spelled = set(), set(own.usings), set()
        # The namespaces whose names s can reach: those it spells, those
        # its headers open (their types bring them in by argument-dependent
        # lookup without a word), those its aliases name, std and testing
        # (which GoogleTest's macros spell for it).
        reach = set(own.spelled) | {'std', 'testing'}
        aliases = dict(own.aliases)
        for h in headers(s):
            hdr_names |= scan(h).unqualified()
            usings |= scan(h).usings | {'%s(in %s)' % (h, n) for n in scan(h).scoped_usings}
            spelled |= scan(h).spelled
            reach |= scan(h).top_namespaces()
            aliases.update(scan(h).aliases)
        reach |= {t for a_, t in aliases.items() if a_ in own.spelled}
        info[s] = (own.names, hdr_names, own.spelled, frozenset(usings))
        hdr_spelled[s] = spelled
        reached[s] = reach
        # The namespaces only s opens: no header of it does.
        shared = set()
        for h in headers(s):
            shared |= scan(h).top_namespaces()
        private[s] = own.top_namespaces() - shared - {'std', 'testing'}

    def unq(key):
        return key.split('::')[-1]

    def hidden(a, b, x, b_unnamed):
        """Whether a's own declaration of x hides b's wherever a spells
        x: a spells it only inside namespaces of its own that declare x
        themselves, and that declaration is no function (which
        argument-dependent lookup could join with b's) unless b's x is in
        an unnamed namespace (whose members argument-dependent lookup does
        not see: no header has one, and a's own types are in its
        namespace)."""
        sa = scan(a)
        if x in sa.spelled_outside:
            return False
        mine = [F + '::' + x for F in private[a] - scan(b).top_namespaces()]
        mine = [k for k in mine if k in sa.names]
        if not mine:
            return False
        return b_unnamed or not any(k in sa.functions for k in mine)

    def clash(a, b):
        """Whether b's names could change what a means."""
        own_a, hdr_a, spelled_a, _ = info[a]
        own_b, hdr_b, _, _ = info[b]
        sa, sb = scan(a), scan(b)
        same = {x for x in own_a & own_b if sa.shares(sb, x)}
        same_names = {unq(k) for k in same}
        # What b declares that a can reach, and spells.
        for k in own_b - same:
            x = unq(k)
            if '::' in k and k.split('::')[0] not in reached[a]:
                continue
            if x in spelled_a and x not in hdr_a and x not in same_names:
                if not hidden(a, b, x, k in sb.in_unnamed):
                    return True
        for x in (hdr_b - hdr_a - same_names) & spelled_a:
            if not hidden(a, b, x, False):
                return True
        # A macro of b also reaches the headers a includes after it.
        macros = sb.macros
        return (bool((own_a & own_b) - same) or
                bool(macros & hdr_spelled[a]) or bool(sb.scoped_usings & reached[a]))

    groups = []  # (usings, [sources])
    for s in sources:
        placed = False
        for g in groups:
            if g[0] != info[s][3] or len(g[1]) >= batch:
                continue
            if any(clash(s, o) or clash(o, s) for o in g[1]):
                continue
            g[1].append(s)
            placed = True
            break
        if not placed:
            groups.append((info[s][3], [s]))
    with open(out, 'w') as f:
        for k, g in enumerate(groups):
            for s in g[1]:
                f.write('%d;%s\n' % (k, s))


if __name__ == '__main__':
    main()
