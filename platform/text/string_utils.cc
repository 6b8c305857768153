/*
 * ANSI (code page 936) string helpers covering comparison, case mapping, searching and replacing,
 * trimming, integer reading and printing, and a printf-like Format. Text is treated as single
 * bytes mixed with lead/trail pairs, decided by IsLeadByte, IsTrailByte and AnsiCharLength. Case
 * mapping touches only ASCII letters in single-byte positions, and searches accept only matches
 * that start and end on character boundaries. Failures throw EConvertError, whose message is built
 * by substituting the offending text into a pattern.
 */
#include "platform/text/string_utils.h"

#include <algorithm>
#include <charconv>

#include "platform/base/errors.h"
#include "platform/text/ansi_text.h"

namespace platform {
namespace {

inline uint8_t Byte(char c) { return static_cast<uint8_t>(c); }

inline uint8_t FoldUpper(uint8_t b) {
  return b >= 'a' && b <= 'z' ? static_cast<uint8_t>(b - 32) : b;
}

inline uint8_t FoldLower(uint8_t b) {
  return b >= 'A' && b <= 'Z' ? static_cast<uint8_t>(b + 32) : b;
}

// Applies `fold` to every single-byte character of s, skipping the trail
// byte of each double-byte character.
template <typename Fold>
void FoldInPlace(std::string& s, Fold fold) {
  const size_t n = s.size();
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = Byte(s[i]);
    if (IsLeadByte(b)) {
      // A lead byte is never folded. The byte after it is skipped only when it is a valid trail,
      // so 81h 61h keeps its 61h as it is.
      if (i + 1 < n && IsTrailByte(Byte(s[i + 1]))) ++i;
      continue;
    }
    s[i] = static_cast<char>(fold(b));
  }
}

std::string Substitute(const char* pattern, std::string_view arg) {
  std::string out(pattern);
  const size_t at = out.find("%s");
  // Only the first "%s" in pattern is replaced by arg.
  out.replace(at, 2, arg);
  return out;
}

[[noreturn]] void InvalidInteger(std::string_view s) {
  throw EConvertError(Substitute(kSInvalidInteger, s));
}

// Parses as Val; `bits` is 32 or 64.
bool ParseInteger(std::string_view s, int bits, int64_t* value) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < s.size() && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' &&
             (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // A sign or prefix with no digits after it, such as "-" or "$", fails here.
  if (i == s.size()) return false;
  // Hex may use the full unsigned width, so "$FFFFFFFF" reads as -1 at 32 bits. Decimal allows one
  // more in magnitude when negative, so "-2147483648" fits.
  const uint64_t limit_hex = bits == 32 ? 0xFFFFFFFFull : 0xFFFFFFFFFFFFFFFFull;
  const uint64_t limit_dec =
      negative ? (bits == 32 ? 0x80000000ull : 0x8000000000000000ull)
               : (bits == 32 ? 0x7FFFFFFFull : 0x7FFFFFFFFFFFFFFFull);
  const uint64_t limit = hex ? limit_hex : limit_dec;
  const uint64_t base = hex ? 16 : 10;
  uint64_t acc = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    uint64_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint64_t>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = static_cast<uint64_t>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = static_cast<uint64_t>(c - 'A' + 10);
    } else {
      return false;
    }
    // The check runs before multiplying: acc * base + digit <= limit holds exactly when acc <=
    // (limit - digit) / base. For 32-bit positive decimal with acc 214748364 and digit 8,
    // (2147483647 - 8) / 10 = 214748363, so the parse fails.
    if (acc > (limit - digit) / base) return false;
    acc = acc * base + digit;
  }
  // A minus is applied by two's-complement negation of the magnitude, so "-$1" becomes all ones,
  // which is -1.
  uint64_t bits_value = negative ? (~acc + 1) : acc;
  if (bits == 32) {
    *value = static_cast<int32_t>(static_cast<uint32_t>(bits_value));
  } else {
    *value = static_cast<int64_t>(bits_value);
  }
  return true;
}

[[noreturn]] void BadFormat(std::string_view format) {
  throw EConvertError(Substitute(kSInvalidFormat, format));
}

std::string Pad(std::string body, size_t width, bool left) {
  // Pad only widens and never cuts a body that is already longer than width.
  if (body.size() >= width) return body;
  const std::string fill(width - body.size(), ' ');
  return left ? body + fill : fill + body;
}

}  // namespace

int CompareStr(std::string_view s1, std::string_view s2) {
  const size_t n = std::min(s1.size(), s2.size());
  for (size_t i = 0; i < n; ++i) {
    // The difference is taken between unsigned bytes, so a byte from 80h up sorts after every
    // ASCII byte.
    if (s1[i] != s2[i]) return int{Byte(s1[i])} - int{Byte(s2[i])};
  }
  if (s1.size() == s2.size()) return 0;
  // When one text is a prefix of the other, the shorter sorts first and the result is exactly -1
  // or 1.
  return s1.size() < s2.size() ? -1 : 1;
}

bool SameStr(std::string_view s1, std::string_view s2) { return s1 == s2; }

// Compares the folded forms of the two texts byte by byte; t1/t2 say whether
// the current byte of each text is the trail byte of a double-byte
// character, which is never folded.
int CompareText(std::string_view s1, std::string_view s2) {
  const size_t n = std::min(s1.size(), s2.size());
  bool t1 = false;
  bool t2 = false;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t a = Byte(s1[i]);
    const uint8_t b = Byte(s2[i]);
    const uint8_t fa = t1 ? a : FoldUpper(a);
    const uint8_t fb = t2 ? b : FoldUpper(b);
    if (fa != fb) return int{fa} - int{fb};
    // A byte counts as the trail of the pair only if it follows a lead byte that was not itself a
    // trail, and only if it passes IsTrailByte. This keeps a run of lead-range bytes from
    // chaining.
    t1 = !t1 && IsLeadByte(a) && i + 1 < s1.size() &&
         IsTrailByte(Byte(s1[i + 1]));
    t2 = !t2 && IsLeadByte(b) && i + 1 < s2.size() &&
         IsTrailByte(Byte(s2[i + 1]));
  }
  if (s1.size() == s2.size()) return 0;
  return s1.size() < s2.size() ? -1 : 1;
}

bool SameText(std::string_view s1, std::string_view s2) {
  // The length test runs first and skips the byte scan whenever the sizes differ.
  return s1.size() == s2.size() && CompareText(s1, s2) == 0;
}

void UpperCaseInPlace(std::string& s) { FoldInPlace(s, FoldUpper); }
void LowerCaseInPlace(std::string& s) { FoldInPlace(s, FoldLower); }

std::string UpperCase(std::string_view s) {
  std::string out(s);
  UpperCaseInPlace(out);
  return out;
}

std::string LowerCase(std::string_view s) {
  std::string out(s);
  LowerCaseInPlace(out);
  return out;
}

// These are the same as UpperCase/LowerCase: only ASCII letters change.
std::string AnsiUpperCase(std::string_view s) { return UpperCase(s); }
std::string AnsiLowerCase(std::string_view s) { return LowerCase(s); }

namespace {

// Position (0-based) of the first match of sub in s at or after `from`,
// starting and ending on character boundaries of s; npos when none. `from`
// must be a character boundary.
size_t FindAtBoundaries(std::string_view sub, std::string_view s, size_t from,
                        bool ignore_case) {
  // An empty sub finds nothing, so AnsiPos("", s) returns 0 and StringReplace with an empty old
  // pattern returns s unchanged.
  if (sub.empty()) return std::string_view::npos;
  // Stepping by AnsiCharLength means a match can start only on a character boundary; in 81h 61h
  // the 61h at offset 1 is never tried.
  for (size_t i = from; i + sub.size() <= s.size(); i += AnsiCharLength(s, i)) {
    const std::string_view window = s.substr(i, sub.size());
    if (!(ignore_case ? SameText(window, sub) : window == sub)) continue;
    // The window must end on a boundary: walk its characters.
    size_t j = i;
    while (j < i + sub.size()) j += AnsiCharLength(s, j);
    // A window whose bytes match but whose end falls inside a double-byte character is rejected.
    if (j == i + sub.size()) return i;
  }
  return std::string_view::npos;
}

}  // namespace

int AnsiPos(std::string_view substr, std::string_view s) {
  const size_t at = FindAtBoundaries(substr, s, 0, false);
  // The result is a 1-based position, with 0 meaning not found.
  return at == std::string_view::npos ? 0 : static_cast<int>(at) + 1;
}

int AnsiPosText(std::string_view substr, std::string_view s) {
  const size_t at = FindAtBoundaries(substr, s, 0, true);
  return at == std::string_view::npos ? 0 : static_cast<int>(at) + 1;
}

bool AnsiStartsText(std::string_view sub, std::string_view text) {
  if (sub.size() > text.size()) return false;
  // The end of the prefix must be a character boundary of text.
  size_t i = 0;
  while (i < sub.size()) i += AnsiCharLength(text, i);
  // If the walk steps over sub.size(), the prefix would end inside a double-byte character of
  // text, and the result is false.
  return i == sub.size() && SameText(text.substr(0, sub.size()), sub);
}

bool AnsiEndsText(std::string_view sub, std::string_view text) {
  if (sub.size() > text.size()) return false;
  const size_t start = text.size() - sub.size();
  // start must be a character boundary of text.
  size_t i = 0;
  while (i < start) i += AnsiCharLength(text, i);
  return i == start && SameText(text.substr(start), sub);
}

size_t AnsiLastDelimiter(std::string_view delimiters, std::string_view s) {
  size_t found = std::string_view::npos;
  // Only single-byte characters are tested, so a trail byte equal to a delimiter is ignored. The
  // result is the 0-based offset of the last match, or npos.
  for (size_t i = 0; i < s.size(); i += AnsiCharLength(s, i)) {
    if (AnsiCharLength(s, i) == 1 &&
        delimiters.find(s[i]) != std::string_view::npos)
      found = i;
  }
  return found;
}

std::string StringReplace(std::string_view s, std::string_view old_pattern,
                          std::string_view new_pattern, TReplaceFlags flags) {
  const bool all = flags.Contains(TReplaceFlag::rfReplaceAll);
  const bool ignore_case = flags.Contains(TReplaceFlag::rfIgnoreCase);
  std::string out;
  size_t from = 0;
  while (true) {
    const size_t at = FindAtBoundaries(old_pattern, s, from, ignore_case);
    if (at == std::string_view::npos) break;
    out.append(s.substr(from, at - from));
    out.append(new_pattern);
    // The search resumes after the replaced text, so matches never overlap and the inserted
    // new_pattern is never searched again.
    from = at + old_pattern.size();
    if (!all) break;
  }
  out.append(s.substr(from));
  return out;
}

std::string Trim(std::string_view s) { return TrimLeft(TrimRight(s)); }

std::string TrimLeft(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && Byte(s[i]) <= ' ') ++i;
  return std::string(s.substr(i));
}

std::string TrimRight(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && Byte(s[n - 1]) <= ' ') --n;
  return std::string(s.substr(0, n));
}

std::string IntToStr(int64_t value) { return std::to_string(value); }

void AppendIntToStr(std::string& out, int64_t value) {
  // Twenty-four characters cover the 20 that the smallest int64_t needs when printed.
  char text[24];
  out.append(text, std::to_chars(text, text + sizeof text, value).ptr);
}

std::string IntToHex(int64_t value, int digits) {
  static const char kDigits[] = "0123456789ABCDEF";
  // A negative value is printed as its 64-bit two's complement, so IntToHex(-1, 0) gives sixteen
  // F's. digits only adds leading zeros and never cuts digits.
  uint64_t v = static_cast<uint64_t>(value);
  std::string out;
  do {
    out += kDigits[v & 15];
    v >>= 4;
  } while (v != 0);
  while (static_cast<int>(out.size()) < digits) out += '0';
  std::reverse(out.begin(), out.end());
  return out;
}

bool TryStrToInt(std::string_view s, int32_t* value) {
  int64_t v;
  if (!ParseInteger(s, 32, &v)) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

bool TryStrToInt64(std::string_view s, int64_t* value) {
  return ParseInteger(s, 64, value);
}

int32_t StrToInt(std::string_view s) {
  int32_t v;
  if (!TryStrToInt(s, &v)) InvalidInteger(s);
  return v;
}

int64_t StrToInt64(std::string_view s) {
  int64_t v;
  if (!TryStrToInt64(s, &v)) InvalidInteger(s);
  return v;
}

int32_t StrToIntDef(std::string_view s, int32_t default_value) {
  int32_t v;
  return TryStrToInt(s, &v) ? v : default_value;
}

int64_t StrToInt64Def(std::string_view s, int64_t default_value) {
  int64_t v;
  return TryStrToInt64(s, &v) ? v : default_value;
}

// Each directive is %[index:][-][width][.precision]type, where type is d, u, x or s in either
// case. width and precision may be '*', which takes an integer argument. Directives consume
// arguments in order; an index moves the cursor, so later directives continue from that argument.
// "%%" gives '%'.
std::string Format(std::string_view format,
                   std::initializer_list<FormatArg> args) {
  std::string out;
  const FormatArg* next = args.begin();
  const FormatArg* const end = args.end();
  auto take = [&]() -> const FormatArg& {
    if (next == end) {
      throw EConvertError(Substitute(kSArgumentMissing, format));
    }
    return *next++;
  };
  // Reads a number or "*" at format[i]; -1 when there is none.
  auto number = [&](size_t& i) -> int64_t {
    if (i < format.size() && format[i] == '*') {
      ++i;
      const FormatArg& a = take();
      if (!a.is_integer()) BadFormat(format);
      // A negative value given for '*' counts as no width or precision at all.
      return a.integer() < 0 ? -1 : a.integer();
    }
    if (i >= format.size() || format[i] < '0' || format[i] > '9') return -1;
    int64_t n = 0;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
      n = n * 10 + (format[i] - '0');
      // Typed digits are capped at 1 << 20, so a pattern cannot request an unbounded amount of
      // padding.
      if (n > 1 << 20) BadFormat(format);  // no unbounded padding
      ++i;
    }
    return n;
  };

  size_t i = 0;
  while (i < format.size()) {
    const size_t pct = format.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(format.substr(i));
      break;
    }
    out.append(format.substr(i, pct - i));
    i = pct + 1;
    if (i >= format.size()) BadFormat(format);
    if (format[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // [index ":"]: digits followed by a colon select the next argument.
    size_t j = i;
    while (j < format.size() && format[j] >= '0' && format[j] <= '9') ++j;
    // Digits followed by ':' are read as an index, and otherwise as a width: "%1:s" takes args[1],
    // while "%5s" pads to 5.
    if (j > i && j < format.size() && format[j] == ':') {
      const int64_t index = number(i);
      // The index comes from digits only, so it cannot be negative; an index past the last
      // argument throws.
      if (index >= static_cast<int64_t>(args.size())) {
        throw EConvertError(Substitute(kSArgumentMissing, format));
      }
      next = args.begin() + index;
      i = j + 1;
    }
    bool left = false;
    if (i < format.size() && format[i] == '-') {
      left = true;
      ++i;
    }
    const int64_t width = number(i);
    int64_t precision = -1;
    if (i < format.size() && format[i] == '.') {
      ++i;
      precision = number(i);
    }
    if (i >= format.size()) BadFormat(format);
    const char type = static_cast<char>(FoldLower(Byte(format[i++])));
    const FormatArg& arg = take();
    std::string body;
    switch (type) {
      case 'd':
      case 'u': {
        if (!arg.is_integer()) BadFormat(format);
        int64_t v = arg.integer();
        bool negative = false;
        uint64_t magnitude;
        if (type == 'u') {
          // For 'u', a narrow argument is reinterpreted as 32-bit unsigned, so -1 prints as
          // 4294967295.
          magnitude =
              arg.wide() ? static_cast<uint64_t>(v) : static_cast<uint32_t>(v);
        } else {
          negative = v < 0;
          // The magnitude is taken by two's-complement negation in uint64_t, which keeps the
          // smallest int64_t representable.
          magnitude = negative ? ~static_cast<uint64_t>(v) + 1
                               : static_cast<uint64_t>(v);
        }
        body = std::to_string(magnitude);
        // Zeros from precision go before the sign is added, so "%.3d" with -5 gives "-005".
        if (precision > static_cast<int64_t>(body.size())) {
          body.insert(0, static_cast<size_t>(precision) - body.size(), '0');
        }
        if (negative) body.insert(0, 1, '-');
        break;
      }
      case 'x': {
        if (!arg.is_integer()) BadFormat(format);
        const int64_t v = arg.integer();
        // A negative narrow argument is printed in 32 bits, so -1 gives FFFFFFFF, while a wide
        // argument gives sixteen F's.
        body = arg.wide() || v >= 0 ? IntToHex(v, 0)
                                    : IntToHex(static_cast<uint32_t>(v), 0);
        if (precision > static_cast<int64_t>(body.size())) {
          body.insert(0, static_cast<size_t>(precision) - body.size(), '0');
        }
        break;
      }
      case 's': {
        if (arg.is_integer()) BadFormat(format);
        std::string_view text = arg.text();
        // For 's', precision caps the text at that many bytes.
        if (precision >= 0 && static_cast<size_t>(precision) < text.size()) {
          text = text.substr(0, static_cast<size_t>(precision));
        }
        body.assign(text);
        break;
      }
      default:
        BadFormat(format);
    }
    // width pads with spaces on the left, or on the right after '-', and never truncates the body.
    out +=
        Pad(std::move(body), width < 0 ? 0 : static_cast<size_t>(width), left);
  }
  return out;
}

}  // namespace platform
