// Small utilities of the framework: a path delimiter helper, the local host
// name and address, the proxy factory of the web-service call and three
// constant tables that nothing reads.
#ifndef FRAMEWORK_LIB_UTILS_H_
#define FRAMEWORK_LIB_UTILS_H_

#include <array>
#include <memory>
#include <string>

#include "framework/my_http_rio.h"

namespace framework {

// The 12 version-information keys followed by their 12 display names (ANSI).
const std::array<std::string, 24>& VersionInfoNames();
// "TavixMap", "TavixWin", "TavixAbout", "TavixSystem".
extern const std::array<const char*, 4> ModuleNames;
// Each digit 0 to 9 twice, in an order of our own.
extern const std::array<const char*, 20> DigitTable;

// S unchanged when it is empty or blanks only, or when its last character is
// Delim; else S followed by Delim. The last character is found character by
// character, so the second byte of a double-byte character that happens to
// equal Delim does not count as a delimiter.
std::string AppendDelimiter(const std::string& S, char Delim);

// The local host name; "" when it cannot be read.
std::string GetLocalHostName();

// The first IPv4 address of HostName in dotted decimal form ("" HostName
// means the local host); "" when it does not resolve or has no address.
std::string GetHostIP(const std::string& HostName);

// A new proxy without owner, prepared for UTF-8 messages: the transport's
// UseUTF8InHeader set, the converter's encoding "UTF-8" and the options
// soUTF8InHeader and soUTF8EncodeXML added. The caller owns it.
std::unique_ptr<TMyHTTPRIO> NewHTTPRIO();

}  // namespace framework

#endif  // FRAMEWORK_LIB_UTILS_H_
