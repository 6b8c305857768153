#include "platform/locale_text.h"

#include <errno.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <stdlib.h>

#include <cctype>
#include <string>

#include "platform/ansi_text.h"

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

}  // namespace

std::string LocaleCharacterSet() {
  locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (locale != static_cast<locale_t>(0)) {
    std::string charset = nl_langinfo_l(CODESET, locale);
    freelocale(locale);
    return IsUtf8Like(charset) ? "UTF-8" : charset;
  }
  // A locale that is named but not installed: its name still says the
  // character set the terminal uses.
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = getenv(variable);
    if (value == nullptr || *value == '\0') continue;
    const std::string charset = CharsetOfLocaleName(value);
    return charset.empty() || IsUtf8Like(charset) ? "UTF-8" : charset;
  }
  return "UTF-8";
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

std::string AnsiToLocaleLossy(std::string_view ansi,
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

Result<std::string> LocaleToAnsi(std::string_view text) {
  return LocaleToAnsi(text, LocaleCharacterSet());
}

std::string AnsiToLocaleLossy(std::string_view ansi) {
  return AnsiToLocaleLossy(ansi, LocaleCharacterSet());
}

}  // namespace platform
