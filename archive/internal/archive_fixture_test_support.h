// Test helper: builds archive images byte by byte from the layout in
// zip_format.h, independently of the writer, for fixtures of the reader.
#ifndef ARCHIVE_INTERNAL_ARCHIVE_FIXTURE_TEST_SUPPORT_H_
#define ARCHIVE_INTERNAL_ARCHIVE_FIXTURE_TEST_SUPPORT_H_

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "archive/zip_crypt.h"
#include "testing/byte_builder.h"

namespace archive::fixture {

// Describes one entry as Build writes it into both the local and the central record. The fields
// are set separately, so a fixture can make the two records or the sizes disagree on purpose.
struct Entry {
  std::string name;   // as stored ('/' between folders)
  std::string plain;  // the uncompressed bytes
  std::string data;   // the bytes after the local header's extra field
  uint16_t method = 0;
  uint16_t flags = 0;
  uint32_t dos_date_time = 0x5A8C6000u;  // 2025-04-12 12:00:00
  uint32_t crc = 0;
  int32_t uncompressed_size = -1;  // -1: plain.size()
  std::string local_extra;
  uint16_t central_extra_claim = 0;  // claimed but not written
  std::string central_extra;
  std::string comment;
  uint16_t made_by = 20;
  uint16_t version_needed = 20;
};

// CRC-32 of s through zlib, starting from 0, in the form the headers store it.
inline uint32_t Crc(const std::string& s) {
  return static_cast<uint32_t>(crc32(0,
                                     reinterpret_cast<const Bytef*>(s.data()),
                                     static_cast<uInt>(s.size())));
}

// n bytes that do not compress (a fixed linear congruential sequence).
inline std::string Pseudo(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    // Each byte takes bits 16 to 23 of the running state.
    s[i] = static_cast<char>(seed >> 16);
  }
  return s;
}

// n bytes of table-like text with double-byte characters.
inline std::string Text(size_t n) {
  std::string s;
  while (s.size() < n) s += "st_FBFX4 row \xca\xfd\xbe\xdd 12.50;";
  // Cutting to exactly n bytes can split a double-byte character at the end.
  s.resize(n);
  return s;
}

inline Entry Stored(std::string name, std::string plain) {
  Entry e;
  e.name = std::move(name);
  e.plain = std::move(plain);
  // A stored entry's data is its plain bytes, with method left at 0.
  e.data = e.plain;
  e.crc = Crc(e.plain);
  return e;
}

// Raw deflate (RFC 1951) through zlib.
inline std::string RawDeflate(const std::string& plain, int level = 6) {
  z_stream z{};
  // Window bits -15 select raw deflate with no zlib header or trailer. The output is sized from
  // deflateBound plus slack so that the single Z_FINISH call can finish.
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, plain.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Raw inflate (RFC 1951) through zlib of data into size bytes.
inline std::string RawInflate(const std::string& data, size_t size) {
  z_stream z{};
  // The size must be the expected plain length: output past it is not produced, and total_out
  // trims a shorter result.
  inflateInit2(&z, -15);
  std::string out(size, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

inline Entry Deflated(std::string name, std::string plain) {
  Entry e;
  e.name = std::move(name);
  e.plain = std::move(plain);
  e.data = RawDeflate(e.plain);
  e.method = 8;
  e.crc = Crc(e.plain);
  return e;
}

// e under the traditional cipher with password: its data behind a 12-byte
// encryption header (ten fixed bytes, 0, then check, the byte the reader
// compares with the CRC's or the time's high byte), and Flags bit 0.
inline Entry Encrypted(Entry e, const std::string& password, uint8_t check) {
  std::string data = "0123456789";
  data.push_back('\0');
  data.push_back(static_cast<char>(check));
  data += e.data;
  TZipKeys keys;
  keys.InitKeys(password);
  // Header and data are encrypted in one call from the fresh key state, so the data continues the
  // key stream left by the header.
  keys.EncryptBuffer(reinterpret_cast<uint8_t*>(data.data()), data.size());
  e.data = std::move(data);
  // Bit 0 is set and any other flags the entry carries are kept.
  e.flags = static_cast<uint16_t>(e.flags | 1);
  return e;
}

// The recorded offsets let tests patch or truncate particular records of bytes.
struct Image {
  std::string bytes;
  std::vector<size_t> local_offsets;
  std::vector<size_t> central_offsets;
  size_t central_start = 0;
  size_t end_offset = 0;
};

inline Image Build(const std::vector<Entry>& entries,
                   const std::string& archive_comment = "",
                   uint32_t local_sig = 0x10181018u,
                   uint32_t central_sig = 0x04081018u,
                   uint32_t end_sig = 0x41311018u) {
  test_support::ByteBuilder b;
  Image image;
  for (const Entry& e : entries) {
    // The offset is taken before the record is written, so it points at the record's first byte
    // and the central record can refer to it.
    image.local_offsets.push_back(b.size());
    // -1 selects the plain length. Any other value is written as given, which lets a fixture
    // declare a size that differs from plain.
    const int32_t usize = e.uncompressed_size >= 0
                              ? e.uncompressed_size
                              : static_cast<int32_t>(e.plain.size());
    // The signature is the fifth field, after time, size and flags. The compressed size is
    // data.size(), which includes any encryption header.
    b.U32(e.dos_date_time)
        .U32(static_cast<uint32_t>(usize))
        .U16(e.flags)
        .U32(static_cast<uint32_t>(e.data.size()))
        .U32(local_sig)
        .U16(e.version_needed)
        .U32(e.crc)
        .U16(e.method)
        .U16(static_cast<uint16_t>(e.name.size()))
        .U16(static_cast<uint16_t>(e.local_extra.size()))
        .Bytes(e.name)
        .Bytes(e.local_extra)
        .Bytes(e.data);
  }
  image.central_start = b.size();
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    image.central_offsets.push_back(b.size());
    const int32_t usize = e.uncompressed_size >= 0
                              ? e.uncompressed_size
                              : static_cast<int32_t>(e.plain.size());
    // A nonzero claim replaces the written length even though only central_extra's bytes follow. A
    // reader that trusts the length then runs into the comment or the next record.
    const uint16_t extra_len =
        e.central_extra_claim != 0
            ? e.central_extra_claim
            : static_cast<uint16_t>(e.central_extra.size());
    // Each central record points back at its local record through the offset collected in the
    // first loop.
    b.U32(e.dos_date_time)
        .U32(static_cast<uint32_t>(usize))
        .U16(e.flags)
        .U32(static_cast<uint32_t>(e.data.size()))
        .U32(central_sig)
        .U16(e.version_needed)
        .U32(e.crc)
        .U16(e.method)
        .U16(static_cast<uint16_t>(e.name.size()))
        .U16(extra_len)
        .U16(e.made_by)
        .U16(static_cast<uint16_t>(e.comment.size()))
        .U16(0)
        .U16(0)
        .U32(0x20)
        .U32(static_cast<uint32_t>(image.local_offsets[i]))
        .Bytes(e.name)
        .Bytes(e.central_extra)
        .Bytes(e.comment);
  }
  // The end record gets this size, the directory start and the entry count in both count fields.
  // The archive comment comes last.
  const size_t central_size = b.size() - image.central_start;
  image.end_offset = b.size();
  b.U32(end_sig)
      .U16(0)
      .U16(0)
      .U16(static_cast<uint16_t>(entries.size()))
      .U16(static_cast<uint16_t>(entries.size()))
      .U32(static_cast<uint32_t>(central_size))
      .U32(static_cast<uint32_t>(image.central_start))
      .U16(static_cast<uint16_t>(archive_comment.size()))
      .Bytes(archive_comment);
  image.bytes = b.Build();
  return image;
}

}  // namespace archive::fixture

#endif  // ARCHIVE_INTERNAL_ARCHIVE_FIXTURE_TEST_SUPPORT_H_
