// The component filer's value encoding: a buffered value writer (TWriter)
// and reader (TReader) over a TStream. Stored table streams are sequences of
// such values, so the bytes below are exact.
//
// Grammar of one value (all multi-byte numbers little-endian):
//   value   := tag payload
//   00 end of list        -            01 start of list      -
//   02 integer  int8                   03 integer  int16
//   04 integer  int32                  05 float    80-bit extended (10 bytes)
//   06 string   u8 n, n bytes          07 identifier u8 n, n bytes
//   08 False    -                      09 True     -
//   0A binary   u32 n, n bytes         0B set      strings ended by ""
//   0C string   u32 n, n bytes         0D nil      -
//   0E collection (list of items)      0F single   4 bytes
//   10 currency int64 (value x 10000)  11 date     8-byte double
//   12 string   u32 n, n UTF-16LE units  13 integer int64
//   14 string   u32 n, n bytes of UTF-8
//
// Texts are ANSI (code page 936) bytes. Writing a text: pure 7-bit text is
// written as it is (tag 06 up to 255 bytes, else tag 0C); other text as its
// UTF-8 form with tag 14. Text that is not well-formed code page 936 (cut
// inside a double-byte character, say) has no exact UTF-8 form; it is
// written raw with tag 06/0C instead of through a lossy conversion.
//
// Failures (all EReadError): "Stream read error" when the stream ends
// before a value does, or a length or count runs past the end of the
// stream (checked before anything is allocated); "Invalid property value"
// for a tag that is not allowed where it stands, or a float the double
// range cannot hold; "Invalid stream format" for a missing signature.
// Writing raises EWriteError "Stream write error" when the stream refuses
// bytes.
#ifndef PLATFORM_CLASS_LIBRARY_FILER_H_
#define PLATFORM_CLASS_LIBRARY_FILER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/class_library/stream.h"
#include "platform/text/currency.h"
#include "platform/text/date_time.h"

namespace platform {

inline constexpr char kSInvalidImage[] = "Invalid stream format";

// The four signature bytes "TPF0" that begin a filer stream.
inline constexpr char kFilerSignature[4] = {'T', 'P', 'F', '0'};

enum class TValueType : uint8_t {
  vaNull = 0,
  vaList = 1,
  vaInt8 = 2,
  vaInt16 = 3,
  vaInt32 = 4,
  vaExtended = 5,
  vaString = 6,
  vaIdent = 7,
  vaFalse = 8,
  vaTrue = 9,
  vaBinary = 10,
  vaSet = 11,
  vaLString = 12,
  vaNil = 13,
  vaCollection = 14,
  vaSingle = 15,
  vaCurrency = 16,
  vaDate = 17,
  vaWString = 18,
  vaInt64 = 19,
  vaUTF8String = 20,
};
inline constexpr uint8_t kLastValueType = 20;

// Smallest buffer the writer and reader use.
inline constexpr int32_t kMinFilerBufferSize = 16;

// The fixed-size buffer of a writer or reader. Its bytes start
// uninitialised: both only read bytes they have put there, and a short
// table should not pay for clearing a whole buffer.
class FilerBuffer {
 public:
  explicit FilerBuffer(size_t size)
      : size_(size), data_(std::make_unique_for_overwrite<uint8_t[]>(size)) {}
  uint8_t* data() { return data_.get(); }
  size_t size() const { return size_; }
  uint8_t& operator[](size_t i) { return data_[i]; }

 private:
  size_t size_;
  std::unique_ptr<uint8_t[]> data_;
};

// Buffered value writer. Values are collected in a buffer of buffer_size
// bytes and written to the stream when it is full and on FlushBuffer. The
// destructor flushes what is left (a failure there is swallowed; call
// FlushBuffer to see it). The stream must outlive the writer.
class TWriter {
 public:
  TWriter(TStream& stream, int32_t buffer_size);
  ~TWriter();
  TWriter(const TWriter&) = delete;
  TWriter& operator=(const TWriter&) = delete;

  void FlushBuffer();
  // Logical position: the stream's position plus what is buffered.
  int64_t Position() const;

  void WriteSignature();
  void WriteValue(TValueType value) { WriteByte(static_cast<uint8_t>(value)); }
  void WriteListBegin() { WriteValue(TValueType::vaList); }
  void WriteListEnd() { WriteValue(TValueType::vaNull); }
  // Shortest of tags 02, 03, 04.
  void WriteInteger(int32_t value);
  // As WriteInteger when the value fits 32 bits, else tag 13h.
  void WriteInt64(int64_t value);
  void WriteBoolean(bool value) {
    WriteValue(value ? TValueType::vaTrue : TValueType::vaFalse);
  }
  // Tag 05 and the 80-bit extended form (exact for every double).
  void WriteFloat(double value);
  void WriteCurrency(Currency value);
  void WriteDate(TDateTime value);
  // ANSI text by the string rule above.
  void WriteString(std::string_view ansi);
  // Bytes written as they are with tag 06 (up to 255 bytes) or tag 0C.
  void WriteRawString(std::string_view bytes);
  void WriteUtf8String(std::string_view utf8);
  void WriteBinary(std::string_view bytes);

  void Write(const void* data, size_t count);

 private:
  void WriteByte(uint8_t b) {
    if (pos_ == buffer_.size()) FlushBuffer();
    buffer_[pos_++] = b;
  }
  void WriteLength32(uint32_t n);

  TStream& stream_;
  FilerBuffer buffer_;
  size_t pos_ = 0;
  std::string utf8_scratch_;
};

// Buffered value reader. It reads the stream ahead in blocks of buffer_size
// bytes; the destructor (or FixupBuffer) gives back the bytes read ahead but
// not consumed, so the stream then stands just after the last value read.
// The stream must outlive the reader.
class TReader {
 public:
  TReader(TStream& stream, int32_t buffer_size);
  ~TReader();
  TReader(const TReader&) = delete;
  TReader& operator=(const TReader&) = delete;

  // Moves the stream back over the unread buffered bytes and empties the
  // buffer.
  void FixupBuffer();
  // Logical position: the stream's position minus the unread buffered bytes.
  int64_t Position() const;

  // Reads the signature; "Invalid stream format" when it is not "TPF0",
  // "Stream read error" when the stream is shorter.
  void ReadSignature();
  // Consumes one tag. A byte beyond the last tag is "Invalid property value".
  TValueType ReadValue();
  // The next tag without consuming it.
  TValueType NextValue();
  // True when the next tag is end of list (not consumed).
  bool EndOfList() { return NextValue() == TValueType::vaNull; }
  // Expect tag 01 / 00; another tag is skipped and "Invalid property value"
  // raised.
  void ReadListBegin();
  void ReadListEnd();
  // Tags 02, 03, 04, sign-extended.
  int32_t ReadInteger();
  // Tags 02, 03, 04, 13h.
  int64_t ReadInt64();
  // Tag 09 reads True, tag 08 False; any other tag is refused with
  // "Invalid property value" (it would otherwise misread what follows).
  bool ReadBoolean();
  // Tag 05 rounded to double (ties to even); any other tag is read as
  // ReadInt64 and converted. NaN and infinities map to the double ones; a
  // value beyond the double range or an unnormal encoding is "Invalid
  // property value".
  double ReadFloat();
  // Tag 10h; other tags as ReadFloat, converted half to even.
  Currency ReadCurrency();
  // Tag 11h; other tags as ReadFloat.
  TDateTime ReadDate();
  // Tags 06 and 0C raw; 12h (UTF-16) and 14h (UTF-8) converted to ANSI,
  // characters without an ANSI form becoming '?'. Any other tag is
  // "Invalid property value".
  std::string ReadString();
  void ReadString(std::string* out);
  // Tag 0A.
  std::string ReadBinary();
  // Skips one whole value (a list with its items); unknown tags raise
  // "Invalid property value". Works without recursion, so nesting depth
  // cannot exhaust the stack.
  void SkipValue();

  // Reads exactly count bytes ("Stream read error" when fewer remain).
  void Read(void* data, size_t count);

 private:
  uint8_t ReadByte() {
    if (pos_ == end_) Refill(1);
    return buffer_[pos_++];
  }
  // Makes at least `need` (<= buffer size) bytes available or raises.
  void Refill(size_t need);
  // Bytes left: unread buffer plus the rest of the stream.
  int64_t Remaining() const;
  // Reads n bytes into *out after checking n against what remains.
  void ReadBytes(uint64_t n, std::string* out);
  void SkipBytes(uint64_t n);
  [[noreturn]] void PropValueError();
  [[noreturn]] static void ReadError();

  TStream& stream_;
  FilerBuffer buffer_;
  size_t pos_ = 0;
  size_t end_ = 0;
  std::string scratch_;
};

}  // namespace platform

#endif  // PLATFORM_CLASS_LIBRARY_FILER_H_
