#!/usr/bin/env python3
"""Independent check of archives made by the archive writer.

usage: zipfile_check.py SAMPLE_PROGRAM WORK_FOLDER

Runs SAMPLE_PROGRAM WORK_FOLDER, which writes archives in the system's own
layout and WORK_FOLDER/manifest.txt (see write_samples_main.cc). The system's
archive carries the fields of the standard zip records with other signatures
and, in the entry headers, another field order. This script reads each record
of that layout with its own parser, lays it out again field for field in the
standard layout (same method, flags, date and time, CRC, sizes, name,
attributes and data bytes), and lets Python's zipfile read the result: every
entry is inflated or copied, decrypted with the password where encrypted, and
its CRC checked by zipfile; its bytes must equal the manifest's. For every
encrypted entry the 12-byte encryption header is decrypted here and its last
two bytes must be bits 16-23 and 24-31 of the entry's CRC.

Exit status: 0 all good, 1 a check failed, 77 zipfile cannot be used here.
"""
import io
import os
import struct
import subprocess
import sys

try:
    import zipfile
    import zlib
except ImportError:  # pragma: no cover
    sys.exit(77)

# Signatures of the system's layout (little-endian 32-bit values).
SIG_LOCAL = 0x10181018
SIG_CENTRAL = 0x04081018
SIG_END = 0x41311018

# Local entry header of the system's layout, 30 bytes: date and time,
# uncompressed size, flags, compressed size, signature, version needed, CRC,
# method, name length, extra length.
LOCAL = struct.Struct('<IIHIIHIHHH')
# Central header: the same 30 bytes with the central signature, then version
# made by, comment length, disk number start, internal attributes, external
# attributes, offset of the local header.
CENTRAL = struct.Struct('<IIHIIHIHHHHHHHII')
# End record (standard field order): signature, this disk, disk of the
# central directory, entries on this disk, entries, central size, central
# offset, comment length.
END = struct.Struct('<IHHHHIIH')

STD_LOCAL = struct.Struct('<IHHHHHIIIHH')
STD_CENTRAL = struct.Struct('<IHHHHHHIIIHHHHHII')
STD_END = struct.Struct('<IHHHHIIH')


class CheckError(Exception):
    pass


def check(condition, what):
    if not condition:
        raise CheckError(what)


def find_end(data):
    """Offset of the last end record in the final 65557 bytes."""
    signature = struct.pack('<I', SIG_END)
    start = max(0, len(data) - 65557)
    at = data.rfind(signature, start, len(data) - END.size + 4)
    check(at >= 0, 'no end record')
    return at


def relay(data):
    """The archive laid out again in the standard zip layout, and for each
    entry (name bytes, CRC, flags, compressed data) for the own checks."""
    end_at = find_end(data)
    (_, this_disk, central_disk, on_disk, total, central_size, central_offset,
     comment_length) = END.unpack_from(data, end_at)
    check(this_disk == 0 and central_disk == 0, 'one-file archive')
    check(on_disk == total, 'entry counts')
    check(central_offset + central_size == end_at, 'central directory size')
    comment = data[end_at + END.size:end_at + END.size + comment_length]
    check(len(comment) == comment_length, 'archive comment')

    locals_out = bytearray()
    centrals_out = bytearray()
    entries = []
    pos = central_offset
    for _ in range(total):
        (date_time, usize, flags, csize, signature, needed, crc, method,
         name_length, extra_length, made_by, comment_length, disk, internal,
         external, local_offset) = CENTRAL.unpack_from(data, pos)
        check(signature == SIG_CENTRAL, 'central signature')
        pos += CENTRAL.size
        name = data[pos:pos + name_length]
        pos += name_length
        central_extra = data[pos:pos + extra_length]
        pos += extra_length
        entry_comment = data[pos:pos + comment_length]
        pos += comment_length

        (l_date_time, l_usize, l_flags, l_csize, l_signature, l_needed, l_crc,
         l_method, l_name_length, l_extra_length) = LOCAL.unpack_from(
             data, local_offset)
        check(l_signature == SIG_LOCAL, 'local signature')
        check((l_date_time, l_usize, l_flags, l_csize, l_needed, l_crc,
               l_method) == (date_time, usize, flags, csize, needed, crc,
                             method), 'local header agrees with central')
        at = local_offset + LOCAL.size
        check(data[at:at + l_name_length] == name, 'local name')
        at += l_name_length
        local_extra = data[at:at + l_extra_length]
        at += l_extra_length
        body = data[at:at + csize]
        check(len(body) == csize, 'entry data')
        check(not flags & 8, 'no data descriptor')

        new_offset = len(locals_out)
        locals_out += STD_LOCAL.pack(0x04034B50, needed, flags, method,
                                     date_time & 0xFFFF, date_time >> 16, crc,
                                     csize, usize, len(name), len(local_extra))
        locals_out += name + local_extra + body
        centrals_out += STD_CENTRAL.pack(
            0x02014B50, made_by, needed, flags, method, date_time & 0xFFFF,
            date_time >> 16, crc, csize, usize, len(name), len(central_extra),
            len(entry_comment), disk, internal, external, new_offset)
        centrals_out += name + central_extra + entry_comment
        entries.append((name, crc, flags, body))
    check(pos == end_at, 'central directory ends at the end record')

    out = bytes(locals_out) + bytes(centrals_out) + STD_END.pack(
        0x06054B50, 0, 0, total, total, len(centrals_out), len(locals_out),
        len(comment)) + comment
    return out, entries


def crc_table():
    table = []
    for n in range(256):
        c = n
        for _ in range(8):
            c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
        table.append(c)
    return table


CRC_TABLE = crc_table()


def decrypt_header(password, header):
    """The traditional PKWARE cipher of the zip application note."""
    keys = [0x12345678, 0x23456789, 0x34567890]

    def update(byte):
        keys[0] = CRC_TABLE[(keys[0] ^ byte) & 0xFF] ^ (keys[0] >> 8)
        keys[1] = (keys[1] + (keys[0] & 0xFF)) & 0xFFFFFFFF
        keys[1] = (keys[1] * 134775813 + 1) & 0xFFFFFFFF
        keys[2] = CRC_TABLE[(keys[2] ^ (keys[1] >> 24)) & 0xFF] ^ (keys[2] >> 8)

    for byte in password:
        update(byte)
    plain = bytearray()
    for byte in header:
        temp = (keys[2] | 2) & 0xFFFF
        p = byte ^ (((temp * (temp ^ 1)) >> 8) & 0xFF)
        update(p)
        plain.append(p)
    return bytes(plain)


def stored_form(name):
    """name with every single-byte "\\" written as "/": in code page 936 a
    lead byte 81h-FEh and a trail byte 40h-FEh (not 7Fh) form one character,
    whose trail byte may be 5Ch and stays as it is."""
    out = bytearray()
    i = 0
    while i < len(name):
        b = name[i]
        if (0x81 <= b <= 0xFE and i + 1 < len(name) and
                0x40 <= name[i + 1] <= 0xFE and name[i + 1] != 0x7F):
            out += name[i:i + 2]
            i += 2
            continue
        out.append(0x2F if b == 0x5C else b)
        i += 1
    return bytes(out)


def read_manifest(path):
    archives = []
    unhex = lambda field: b'' if field == '-' else bytes.fromhex(field)
    with open(path) as f:
        for line in f:
            words = line.split()
            if words[0] == 'archive':
                archives.append((unhex(words[1]).decode('ascii'),
                                 unhex(words[2]), []))
            else:
                archives[-1][2].append((unhex(words[1]), unhex(words[2])))
    return archives


def check_archive(folder, file_name, password, expected):
    with open(os.path.join(folder, file_name), 'rb') as f:
        data = f.read()
    standard, entries = relay(data)
    archive = zipfile.ZipFile(io.BytesIO(standard))
    infos = archive.infolist()
    check(len(infos) == len(expected), 'entry count')
    if password:
        archive.setpassword(password)
    check(archive.testzip() is None, 'testzip')
    encrypted_count = 0
    for info, (name, crc, flags, body), (want_name, want_data) in zip(
            infos, entries, expected):
        check(name == stored_form(want_name), 'stored name')
        check(info.filename.encode('cp437') == name, 'zipfile name')
        check(info.CRC == zlib.crc32(want_data), 'CRC of the data')
        got = archive.read(info, pwd=password if flags & 1 else None)
        check(got == want_data, 'bytes of %r' % name)
        if flags & 1:
            encrypted_count += 1
            check(len(body) >= 12, 'encryption header')
            header = decrypt_header(password, body[:12])
            check(header[10] == (crc >> 16) & 0xFF, 'header byte 10')
            check(header[11] == crc >> 24, 'header byte 11')
        print('%-16s %-22s method %d flags %d size %6d ok' %
              (file_name, name.decode('cp437'), info.compress_type, flags,
               info.file_size))
    return encrypted_count


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    program, folder = sys.argv[1], sys.argv[2]
    subprocess.run([program, folder], check=True)
    encrypted = 0
    for file_name, password, expected in read_manifest(
            os.path.join(folder, 'manifest.txt')):
        encrypted += check_archive(folder, file_name, password, expected)
    check(encrypted >= 4, 'encrypted entries were checked')
    print('all archives ok')
    return 0


if __name__ == '__main__':
    try:
        sys.exit(main())
    except (CheckError, zipfile.BadZipFile, RuntimeError) as e:
        print('FAILED: %s' % e)
        sys.exit(1)
