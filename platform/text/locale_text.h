// Text in the user's locale (what a terminal types and shows) to and from
// the system's code page 936 form, and the character set the process's
// locale gives the names on disk (see Env). The terminal's locale is the
// character set of the environment's LC_CTYPE (LC_ALL, else LC_CTYPE, else
// LANG); the names on disk follow the process's current LC_CTYPE, which the
// programs set from the environment at their start (UseEnvironmentLocale),
// so that both agree. The plain C/POSIX locale (ASCII) is taken as UTF-8:
// file names on Linux are UTF-8 in practice. Other character sets go
// through the C library's iconv.
#ifndef PLATFORM_TEXT_LOCALE_TEXT_H_
#define PLATFORM_TEXT_LOCALE_TEXT_H_

#include <string>
#include <string_view>

#include "platform/base/status.h"

namespace platform {

// The mark that starts a path component carrying a name on disk that has no
// code page 936 form (see Env: the top of env.h). It is neither well-formed
// code page 936 (a lead byte before a byte that cannot end a character) nor
// UTF-8.
inline constexpr std::string_view kNativeNameMark = "\x81\x7F";

// Sets the process's LC_CTYPE from the environment (as setlocale(LC_CTYPE,
// "") does), so that the names the libraries put on disk are in the
// terminal's character set. A locale that is not installed leaves the C
// locale: names on disk stay UTF-8. Programs call it first thing, before
// they start threads.
void UseEnvironmentLocale();

// The iconv name of the environment's LC_CTYPE character set ("UTF-8"
// for the C/POSIX locale). A locale that is named but not installed is
// taken by the character set its name gives ("zh_CN.GBK": GBK).
std::string LocaleCharacterSet();

// The iconv name of the character set of the calling thread's current
// LC_CTYPE (what setlocale or uselocale set), "UTF-8" for the C/POSIX
// locale. Cheap: it reads the loaded locale.
std::string CurrentCharacterSet();

// How a character set spells code page 936 text.
enum class CharacterSetKind {
  kUtf8,         // UTF-8, and ASCII (the C/POSIX locale)
  kCodePage936,  // GBK and its names: the code page 936 bytes themselves
  kGb18030,      // GB18030: every character has a form
  kOther,        // through iconv, where a character has a form
};
CharacterSetKind KindOfCharacterSet(const std::string& charset);

// text in character set from as character set to, through iconv;
// kInvalidArgument when text is not well-formed in from, has a character
// without a form in to, or a character set is unknown. Converters are kept
// per thread for the last pair of character sets asked for.
Result<std::string> ConvertCharacterSet(std::string_view text,
                                        const std::string& from,
                                        const std::string& to);

// text (in character set charset) as code page 936 bytes. kInvalidArgument
// when text is not well-formed in charset or holds a character that code
// page 936 lacks; the message names the offset. An unknown charset is
// kInvalidArgument as well.
Result<std::string> LocaleToAnsi(std::string_view text,
                                 const std::string& charset);
// ansi (code page 936) in charset; what cannot be shown becomes '?'.
std::string AnsiToLocaleLossy(std::string_view ansi,
                              const std::string& charset);

// The same for the environment's character set.
Result<std::string> LocaleToAnsi(std::string_view text);
std::string AnsiToLocaleLossy(std::string_view ansi);

}  // namespace platform

#endif  // PLATFORM_TEXT_LOCALE_TEXT_H_
