// Text formats that turn bytes into text and back: a copy format,
// hexadecimal (upper and lower case), MIME Base64, UU and XX coding. A
// format is a class with class-level operations only; each class has one
// shared constant object, found by its numeric identifier in a process-wide
// registry.
//
// Identifiers: 0 means no format (conversions give an empty result); -1
// means the default format, MIME Base64 (4196).
//
// Decoding is bounds-safe: it never reads past the input and refuses
// malformed UU/XX text with EStringFormat "Input is not an valid %s Format.".
#ifndef CONTAINER_STRING_FORMAT_H_
#define CONTAINER_STRING_FORMAT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace container {

inline constexpr int32_t kFormatNone = 0;
inline constexpr int32_t kFormatDefault = -1;
inline constexpr int32_t kFormatCopy = 1;
inline constexpr int32_t kFormatHEX = 16;
inline constexpr int32_t kFormatHEXL = 1016;
inline constexpr int32_t kFormatMIME64 = 4196;
inline constexpr int32_t kFormatUU = 21845;
inline constexpr int32_t kFormatXX = 22616;

// The copy format: both directions copy the bytes; every input is valid.
class TStringFormat {
 public:
  virtual ~TStringFormat() = default;
  // Format text to bytes. Call CheckText(value, true) first; decoding
  // itself is bounds-safe on any input but may raise EStringFormat.
  virtual std::string DecodeText(std::string_view value) const;
  // Bytes to format text.
  virtual std::string EncodeText(std::string_view value) const;
  virtual std::string DisplayName() const;
  virtual int32_t FormatId() const;
  // For encoding always true; for decoding true when the text may be
  // decoded by this format.
  virtual bool CheckText(std::string_view value, bool for_decode) const;
  virtual std::string ClassName() const { return "TStringFormat"; }

  // Pointer-and-length forms: a null value or a length of 0 gives an empty
  // result; a negative length means the value is zero-terminated.
  std::string DecodeText(const char* value, int32_t len) const;
  std::string EncodeText(const char* value, int32_t len) const;
  bool CheckText(const char* value, int32_t len, bool for_decode) const;
};

// Hexadecimal, upper-case digits; decoding takes either case and the
// prefix markers X/x and $.
class TStringFormat_HEX : public TStringFormat {
 public:
  std::string DecodeText(std::string_view value) const override;
  std::string EncodeText(std::string_view value) const override;
  std::string DisplayName() const override;
  int32_t FormatId() const override;
  bool CheckText(std::string_view value, bool for_decode) const override;
  std::string ClassName() const override { return "TStringFormat_HEX"; }
  // The format's alphabet (the coding characters first), and the further
  // characters that validation accepts.
  virtual std::string_view Alphabet() const;
  virtual std::string_view Accepted() const;
  using TStringFormat::CheckText;
  using TStringFormat::DecodeText;
  using TStringFormat::EncodeText;
};

class TStringFormat_HEXL : public TStringFormat_HEX {
 public:
  std::string DisplayName() const override;
  int32_t FormatId() const override;
  std::string ClassName() const override { return "TStringFormat_HEXL"; }
  std::string_view Alphabet() const override;
  std::string_view Accepted() const override;
};

class TStringFormat_MIME64 : public TStringFormat_HEX {
 public:
  std::string DecodeText(std::string_view value) const override;
  std::string EncodeText(std::string_view value) const override;
  std::string DisplayName() const override;
  int32_t FormatId() const override;
  std::string ClassName() const override { return "TStringFormat_MIME64"; }
  std::string_view Alphabet() const override;
  std::string_view Accepted() const override;
  using TStringFormat::CheckText;
  using TStringFormat::DecodeText;
  using TStringFormat::EncodeText;
};

class TStringFormat_UU : public TStringFormat {
 public:
  std::string DecodeText(std::string_view value) const override;
  std::string EncodeText(std::string_view value) const override;
  std::string DisplayName() const override;
  int32_t FormatId() const override;
  bool CheckText(std::string_view value, bool for_decode) const override;
  std::string ClassName() const override { return "TStringFormat_UU"; }
  virtual std::string_view Alphabet() const;
  virtual std::string_view Accepted() const;
  using TStringFormat::CheckText;
  using TStringFormat::DecodeText;
  using TStringFormat::EncodeText;
};

class TStringFormat_XX : public TStringFormat_UU {
 public:
  std::string DisplayName() const override;
  int32_t FormatId() const override;
  std::string ClassName() const override { return "TStringFormat_XX"; }
  std::string_view Alphabet() const override;
  std::string_view Accepted() const override;
};

// Registry. At start-up the six classes above are registered in the order
// copy, HEX, HEXL, MIME64, UU, XX. Registering a format whose identifier is
// present replaces the earlier one; one with identifier -1 is ignored.
// Formats must outlive their registration.
void RegisterStringFormat(const TStringFormat* format);
void UnregisterStringFormat(const TStringFormat* format);

// The registered format with that identifier (-1: the default), or null.
const TStringFormat* StringFormatById(int32_t id);

// Bytes to format text. Empty when id is 0 or value is empty; an unknown id
// raises EStringFormat "String Format "%d" not exists.".
std::string BytesToFormat(std::string_view value, int32_t id);
// Format text to bytes; text the format refuses raises EStringFormat
// "Input is not an valid %s Format." (%s: the short class name).
std::string FormatToBytes(std::string_view value, int32_t id);

// Pointer-and-length forms (null or length 0: empty; negative: the value is
// zero-terminated).
std::string BytesToFormat(const char* value, int32_t len, int32_t id);
std::string FormatToBytes(const char* value, int32_t len, int32_t id);

// The class name without everything up to and including its first
// underscore ("HEX" for TStringFormat_HEX); a name without an underscore
// loses only a leading T.
std::string ShortClassName(std::string_view class_name);

}  // namespace container

#endif  // CONTAINER_STRING_FORMAT_H_
