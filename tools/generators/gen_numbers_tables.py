#!/usr/bin/env python3
"""Generates the oracle tables of platform/text/testdata/numbers/ from Python's
datetime and decimal modules.

  python3 tools/generators/gen_numbers_tables.py platform/text/testdata/numbers

Writes:
  dates.inc     {year, month, day, hour, min, sec, msec, day_number,
                 day_of_week (1 = Sunday), TDateTime bits}
  currency.inc  {double bits, rounded raw currency or kOverflow}
  decimals.inc  {"decimal text", raw currency (half even to 4 places),
                 double bits of the text, "CurrToBCD text" for 2 places}
  floats.inc    {double bits, "general format text"}
The tables are checked in; the tests read them with #include.
"""
import datetime
import decimal
import random
import struct
import sys
from decimal import Decimal, ROUND_HALF_EVEN, ROUND_HALF_UP

decimal.getcontext().prec = 2000
DATE_DELTA = 693594  # ordinal of 1899-12-30


def bits(x):
    return '0x%016XULL' % struct.unpack('<Q', struct.pack('<d', x))[0]


def gen_dates(rng):
    days = [datetime.date(1, 1, 1), datetime.date(9999, 12, 31),
            datetime.date(1899, 12, 30), datetime.date(1899, 12, 29),
            datetime.date(1899, 12, 31), datetime.date(1900, 2, 28),
            datetime.date(1900, 3, 1), datetime.date(2000, 2, 29),
            datetime.date(2004, 2, 29), datetime.date(1600, 2, 29),
            datetime.date(1970, 1, 1), datetime.date(2005, 6, 15),
            datetime.date(1, 12, 31), datetime.date(100, 3, 1)]
    for _ in range(400):
        days.append(datetime.date.fromordinal(rng.randint(1, 3652059)))
    rows = []
    for i, d in enumerate(days):
        if i < 14:
            h, mi, s, ms = [(0, 0, 0, 0), (23, 59, 59, 999), (12, 0, 0, 0),
                            (6, 0, 0, 0)][i % 4]
        else:
            h, mi, s, ms = (rng.randint(0, 23), rng.randint(0, 59),
                            rng.randint(0, 59), rng.randint(0, 999))
        ordinal = d.toordinal()
        date = float(ordinal - DATE_DELTA)
        time = float((((h * 60 + mi) * 60 + s) * 1000 + ms)) / 86400000.0
        value = date + time if date >= 0 else date - time
        dow = d.isoweekday() % 7 + 1
        rows.append('{%d, %d, %d, %d, %d, %d, %d, %d, %d, %s},' % (
            d.year, d.month, d.day, h, mi, s, ms, ordinal, dow, bits(value)))
    return rows


def currency_of(x):
    p = x * 10000.0  # one double rounding, as the system computes it
    if p != p or p in (float('inf'), float('-inf')):
        return None
    q = int(Decimal(p).quantize(Decimal(1), rounding=ROUND_HALF_EVEN))
    if q < -2**63 or q >= 2**63:
        return None
    return q


def gen_currency(rng):
    xs = [0.0, -0.0, 0.5, 1.5, 2.5, -2.5, 0.00005, 0.00015, 0.00025, -0.00025,
          12.3456, 12.34565, 12.34575, 0.1, 0.7, 1e-300, 922337203685477.5807,
          -922337203685477.5808, 922337203685477.6, 1e20, -1e20]
    for _ in range(300):
        n = rng.randint(-10**12, 10**12) * 2 + 1
        xs.append(n / 20000.0)  # near and at ties
    for _ in range(300):
        xs.append(rng.uniform(-1, 1) * 10 ** rng.randint(-6, 15))
    rows = []
    for x in xs:
        q = currency_of(x)
        rows.append('{%s, %s},' % (bits(x), 'kOverflow' if q is None
                                    else '%dLL' % q if q != -2**63
                                    else '(-9223372036854775807LL - 1)'))
    return rows


def gen_decimals(rng):
    texts = ['0', '1', '-1', '0.5', '0.00005', '0.00015', '-0.00025',
             '12.3456', '12.34565', '12.345650001', '-12.34575',
             '922337203685477.5807', '-922337203685477.5808',
             '0.0000499999', '99999999999999.99995', '123456789.123456789']
    for _ in range(300):
        whole = rng.randint(0, 10 ** rng.randint(0, 14))
        places = rng.randint(0, 9)
        frac = rng.randint(0, 10 ** places - 1) if places else 0
        sign = '-' if rng.random() < 0.4 else ''
        t = sign + str(whole)
        if places:
            t += '.' + str(frac).rjust(places, '0')
        texts.append(t)
    rows = []
    for t in texts:
        d = Decimal(t)
        raw = int((d * 10000).quantize(Decimal(1), rounding=ROUND_HALF_EVEN))
        two = (Decimal(raw) / 10000).quantize(Decimal('0.01'),
                                              rounding=ROUND_HALF_EVEN)
        s2 = format(two, 'f')
        if '.' in s2:
            s2 = s2.rstrip('0').rstrip('.')
        if s2 in ('-0', ''):
            s2 = '0'
        raw_text = ('(-9223372036854775807LL - 1)' if raw == -2**63
                    else '%dLL' % raw)
        rows.append('{"%s", %s, %s, "%s"},' % (t, raw_text, bits(float(d)),
                                               s2))
    return rows


def general_format(x):
    """15 significant digits: exact value rounded to 18 digits (half even),
    then to 15 (half up); plain notation for -4 < exponent <= 15."""
    if x == 0:
        return '0'
    d = Decimal(x)
    neg = d < 0
    d = abs(d)
    e = d.adjusted()  # d = m * 10^e, 1 <= m < 10
    q18 = d.scaleb(-e).quantize(Decimal('1.' + '0' * 17),
                                rounding=ROUND_HALF_EVEN)
    q15 = q18.quantize(Decimal('1.' + '0' * 14), rounding=ROUND_HALF_UP)
    if q15 >= 10:
        q15 = (q15 / 10).quantize(Decimal('1.' + '0' * 14))
        e += 1
    digits = str(q15).replace('.', '').rstrip('0')
    point = e + 1
    if point > 15 or point < -3:
        s = digits[0] + ('.' + digits[1:] if len(digits) > 1 else '')
        s += 'E' + str(point - 1)
    elif point <= 0:
        s = '0.' + '0' * (-point) + digits
    elif len(digits) <= point:
        s = digits + '0' * (point - len(digits))
    else:
        s = digits[:point] + '.' + digits[point:]
    return ('-' if neg else '') + s


def gen_floats(rng):
    xs = [1e20, 1e-5, 0.1, 123456789012345678.0, 0.035, 1 / 3, 1e308,
          5e-324, 0.0001, 1e15, 1e16, 123456789012345.0, 1234567890123456.0,
          -1.5e-10, 2.2250738585072014e-308, 1.7976931348623157e308, 0.5,
          100.0, 999999999999999.9, 9.999999999999999e22, 1e-4, 9.9999e-5]
    for _ in range(400):
        xs.append(struct.unpack('<d', struct.pack('<Q', rng.getrandbits(64)))[0])
    for _ in range(300):
        xs.append(round(rng.uniform(-1e6, 1e6), rng.randint(0, 6)))
    rows = []
    for x in xs:
        if x != x or x in (float('inf'), float('-inf')):
            continue
        rows.append('{%s, "%s"},' % (bits(x), general_format(x)))
    return rows


def main():
    out = sys.argv[1]
    rng = random.Random(20261214)
    header = '// Generated by tools/generators/gen_numbers_tables.py; do not edit.\n'
    for name, rows in (('dates.inc', gen_dates(rng)),
                       ('currency.inc', gen_currency(rng)),
                       ('decimals.inc', gen_decimals(rng)),
                       ('floats.inc', gen_floats(rng))):
        with open('%s/%s' % (out, name), 'w') as f:
            f.write(header + '\n'.join(rows) + '\n')


if __name__ == '__main__':
    main()
