/*
 * Buffers the binary property stream in both directions. TWriter gathers small writes in its
 * buffer and hands them to the stream when the buffer fills, on FlushBuffer or on destruction,
 * encoding each value as a TValueType tag byte followed by a little-endian payload. TReader reads
 * ahead into its buffer, peeks tags with NextValue, and checks lengths taken from the stream
 * against the bytes left before allocating. On FixupBuffer or destruction the reader seeks the
 * stream back over read-ahead bytes it did not consume. Position on either side adjusts the
 * stream's position by the buffered bytes.
 */
#include "platform/class_library/filer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "platform/base/errors.h"
#include "platform/base/little_endian.h"
#include "platform/text/ansi_text.h"
#include "platform/text/extended80.h"

namespace platform {
namespace {

// int64, double and Currency payloads are memcpy'd from memory, which matches the stream's byte
// order only on a little-endian host.
static_assert(std::endian::native == std::endian::little,
              "the filer copies little-endian numbers directly");

// True when every byte is below 0x80, and for empty text; such text is written raw.
bool IsSevenBit(std::string_view text) {
  for (char c : text) {
    if (static_cast<uint8_t>(c) >= 0x80) return false;
  }
  return true;
}

int32_t ClampBufferSize(int32_t size) {
  // Requested sizes below kMinFilerBufferSize are raised to it.
  return std::max(size, kMinFilerBufferSize);
}

}  // namespace

// ---------------------------------------------------------------- TWriter

TWriter::TWriter(TStream& stream, int32_t buffer_size)
    : stream_(stream),
      buffer_(static_cast<size_t>(ClampBufferSize(buffer_size))) {}

// The destructor flushes so the buffered tail reaches the stream.
TWriter::~TWriter() {
  try {
    FlushBuffer();
  } catch (...) {
    // A destructor must not throw; FlushBuffer reports the failure when
    // called explicitly.
  }
}

void TWriter::FlushBuffer() {
  if (pos_ == 0) return;
  const size_t n = pos_;
  // pos_ is cleared before the write, so if WriteBuffer throws, the destructor's flush finds
  // nothing and does not write the bytes a second time.
  pos_ = 0;
  stream_.WriteBuffer(buffer_.data(), static_cast<int32_t>(n));
}

int64_t TWriter::Position() const {
  // Stream position plus the bytes still waiting, which is where the next written byte will land.
  return const_cast<TStream&>(stream_).Position() + static_cast<int64_t>(pos_);
}

void TWriter::Write(const void* data, size_t count) {
  const auto* p = static_cast<const uint8_t*>(data);
  if (count <= buffer_.size() - pos_) {
    std::memcpy(buffer_.data() + pos_, p, count);
    pos_ += count;
    return;
  }
  FlushBuffer();
  // The buffer is empty after the flush: data at least as large as the buffer bypasses it, and
  // smaller data starts a fresh buffer. With a 4096-byte buffer holding 4000 bytes, a 200-byte
  // write flushes 4000 and buffers the 200.
  if (count >= buffer_.size()) {
    // Large blocks go straight to the stream, in pieces a 32-bit count holds.
    while (count > 0) {
      const size_t piece =
          std::min<size_t>(count, std::numeric_limits<int32_t>::max());
      stream_.WriteBuffer(p, static_cast<int32_t>(piece));
      p += piece;
      count -= piece;
    }
    return;
  }
  std::memcpy(buffer_.data(), p, count);
  pos_ = count;
}

void TWriter::WriteLength32(uint32_t n) {
  uint8_t b[4];
  StoreLe32(b, n);
  Write(b, 4);
}

void TWriter::WriteSignature() { Write(kFilerSignature, 4); }

void TWriter::WriteInteger(int32_t value) {
  // Uses the smallest tag that holds the value: 100 takes 2 bytes as vaInt8, 300 takes 3 as
  // vaInt16, 70000 takes 5 as vaInt32; negatives keep their two's-complement bits.
  if (value >= -128 && value <= 127) {
    uint8_t b[2] = {static_cast<uint8_t>(TValueType::vaInt8),
                    static_cast<uint8_t>(value)};
    Write(b, 2);
  } else if (value >= -32768 && value <= 32767) {
    uint8_t b[3] = {static_cast<uint8_t>(TValueType::vaInt16)};
    StoreLe16(b + 1, static_cast<uint16_t>(value));
    Write(b, 3);
  } else {
    uint8_t b[5] = {static_cast<uint8_t>(TValueType::vaInt32)};
    StoreLeI32(b + 1, value);
    Write(b, 5);
  }
}

void TWriter::WriteInt64(int64_t value) {
  // Values that fit in 32 bits reuse WriteInteger's shorter tags, so readers of 64-bit values must
  // accept those tags too; only larger values get vaInt64 with 8 raw bytes.
  if (value >= std::numeric_limits<int32_t>::min() &&
      value <= std::numeric_limits<int32_t>::max()) {
    WriteInteger(static_cast<int32_t>(value));
    return;
  }
  uint8_t b[9];
  b[0] = static_cast<uint8_t>(TValueType::vaInt64);
  std::memcpy(b + 1, &value, 8);
  Write(b, 9);
}

void TWriter::WriteFloat(double value) {
  uint8_t b[1 + kExtendedSize];
  b[0] = static_cast<uint8_t>(TValueType::vaExtended);
  // The double is converted to the kExtendedSize-byte extended form that follows the tag.
  const Extended80 e = DoubleToExtended(value);
  std::memcpy(b + 1, e.data(), kExtendedSize);
  Write(b, sizeof b);
}

void TWriter::WriteCurrency(Currency value) {
  uint8_t b[9];
  b[0] = static_cast<uint8_t>(TValueType::vaCurrency);
  // The Currency's raw 64-bit integer is stored, not a converted double.
  const int64_t raw = value.raw();
  std::memcpy(b + 1, &raw, 8);
  Write(b, 9);
}

void TWriter::WriteDate(TDateTime value) {
  uint8_t b[9];
  b[0] = static_cast<uint8_t>(TValueType::vaDate);
  std::memcpy(b + 1, &value, 8);
  Write(b, 9);
}

void TWriter::WriteRawString(std::string_view bytes) {
  // Up to 255 bytes use vaString with a one-byte length; longer text uses vaLString with a 4-byte
  // length.
  if (bytes.size() <= 255) {
    uint8_t b[2] = {static_cast<uint8_t>(TValueType::vaString),
                    static_cast<uint8_t>(bytes.size())};
    Write(b, 2);
  } else {
    // Texts of 4 GiB and more cannot be written with a 32-bit length.
    if (bytes.size() > std::numeric_limits<uint32_t>::max()) {
      throw EWriteError(kSWriteError);
    }
    WriteValue(TValueType::vaLString);
    WriteLength32(static_cast<uint32_t>(bytes.size()));
  }
  Write(bytes.data(), bytes.size());
}

void TWriter::WriteUtf8String(std::string_view utf8) {
  if (utf8.size() > std::numeric_limits<uint32_t>::max()) {
    throw EWriteError(kSWriteError);
  }
  WriteValue(TValueType::vaUTF8String);
  WriteLength32(static_cast<uint32_t>(utf8.size()));
  Write(utf8.data(), utf8.size());
}

void TWriter::WriteString(std::string_view ansi) {
  // Seven-bit text has the same bytes in either encoding and goes raw.
  if (IsSevenBit(ansi)) {
    WriteRawString(ansi);
    return;
  }
  // Text that is not well-formed code page 936 has no exact UTF-8 form:
  // written raw rather than losing bytes to replacement characters.
  if (!AnsiToUtf8(ansi, &utf8_scratch_).ok() || utf8_scratch_ == ansi) {
    WriteRawString(ansi);
    return;
  }
  WriteUtf8String(utf8_scratch_);
}

void TWriter::WriteBinary(std::string_view bytes) {
  if (bytes.size() > std::numeric_limits<uint32_t>::max()) {
    throw EWriteError(kSWriteError);
  }
  WriteValue(TValueType::vaBinary);
  WriteLength32(static_cast<uint32_t>(bytes.size()));
  Write(bytes.data(), bytes.size());
}

// ---------------------------------------------------------------- TReader

TReader::TReader(TStream& stream, int32_t buffer_size)
    : stream_(stream),
      buffer_(static_cast<size_t>(ClampBufferSize(buffer_size))) {}

// Hands unconsumed read-ahead back to the stream on destruction.
TReader::~TReader() { FixupBuffer(); }

void TReader::FixupBuffer() {
  if (pos_ < end_) {
    // Seeks back by the unread count, so the stream stands just past the last consumed byte.
    stream_.Seek(-static_cast<int64_t>(end_ - pos_), TSeekOrigin::soCurrent);
  }
  pos_ = end_ = 0;
}

int64_t TReader::Position() const {
  // Stream position minus the buffered bytes not yet consumed.
  return const_cast<TStream&>(stream_).Position() -
         static_cast<int64_t>(end_ - pos_);
}

// ReadError and PropValueError always throw; the switch defaults that call them have no return
// after them.
void TReader::ReadError() { throw EReadError(kSReadError); }

void TReader::PropValueError() { throw EReadError(kSInvalidPropertyValue); }

void TReader::Refill(size_t need) {
  // Keep the unread bytes at the front, then fill the rest of the buffer.
  const size_t left = end_ - pos_;
  if (left > 0 && pos_ > 0) {
    // memmove because the unread bytes and the front of the buffer can overlap.
    std::memmove(buffer_.data(), buffer_.data() + pos_, left);
  }
  pos_ = 0;
  end_ = left;
  // Loops until need bytes are present, so need must not exceed the buffer's size; Read calls it
  // only for counts below that size and NextValue with 1. A read of zero or fewer bytes throws, so
  // a truncated stream fails instead of looping.
  while (end_ < need) {
    const int32_t got = stream_.Read(
        buffer_.data() + end_, static_cast<int32_t>(buffer_.size() - end_));
    if (got <= 0) ReadError();
    end_ += static_cast<size_t>(got);
  }
}

int64_t TReader::Remaining() const {
  TStream& s = const_cast<TStream&>(stream_);
  // Stream bytes after its position, clamped at 0, plus unread buffered bytes.
  const int64_t rest = std::max<int64_t>(0, s.Size() - s.Position());
  return static_cast<int64_t>(end_ - pos_) + rest;
}

void TReader::Read(void* data, size_t count) {
  auto* p = static_cast<uint8_t*>(data);
  const size_t avail = end_ - pos_;
  if (count <= avail) {
    std::memcpy(p, buffer_.data() + pos_, count);
    pos_ += count;
    return;
  }
  std::memcpy(p, buffer_.data() + pos_, avail);
  p += avail;
  count -= avail;
  // Once the buffer is drained, a remainder smaller than the buffer refills it and keeps the extra
  // read-ahead; a larger one is read straight from the stream in int32-sized pieces.
  pos_ = end_ = 0;
  if (count < buffer_.size()) {
    Refill(count);
    std::memcpy(p, buffer_.data(), count);
    pos_ = count;
    return;
  }
  while (count > 0) {
    const size_t piece =
        std::min<size_t>(count, std::numeric_limits<int32_t>::max());
    stream_.ReadBuffer(p, static_cast<int32_t>(piece));
    p += piece;
    count -= piece;
  }
}

void TReader::ReadBytes(uint64_t n, std::string* out) {
  // The length comes from the stream: it is checked against what remains
  // before the string is sized by it.
  if (n > static_cast<uint64_t>(end_ - pos_) &&
      static_cast<int64_t>(n) > Remaining()) {
    ReadError();
  }
  out->resize(static_cast<size_t>(n));
  Read(out->data(), static_cast<size_t>(n));
}

void TReader::SkipBytes(uint64_t n) {
  // A skip inside the buffer only advances pos_; a longer one is checked, drops the buffered bytes
  // and seeks over the rest.
  if (n <= end_ - pos_) {
    pos_ += static_cast<size_t>(n);
    return;
  }
  if (static_cast<int64_t>(n) > Remaining()) ReadError();
  n -= end_ - pos_;
  pos_ = end_ = 0;
  stream_.Seek(static_cast<int64_t>(n), TSeekOrigin::soCurrent);
}

void TReader::ReadSignature() {
  char sig[4];
  Read(sig, 4);
  // All 4 bytes must equal kFilerSignature, otherwise kSInvalidImage is raised.
  if (std::memcmp(sig, kFilerSignature, 4) != 0) {
    throw EReadError(kSInvalidImage);
  }
}

TValueType TReader::ReadValue() {
  const uint8_t b = ReadByte();
  // A byte above kLastValueType is no tag.
  if (b > kLastValueType) PropValueError();
  return static_cast<TValueType>(b);
}

TValueType TReader::NextValue() {
  // Peeks without consuming; a caller that accepts the tag consumes it with ++pos_, which is valid
  // because the byte is in the buffer.
  if (pos_ == end_) Refill(1);
  const uint8_t b = buffer_[pos_];
  if (b > kLastValueType) PropValueError();
  return static_cast<TValueType>(b);
}

void TReader::ReadListBegin() {
  // A wrong tag is skipped as a whole value before raising, leaving the reader past it.
  if (NextValue() != TValueType::vaList) {
    SkipValue();
    PropValueError();
  }
  ++pos_;
}

void TReader::ReadListEnd() {
  if (NextValue() != TValueType::vaNull) {
    SkipValue();
    PropValueError();
  }
  ++pos_;
}

int32_t TReader::ReadInteger() {
  switch (ReadValue()) {
    case TValueType::vaInt8: {
      // The int8_t cast sign-extends the payload byte.
      return static_cast<int8_t>(ReadByte());
    }
    case TValueType::vaInt16: {
      uint8_t b[2];
      Read(b, 2);
      return static_cast<int16_t>(LoadLe16(b));
    }
    case TValueType::vaInt32: {
      uint8_t b[4];
      Read(b, 4);
      return LoadLeI32(b);
    }
    default:
      PropValueError();
  }
}

int64_t TReader::ReadInt64() {
  // Without a vaInt64 tag the value falls back to the 8-, 16- and 32-bit forms.
  if (NextValue() == TValueType::vaInt64) {
    ++pos_;
    int64_t v;
    Read(&v, 8);
    return v;
  }
  return ReadInteger();
}

bool TReader::ReadBoolean() {
  switch (ReadValue()) {
    case TValueType::vaTrue:
      return true;
    case TValueType::vaFalse:
      return false;
    default:
      PropValueError();
  }
}

double TReader::ReadFloat() {
  if (NextValue() == TValueType::vaExtended) {
    ++pos_;
    uint8_t b[kExtendedSize];
    Read(b, kExtendedSize);
    const Result<double> d = ExtendedToDouble(b);
    // An extended value that does not convert to a double is a property value error.
    if (!d.ok()) PropValueError();
    return d.value();
  }
  // Non-extended values are read as integers, so WriteInteger and WriteInt64 output also reads as
  // a float.
  return static_cast<double>(ReadInt64());
}

Currency TReader::ReadCurrency() {
  if (NextValue() == TValueType::vaCurrency) {
    ++pos_;
    int64_t raw;
    Read(&raw, 8);
    return Currency::FromRaw(raw);
  }
  Currency c;
  // Other forms go through ReadFloat and are refused when TryFromDouble rejects the double.
  if (!Currency::TryFromDouble(ReadFloat(), c)) PropValueError();
  return c;
}

TDateTime TReader::ReadDate() {
  if (NextValue() == TValueType::vaDate) {
    ++pos_;
    double d;
    Read(&d, 8);
    return d;
  }
  // Without a vaDate tag any form ReadFloat accepts is taken.
  return ReadFloat();
}

std::string TReader::ReadString() {
  std::string s;
  ReadString(&s);
  return s;
}

void TReader::ReadString(std::string* out) {
  switch (ReadValue()) {
    case TValueType::vaString: {
      ReadBytes(ReadByte(), out);
      return;
    }
    case TValueType::vaLString: {
      uint32_t n;
      Read(&n, 4);
      ReadBytes(n, out);
      return;
    }
    case TValueType::vaUTF8String: {
      uint32_t n;
      Read(&n, 4);
      ReadBytes(n, &scratch_);
      *out = Utf8ToAnsiLossy(scratch_);
      return;
    }
    case TValueType::vaWString: {
      uint32_t n;
      Read(&n, 4);
      // The length counts 16-bit units, so 2 * n bytes are read and then copied into n units.
      ReadBytes(uint64_t{n} * 2, &scratch_);
      std::u16string units(n, u'\0');
      std::memcpy(units.data(), scratch_.data(), scratch_.size());
      *out = Utf16ToAnsiLossy(units);
      return;
    }
    default:
      PropValueError();
  }
}

std::string TReader::ReadBinary() {
  if (ReadValue() != TValueType::vaBinary) PropValueError();
  uint32_t n;
  Read(&n, 4);
  std::string s;
  ReadBytes(n, &s);
  return s;
}

void TReader::SkipValue() {
  // depth counts the lists opened and not yet closed.
  uint64_t depth = 0;
  do {
    const TValueType t = ReadValue();
    switch (t) {
      case TValueType::vaNull:
        if (depth > 0) --depth;
        break;
      case TValueType::vaList:
        ++depth;
        break;
      case TValueType::vaInt8:
        SkipBytes(1);
        break;
      case TValueType::vaInt16:
        SkipBytes(2);
        break;
      case TValueType::vaInt32:
      case TValueType::vaSingle:
        SkipBytes(4);
        break;
      case TValueType::vaExtended:
        SkipBytes(kExtendedSize);
        break;
      case TValueType::vaString:
      case TValueType::vaIdent:
        // Short strings and identifiers carry a one-byte length.
        SkipBytes(ReadByte());
        break;
      case TValueType::vaFalse:
      case TValueType::vaTrue:
      case TValueType::vaNil:
        break;
      case TValueType::vaBinary:
      case TValueType::vaLString:
      case TValueType::vaUTF8String: {
        uint32_t n;
        Read(&n, 4);
        // These three carry a 4-byte byte count.
        SkipBytes(n);
        break;
      }
      case TValueType::vaWString: {
        uint32_t n;
        Read(&n, 4);
        SkipBytes(uint64_t{n} * 2);
        break;
      }
      case TValueType::vaSet:
        // Names as short strings, ended by an empty one.
        for (;;) {
          const uint8_t n = ReadByte();
          if (n == 0) break;
          SkipBytes(n);
        }
        break;
      case TValueType::vaCollection:
        // Items up to the collection's end tag, like a list.
        ++depth;
        break;
      case TValueType::vaCurrency:
      case TValueType::vaDate:
      case TValueType::vaInt64:
        // All three have an 8-byte payload.
        SkipBytes(8);
        break;
    }
  } while (depth > 0);
}

}  // namespace platform
