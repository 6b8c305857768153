// The one reader and writer of little-endian integers that every stored
// format uses.
//
// Fixed offsets: LoadLe*/StoreLe* read or write one value at a pointer. They
// do no checking; a caller uses them only where the size of the buffer is
// fixed by the format (a header, a record, a page) and already known to hold
// the offset.
//
// Untrusted bytes: ByteReader is a cursor over a byte span that refuses to
// read past its end. A read that would pass the end reads nothing, returns
// zero, leaves the cursor where it was and marks the reader failed; ok()
// stays false from then on, so a caller may read a whole record and test
// once. The caller turns the failure into its own error and message.
//
// ByteWriter is the same cursor over a writable span; a write that would pass
// the end writes nothing and marks the writer failed.
#ifndef PLATFORM_BASE_LITTLE_ENDIAN_H_
#define PLATFORM_BASE_LITTLE_ENDIAN_H_

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform {

inline uint16_t LoadLe16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t LoadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t LoadLe64(const uint8_t* p) {
  return static_cast<uint64_t>(LoadLe32(p)) |
         static_cast<uint64_t>(LoadLe32(p + 4)) << 32;
}
inline int32_t LoadLeI32(const uint8_t* p) {
  return static_cast<int32_t>(LoadLe32(p));
}
inline int64_t LoadLeI64(const uint8_t* p) {
  return static_cast<int64_t>(LoadLe64(p));
}

inline void StoreLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void StoreLe64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void StoreLeI32(uint8_t* p, int32_t v) {
  StoreLe32(p, static_cast<uint32_t>(v));
}
inline void StoreLeI64(uint8_t* p, int64_t v) {
  StoreLe64(p, static_cast<uint64_t>(v));
}

// Appends v, low byte first, to a growing byte buffer (std::string or
// std::vector of a byte type).
template <typename Buffer>
void AppendLe(Buffer& out, uint64_t v, size_t size) {
  using Byte = typename Buffer::value_type;
  for (size_t i = 0; i < size; ++i)
    out.push_back(static_cast<Byte>(v >> (8 * i)));
}
template <typename Buffer>
void AppendLe16(Buffer& out, uint16_t v) {
  AppendLe(out, v, 2);
}
template <typename Buffer>
void AppendLe32(Buffer& out, uint32_t v) {
  AppendLe(out, v, 4);
}
template <typename Buffer>
void AppendLe64(Buffer& out, uint64_t v) {
  AppendLe(out, v, 8);
}

// A cursor over bytes it does not own. States: ok (reads advance) and failed
// (a read would have passed the end; further reads return zero).
class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> bytes, size_t at = 0)
      : bytes_(bytes), at_(at), ok_(at <= bytes.size()) {
    if (!ok_) at_ = bytes.size();
  }

  bool ok() const { return ok_; }
  size_t position() const { return at_; }
  size_t remaining() const { return bytes_.size() - at_; }
  bool Has(size_t n) const { return ok_ && n <= remaining(); }

  uint8_t U8() { return Take(1) ? bytes_[at_ - 1] : 0; }
  uint16_t U16() { return Take(2) ? LoadLe16(&bytes_[at_ - 2]) : 0; }
  uint32_t U32() { return Take(4) ? LoadLe32(&bytes_[at_ - 4]) : 0; }
  uint64_t U64() { return Take(8) ? LoadLe64(&bytes_[at_ - 8]) : 0; }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  int64_t I64() { return static_cast<int64_t>(U64()); }

  // The next n bytes, or an empty span (and failed) when fewer remain.
  std::span<const uint8_t> Bytes(size_t n) {
    return Take(n) ? bytes_.subspan(at_ - n, n) : std::span<const uint8_t>();
  }
  void Skip(size_t n) { Take(n); }
  // Moves to an absolute offset; past the end fails.
  void Seek(size_t at) {
    if (at <= bytes_.size()) {
      at_ = at;
    } else {
      ok_ = false;
    }
  }

 private:
  bool Take(size_t n) {
    if (!Has(n)) {
      ok_ = false;
      return false;
    }
    at_ += n;
    return true;
  }

  std::span<const uint8_t> bytes_;
  size_t at_;
  bool ok_;
};

// The writing twin of ByteReader over a span of fixed size.
class ByteWriter {
 public:
  explicit ByteWriter(std::span<uint8_t> bytes, size_t at = 0)
      : bytes_(bytes), at_(at), ok_(at <= bytes.size()) {
    if (!ok_) at_ = bytes.size();
  }

  bool ok() const { return ok_; }
  size_t position() const { return at_; }
  size_t remaining() const { return bytes_.size() - at_; }

  void U8(uint8_t v) {
    if (Take(1)) bytes_[at_ - 1] = v;
  }
  void U16(uint16_t v) {
    if (Take(2)) StoreLe16(&bytes_[at_ - 2], v);
  }
  void U32(uint32_t v) {
    if (Take(4)) StoreLe32(&bytes_[at_ - 4], v);
  }
  void U64(uint64_t v) {
    if (Take(8)) StoreLe64(&bytes_[at_ - 8], v);
  }
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void I64(int64_t v) { U64(static_cast<uint64_t>(v)); }
  void Bytes(std::span<const uint8_t> v) {
    if (!Take(v.size())) return;
    for (size_t i = 0; i < v.size(); ++i) bytes_[at_ - v.size() + i] = v[i];
  }

 private:
  bool Take(size_t n) {
    if (!ok_ || n > remaining()) {
      ok_ = false;
      return false;
    }
    at_ += n;
    return true;
  }

  std::span<uint8_t> bytes_;
  size_t at_;
  bool ok_;
};

}  // namespace platform

#endif  // PLATFORM_BASE_LITTLE_ENDIAN_H_
