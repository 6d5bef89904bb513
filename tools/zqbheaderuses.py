#!/usr/bin/env python3
"""Checks that every header of the product includes the standard headers
for the standard names it spells, itself or through the project headers it
includes.

The check that each header compiles alone parses the standard headers from
one precompiled header of all of them, so there a header that spells
std::map without including <map> would still compile. This check closes
that gap: each standard name a header spells (std::X, and the fixed-width
integer types) needs one of the standard headers that declare it among the
header's own includes or those of the project headers it includes, however
deep. A standard name missing from the table below fails the check too, so
that the table grows with the names the code uses.

usage: zqbheaderuses.py ROOT FOLDER...
Checks the headers (*.h) under ROOT/FOLDER; exits 1 naming each header and
standard name that lacks its include.
"""
import os
import re
import sys

# Imported modules leave no compiled copies beside their sources: the tree
# stays as it was cloned.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zqbunitygroups import tokenize  # noqa: E402

# Headers that bring std::move, std::forward, std::swap and std::pair with
# them in libstdc++ (bits/move.h, bits/stl_pair.h): a header that includes
# one of them compiles with these names.
_UTILITY = ('utility', 'algorithm', 'array', 'atomic', 'bitset', 'functional', 'map', 'memory',
            'mutex', 'optional', 'set', 'span', 'string', 'string_view', 'thread', 'tuple',
            'unordered_map', 'unordered_set', 'variant', 'vector', 'condition_variable',
            'exception')
_SIZE_T = ('cstddef', 'cstdint', 'cstring', 'cstdlib', 'cstdio', 'ctime', 'cwchar') + _UTILITY

# The standard names the code spells, each with the standard headers that
# declare it.
DECLARED_IN = {
    'u16string': ('string',), 'string': ('string',), 'basic_string': ('string',),
    'u8string': ('string',), 'u32string': ('string',), 'wstring': ('string',),
    'to_string': ('string',), 'stoi': ('string',), 'stol': ('string',),
    'stoll': ('string',), 'stoul': ('string',), 'stoull': ('string',),
    'stod': ('string',), 'char_traits': ('string', 'string_view'),
    'u16string_view': ('string_view', 'string'), 'string_view': ('string_view', 'string'),
    'basic_string_view': ('string_view', 'string'),
    'unique_ptr': ('memory',), 'shared_ptr': ('memory',), 'weak_ptr': ('memory',),
    'destroying_delete_t': ('new',),
    'make_unique': ('memory',), 'make_shared': ('memory',),
    'enable_shared_from_this': ('memory',), 'allocator': ('memory',),
    'vector': ('vector',), 'array': ('array',), 'map': ('map',), 'multimap': ('map',),
    'set': ('set',), 'multiset': ('set',), 'unordered_map': ('unordered_map',),
    'unordered_multimap': ('unordered_map',), 'unordered_set': ('unordered_set',),
    'deque': ('deque',), 'list': ('list',), 'bitset': ('bitset',), 'span': ('span',),
    'optional': ('optional',), 'nullopt': ('optional',), 'nullopt_t': ('optional',),
    'variant': ('variant',), 'monostate': ('variant',), 'bad_variant_access': ('variant',),
    'holds_alternative': ('variant',), 'get_if': ('variant',), 'visit': ('variant',),
    'get': ('variant', 'tuple', 'utility', 'array'),
    'tuple': ('tuple',), 'tie': ('tuple',), 'make_tuple': ('tuple',),
    'function': ('functional',), 'hash': ('functional', 'string', 'string_view', 'memory',
                                          'unordered_map', 'unordered_set', 'bitset', 'variant',
                                          'optional', 'thread'),
    'atomic': ('atomic',), 'atomic_flag': ('atomic',), 'memory_order': ('atomic',),
    'memory_order_relaxed': ('atomic',), 'memory_order_acquire': ('atomic',),
    'memory_order_release': ('atomic',), 'memory_order_acq_rel': ('atomic',),
    'memory_order_seq_cst': ('atomic',),
    'mutex': ('mutex',), 'recursive_mutex': ('mutex',), 'timed_mutex': ('mutex',),
    'lock_guard': ('mutex',), 'unique_lock': ('mutex',), 'scoped_lock': ('mutex',),
    'shared_mutex': ('shared_mutex',), 'shared_lock': ('shared_mutex',),
    'once_flag': ('mutex',), 'call_once': ('mutex',),
    'condition_variable': ('condition_variable',), 'thread': ('thread',),
    'exception': ('exception',), 'exception_ptr': ('exception',),
    'current_exception': ('exception',), 'rethrow_exception': ('exception',),
    'make_exception_ptr': ('exception',), 'terminate': ('exception',),
    # libstdc++'s <string> declares the exceptions its members throw.
    'out_of_range': ('stdexcept', 'string'), 'runtime_error': ('stdexcept',),
    'logic_error': ('stdexcept',), 'invalid_argument': ('stdexcept',),
    'length_error': ('stdexcept', 'string'), 'range_error': ('stdexcept',),
    'overflow_error': ('stdexcept',),
    'initializer_list': ('initializer_list',) + _UTILITY,
    'type_info': ('typeinfo',),
    'endian': ('bit',), 'bit_cast': ('bit',), 'popcount': ('bit',), 'countl_zero': ('bit',),
    'countr_zero': ('bit',), 'has_single_bit': ('bit',), 'bit_width': ('bit',),
    'memcpy': ('cstring',), 'memset': ('cstring',), 'memcmp': ('cstring',),
    'memmove': ('cstring',), 'strlen': ('cstring',),
    'size_t': _SIZE_T, 'ptrdiff_t': _SIZE_T, 'nullptr_t': _SIZE_T, 'byte': ('cstddef',),
    'max': ('algorithm',), 'min': ('algorithm',), 'sort': ('algorithm',),
    'find': ('algorithm',), 'find_if': ('algorithm',), 'fill': ('algorithm',),
    'copy': ('algorithm',), 'clamp': ('algorithm',), 'lower_bound': ('algorithm',),
    'move': _UTILITY, 'forward': _UTILITY, 'swap': _UTILITY, 'exchange': ('utility',),
    'pair': _UTILITY, 'make_pair': _UTILITY, 'declval': _UTILITY,
    'numeric_limits': ('limits',),
    'chrono': ('chrono',),
    'int8_t': ('cstdint',), 'int16_t': ('cstdint',), 'int32_t': ('cstdint',),
    'int64_t': ('cstdint',), 'uint8_t': ('cstdint',), 'uint16_t': ('cstdint',),
    'uint32_t': ('cstdint',), 'uint64_t': ('cstdint',), 'intptr_t': ('cstdint',),
    'uintptr_t': ('cstdint',),
}
# Spelled without std:: too.
UNQUALIFIED = {'int8_t', 'int16_t', 'int32_t', 'int64_t', 'uint8_t', 'uint16_t', 'uint32_t',
               'uint64_t', 'intptr_t', 'uintptr_t'}
# Standard names that come with the language (no header declares them).
BUILTIN = set()

INCLUDE = re.compile(r'include\s*([<"])([^>"]+)[>"]')


class Header:
    def __init__(self, path):
        with open(path, encoding='utf-8', errors='replace') as f:
            tokens, directives = tokenize(f.read())
        self.system = set()
        self.project = []
        for d in directives:
            m = INCLUDE.match(d)
            if not m:
                continue
            if m.group(1) == '<':
                self.system.add(m.group(2))
            else:
                self.project.append(m.group(2))
        self.uses = set()
        for k, t in enumerate(tokens):
            if t == 'std' and k + 2 < len(tokens) and tokens[k + 1] == '::':
                if k > 0 and tokens[k - 1] in ('namespace', '::'):
                    continue
                self.uses.add(tokens[k + 2])
            elif t in UNQUALIFIED and (k == 0 or tokens[k - 1] != '::'):
                self.uses.add(t)


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    root = os.path.abspath(sys.argv[1])
    cache = {}

    def load(rel):
        if rel not in cache:
            path = os.path.join(root, rel)
            cache[rel] = Header(path) if os.path.isfile(path) else None
        return cache[rel]

    def reachable(rel):
        """The standard headers a header includes, itself or through the
        project headers it includes."""
        seen, todo, system = set(), [rel], set()
        while todo:
            cur = todo.pop()
            if cur in seen:
                continue
            seen.add(cur)
            h = load(cur)
            if h is None:
                continue
            system |= h.system
            for inc in h.project:
                # Project headers are named from the root; a name beside the
                # including file is looked up there first, as the compiler does.
                beside = os.path.normpath(os.path.join(os.path.dirname(cur), inc))
                todo.append(beside if os.path.isfile(os.path.join(root, beside)) else inc)
        return system

    headers = []
    for folder in sys.argv[2:]:
        for base, _dirs, files in os.walk(os.path.join(root, folder)):
            for f in files:
                if f.endswith('.h'):
                    headers.append(os.path.relpath(os.path.join(base, f), root))
    problems = []
    for rel in sorted(headers):
        uses = load(rel).uses - BUILTIN
        if not uses:
            continue
        system = reachable(rel)
        for name in sorted(uses):
            wanted = DECLARED_IN.get(name)
            if wanted is None:
                problems.append(f'{rel}: std::{name} is not in the table of '
                                f'tools/zqbheaderuses.py: add it with the headers that declare it')
            elif not system.intersection(wanted):
                spelled = name if name in UNQUALIFIED else 'std::' + name
                problems.append(f'{rel} uses {spelled} but includes none of '
                                + ', '.join(f'<{w}>' for w in wanted[:4])
                                + (' ...' if len(wanted) > 4 else '')
                                + ' (itself or through the project headers it includes)')
    for p in problems:
        print(p)
    if problems:
        return 1
    print(f'{len(headers)} header(s) include the standard headers of the names they use')
    return 0


if __name__ == '__main__':
    sys.exit(main())
