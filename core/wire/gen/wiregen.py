#!/usr/bin/python3
"""The server's wire layer, generated from the protocol's XML descriptions.

Reads the XML modules (xcb-proto's schema: Debian's for the core protocol and
the extensions it describes, ours in core/wire/xml/ for the rest) and the
server's swap rules, and writes, per module, a header of request views,
reply and event builders and opcode, event, error and value enumerations,
and a source file of the layout tables the swapper walks.

  wiregen.py --out DIR [--rules FILE] [--module NAME]... XML...

Every XML file given is read (imports are looked up among them); headers
and tables are written for the modules named with --module (all when none
is named). `--check` only reads and resolves, writing nothing.
"""

import argparse
import copy
import keyword
import os
import re
import sys
import xml.etree.ElementTree as ET

# ---------------------------------------------------------------- types


class Prim:
    """A primitive wire type."""

    def __init__(self, name, size, cpp, kind):
        self.name, self.size, self.cpp, self.kind = name, size, cpp, kind

    fixed = True

    def __repr__(self):
        return self.name


PRIMS = {
    'CARD8': Prim('CARD8', 1, 'uint8_t', 'u'),
    'CARD16': Prim('CARD16', 2, 'uint16_t', 'u'),
    'CARD32': Prim('CARD32', 4, 'uint32_t', 'u'),
    'CARD64': Prim('CARD64', 8, 'uint64_t', 'u'),
    'INT8': Prim('INT8', 1, 'int8_t', 'i'),
    'INT16': Prim('INT16', 2, 'int16_t', 'i'),
    'INT32': Prim('INT32', 4, 'int32_t', 'i'),
    'INT64': Prim('INT64', 8, 'int64_t', 'i'),
    'BYTE': Prim('BYTE', 1, 'uint8_t', 'u'),
    'BOOL': Prim('BOOL', 1, 'uint8_t', 'u'),
    'char': Prim('char', 1, 'uint8_t', 'u'),
    'void': Prim('void', 1, 'uint8_t', 'u'),
    'float': Prim('float', 4, 'float', 'f'),
    'double': Prim('double', 8, 'double', 'f'),
    'fd': Prim('fd', 0, 'int', 'u'),
}

READ = {('u', 1): 'u8', ('u', 2): 'u16', ('u', 4): 'u32', ('u', 8): 'u64',
        ('i', 1): 'i8', ('i', 2): 'i16', ('i', 4): 'i32', ('i', 8): 'i64',
        ('f', 4): 'f32', ('f', 8): 'f64'}


class GenError(Exception):
    pass


class Expr:
    """A length or switch expression: (op, args...)."""

    def __init__(self, op, *args):
        self.op, self.args = op, args


class Item:
    """One element of a layout, in XML order."""

    def __init__(self, kind, name='', type=None, typename='', count=1, expr=None):
        self.kind = kind            # field pad align list switch case bitcase
        self.name = name
        self.type = type            # Prim or Struct
        self.typename = typename    # as the XML wrote it (TIMESTAMP, WINDOW)
        self.count = count          # field: values; pad: bytes; align: boundary
        self.expr = expr            # list length, switch value, case match
        self.exprs = []             # case/bitcase: its match expressions
        self.body = None            # case/bitcase: Layout; switch: [case items]
        self.enum = None
        self.flags = set()
        self.units = 'Elements'
        self.unitsField = None      # name of the field Format/DecnetAddress read
        self.implicit = False       # opcode, length, sequence: written by the generator
        self.valueList = False      # a switch of 32-bit words, read as a list


class Layout:
    def __init__(self, name, kind, module):
        self.name, self.kind, self.module = name, kind, module
        self.items = []
        self.xname = name
        self.number = None
        self.reply = None
        self.lengthRule = None
        self.onWrongLength = 'BadLength'
        self.swapLength = True
        self.noSequence = False
        self.isUnion = False

    # Sizes: fixed prefix, and whether the whole is fixed.
    def sizes(self):
        off = 0
        for it in self.items:
            s = item_size(it, off)
            if s is None:
                return off, False
            off += s
        return off, True

    @property
    def fixed(self):
        return self.sizes()[1]

    @property
    def size(self):
        return self.sizes()[0]


Struct = Layout


def item_size(it, off):
    """Bytes an item takes when that is known from the layout alone."""
    if it.kind == 'field':
        if isinstance(it.type, Prim):
            return it.type.size * it.count
        return it.type.size * it.count if it.type.fixed else None
    if it.kind == 'pad':
        return it.count
    if it.kind == 'align':
        return None if it.count > 1 and off is None else ((-off) % it.count if it.count > 1 else 0)
    if it.kind == 'list':
        if it.expr is not None and it.expr.op == 'value' and 'toEnd' not in it.flags:
            esize = it.type.size if isinstance(it.type, Prim) else (it.type.size if it.type.fixed else None)
            return None if esize is None else esize * it.expr.args[0]
        return None
    return None


class Enum:
    def __init__(self, name):
        self.name = name
        self.items = []   # (name, value)


class Module:
    def __init__(self, path, root):
        self.path = path
        self.root = root
        self.header = root.get('header')
        self.xname = root.get('extension-xname', '')
        self.extName = root.get('extension-name', '')
        self.major = root.get('major-version')
        self.minor = root.get('minor-version')
        self.imports = [e.text.strip() for e in root.findall('import')]
        self.types = {}      # name -> Prim | Layout (struct/union)
        self.enums = {}
        self.structs = []
        self.requests = []
        self.events = []
        self.errors = []
        self.resolved = False

    @property
    def isExt(self):
        return bool(self.xname)


# ---------------------------------------------------------------- reading


class Reader:
    def __init__(self, paths, lenient=False):
        self.modules = {}
        self.lenient = lenient
        self.notes = []
        for p in paths:
            root = ET.parse(p).getroot()
            m = Module(p, root)
            self.modules[m.header] = m
        for m in list(self.modules.values()):
            self.resolve(m)

    def lookup(self, m, name, seen=None):
        if ':' in name:
            hdr, name = name.split(':', 1)
            target = self.modules.get(hdr)
            if not target:
                raise GenError('%s: no module %s for type %s' % (m.header, hdr, name))
            self.resolve(target)
            # A module's own type of a primitive's name (sync's INT64, a
            # pair of 32-bit values) is the module's.
            if name in target.types:
                return target.types[name]
            return self.lookup(target, name)
        if name in PRIMS:
            return PRIMS[name]
        if name in m.types:
            return m.types[name]
        for imp in m.imports:
            target = self.modules.get(imp)
            if target:
                self.resolve(target)
                if name in target.types:
                    return target.types[name]
        raise GenError('%s: unknown type %s' % (m.header, name))

    def resolve(self, m):
        if m.resolved:
            return
        m.resolved = True
        for imp in m.imports:
            if imp not in self.modules:
                raise GenError('%s imports %s, which was not given' % (m.header, imp))
            self.resolve(self.modules[imp])
        copies = []
        for e in m.root:
            tag = e.tag
            try:
                if tag in ('xidtype', 'xidunion'):
                    m.types[e.get('name')] = PRIMS['CARD32']
                elif tag == 'typedef':
                    m.types[e.get('newname')] = self.lookup(m, e.get('oldname'))
                elif tag == 'enum':
                    m.enums[e.get('name')] = self.enum(e)
                elif tag in ('struct', 'union'):
                    s = Layout(e.get('name'), 'struct', m)
                    s.isUnion = tag == 'union'
                    s.items = self.items(m, e, s)
                    if s.isUnion:
                        s.unionSize = max(item_size(i, 0) or 0 for i in s.items)
                    m.types[s.name] = s
                    m.structs.append(s)
                elif tag == 'request':
                    m.requests.append(self.request(m, e))
                elif tag == 'event':
                    m.events.append(self.packet(m, e, 'event'))
                elif tag == 'error':
                    m.errors.append(self.packet(m, e, 'error'))
                elif tag in ('eventcopy', 'errorcopy'):
                    copies.append(e)
                elif tag in ('import', 'doc'):
                    pass
                elif tag == 'eventstruct':
                    m.types[e.get('name')] = Prim(e.get('name'), 32, 'uint8_t', 'u')
                else:
                    self.note(m, 'element %s left out' % tag)
            except GenError as err:
                if not self.lenient:
                    raise
                self.note(m, str(err))
        for e in copies:
            kind = 'event' if e.tag == 'eventcopy' else 'error'
            pool = m.events if kind == 'event' else m.errors
            ref = e.get('ref')
            src = next((p for p in pool if p.name == ref), None)
            if src is None:
                for imp in m.imports:
                    t = self.modules.get(imp)
                    pool2 = (t.events if kind == 'event' else t.errors) if t else []
                    src = next((p for p in pool2 if p.name == ref), None)
                    if src:
                        break
            if src is None:
                self.note(m, '%s copy of unknown %s' % (kind, ref))
                continue
            c = Layout(e.get('name'), kind, m)
            c.items = [copy.copy(it) for it in src.items]
            c.number = int(e.get('number'))
            c.noSequence = src.noSequence
            c.copyOf = src.name
            pool.append(c)
        m.events.sort(key=lambda p: p.number)
        m.errors.sort(key=lambda p: p.number)
        # A module with no extension name but the core protocol's holds
        # structures and enums alone (GL's render command headers): its
        # requests, events and errors would have no opcodes to be found by.
        if not m.isExt and m.header != 'xproto' and (m.requests or m.events or m.errors):
            raise GenError('%s: a module with no extension name holds structures and enums alone' % m.header)

    def note(self, m, text):
        self.notes.append('%s: %s' % (m.header, text))

    def enum(self, e):
        en = Enum(e.get('name'))
        for it in e.findall('item'):
            v = it.find('value')
            b = it.find('bit')
            if v is not None:
                val = int(v.text, 0)
                en.items.append((it.get('name'), str(val), val))
            elif b is not None:
                en.items.append((it.get('name'), '1u << %d' % int(b.text), 1 << int(b.text)))
            else:
                # An item without a value takes the next one.
                val = en.items[-1][2] + 1 if en.items else 0
                en.items.append((it.get('name'), str(val), val))
        return en

    def expr(self, m, e):
        t = e.tag
        if t == 'value':
            return Expr('value', int(e.text.strip(), 0))
        if t == 'bit':
            return Expr('value', 1 << int(e.text.strip()))
        if t == 'fieldref':
            return Expr('field', e.text.strip())
        if t == 'enumref':
            en = self.find_enum(m, e.get('ref'))
            name = e.text.strip()
            for n, _, v in en.items:
                if n == name:
                    return Expr('value', v)
            raise GenError('%s: no item %s in enum %s' % (m.header, name, en.name))
        if t == 'op':
            a, b = [self.expr(m, c) for c in e]
            return Expr(e.get('op'), a, b)
        if t == 'unop':
            return Expr('~', self.expr(m, e[0]))
        if t == 'popcount':
            return Expr('popcount', self.expr(m, e[0]))
        raise GenError('%s: expression %s is not supported' % (m.header, t))

    def find_enum(self, m, name):
        if name in m.enums:
            return m.enums[name]
        for imp in m.imports:
            t = self.modules.get(imp)
            if t and name in t.enums:
                return t.enums[name]
        raise GenError('%s: unknown enum %s' % (m.header, name))

    def items(self, m, parent, layout):
        out = []
        for e in parent:
            t = e.tag
            if t == 'field' or t == 'exprfield':
                typ = self.lookup(m, e.get('type'))
                it = Item('field', e.get('name'), typ, e.get('type'))
                it.enum = e.get('enum') or e.get('mask') or e.get('altenum') or e.get('altmask')
                if t == 'exprfield':
                    it.flags.add('expr')
                out.append(it)
            elif t == 'pad':
                if e.get('align'):
                    out.append(Item('align', count=int(e.get('align'))))
                else:
                    out.append(Item('pad', count=int(e.get('bytes'))))
            elif t == 'list':
                typ = self.lookup(m, e.get('type'))
                ex = [c for c in e if c.tag not in ('doc',)]
                it = Item('list', e.get('name'), typ, e.get('type'), expr=self.expr(m, ex[0]) if ex else None)
                it.enum = e.get('enum') or e.get('mask')
                out.append(it)
            elif t == 'switch':
                sw = Item('switch', e.get('name'))
                kids = [c for c in e if c.tag not in ('doc', 'required_start_align')]
                sw.expr = self.expr(m, kids[0])
                sw.body = []
                for c in kids[1:]:
                    if c.tag not in ('bitcase', 'case'):
                        continue
                    ci = Item(c.tag, c.get('name') or '')
                    exprs, fields = [], []
                    for k in c:
                        if k.tag in ('value', 'bit', 'fieldref', 'enumref', 'op', 'unop', 'popcount'):
                            exprs.append(self.expr(m, k))
                        else:
                            fields.append(k)
                    ci.exprs = exprs
                    body = Layout('%s_%s' % (layout.name, ci.name or 'case'), 'body', m)
                    holder = ET.Element('x')
                    holder.extend(fields)
                    body.items = self.items(m, holder, body)
                    ci.body = body
                    sw.body.append(ci)
                out.append(sw)
            elif t == 'valueparam':
                mt = self.lookup(m, e.get('value-mask-type'))
                f = Item('field', e.get('value-mask-name'), mt, e.get('value-mask-type'))
                out.append(f)
                if e.get('value-mask-pad'):
                    out.append(Item('pad', count=int(e.get('value-mask-pad'))))
                out.append(Item('list', e.get('value-list-name'), PRIMS['CARD32'], 'CARD32',
                                expr=Expr('popcount', Expr('field', e.get('value-mask-name')))))
            elif t in ('doc', 'reply', 'required_start_align', 'fd', 'length'):
                pass
            else:
                raise GenError('%s: %s in %s is not supported' % (m.header, t, layout.name))
        return out

    def request(self, m, e):
        r = Layout(e.get('name'), 'request', m)
        r.number = int(e.get('opcode'))
        body = self.items(m, e, r)
        head = [implicit('major_opcode', 'CARD8')]
        if m.isExt:
            head += [implicit('minor_opcode', 'CARD8'), implicit('length', 'CARD16', 'length')]
        else:
            first = byte_one(body, r)
            head += first + [implicit('length', 'CARD16', 'length')]
        r.items = head + body
        rep = e.find('reply')
        if rep is not None:
            p = Layout(r.name, 'reply', m)
            p.number = r.number
            body = self.items(m, rep, p)
            p.items = [implicit('response_type', 'CARD8')] + byte_one(body, p) + \
                [implicit('sequence', 'CARD16'), implicit('length', 'CARD32', 'length')] + body
            pad_to_32(p)
            r.reply = p
        return r

    def packet(self, m, e, kind):
        p = Layout(e.get('name'), kind, m)
        p.number = int(e.get('number'))
        p.noSequence = e.get('no-sequence-number') == 'true'
        body = self.items(m, e, p)
        if e.get('xge') == 'true':
            # A generic event: its extension, length and type lead the body.
            p.items = [implicit('response_type', 'CARD8'), implicit('extension', 'CARD8'),
                       implicit('sequence', 'CARD16'), implicit('length', 'CARD32', 'length'),
                       implicit('event_type', 'CARD16')] + body
        elif kind == 'error':
            p.items = [implicit('response_type', 'CARD8'), implicit('error_code', 'CARD8'),
                       implicit('sequence', 'CARD16')] + body
        elif p.noSequence:
            p.items = [implicit('response_type', 'CARD8')] + body
        else:
            p.items = [implicit('response_type', 'CARD8')] + byte_one(body, p) + [implicit('sequence', 'CARD16')]\
                + body
        if e.get('xge') == 'true':
            p.xge = True
        else:
            pad_to_32(p)
        return p


def pad_to_32(p):
    """Events, errors and replies are never shorter than 32 bytes: what the
    XML leaves undescribed of them is unused."""
    size, fixed = p.sizes()
    if fixed and size < 32:
        p.items.append(Item('pad', count=32 - size))


def implicit(name, typename, flag=None):
    it = Item('field', name, PRIMS[typename], typename)
    it.implicit = True
    if flag == 'length':
        it.flags.add('length')
    return it


def byte_one(body, layout):
    """The item of byte 1: the first one of the body when it is a byte."""
    if body:
        first = body[0]
        size = item_size(first, 1)
        if size == 1:
            return [body.pop(0)]
        if first.kind == 'pad' and first.count > 1:
            raise GenError('%s: unused bytes %d at byte 1' % (layout.name, first.count))
    return [Item('pad', count=1)]


# ---------------------------------------------------------------- rules


class Rules:
    """The server's own swap rules: what the protocol's layouts leave open."""

    def __init__(self, path):
        self.modules, self.requests, self.lists, self.pads, self.events = {}, {}, {}, {}, {}
        self.used = set()
        if not path:
            return
        root = ET.parse(path).getroot()
        for e in root:
            h = e.get('header')
            if e.tag == 'module':
                self.modules[h] = e.attrib
            elif e.tag == 'request':
                self.requests[(h, e.get('name'))] = e.attrib
            elif e.tag == 'list':
                self.lists[(h, e.get('kind', 'request'), e.get('packet'), e.get('name'))] = e.attrib
            elif e.tag == 'unused':
                self.pads.setdefault((h, e.get('kind', 'event'), e.get('packet')), []).append(e.attrib)
            elif e.tag == 'event-swap':
                self.events[(h, e.get('request'))] = e.attrib
            else:
                raise GenError('%s: unknown rule %s' % (path, e.tag))

    RULE = {'exact': 'Exact', 'at-least': 'AtLeast', 'any': 'Any'}

    def apply(self, m):
        mod = self.modules.get(m.header, {})
        self.used.add(('module', m.header))
        for r in m.requests:
            fixed, isfixed = r.sizes()
            r.lengthRule = 'Exact' if isfixed else 'AtLeast'
            if mod.get('length'):
                r.lengthRule = self.RULE[mod['length']]
            r.onWrongLength = mod.get('on-wrong-length', 'BadLength')
            r.swapLength = mod.get('swap-length', 'true') == 'true'
            rr = self.requests.get((m.header, r.name))
            if rr:
                self.used.add(('request', m.header, r.name))
                if rr.get('length'):
                    r.lengthRule = self.RULE[rr['length']]
                if rr.get('swap-length'):
                    r.swapLength = rr['swap-length'] == 'true'
            ev = self.events.get((m.header, r.name))
            if ev:
                self.used.add(('event-swap', m.header, r.name))
                self.event_body(r, int(ev['offset']))
            self.lists_of(m, 'request', r)
            if r.reply:
                self.lists_of(m, 'reply', r.reply)
        for ev in m.events:
            self.lists_of(m, 'event', ev)
            self.pads_of(m, 'event', ev)

    def event_body(self, r, at):
        """The swap table sees one 32-byte event from `at` on."""
        off, keep = 0, []
        for it in r.items:
            if off < at:
                keep.append(it)
            s = item_size(it, off)
            if s is None:
                raise GenError('%s: an event body past the fixed part' % r.name)
            off += s
        if off != at + 32:
            raise GenError('%s: %d bytes from %d, not one event' % (r.name, off - at, at))
        ev = Item('list', 'event', PRIMS['char'], 'char', expr=Expr('value', 32))
        ev.units = 'Event'
        r.swapItems = keep + [ev]

    def lists_of(self, m, kind, layout):
        for it in layout.items:
            rule = self.lists.get((m.header, kind, layout.name, it.name))
            if not rule:
                continue
            self.used.add(('list', m.header, kind, layout.name, it.name))
            units = rule['units']
            if it.kind == 'field' and isinstance(it.type, Layout) and it.type.isUnion:
                # A union chosen by a field: its bytes, in the units it says.
                it.kind = 'list'
                it.expr = Expr('value', it.type.unionSize)
                it.unionType = it.type
                it.typename = 'void'
                it.type = PRIMS['void']
            it.units = {'format': 'Format', 'event': 'Event', 'decnet-address': 'DecnetAddress'}[units]
            it.unitsField = rule.get('field')

    def pads_of(self, m, kind, layout):
        for rule in self.pads.get((m.header, kind, layout.name), []):
            self.used.add(('unused', m.header, layout.name, rule['offset']))
            want = int(rule['offset'])
            n = int(rule.get('bytes', '1'))
            off = 0
            for i, it in enumerate(layout.items):
                s = item_size(it, off)
                if it.kind == 'pad' and off <= want < off + it.count:
                    # The unused bytes split around the rule's.
                    before, after = want - off, off + it.count - want - n
                    if after < 0:
                        raise GenError('%s: rule at %d overruns unused bytes' % (layout.name, want))
                    if rule.get('as'):
                        mid = Item('field', 'unused', PRIMS[rule['as']], rule['as'])
                    else:
                        mid = Item('pad', count=n)
                        mid.flags.add('keep')
                    layout.items[i:i + 1] = ([Item('pad', count=before)] if before else []) + [mid] + \
                        ([Item('pad', count=after)] if after else [])
                    break
                if s is None:
                    raise GenError('%s: rule at %d past the fixed part' % (layout.name, want))
                off += s
            else:
                raise GenError('%s: no unused byte at %d' % (layout.name, want))

    def unused_rules(self, generated):
        out = []
        for h in self.modules:
            if h in generated and ('module', h) not in self.used:
                out.append('module %s' % h)
        for (h, n) in self.requests:
            if h in generated and ('request', h, n) not in self.used:
                out.append('request %s %s' % (h, n))
        for (h, k, p, n) in self.lists:
            if h in generated and ('list', h, k, p, n) not in self.used:
                out.append('list %s %s %s' % (h, p, n))
        for (h, n) in self.events:
            if h in generated and ('event-swap', h, n) not in self.used:
                out.append('event-swap %s %s' % (h, n))
        return out


# ---------------------------------------------------------------- naming

CPP_RESERVED = set(keyword.kwlist) | {
    'alignas', 'alignof', 'and', 'and_eq', 'asm', 'auto', 'bitand', 'bitor', 'bool', 'break', 'case', 'catch',
    'char', 'class', 'compl', 'const', 'constexpr', 'const_cast', 'continue', 'decltype', 'default', 'delete',
    'do', 'double', 'dynamic_cast', 'else', 'enum', 'explicit', 'export', 'extern', 'false', 'float', 'for',
    'friend', 'goto', 'if', 'inline', 'int', 'long', 'mutable', 'namespace', 'new', 'noexcept', 'not',
    'not_eq', 'nullptr', 'operator', 'or', 'or_eq', 'private', 'protected', 'public', 'register',
    'reinterpret_cast', 'return', 'short', 'signed', 'sizeof', 'static', 'static_assert', 'static_cast',
    'struct', 'switch', 'template', 'this', 'thread_local', 'throw', 'true', 'try', 'typedef', 'typeid',
    'typename', 'union', 'unsigned', 'using', 'virtual', 'void', 'volatile', 'wchar_t', 'while', 'xor',
    'xor_eq', 'concept', 'requires', 'co_await', 'co_return', 'co_yield', 'char8_t', 'consteval',
    'constinit',
    # the views' own members
    'in_', 'at_', 'p_', 'bytes_', 'data', 'size', 'rest', 'wireBytes', 'sizeMatches', 'sizeAtLeast',
    'byteSize', 'init', 'kOpcode', 'kNumber', 'kFixedBytes', 'kBytes',
}


def camel(name):
    parts = name.split('_')
    s = parts[0] + ''.join(p[:1].upper() + p[1:] for p in parts[1:])
    if s in CPP_RESERVED or s in ('None',):
        s += '_'
    return s


def ident(name):
    s = re.sub(r'[^A-Za-z0-9_]', '_', name)
    if s[:1].isdigit():
        s = '_' + s
    if s in CPP_RESERVED:
        s += '_'
    return s


def ns_of(m):
    return 'xt::wire' if m.header == 'xproto' else 'xt::wire::' + ident(m.header)


# ---------------------------------------------------------------- layouts as C++ expressions


class Emitter:
    """Writes one module's header and layout tables."""

    def __init__(self, reader, m):
        self.r, self.m = reader, m
        self.out = []

    # ---- views

    def scalar_cpp(self, it):
        t = it.type
        if t.kind == 'f':
            return t.cpp
        return t.cpp

    def read_call(self, t, off):
        return 'in_.%s(%s)' % (READ[(t.kind, t.size)], off)

    def elem_view(self, t):
        """The C++ type of one element of a list, or None for values."""
        return None if isinstance(t, Prim) else self.type_ref(t)

    def type_ref(self, s):
        if s.module is self.m:
            return '%s<O>' % ident(s.name)
        return '%s::ordered::%s<O>' % (ns_of(s.module), ident(s.name))

    def offsets(self, layout):
        """Each item's offset: an int when fixed, else a C++ expression."""
        offs = []
        off = 0
        dyn = None   # C++ expression once offsets stop being constant
        for it in layout.items:
            cur = off if dyn is None else dyn
            offs.append(cur)
            s = item_size(it, off if dyn is None else None)
            if s is not None and dyn is None:
                off += s
                continue
            if dyn is None:
                dyn = str(off)
            dyn = self.advance(layout, it, dyn)
        return offs, (off if dyn is None else dyn)

    def advance(self, layout, it, cur):
        if it.kind == 'pad':
            return '%s + %d' % (cur, it.count)
        if it.kind == 'align':
            return 'AlignUp(%s, %d)' % (cur, it.count)
        if it.kind == 'field':
            s = item_size(it, 0)
            if s is not None:
                return '%s + %d' % (cur, s)
            return '%s + %s().byteSize()' % (cur, camel(it.name))
        if it.kind == 'list':
            return '%s + %s_bytes_()' % (cur, camel(it.name))
        if it.kind == 'switch':
            return 'in_.n'
        return cur

    def cexpr(self, layout, e, scope_fields):
        if e.op == 'value':
            return 'uint64_t{%du}' % e.args[0]
        if e.op == 'field':
            name = e.args[0]
            if name not in scope_fields:
                raise GenError('%s: no field %s for an expression' % (layout.name, name))
            return 'uint64_t{%s()}' % camel(name)
        if e.op == '~':
            return '(~%s & 0xFFFFFFFFu)' % self.cexpr(layout, e.args[0], scope_fields)
        if e.op == 'popcount':
            return 'uint64_t(__builtin_popcountll(%s))' % self.cexpr(layout, e.args[0], scope_fields)
        a, b = (self.cexpr(layout, x, scope_fields) for x in e.args)
        if e.op == '/':
            return '(%s ? %s / %s : 0)' % (b, a, b)
        if e.op == '-':
            return '(%s >= %s ? %s - %s : 0)' % (a, b, a, b)
        if e.op == '<<':
            return '(%s << %s)' % (a, b)
        return '(%s %s %s)' % (a, e.op, b)

    def view_members(self, layout, writable=False, base='0', skip_implicit=False):
        """Accessors of a layout's fields and lists."""
        lines = []
        offs, end = self.offsets(layout)
        fields = {it.name for it in layout.items if it.kind == 'field' and it.name}
        for it, off in zip(layout.items, offs):
            if it.kind in ('pad', 'align') or not it.name:
                continue
            if skip_implicit and getattr(it, 'implicit', False):
                continue
            name = camel(it.name)
            at = ('at_ + %s' % off) if base == 'at_' else str(off)
            if it.kind == 'field' and isinstance(it.type, Prim) and it.count == 1:
                t = it.type
                if t.size == 0:
                    continue
                if writable:
                    lines.append('  %s %s() const { return %s; }' % (t.cpp, name, self.load(t, at)))
                    if isinstance(off, int):
                        lines.append('  void %s(%s v) { %s; }' % (name, t.cpp, self.store(t, at)))
                else:
                    lines.append('  %s %s() const { return %s; }' % (t.cpp, name, self.read_call(t, at)))
            elif it.kind == 'field' and isinstance(it.type, Layout):
                if writable:
                    lines += self.flat_struct(it, name, off)
                else:
                    lines.append('  %s %s() const { return %s(in_, %s); }' % (
                        self.type_ref(it.type), name, self.type_ref(it.type), at))
            elif it.kind == 'list':
                lines += self.list_members(layout, it, name, at, fields, writable)
            elif it.kind == 'switch' and writable:
                # A packet being built: where the switch's words start.
                if isinstance(off, int):
                    lines.append('  static constexpr uint64_t k%sOffset = %s;' % (name[:1].upper() + name[1:], at))
            elif it.kind == 'switch':
                if it.valueList:
                    lines.append('  // %s: one 32-bit word per bit of its mask, to the end.' % it.name)
                    lines.append('  Values<O, uint32_t> %s() const { return {in_, %s, ListCount::Of(in_.room(%s) / 4, '
                                 'in_.room(%s), 4)}; }' % (name, at, at, at))
                else:
                    lines.append('  // %s: a switch; its fields are read from rest().' % it.name)
                    lines.append('  uint64_t %sOffset() const { return %s; }' % (name, at))
        return lines, end

    def load(self, t, at):
        if t.size == 1:
            return 'static_cast<%s>(p_[%s])' % (t.cpp, at)
        bits = t.size * 8
        raw = 'Load%d<O>(p_ + %s)' % (bits, at)
        if t.kind == 'f':
            return 'std::bit_cast<%s>(%s)' % (t.cpp, raw)
        return 'static_cast<%s>(%s)' % (t.cpp, raw)

    def store(self, t, at):
        if t.size == 1:
            return 'p_[%s] = static_cast<uint8_t>(v)' % at
        bits = t.size * 8
        val = 'std::bit_cast<uint%d_t>(v)' % bits if t.kind == 'f' else 'static_cast<uint%d_t>(v)' % bits
        return 'Store%d<O>(p_ + %s, %s)' % (bits, at, val)

    def flat_struct(self, it, name, off):
        """A structure field of a packet being built: its fields flattened."""
        lines = []
        if not isinstance(off, int) or not it.type.fixed:
            return lines
        soffs, _ = self.offsets(it.type)
        for sub, so in zip(it.type.items, soffs):
            if sub.kind != 'field' or not sub.name:
                continue
            n = name + sub.name[:1].upper() + camel(sub.name)[1:]
            if isinstance(sub.type, Layout):
                # A structure within: its fields flattened in turn.
                lines += self.flat_struct(sub, n, off + so)
                continue
            at = str(off + so)
            lines.append('  %s %s() const { return %s; }' % (sub.type.cpp, n, self.load(sub.type, at)))
            lines.append('  void %s(%s v) { %s; }' % (n, sub.type.cpp, self.store(sub.type, at)))
        return lines

    def list_members(self, layout, it, name, at, fields, writable):
        lines = []
        t = it.type
        if isinstance(t, Layout) and t.isUnion:
            return lines
        esize = t.size if isinstance(t, Prim) else (t.size if t.fixed else None)
        if writable:
            # Lists of packets being built: values of a fixed count by index.
            if it.expr is not None and it.expr.op == 'value' and isinstance(t, Prim) and at.isdigit():
                lines.append('  %s %s(uint64_t i) const { return i < %d ? %s : %s{}; }' % (
                    t.cpp, name, it.expr.args[0], self.load(t, '%s + i * %d' % (at, t.size)), t.cpp))
                lines.append('  void %s(uint64_t i, %s v) { if (i < %d) %s; }' % (
                    name, t.cpp, it.expr.args[0], self.store(t, '%s + i * %d' % (at, t.size))))
            elif at.isdigit():
                lines.append('  static constexpr uint64_t k%sOffset = %s;' % (name[:1].upper() + name[1:], at))
            return lines
        if it.expr is None or 'toEnd' in it.flags and it.expr is None:
            declared = 'in_.room(%s) / %d' % (at, esize) if esize else 'in_.room(%s)' % at
        else:
            declared = self.cexpr(layout, it.expr, fields)
        if isinstance(t, Prim):
            if t.size == 1:
                kind = 'Bytes<O>'
            else:
                kind = 'Values<O, %s>' % t.cpp
            lines.append('  %s %s() const { return {in_, %s, ListCount::Of(%s, in_.room(%s), %d)}; }' % (
                kind, name, at, declared, at, t.size))
            lines.append('  uint64_t %s_bytes_() const { return %s().declared() * %d; }' % (name, name, t.size))
        elif esize:
            ref = self.type_ref(t)
            lines.append('  List<O, %s> %s() const { return {in_, %s, ListCount::Of(%s, in_.room(%s), %d)}; }' % (
                ref, name, at, declared, at, esize))
            lines.append('  uint64_t %s_bytes_() const { return %s().declared() * %d; }' % (name, name, esize))
        else:
            ref = self.type_ref(t)
            lines.append('  Sequence<O, %s> %s() const { return {in_, %s, %s}; }' % (ref, name, at, declared))
            lines.append('  uint64_t %s_bytes_() const { return %s().byteSize(); }' % (name, name))
        return lines

    # ---- the header

    def header(self):
        m = self.m
        o = self.out
        o.append('// Generated by core/wire/gen/wiregen.py from %s: do not edit.' % os.path.basename(m.path))
        o.append('#pragma once')
        o.append('')
        o.append('#include <bit>')
        o.append('#include <cstdint>')
        o.append('#include <cstring>')
        o.append('')
        o.append('#include "core/wire/layout.h"')
        o.append('#include "core/wire/wire_bytes.h"')
        for imp in m.imports:
            o.append('#include "core/wire/%s.h"' % imp)
        o.append('')
        o.append('namespace %s {' % ns_of(m))
        o.append('')
        if not m.isExt and m.header != 'xproto':
            o.append('// Structures of no extension: no opcodes, events or errors.')
            o.append('')
        if m.isExt:
            o.append('constexpr const char* kExtensionName = "%s";' % m.xname)
            if m.major is not None:
                o.append('constexpr uint16_t kMajorVersion = %s, kMinorVersion = %s;' % (m.major, m.minor))
            o.append('constexpr uint8_t kEventCount = %d, kErrorCount = %d;' % (
                len([e for e in m.events if not getattr(e, 'xge', False)]), len(m.errors)))
            o.append('')
        self.enums()
        o.append('namespace ordered {')
        o.append('')
        for s in m.structs:
            self.struct_view(s)
        for r in m.requests:
            self.request_view(r)
            self.request_writer(r)
            if r.reply:
                self.reply_builder(r.reply)
        for e in m.events:
            if not getattr(e, 'xge', False):
                self.event_builder(e)
        o.append('}  // namespace ordered')
        o.append('')
        o.append('// In the server\'s own byte order.')
        for s in m.structs:
            o.append('using %s = ordered::%s<Lsb>;' % (ident(s.name), ident(s.name)))
            if self.writable_struct(s):
                o.append('using %sOut = ordered::%sOut<Lsb>;' % (ident(s.name), ident(s.name)))
        for r in m.requests:
            o.append('using %s = ordered::%s<Lsb>;' % (ident(r.name), ident(r.name)))
            o.append('using %sRequestOut = ordered::%sRequestOut<Lsb>;' % (ident(r.name), ident(r.name)))
            if r.reply:
                o.append('using %sReply = ordered::%sReply<Lsb>;' % (ident(r.name), ident(r.name)))
                o.append('using %sReplyOut = ordered::%sReplyOut<Lsb>;' % (ident(r.name), ident(r.name)))
        for e in m.events:
            if not getattr(e, 'xge', False):
                o.append('using %sEvent = ordered::%sEvent<Lsb>;' % (ident(e.name), ident(e.name)))
        o.append('')
        o.append('// The layouts the swapper walks; null where the module has none.')
        o.append('const WireLayout* RequestLayout(uint8_t opcode);')
        o.append('const WireLayout* ReplyLayout(uint8_t opcode);')
        o.append('const WireLayout* EventLayout(uint8_t number);')
        o.append('const WireLayout* ErrorLayout(uint8_t number);')
        o.append('extern const WireModule kModule;')
        o.append('')
        o.append('}  // namespace %s' % ns_of(m))
        return '\n'.join(o) + '\n'

    def enums(self):
        m, o = self.m, self.out
        op = 'MinorOpcode' if m.isExt else 'MajorOpcode'
        if m.requests:
            o.append('enum class %s : uint8_t {' % op)
            for r in m.requests:
                o.append('  %s = %d,' % (ident(r.name), r.number))
            o.append('};')
            o.append('constexpr uint8_t Opcode(%s op) { return static_cast<uint8_t>(op); }' % op)
            o.append('')
        evs = [e for e in m.events if not getattr(e, 'xge', False)]
        if evs:
            o.append('// Event codes%s.' % (' from the extension\'s first event' if m.isExt else ''))
            o.append('enum class EventCode : uint8_t {')
            for e in evs:
                o.append('  %s = %d,' % (ident(e.name), e.number))
            o.append('};')
            o.append('')
        if m.errors:
            o.append('// Error codes%s.' % (' from the extension\'s first error' if m.isExt else ''))
            o.append('enum class Error : %s {' % ('int16_t' if any(e.number < 0 for e in m.errors) else 'uint8_t'))
            for e in m.errors:
                o.append('  %s = %d,' % (ident(e.name), e.number))
            o.append('};')
            o.append('')
        for en in m.enums.values():
            big = any(v > 0xFFFFFFFF for _, _, v in en.items)
            o.append('enum class %s : %s {' % (ident(en.name), 'uint64_t' if big else 'uint32_t'))
            seen = set()
            for n, text, _ in en.items:
                n = ident(n)
                if n in seen:
                    continue
                seen.add(n)
                o.append('  %s = %s,' % (n, text))
            o.append('};')
        o.append('')

    def struct_view(self, s):
        o = self.out
        name = ident(s.name)
        o.append('// %s' % s.name)
        o.append('template <class O>')
        o.append('struct %s {' % name)
        if s.isUnion:
            o.append('  static constexpr uint64_t kBytes = %d;' % s.unionSize)
            o.append('  In<O> in_;')
            o.append('  uint64_t at_;')
            o.append('  %s(In<O> in, uint64_t at) : in_(in), at_(at) {}' % name)
            o.append('  uint64_t byteSize() const { return kBytes; }')
            for it in s.items:
                if it.kind == 'list' and isinstance(it.type, Prim) and it.expr is not None and it.expr.op == 'value':
                    t = it.type
                    kind = 'Bytes<O>' if t.size == 1 else 'Values<O, %s>' % t.cpp
                    o.append('  %s %s() const { return {in_, at_, ListCount::Of(%d, in_.room(at_), %d)}; }' % (
                        kind, camel(it.name), it.expr.args[0], t.size))
            o.append('};')
            o.append('')
            return
        fixed = s.fixed
        if fixed:
            o.append('  static constexpr uint64_t kBytes = %d;' % s.size)
        o.append('  In<O> in_;')
        o.append('  uint64_t at_;')
        o.append('  %s(In<O> in, uint64_t at) : in_(in), at_(at) {}' % name)
        lines, end = self.view_members(s, base='at_')
        o.extend(lines)
        if fixed:
            o.append('  uint64_t byteSize() const { return kBytes; }')
        else:
            o.append('  uint64_t byteSize() const { return %s; }' % end)
        o.append('};')
        o.append('')
        if self.writable_struct(s):
            # The same structure written: an element of a list a reply or
            # an event carries.
            o.append('// %s, written' % s.name)
            o.append('template <class O>')
            o.append('struct %sOut {' % name)
            if fixed:
                o.append('  static constexpr uint64_t kBytes = %d;' % s.size)
            o.append('  uint8_t* p_;')
            o.append('  explicit %sOut(uint8_t* bytes) : p_(bytes) {}' % name)
            lines, _ = self.view_members(s, writable=True)
            o.extend(lines)
            o.append('};')
            o.append('')

    @staticmethod
    def writable_struct(s):
        """A structure that can be written: its values at fixed offsets, and
        where its lists start."""
        return not s.isUnion and not any(it.kind == 'switch' for it in s.items)

    def request_view(self, r):
        o = self.out
        name = ident(r.name)
        fixed, isfixed = r.sizes()
        op = 'MinorOpcode' if self.m.isExt else 'MajorOpcode'
        o.append('// %s (%s %d)' % (r.name, 'minor' if self.m.isExt else 'major', r.number))
        o.append('template <class O>')
        o.append('struct %s {' % name)
        o.append('  static constexpr %s kOpcode = %s::%s;' % (op, op, name))
        o.append('  static constexpr uint64_t kFixedBytes = %d;' % ((fixed + 3) // 4 * 4))
        o.append('  In<O> in_;')
        o.append('  explicit %s(const ClientRecord* c) : in_(c) {}' % name)
        o.append('  %s(const uint8_t* b, uint64_t n) : in_(b, n) {}' % name)
        o.append('  uint64_t wireBytes() const { return in_.n; }')
        o.append('  // The request\'s length in 4-byte units.')
        o.append('  uint32_t words() const { return in_.words; }')
        o.append('  // The request\'s length against its fixed part, in 4-byte units.')
        o.append('  bool sizeMatches() const { return in_.words == kFixedBytes / 4; }')
        o.append('  bool sizeAtLeast() const { return in_.words >= kFixedBytes / 4; }')
        lines, end = self.view_members(r)
        o.extend(lines)
        o.append('  // The bytes after what the layout describes.')
        o.append('  Bytes<O> rest() const { uint64_t e = %s; return {in_, e, ListCount::Of(in_.room(e), in_.room(e), '
                 '1)}; }' % end)
        o.append('};')
        o.append('')

    def request_writer(self, r):
        """A request written over a buffer of the caller's: one request
        rebuilt as another (LBX's packed drawing as the core's)."""
        o = self.out
        name = ident(r.name) + 'RequestOut'
        fixed, _ = r.sizes()
        o.append('// %s, written over the first bytes of a buffer' % r.name)
        o.append('template <class O>')
        o.append('struct %s {' % name)
        o.append('  static constexpr uint64_t kFixedBytes = %d;' % ((fixed + 3) // 4 * 4))
        o.append('  uint8_t* p_;')
        o.append('  explicit %s(uint8_t* bytes) : p_(bytes) {}' % name)
        if self.m.isExt:
            o.append('  // Zeroes the fixed part and sets the extension\'s major opcode and this minor one.')
            o.append('  %s& init(uint8_t majorOpcode) {' % name)
            o.append('    std::memset(p_, 0, kFixedBytes);')
            o.append('    p_[0] = majorOpcode;')
            o.append('    p_[1] = %d;' % r.number)
        else:
            o.append('  // Zeroes the fixed part and sets the opcode.')
            o.append('  %s& init() {' % name)
            o.append('    std::memset(p_, 0, kFixedBytes);')
            o.append('    p_[0] = %d;' % r.number)
        o.append('    return *this;')
        o.append('  }')
        o.append('  // The length word of the whole request of `bytes` (a multiple of 4).')
        o.append('  %s& length(uint64_t bytes) {' % name)
        o.append('    StoreRequestLength<O>(p_, bytes);')
        o.append('    return *this;')
        o.append('  }')
        lines, _ = self.view_members(r, writable=True, skip_implicit=True)
        o.extend(lines)
        o.append('};')
        o.append('')

    def reply_builder(self, p):
        o = self.out
        name = ident(p.name) + 'Reply'
        fixed = p.size
        if fixed < 32:
            fixed = 32
        o.append('// The reply to %s' % p.name)
        o.append('template <class O>')
        o.append('struct %s {' % name)
        o.append('  static constexpr uint64_t kFixedBytes = %d;' % fixed)
        o.append('  uint8_t p_[kFixedBytes];')
        o.append('  // The fixed part zeroed, with the reply type, the client\'s sequence number and the')
        o.append('  // length beyond 32 bytes in 4-byte units.')
        o.append('  explicit %s(const ClientRecord* c, uint32_t extraWords = %d) {' % (name, (fixed - 32) // 4))
        o.append('    std::memset(p_, 0, sizeof p_);')
        o.append('    p_[0] = 1;')
        o.append('    Store16<O>(p_ + 2, static_cast<uint16_t>(c->sequence));')
        o.append('    Store32<O>(p_ + 4, extraWords);')
        o.append('  }')
        o.append('  %s(const %s&) = delete;' % (name, name))
        o.append('  uint8_t* data() { return p_; }')
        o.append('  int size() const { return static_cast<int>(kFixedBytes); }')
        lines, _ = self.view_members(p, writable=True)
        o.extend(lines)
        o.append('};')
        o.append('')
        # The same fixed part over bytes of the caller's: a reply built in a
        # buffer that holds its lists too.
        o.append('// The reply to %s, written over the first bytes of a buffer' % p.name)
        o.append('template <class O>')
        o.append('struct %sOut {' % name)
        o.append('  static constexpr uint64_t kFixedBytes = %d;' % fixed)
        o.append('  uint8_t* p_;')
        o.append('  explicit %sOut(uint8_t* bytes) : p_(bytes) {}' % name)
        o.append('  // Zeroes the fixed part and sets what the builder\'s constructor sets.')
        o.append('  %sOut& init(const ClientRecord* c, uint32_t extraWords = %d) {' % (name, (fixed - 32) // 4))
        o.append('    std::memset(p_, 0, kFixedBytes);')
        o.append('    p_[0] = 1;')
        o.append('    Store16<O>(p_ + 2, static_cast<uint16_t>(c->sequence));')
        o.append('    Store32<O>(p_ + 4, extraWords);')
        o.append('    return *this;')
        o.append('  }')
        o.extend(lines)
        o.append('};')
        o.append('')

    def event_builder(self, e):
        o = self.out
        name = ident(e.name) + 'Event'
        o.append('// %s (event %d%s)' % (e.name, e.number, ' from the first' if self.m.isExt else ''))
        o.append('template <class O>')
        o.append('struct %s {' % name)
        o.append('  static constexpr uint8_t kNumber = %d;' % e.number)
        o.append('  uint8_t* p_;')
        o.append('  explicit %s(uint8_t* bytes) : p_(bytes) {}' % name)
        if self.m.isExt:
            o.append('  // Zeroes the 32 bytes and sets the code: the extension\'s first event plus kNumber.')
            o.append('  %s& init(uint8_t firstEvent) {' % name)
            o.append('    std::memset(p_, 0, 32);')
            o.append('    p_[0] = static_cast<uint8_t>(firstEvent + kNumber);')
        else:
            o.append('  // Zeroes the 32 bytes and sets the code.')
            o.append('  %s& init() {' % name)
            o.append('    std::memset(p_, 0, 32);')
            o.append('    p_[0] = kNumber;')
        o.append('    return *this;')
        o.append('  }')
        lines, _ = self.view_members(e, writable=True)
        o.extend(lines)
        o.append('};')
        o.append('')

    # ---- layout tables

    def tables(self):
        m = self.m
        self.t = []
        self.count = 0
        t = self.t
        t.append('// Generated by core/wire/gen/wiregen.py from %s: do not edit.' % os.path.basename(m.path))
        t.append('#include "core/wire/%s.h"' % m.header)
        t.append('')
        t.append('namespace %s {' % ns_of(m))
        t.append('')
        t.append('namespace {')
        t.append('')
        self.names = {}
        for s in m.structs:
            if not s.isUnion:
                self.names[id(s)] = self.table(s, 'struct')
        reqs, reps = {}, {}
        for r in m.requests:
            reqs[r.number] = self.table(r, 'request')
            if r.reply:
                reps[r.number] = self.table(r.reply, 'reply')
        evs = {e.number: self.table(e, 'event') for e in m.events if not getattr(e, 'xge', False)}
        # A negative error number stands for errors of the whole extension.
        errs = {e.number: self.table(e, 'error') for e in m.errors if e.number >= 0}
        t.append('}  // namespace')
        t.append('')
        for kind, table, size in (('Request', reqs, 256 if not m.isExt else 256), ('Reply', reps, 256),
                                  ('Event', evs, 128), ('Error', errs, 256)):
            n = max(table) + 1 if table else 0
            if kind == 'Reply':
                # Replies are reached by request number: the module's
                # request count bounds both tables.
                n = max(reqs) + 1 if reqs else 0
            t.append('namespace {')
            arr = 'k%sTable' % kind
            t.append('const WireLayout* const %s[%d] = {' % (arr, max(n, 1)))
            for i in range(max(n, 1)):
                t.append('    %s,' % ('&' + table[i] if i in table else 'nullptr'))
            t.append('};')
            t.append('}  // namespace')
            if n:
                t.append('const WireLayout* %sLayout(uint8_t number) { return number < %d ? %s[number] : nullptr; }' % (
                    kind, n, arr))
            else:
                t.append('const WireLayout* %sLayout(uint8_t) { return nullptr; }' % kind)
            t.append('')
        t.append('namespace {')
        plain = [s for s in m.structs if not s.isUnion]
        t.append('const WireLayout* const kStructTable[%d] = {' % max(len(plain), 1))
        for s in plain:
            t.append('    &%s,' % self.names[id(s)])
        if not plain:
            t.append('    nullptr,')
        t.append('};')
        t.append('}  // namespace')
        nreq = max(reqs) + 1 if reqs else 0
        nev = max(evs) + 1 if evs else 0
        nerr = max(errs) + 1 if errs else 0
        t.append('const WireModule kModule = {"%s", "%s", kRequestTable, kReplyTable, %d, kEventTable, %d, '
                 'kErrorTable, %d, kStructTable, %d};' % (m.header, m.xname, nreq, nev, nerr, len(plain)))
        t.append('')
        t.append('}  // namespace %s' % ns_of(m))
        return '\n'.join(t) + '\n'

    def table(self, layout, kind, parents=()):
        """Writes a layout (and what it refers to); returns its C++ name."""
        self.count += 1
        base = 'k%s%s_%d' % (kind.capitalize(), ident(layout.name), self.count)
        exprs = []
        items = []
        scope = [layout] + list(parents)

        def field_ref(name, at):
            for depth, lay in enumerate(at):
                for i, it in enumerate(lay.items):
                    if it.name == name and it.kind == 'field':
                        return (depth << 12) | i
            raise GenError('%s: no field %s' % (layout.name, name))

        def emit_expr(e, at):
            start = len(exprs)

            def walk(x):
                if x.op == 'value':
                    exprs.append('{ExprOp::Const, %du}' % x.args[0])
                elif x.op == 'field':
                    exprs.append('{ExprOp::Field, %du}' % field_ref(x.args[0], at))
                elif x.op in ('~', 'popcount'):
                    walk(x.args[0])
                    exprs.append('{ExprOp::%s, 0}' % ('Not' if x.op == '~' else 'Popcount'))
                else:
                    walk(x.args[0])
                    walk(x.args[1])
                    opname = {'+': 'Add', '-': 'Sub', '*': 'Mul', '/': 'Div', '&': 'And', '<<': 'Shl'}[x.op]
                    exprs.append('{ExprOp::%s, 0}' % opname)
            walk(e)
            return start, len(exprs) - start

        for i, it in enumerate(getattr(layout, 'swapItems', None) or layout.items):
            flags = []
            elem = 'nullptr'
            width = 0
            count = it.count
            ex = (0, 0)
            arg = 0
            if it.kind in ('field', 'list') and isinstance(it.type, Layout) and it.type.isUnion:
                # A union no rule chooses a member of: its bytes as they are.
                items.append('    {"%s", "%s", ItemKind::Field, 1, 0, ListUnits::Elements, %du, 0, 0, 0, nullptr},' % (
                    it.name, it.typename, it.type.unionSize * max(it.count, 1)))
                continue
            if it.kind in ('field', 'list'):
                t = it.type
                if isinstance(t, Prim):
                    width = t.size
                    if t.kind == 'i':
                        flags.append('kSigned')
                else:
                    elem = '&' + self.struct_name(t)
                    if t.fixed and runs_of_one_width(t):
                        flags.append('kRunOfValues')
                if it.typename == 'TIMESTAMP':
                    flags.append('kTime')
                if 'length' in it.flags:
                    flags.append('kLengthField')
                if isinstance(t, Prim) and it.kind == 'list':
                    flags.append('kRunOfValues')
            if it.kind == 'list':
                count = 0
                if it.expr is not None:
                    ex = emit_expr(it.expr, scope)
                if 'toEnd' in it.flags:
                    flags.append('kToEnd')
                if it.unitsField:
                    arg = field_ref(it.unitsField, [layout]) & 0xFFF
            if it.kind == 'pad' and 'keep' in it.flags:
                flags.append('kKeepUnused')
            kindname = {'field': 'Field', 'pad': 'Pad', 'align': 'Align', 'list': 'List', 'switch': 'Switch'}[it.kind]
            if it.kind == 'switch':
                if it.valueList:
                    kindname, width, elem = 'List', 4, 'nullptr'
                    flags = ['kToEnd', 'kRunOfValues']
                else:
                    ex = emit_expr(it.expr, scope)
                    elem = '&' + self.cases_table(layout, it, scope, emit_expr)
                count = 0
            items.append('    {"%s", "%s", ItemKind::%s, %d, %s, ListUnits::%s, %du, %d, %d, %d, %s},' % (
                it.name, it.typename if it.kind in ('field', 'list') else '', kindname, width,
                ' | '.join(flags) if flags else '0', it.units, count, ex[0], ex[1], arg, elem))
        fixed, isfixed = layout.sizes()
        if layout.kind == 'struct' and layout.isUnion:
            fixed, isfixed = layout.unionSize, True
        t = self.t
        t.append('constexpr WireExpr %s_exprs[] = {%s};' % (base, ', '.join(exprs) if exprs else '{ExprOp::Const, 0}'))
        t.append('constexpr WireItem %s_items[] = {' % base)
        t.extend(items if items else ['    {"", "", ItemKind::Pad, 0, 0, ListUnits::Elements, 0u, 0, 0, 0, nullptr},'])
        t.append('};')
        if len(items) > 128:
            raise GenError('%s: more than 128 items' % layout.name)
        rule = layout.lengthRule or 'Any'
        if hasattr(layout, 'swapItems'):
            fixed, isfixed = layout.sizes()
        plan, runs, tail_from, tail_width, format_at, tail_bytes = swap_plan(
            getattr(layout, 'swapItems', None) or layout.items)
        runs_name = 'nullptr'
        if len(runs) > 255:
            raise GenError('%s: more than 255 runs of values' % layout.name)
        if runs:
            runs_name = '%s_runs' % base
            t.append('constexpr WireRun %s[] = {%s};' % (runs_name, ', '.join(
                '{%d, %d, %d, %s}' % (off, w, n, fl) for off, w, n, fl in runs)))
        t.append('constexpr WireLayout %s = {"%s", %s_items, %d, %s_exprs, %d, %du, %s, LengthRule::%s, '
                 'OnWrongLength::%s, %s, %s, %d, SwapPlan::%s, %d, %d, %d, %d};' % (
                     base, layout.name, base, len(items), base, len(exprs), fixed, 'true' if isfixed else 'false',
                     rule, layout.onWrongLength, 'true' if layout.swapLength else 'false', runs_name, len(runs),
                     plan, tail_from, tail_width, format_at, tail_bytes))
        t.append('')
        return base

    def struct_name(self, s):
        if id(s) in self.names:
            return self.names[id(s)]
        if s.module is not self.m:
            # A structure of another module: its table is written here again.
            name = self.table(s, 'struct')
            self.names[id(s)] = name
            return name
        raise GenError('%s used before its definition' % s.name)

    def cases_table(self, layout, sw, scope, emit_expr):
        self.count += 1
        base = 'kCases%s_%d' % (ident(layout.name), self.count)
        exprs_before = []
        bodies = []
        for c in sw.body:
            bodies.append(self.table(c.body, 'body', scope))
        # The cases' match expressions are read in the switch's scope.
        cexprs = []
        citems = []
        saved = []
        for c, body in zip(sw.body, bodies):
            for k, e in enumerate(c.exprs):
                start = len(cexprs)
                sub = []
                self._emit_into(sub, e, scope)
                cexprs.extend(sub)
                citems.append('    {"%s", "", ItemKind::%s, 0, %s, ListUnits::Elements, 0u, %d, %d, 0, &%s},' % (
                    c.name, 'Bitcase' if c.kind == 'bitcase' else 'Case', 'kAlternative' if k else '0',
                    start, len(sub), body))
        t = self.t
        t.append('constexpr WireExpr %s_exprs[] = {%s};' % (base, ', '.join(cexprs) if cexprs else '{ExprOp::Const, 0}'))
        t.append('constexpr WireItem %s_items[] = {' % base)
        t.extend(citems)
        t.append('};')
        t.append('constexpr WireLayout %s = {"%s", %s_items, %d, %s_exprs, %d, 0u, false, LengthRule::Any, '
                 'OnWrongLength::BadLength, false, nullptr, 0, SwapPlan::Walk, 0, 0, 0, 0};' % (
                     base, sw.name, base, len(citems), base, len(cexprs)))
        t.append('')
        return base

    def _emit_into(self, out, e, scope):
        def ref(name):
            for depth, lay in enumerate(scope):
                for i, it in enumerate(lay.items):
                    if it.name == name and it.kind == 'field':
                        return (depth << 12) | i
            raise GenError('no field %s' % name)

        if e.op == 'value':
            out.append('{ExprOp::Const, %du}' % e.args[0])
        elif e.op == 'field':
            out.append('{ExprOp::Field, %du}' % ref(e.args[0]))
        elif e.op in ('~', 'popcount'):
            self._emit_into(out, e.args[0], scope)
            out.append('{ExprOp::%s, 0}' % ('Not' if e.op == '~' else 'Popcount'))
        else:
            self._emit_into(out, e.args[0], scope)
            self._emit_into(out, e.args[1], scope)
            out.append('{ExprOp::%s, 0}' % {'+': 'Add', '-': 'Sub', '*': 'Mul', '/': 'Div', '&': 'And',
                                             '<<': 'Shl'}[e.op])


def swap_plan(items):
    """The runs of values at fixed offsets that swapping a layout visits,
    as the walker would visit them, and what follows them: (plan, runs,
    tail offset, tail width, the format field's offset, the tail's bytes
    (0: to the end)). Runs are (offset, width, count, flags)."""
    runs = []
    off = 0
    fields = {}  # name: (offset, width) of the fixed part's own values

    def add(o, w, n, flags):
        if runs and runs[-1][1] == w and runs[-1][3] == flags == '0' and runs[-1][0] + runs[-1][1] * runs[-1][2] == o \
                and runs[-1][2] + n <= 255:
            last = runs.pop()
            runs.append((last[0], w, last[2] + n, flags))
        else:
            while n > 255:
                runs.append((o, w, 255, flags))
                o, n = o + 255 * w, n - 255
            runs.append((o, w, n, flags))

    def flatten(lay_items, at):
        """Adds the runs of a fixed part; returns its end, or None where the
        items are not all fixed."""
        for it in lay_items:
            if it.kind == 'field':
                t = it.type
                if isinstance(t, Layout) and t.isUnion:
                    add(at, 1, t.unionSize * max(it.count, 1), '0')
                    at += t.unionSize * max(it.count, 1)
                elif isinstance(t, Prim):
                    if t.size:
                        add(at, t.size, it.count, 'kLengthField' if 'length' in it.flags else '0')
                        fields.setdefault(it.name, (at, t.size))
                    at += t.size * it.count
                elif t.fixed:
                    for _ in range(it.count):
                        at = flatten(t.items, at)
                        if at is None:
                            return None
                else:
                    return None
            elif it.kind == 'pad':
                if 'keep' in it.flags:
                    add(at, 1, it.count, 'kKeepUnused')
                at += it.count
            elif it.kind == 'align':
                if it.count > 1:
                    at += (-at) % it.count
            else:
                return None
        return at

    for i, it in enumerate(items):
        end = flatten([it], off)
        if end is not None:
            off = end
            continue
        # Something of variable size at `off`: a run of values to the
        # packet's end, as its last item, is swapped as such.
        rest = items[i + 1:]
        if any(r.kind not in ('pad', 'align') or 'keep' in r.flags for r in rest):
            return 'FixedThenWalk', runs, off, 0, 0, 0
        if it.kind == 'list' and it.units == 'Event':
            return 'FixedAndEvent', runs, off, 0, 0, 0
        if it.kind == 'list' and it.units == 'Format':
            fmt = fields.get(it.unitsField)
            to_end = 'toEnd' in it.flags or it.expr is None
            if fmt is not None and fmt[1] == 1 and fmt[0] < 256 and (to_end or it.expr.op == 'value'):
                return 'FixedAndFormatTail', runs, off, 0, fmt[0], 0 if to_end else it.expr.args[0]
            return 'FixedThenWalk', runs, off, 0, 0, 0
        width = None
        if it.kind == 'switch' and it.valueList:
            width = 4
        elif it.kind == 'list' and it.units == 'Elements' and ('toEnd' in it.flags or it.expr is None):
            t = it.type
            if isinstance(t, Prim) and t.size:
                width = t.size
            elif isinstance(t, Layout) and not t.isUnion and t.fixed and runs_of_one_width(t):
                width = t.items[0].type.size
        if width is None:
            return 'FixedThenWalk', runs, off, 0, 0, 0
        return 'FixedAndTail', runs, off, width, 0, 0
    return 'Fixed', runs, off, 0, 0, 0


def runs_of_one_width(s):
    widths = set()
    for it in s.items:
        if it.kind != 'field' or not isinstance(it.type, Prim):
            return False
        widths.add(it.type.size)
    return len(widths) == 1 and 0 not in widths


# ---------------------------------------------------------------- shaping for the server


def shape(m):
    """What the server's swapper makes of a request's last parts."""
    for r in m.requests:
        tail = [it for it in r.items if it.kind not in ('pad', 'align')]
        last = tail[-1] if tail else None
        for it in r.items:
            if it.kind == 'switch' and value_list(it):
                it.valueList = True
        # The last list of a request runs to the request's end: a request
        # whose length and counts disagree is swapped all the same, and its
        # handler refuses it.
        if last is not None and last.kind == 'list' and (isinstance(last.type, Prim) or last.type.fixed):
            if not (last.expr is not None and last.expr.op == 'value'):
                last.flags.add('toEnd')


def value_list(sw):
    """A switch of 32-bit words at the end of a request, chosen by the bits
    of a mask field: read as a list. A switch of another expression (LBX's
    ids, which its packed data follows) is walked case by case."""
    if sw.expr is None or sw.expr.op != 'field':
        return False
    for c in sw.body:
        if c.kind != 'bitcase':
            return False
        for it in c.body.items:
            if it.kind != 'field':
                return False
            size = item_size(it, 0)
            if size is None or size % 4 or (isinstance(it.type, Prim) and it.type.size != 4 and
                                             not runs_words(it.type)):
                return False
    return True


def runs_words(t):
    return isinstance(t, Layout) and t.fixed and all(
        it.kind == 'field' and isinstance(it.type, Prim) and it.type.size == 4 for it in t.items)


# ---------------------------------------------------------------- main


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--out')
    ap.add_argument('--rules')
    ap.add_argument('--module', action='append', default=[])
    ap.add_argument('--check', action='store_true')
    ap.add_argument('xml', nargs='+')
    a = ap.parse_args(argv)
    try:
        reader = Reader(a.xml, lenient=a.check)
        if a.check:
            for n in reader.notes:
                print(n)
            return 0
        rules = Rules(a.rules)
        wanted = a.module or list(reader.modules)
        for name in wanted:
            m = reader.modules.get(name)
            if not m:
                raise GenError('no module %s among the XML given' % name)
            shape(m)
            rules.apply(m)
        left = rules.unused_rules(set(wanted))
        if left:
            raise GenError('rules that match nothing: ' + ', '.join(left))
        os.makedirs(os.path.join(a.out, 'core', 'wire'), exist_ok=True)
        for name in wanted:
            m = reader.modules[name]
            e = Emitter(reader, m)
            write(os.path.join(a.out, 'core', 'wire', m.header + '.h'), e.header())
            write(os.path.join(a.out, 'core', 'wire', m.header + '_layouts.cpp'), e.tables())
        mods = []
        mods.append('// Generated by core/wire/gen/wiregen.py: do not edit.')
        mods.append('#include <cstring>')
        mods.append('')
        for name in wanted:
            mods.append('#include "core/wire/%s.h"' % name)
        mods.append('')
        mods.append('namespace xt::wire {')
        mods.append('')
        mods.append('const WireModule* const kWireModules[] = {')
        for name in wanted:
            mods.append('    &%s::kModule,' % ns_of(reader.modules[name]))
        mods.append('    nullptr,')
        mods.append('};')
        mods.append('')
        mods.append('const WireModule* FindWireModule(const char* header) {')
        mods.append('  for (const WireModule* const* m = kWireModules; *m; ++m)')
        mods.append('    if (!std::strcmp((*m)->header, header)) return *m;')
        mods.append('  return nullptr;')
        mods.append('}')
        mods.append('')
        mods.append('}  // namespace xt::wire')
        write(os.path.join(a.out, 'core', 'wire', 'modules.cpp'), '\n'.join(mods) + '\n')
    except GenError as err:
        print('wiregen: %s' % err, file=sys.stderr)
        return 1
    return 0


def write(path, text):
    # Unchanged output keeps its time stamp, so nothing rebuilds for nothing.
    try:
        with open(path) as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(path, 'w') as f:
        f.write(text)


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
