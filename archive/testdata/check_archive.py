#!/usr/bin/env python3
"""Independent check of an archive in this system's layout.

Parses the end record, the central directory and the local headers with
struct (field orders and signatures of the system's own layout), inflates
deflated entries with Python's zlib (raw deflate, wbits=-15), decrypts
encrypted entries with its own implementation of the traditional PKWARE
cipher, and checks every entry's size and CRC-32. Prints one line per entry.

usage: check_archive.py ARCHIVE [PASSWORD]
"""
import struct
import sys
import zlib

LOCAL, CENTRAL, END = 0x10181018, 0x04081018, 0x41311018


def crc_table():
    table = []
    for n in range(256):
        c = n
        for _ in range(8):
            c = (0xEDB88320 ^ (c >> 1)) if c & 1 else c >> 1
        table.append(c)
    return table


TABLE = crc_table()


class Keys:
    def __init__(self, password):
        self.k = [0x12345678, 0x23456789, 0x34567890]
        for b in password:
            self.update(b)

    def update(self, b):
        k = self.k
        k[0] = TABLE[(k[0] ^ b) & 0xFF] ^ (k[0] >> 8)
        k[1] = ((k[1] + (k[0] & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        k[2] = TABLE[(k[2] ^ (k[1] >> 24)) & 0xFF] ^ (k[2] >> 8)

    def decrypt(self, data):
        out = bytearray()
        for c in data:
            t = (self.k[2] | 2) & 0xFFFF
            p = c ^ (((t * (t ^ 1)) >> 8) & 0xFF)
            self.update(p)
            out.append(p)
        return bytes(out)


def main():
    data = open(sys.argv[1], 'rb').read()
    password = sys.argv[2].encode('latin-1') if len(sys.argv) > 2 else b''
    end = data.rfind(struct.pack('<I', END))
    (_, this_disk, start_disk, n_this, total, csize, coffset,
     clen) = struct.unpack_from('<IHHHHIIH', data, end)
    assert this_disk == 0 and start_disk == 0 and n_this == total
    assert coffset + csize == end, 'central directory size'
    pos = coffset
    for _ in range(total):
        (dt, usize, flags, comp, sig, ver, crc, method, nlen, xlen, made_by,
         cmlen, disk, iattr, eattr, off) = struct.unpack_from(
             '<IIHIIHIHHHHHHHII', data, pos)
        assert sig == CENTRAL, 'central signature'
        name = data[pos + 46:pos + 46 + nlen]
        pos += 46 + nlen + xlen + cmlen
        (ldt, lusize, lflags, lcomp, lsig, lver, lcrc, lmethod, lnlen,
         lxlen) = struct.unpack_from('<IIHIIHIHHH', data, off)
        assert lsig == LOCAL, 'local signature'
        assert (ldt, lusize, lflags, lcomp, lcrc, lmethod) == (
            dt, usize, flags, comp, crc, method), 'local matches central'
        assert data[off + 30:off + 30 + lnlen] == name
        body = data[off + 30 + lnlen + lxlen:off + 30 + lnlen + lxlen + comp]
        if flags & 1:
            keys = Keys(password)
            header = keys.decrypt(body[:12])
            assert header[11] == crc >> 24, 'check byte'
            body = keys.decrypt(body[12:])
        plain = zlib.decompress(body, -15) if method == 8 else body
        assert method in (0, 8)
        assert len(plain) == usize, 'size'
        assert zlib.crc32(plain) == crc, 'crc'
        print('%-20s method %d flags %d size %6d packed %6d ok' %
              (name.decode('latin-1'), method, flags, usize, comp))
    assert pos == end
    print('all %d entries ok' % total)


if __name__ == '__main__':
    main()
