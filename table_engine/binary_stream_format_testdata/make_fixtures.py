#!/usr/bin/env python3
"""Builds the golden binary table stream fixtures (*.hex) from the byte layout.

An encoder of its own, independent of the C++ code: value tags, shortest
integer tags, 80-bit extended floats through math.frexp, the string rule with
Python's GBK codec. Each fixture is written as commented hex: one line per
value, the comment saying what it holds. Run from this folder:
    python3 make_fixtures.py
"""
import math
import struct


class Out:
    def __init__(self):
        self.lines = []

    def emit(self, data, comment):
        self.lines.append(' '.join('%02x' % b for b in data) + '  # ' + comment)

    def text(self, header):
        return ''.join('# ' + h + '\n' for h in header) + '\n'.join(self.lines) + '\n'


def integer(v):
    if -128 <= v <= 127:
        return bytes([2]) + struct.pack('<b', v)
    if -32768 <= v <= 32767:
        return bytes([3]) + struct.pack('<h', v)
    return bytes([4]) + struct.pack('<i', v)


def extended(d):
    if d == 0:
        return bytes(8) + (b'\x00\x80' if math.copysign(1, d) < 0 else b'\x00\x00')
    m, e = math.frexp(abs(d))
    sig = int(m * 2 ** 64)
    ex = e - 1 + 16383
    if d < 0:
        ex |= 0x8000
    return sig.to_bytes(8, 'little') + ex.to_bytes(2, 'little')


def flt(d):
    return bytes([5]) + extended(d)


def string(s):
    raw = s.encode('gbk') if isinstance(s, str) else s
    if all(b < 0x80 for b in raw):
        if len(raw) <= 255:
            return bytes([6, len(raw)]) + raw
        return bytes([12]) + struct.pack('<I', len(raw)) + raw
    u = s.encode('utf-8')
    return bytes([20]) + struct.pack('<I', len(u)) + u


def raw_string(b):
    if len(b) <= 255:
        return bytes([6, len(b)]) + b
    return bytes([12]) + struct.pack('<I', len(b)) + b


def boolean(b):
    return bytes([9 if b else 8])


LIST, END = bytes([1]), bytes([0])

# type name -> value encoder
ENC = {
    'Integer': integer, 'SmallInt': integer, 'Word': integer, 'AutoInc': integer,
    'Boolean': boolean, 'Float': flt, 'LargeInt': flt, 'Currency': flt, 'BCD': flt,
    'Date': flt, 'Time': flt, 'DateTime': flt, 'String': string, 'Memo': string,
    'Blob': raw_string, 'Bytes': raw_string,
}


def table(o, version, fields, records, index_defs=(), header=True):
    """fields: (name, type, size, display, width, required, readonly, kind, default).
    records: lists of (status, [values or None]) versions, newest first."""
    o.emit(b'TPF0', 'signature')
    if version != 100:
        o.emit(integer(version), 'stream version %d' % version)
    o.emit(LIST, 'field definitions')
    for (name, typ, size, disp, width, req, ro, kind, dflt) in fields:
        o.emit(string(name), 'field name %s' % name)
        o.emit(string(typ), 'type %s' % typ)
        o.emit(integer(size), 'size %d' % size)
        o.emit(string(disp), 'display name')
        o.emit(string(''), 'edit mask')
        o.emit(integer(width), 'display width %d' % width)
        o.emit(boolean(req), 'required')
        o.emit(boolean(ro), 'read only')
        if version >= 250:
            o.emit(string(kind), 'kind %s' % kind)
        if version >= 251:
            o.emit(string(dflt), 'default expression')
    o.emit(END, 'end of field definitions')
    if version >= 200:
        o.emit(LIST, 'index definitions')
        for (name, flds, desc, ci, nm, uq) in index_defs:
            o.emit(string(name), 'index name %s' % name)
            o.emit(string(flds), 'index fields %s' % flds)
            o.emit(string(name), 'display name')
            o.emit(boolean(desc) + boolean(ci) + boolean(nm) + boolean(uq),
                   'descending %s, case-insensitive %s, non-maintained %s, unique %s'
                   % (desc, ci, nm, uq))
        o.emit(END, 'end of index definitions')
    o.emit(LIST, 'records')
    for versions in records:
        if version >= 230:
            o.emit(LIST, 'record')
        for (status, values) in versions:
            if version >= 230:
                o.emit(integer(status), 'status %d' % status)
            for f, v in zip(fields, values):
                if version >= 249:
                    o.emit(boolean(v is None), '%s null' % f[0] if v is None else '%s not null' % f[0])
                if v is not None:
                    o.emit(ENC[f[1]](v), '%s = %r' % (f[0], v))
            if version < 230:
                break
        if version >= 230:
            o.emit(END, 'end of record')
    o.emit(END, 'end of records')


def fd(name, typ, size=0, disp=None, width=10, req=False, ro=False, kind='Data', dflt=''):
    return (name, typ, size, disp if disp is not None else name, width, req, ro, kind, dflt)


def write(name, header, build):
    o = Out()
    build(o)
    with open(name + '.hex', 'w', encoding='utf-8') as f:
        f.write(o.text(header))


MIXED_FIELDS = [
    fd('ID', 'AutoInc'),
    fd('NAME', 'String', 20, disp='名称', width=20),
    fd('PRICE', 'Float'),
    fd('QTY', 'Integer', req=True),
    fd('MEMO', 'Memo'),
    fd('FLAG', 'Boolean', width=5, ro=True),
    fd('AMT', 'BCD', 4, width=10),
    fd('CALC', 'Float', kind='InternalCalc', dflt='0'),
]
MIXED_RECORDS = [
    [(0, [1, '钢筋混凝土', 12.5, 3, 'plain memo', True, 12.3456, None])],
    [(2, [2, 'ab', None, None, None, False, None, 0.25])],
    [(1, [3, None, -0.0, -7, '备注', None, -1.5, None])],
]
OLD_FIELDS = [fd('ID', 'Integer'), fd('NAME', 'String', 20), fd('PRICE', 'Float')]
OLD_RECORDS = [[(0, [1, 'first', 1.5])], [(0, [2, '第二', -2.25])]]


def main():
    write('minimal', ['A table with one Integer field ID and one record ID = 1.'],
          lambda o: table(o, 251, [fd('ID', 'Integer')], [[(0, [1])]]))
    write('mixed', ['Mixed field types with nulls and Chinese text, statuses 0, 2, 1;',
                    'NAME has the Chinese display label 名称; CALC is InternalCalc with a',
                    'default expression.'],
          lambda o: table(o, 251, MIXED_FIELDS, MIXED_RECORDS))
    ints = [0, 1, -1, 100, 127, -128, 128, -129, 1000, 32767, -32768, 32768, -32769,
            70000, 2147483647, -2147483648]
    write('integers', ['Every integer tag width: one Integer field, one record per value.'],
          lambda o: table(o, 251, [fd('N', 'Integer')], [[(0, [v])] for v in ints]))
    floats = [-0.0, 5e-324, 2.2250738585072014e-308, 1e308, 0.1, 1.0, -123.456]
    write('floats', ['Floats: -0.0, the smallest subnormal, the smallest normal, 1e308, 0.1,',
                     '1, -123.456.'],
          lambda o: table(o, 251, [fd('F', 'Float')], [[(0, [v])] for v in floats]))
    write('currency', ['A Currency field and a BCD field holding 12.3456 and -0.0001.'],
          lambda o: table(o, 251, [fd('C', 'Currency'), fd('B', 'BCD', 4)],
                          [[(0, [12.3456, 12.3456])], [(0, [-0.0001, -0.0001])]]))
    write('dates', ['Date, Time and DateTime fields: 2024-02-29 12:00 (45351.5), a date',
                    'before 1899-12-30 (-1.25 = 1899-12-29 06:00), and nulls.'],
          lambda o: table(o, 251, [fd('D', 'Date'), fd('T', 'Time'), fd('DT', 'DateTime', width=18)],
                          [[(0, [45351.0, 0.5, 45351.5])], [(0, [-1.0, 0.25, -1.25])],
                           [(0, [None, None, None])]]))
    write('memo', ['A memo of 300 bytes of 7-bit text (long string tag) and one of',
                   '200 Chinese characters (UTF-8 tag).'],
          lambda o: table(o, 251, [fd('M', 'Memo')],
                          [[(0, ['x' * 300])], [(0, ['汉' * 200])]]))
    write('empty', ['An empty table: two fields, no index definitions, no records.'],
          lambda o: table(o, 251, [fd('ID', 'Integer'), fd('NAME', 'String', 20)], []))
    write('indexes', ['Index definitions with each of the four flags and all four.'],
          lambda o: table(o, 251, [fd('ID', 'Integer'), fd('NAME', 'String', 20)],
                          [[(0, [1, 'a'])]],
                          index_defs=[('IX_DESC', 'ID', True, False, False, False),
                                      ('IX_CI', 'NAME', False, True, False, False),
                                      ('IX_NM', 'ID;NAME', False, False, True, False),
                                      ('IX_UQ', 'ID', False, False, False, True),
                                      ('IX_ALL', 'NAME', True, True, True, True)]))
    write('deltas', ['A record with two versions (modified, newest first, then its',
                     'unmodified original), written with deltas; a deleted record.'],
          lambda o: table(o, 251, [fd('ID', 'Integer'), fd('NAME', 'String', 20)],
                          [[(1, [1, 'new']), (0, [1, 'old'])], [(3, [2, 'gone'])]]))
    for v in (100, 230, 249, 250, 251):
        write('old_%d' % v, ['The same three-field table (Integer, String, Float; two records)',
                             'as stream version %d.' % v],
              lambda o, v=v: table(o, v, OLD_FIELDS, OLD_RECORDS))


if __name__ == '__main__':
    main()
