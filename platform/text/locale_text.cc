#include "platform/text/locale_text.h"

#include <errno.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <memory>
#include <string>

#include "platform/text/ansi_text.h"

namespace platform {
namespace {

// The character set's name without case, '-' and '_' ("utf-8" -> "UTF8").
std::string Folded(const std::string& charset) {
  std::string folded;
  for (char c : charset) {
    if (c == '-' || c == '_') continue;
    folded += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return folded;
}

// UTF-8 itself, and ASCII (the C/POSIX locale), whose non-ASCII bytes are
// taken as UTF-8.
bool IsUtf8Like(const std::string& charset) {
  const std::string f = Folded(charset);
  return f == "UTF8" || f == "ANSIX3.41968" || f == "ASCII" || f == "USASCII" ||
         f == "646";
}

// The charset part of a locale name ("zh_CN.GBK@mod" -> "GBK"), "" when it
// names none.
std::string CharsetOfLocaleName(const std::string& name) {
  const size_t dot = name.find('.');
  if (dot == std::string::npos) return "";
  return name.substr(dot + 1, name.find('@', dot) - dot - 1);
}

class Iconv {
 public:
  Iconv(const std::string& to, const std::string& from)
      : cd_(iconv_open(to.c_str(), from.c_str())) {}
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts text; on a byte sequence it cannot convert, stops and returns
  // its offset (with *out holding what came before); npos when all went.
  size_t Convert(std::string_view text, std::string* out) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // the initial state
    char* in = const_cast<char*>(text.data());
    size_t in_left = text.size();
    char buffer[256];
    while (in_left > 0) {
      char* o = buffer;
      size_t o_left = sizeof buffer;
      const size_t r = iconv(cd_, &in, &in_left, &o, &o_left);
      out->append(buffer, static_cast<size_t>(o - buffer));
      if (r == static_cast<size_t>(-1) && errno != E2BIG)
        return text.size() - in_left;
    }
    char* o = buffer;
    size_t o_left = sizeof buffer;
    iconv(cd_, nullptr, nullptr, &o, &o_left);  // the closing shift state
    out->append(buffer, static_cast<size_t>(o - buffer));
    return std::string::npos;
  }

 private:
  iconv_t cd_;
};

Status Unknown(const std::string& charset) {
  return Status::InvalidArgument("unknown character set \"" + charset + "\"");
}

// The locale the environment names for LC_CTYPE, "" when none.
std::string EnvironmentLocaleName() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return "";
}

}  // namespace

void UseEnvironmentLocale() { setlocale(LC_CTYPE, ""); }

std::string CurrentCharacterSet() {
  const std::string charset = nl_langinfo(CODESET);
  return IsUtf8Like(charset) ? "UTF-8" : charset;
}

CharacterSetKind KindOfCharacterSet(const std::string& charset) {
  if (IsUtf8Like(charset)) return CharacterSetKind::kUtf8;
  const std::string f = Folded(charset);
  if (f == "GBK" || f == "CP936" || f == "MS936" || f == "WINDOWS936")
    return CharacterSetKind::kCodePage936;
  if (f == "GB18030") return CharacterSetKind::kGb18030;
  return CharacterSetKind::kOther;
}

Result<std::string> ConvertCharacterSet(std::string_view text,
                                        const std::string& from,
                                        const std::string& to) {
  // iconv_open looks up conversion tables: a few converters per thread
  // serve the repeated calls of one locale (to and from it).
  struct Cached {
    std::string from, to;
    std::unique_ptr<Iconv> converter;
  };
  thread_local Cached cache[4];
  thread_local size_t next = 0;
  Cached* cached = nullptr;
  for (Cached& c : cache) {
    if (c.converter != nullptr && c.from == from && c.to == to) cached = &c;
  }
  if (cached == nullptr) {
    cached = &cache[next];
    next = (next + 1) % std::size(cache);
    cached->converter = std::make_unique<Iconv>(to, from);
    cached->from = from;
    cached->to = to;
  }
  if (!cached->converter->ok()) {
    return Status::InvalidArgument("no conversion from \"" + from + "\" to \"" +
                                   to + "\"");
  }
  std::string out;
  const size_t bad = cached->converter->Convert(text, &out);
  if (bad != std::string::npos) {
    return Status::InvalidArgument(from + " text without a " + to +
                                   " form at offset " + std::to_string(bad));
  }
  return out;
}

std::string LocaleCharacterSet() {
  // A program that took its locale from the environment has it loaded
  // already (UseEnvironmentLocale).
  const std::string named = EnvironmentLocaleName();
  const char* current = setlocale(LC_CTYPE, nullptr);
  if (!named.empty() && current != nullptr && named == current)
    return CurrentCharacterSet();
  locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (locale != static_cast<locale_t>(0)) {
    std::string charset = nl_langinfo_l(CODESET, locale);
    freelocale(locale);
    return IsUtf8Like(charset) ? "UTF-8" : charset;
  }
  // A locale that is named but not installed: its name still says the
  // character set the terminal uses.
  const std::string charset = CharsetOfLocaleName(named);
  return charset.empty() || IsUtf8Like(charset) ? "UTF-8" : charset;
}

Result<std::string> LocaleToAnsi(std::string_view text,
                                 const std::string& charset) {
  if (IsUtf8Like(charset)) return Utf8ToAnsi(text);
  Iconv to_utf8("UTF-8", charset);
  if (!to_utf8.ok()) return Unknown(charset);
  std::string utf8;
  const size_t bad = to_utf8.Convert(text, &utf8);
  if (bad != std::string::npos) {
    return Status::InvalidArgument(
        charset + " text not well-formed at offset " + std::to_string(bad));
  }
  return Utf8ToAnsi(utf8);
}

namespace {

std::string AnsiToLocaleLossyText(std::string_view ansi,
                                  const std::string& charset) {
  const std::string utf8 = AnsiToUtf8Lossy(ansi);
  if (IsUtf8Like(charset)) return utf8;
  Iconv from_utf8(charset, "UTF-8");
  if (!from_utf8.ok()) return utf8;
  std::string out;
  std::string_view rest = utf8;
  for (;;) {
    const size_t bad = from_utf8.Convert(rest, &out);
    if (bad == std::string::npos) return out;
    // One '?' for the character that has no form; its UTF-8 bytes are
    // skipped (a lead byte and its continuation bytes).
    out += kEncodeReplacement;
    size_t next = bad + 1;
    while (next < rest.size() &&
           (static_cast<unsigned char>(rest[next]) & 0xC0) == 0x80) {
      ++next;
    }
    rest.remove_prefix(next);
  }
}

}  // namespace

std::string AnsiToLocaleLossy(std::string_view ansi,
                              const std::string& charset) {
  // A name on disk that a path carries as it is (kNativeNameMark) is shown
  // as those bytes, up to the end of the path component or of the quote:
  // they are in the character set of the locale.
  std::string out;
  for (;;) {
    const size_t mark = ansi.find(kNativeNameMark);
    out += AnsiToLocaleLossyText(ansi.substr(0, mark), charset);
    if (mark == std::string_view::npos) return out;
    ansi.remove_prefix(mark + kNativeNameMark.size());
    const size_t end = std::min(ansi.find('/'), ansi.find('"'));
    out += ansi.substr(0, end);
    if (end == std::string_view::npos) return out;
    ansi.remove_prefix(end);
  }
}

Result<std::string> LocaleToAnsi(std::string_view text) {
  return LocaleToAnsi(text, LocaleCharacterSet());
}

std::string AnsiToLocaleLossy(std::string_view ansi) {
  return AnsiToLocaleLossy(ansi, LocaleCharacterSet());
}

}  // namespace platform
