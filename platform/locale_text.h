// Text in the user's locale (what a terminal types and shows) to and from
// the system's code page 936 form. The locale is the character set of the
// environment's LC_CTYPE (LC_ALL, else LC_CTYPE, else LANG), read without
// changing the process's own locale. The plain C/POSIX locale (ASCII) is
// taken as UTF-8: file names on Linux are UTF-8 in practice. Other
// character sets go through the C library's iconv.
#ifndef PLATFORM_LOCALE_TEXT_H_
#define PLATFORM_LOCALE_TEXT_H_

#include <string>
#include <string_view>

#include "platform/status.h"

namespace platform {

// The iconv name of the environment's LC_CTYPE character set ("UTF-8"
// for the C/POSIX locale and for a locale that cannot be loaded).
std::string LocaleCharacterSet();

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

#endif  // PLATFORM_LOCALE_TEXT_H_
