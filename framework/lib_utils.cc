/*
 * Provides small helpers: constant tables, a delimiter appender that steps through ANSI text one
 * character at a time, host name and IPv4 lookup through platform calls, and a factory that sets
 * up a SOAP proxy for UTF-8 messages.
 */
#include "framework/lib_utils.h"

#include "platform/os/net.h"
#include "platform/text/ansi_text.h"
#include "platform/text/string_utils.h"

namespace framework {

const std::array<std::string, 24>& VersionInfoNames() {
  // The display names are converted with platform::Ansi on the first call, and the local static
  // keeps the result.
  static const std::array<std::string, 24> names = {
      "CompanyName",
      "ProductName",
      "ProductVersion",
      "InternalName",
      "LegalCopyright",
      "LegalTrademarks",
      "Comments",
      "FileDescription",
      "FileVersion",
      "FileName",
      "FileSize",
      "FileDate",
      platform::Ansi(u8"公司名称"),
      platform::Ansi(u8"产品名称"),
      platform::Ansi(u8"产品版本"),
      platform::Ansi(u8"内部名称"),
      platform::Ansi(u8"版权信息"),
      platform::Ansi(u8"合法商标"),
      platform::Ansi(u8"备注信息"),
      platform::Ansi(u8"文件描述"),
      platform::Ansi(u8"文件版本"),
      platform::Ansi(u8"文件名称"),
      platform::Ansi(u8"文件大小"),
      platform::Ansi(u8"修改时间")};
  return names;
}

const std::array<const char*, 4> ModuleNames = {"TavixMap", "TavixWin",
                                                "TavixAbout", "TavixSystem"};

const std::array<const char*, 20> DigitTable = {
    "7", "3", "0", "9", "5", "1", "8", "2", "6", "4",
    "4", "6", "2", "8", "1", "5", "9", "0", "3", "7"};

std::string AppendDelimiter(const std::string& S, char Delim) {
  // Trim is used only to detect blank input; a blank string is returned with its blanks intact.
  if (platform::Trim(S).empty()) return S;
  size_t last = 0;
  // Stepping by whole characters leaves last at the start of the final character. For "C:\"
  // followed by a two-byte character (5 bytes), last ends at 3, not 4.
  for (size_t pos = 0; pos < S.size();
       pos += platform::AnsiCharLength(S, pos)) {
    last = pos;
  }
  // The final character counts only if it is one byte long, that is, if it starts at the last
  // byte.
  if (last == S.size() - 1 && S[last] == Delim) return S;
  return S + Delim;
}

std::string GetLocalHostName() { return platform::PosixHostName(); }

std::string GetHostIP(const std::string& HostName) {
  const std::string name = HostName.empty() ? GetLocalHostName() : HostName;
  // If the local name cannot be read, "" is returned instead of trying to resolve an empty name.
  if (name.empty()) return std::string();
  return platform::PosixResolveIPv4(name);
}

std::unique_ptr<TMyHTTPRIO> NewHTTPRIO() {
  // The proxy is created without an owner, and ownership passes to the caller through the
  // unique_ptr.
  auto rio = std::make_unique<TMyHTTPRIO>(nullptr);
  rio->HTTPWebNode()->SetUseUTF8InHeader(true);
  rio->Converter().Encoding = "UTF-8";
  rio->Converter().Options.Include(TSOAPConvertOption::soUTF8InHeader);
  rio->Converter().Options.Include(TSOAPConvertOption::soUTF8EncodeXML);
  return rio;
}

}  // namespace framework
