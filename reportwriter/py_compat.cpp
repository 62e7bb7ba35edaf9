// The Python side of the bridge: the Python 2 built-ins stored formulas use, and the passes that
// turn a Python 2 text into Python 3 code. Kept in ASCII: the source is compiled as CP866.
#include "reportwriter/py_internal.h"

namespace reportwriter::py {

// Gives formulas written for Python 2 their old behaviour on the embedded Python 3. CompatModule
// runs this text once as the module "rwfcompat", and the C++ side then calls into it by name.
// Compile sends a formula through rwf_compile, which rewrites tokens, parses the result and
// replaces divisions in the tree. The code runs with the built-ins from builtins_for_context,
// where it finds the replaced functions and _rwf_div. A replacement must therefore be defined here
// and also listed in _NAMES, or formulas get the runtime's own.
const char* const kCompatSource = R"PY(
import re as _re, builtins as _b, functools as _ft, math as _m, ast as _ast, io as _io, tokenize as _tok

def cmp(a, b):
    return (a > b) - (a < b)

long = int
unicode = _b.str
basestring = _b.str
xrange = _b.range
reduce = _ft.reduce
raw_input = None
unichr = _b.chr

def map(f, *seqs):
    if f is None:
        if len(seqs) == 1:
            return list(seqs[0])
        return list(_b.zip(*seqs))
    return list(_b.map(f, *seqs))

def filter(f, seq):
    if f is None:
        f = bool
    if isinstance(seq, _b.str):
        return ''.join(c for c in seq if f(c))
    if isinstance(seq, tuple):
        return tuple(x for x in seq if f(x))
    return [x for x in seq if f(x)]

def zip(*seqs):
    return list(_b.zip(*seqs))

def range(*args):
    return list(_b.range(*args))

def round(x, n=0):
    # Halves go away from zero and the answer is a float, as before.
    x = float(x)
    if n >= 0:
        f = 10.0 ** n
        y = x * f
    else:
        f = 10.0 ** -n
        y = x / f
    y = _m.floor(y + 0.5) if y >= 0 else _m.ceil(y - 0.5)
    return y / f if n >= 0 else y * f

def chr(i):
    return bytes([i]).decode('cp866')

def ord(c):
    if isinstance(c, _b.str) and len(c) == 1:
        try:
            return c.encode('cp866')[0]
        except UnicodeEncodeError:
            pass
    return _b.ord(c)

def _float_text(x):
    s = '%.12g' % x
    if s.lstrip('-').isdigit():
        s += '.0'
    return s

class _StrMeta(type):
    def __instancecheck__(cls, obj):
        return isinstance(obj, _b.str)
    def __subclasscheck__(cls, sub):
        return issubclass(sub, _b.str)

class str(_b.str, metaclass=_StrMeta):
    # Floats are written with 12 digits, as the old runtime wrote them.
    def __new__(cls, obj='', *args):
        if type(obj) is float and not args:
            return _float_text(obj)
        return _b.str(obj, *args)

def _rwf_div(a, b):
    if isinstance(a, int) and isinstance(b, int):
        return a // b
    return a / b

class _Div(_ast.NodeTransformer):
    def visit_BinOp(self, node):
        self.generic_visit(node)
        if isinstance(node.op, _ast.Div):
            return _ast.copy_location(_ast.Call(func=_ast.Name(id='_rwf_div', ctx=_ast.Load()),
                                                args=[node.left, node.right], keywords=[]), node)
        return node
    def visit_AugAssign(self, node):
        self.generic_visit(node)
        if isinstance(node.op, _ast.Div) and isinstance(node.target, _ast.Name):
            value = _ast.Call(func=_ast.Name(id='_rwf_div', ctx=_ast.Load()),
                              args=[_ast.Name(id=node.target.id, ctx=_ast.Load()), node.value], keywords=[])
            return _ast.copy_location(_ast.Assign(targets=[node.target], value=value), node)
        return node

def _tokens(src):
    # "<>" becomes "!=" and the "L" of a long literal goes; strings and comments stay.
    out = []
    i, n = 0, len(src)
    while i < n:
        c = src[i]
        if c == '#':
            j = src.find('\n', i)
            j = n if j < 0 else j
            out.append(src[i:j]); i = j
        elif c in '\'"':
            q = src[i:i + 3] if src[i:i + 3] in ('"""', "'''") else c
            j = i + len(q)
            while j < n and not src.startswith(q, j):
                j += 2 if src[j] == '\\' else 1
            j = min(n, j + len(q))
            out.append(src[i:j]); i = j
        elif c.isalpha() or c == '_':
            j = i
            while j < n and (src[j].isalnum() or src[j] == '_'):
                j += 1
            out.append(src[i:j]); i = j
        elif c.isdigit() or (c == '.' and i + 1 < n and src[i + 1].isdigit()):
            j = i
            while j < n and (src[j].isalnum() or src[j] in '._'):
                if src[j] in 'eE' and j + 1 < n and src[j + 1] in '+-' and not src[i:i + 2].lower() == '0x':
                    j += 1
                j += 1
            tok = src[i:j]
            if len(tok) > 1 and tok[-1] in 'lL':
                tok = tok[:-1]
            out.append(tok); i = j
        elif src.startswith('<>', i):
            out.append('!='); i += 2
        else:
            out.append(c); i += 1
    return ''.join(out)

def rwf_compile(src, mode):
    src = src.replace('\r\n', '\n').replace('\r', '\n')
    if mode == 'eval':
        src = src.strip()
    tree = _ast.parse(_tokens(src), '<string>', mode)
    tree = _ast.fix_missing_locations(_Div().visit(tree))
    return compile(tree, '<string>', mode)

_REMOVED = ('string', 'sets', 'exceptions', 'md5', 'sha', 'popen2', 'commands', 'new', 'cPickle',
            'StringIO', 'cStringIO', 'UserDict', 'Tkinter', 'urllib2', 'ConfigParser', 'Queue')

def rwf_check(src, mode):
    found = []
    try:
        rwf_compile(src, mode)
    except SyntaxError as e:
        if _re.search(r'(?m)^\s*print\b(?!\s*\()', src):
            found.append('print')
        found.append('syntax: %s (line %s, offset %s)' % (e.msg, e.lineno, e.offset))
        return found
    src = _tokens(src.replace('\r\n', '\n').replace('\r', '\n'))
    tree = _ast.parse(src.strip() if mode == 'eval' else src, '<string>', mode)
    for node in _ast.walk(tree):
        if isinstance(node, _ast.Attribute) and node.attr == 'has_key':
            if 'has_key' not in found:
                found.append('has_key')
        elif isinstance(node, (_ast.Import, _ast.ImportFrom)):
            names = [a.name for a in node.names] if isinstance(node, _ast.Import) else [node.module or '']
            for name in names:
                if name.split('.')[0] in _REMOVED:
                    found.append('module ' + name)
    return found

class _LogWriter(_io.TextIOBase):
    def __init__(self, sink):
        self._sink = sink
        self._parts = []
    def writable(self):
        return True
    # The pieces of the open line wait in a list and each text is cut once: many writes
    # without a line end cost their length, not its square.
    def write(self, text):
        if not isinstance(text, str):
            raise TypeError('write() argument must be str, not ' + type(text).__name__)
        lines = text.split('\n')
        if len(lines) > 1:
            self._parts.append(lines[0])
            self._sink(''.join(self._parts))
            for line in lines[1:-1]:
                self._sink(line)
            self._parts = [lines[-1]] if lines[-1] else []
        elif text:
            self._parts.append(text)
        return len(text)
    def flush(self):
        if self._parts:
            line = ''.join(self._parts)
            self._parts = []
            self._sink(line)

_NAMES = ('cmp', 'long', 'unicode', 'basestring', 'xrange', 'reduce', 'unichr', 'map', 'filter', 'zip',
          'range', 'round', 'chr', 'ord', 'str', '_rwf_div')

def builtins_for_context():
    d = dict(_b.__dict__)
    g = globals()
    for name in _NAMES:
        d[name] = g[name]
    return d
)PY";

}  // namespace reportwriter::py
