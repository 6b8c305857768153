// TEMPORARY stand-in for the archive build of the memory ini, used by the
// table database for "PROFILE.INI" until TZRMemIni is available; it keeps
// only what the database needs (text in and out, read and write a value).
//
// Parsing: lines are trimmed; empty lines and lines beginning with ";" are
// skipped; a bracketed line opens a section (a repeated name opens another
// section); a line with "=" is kept as trimmed name "=" trimmed value, any
// other line of a section as its trimmed text; lines before the first
// section are dropped. Names match ignoring ASCII case; the last of equal
// names wins. The text is rebuilt section by section as the bracketed
// name, its lines and one empty line, each line ending in CR LF.
#ifndef ARCHIVE_INTERNAL_ZR_PROFILE_STAND_IN_H_
#define ARCHIVE_INTERNAL_ZR_PROFILE_STAND_IN_H_

#include <string>
#include <string_view>
#include <vector>

namespace archive::internal {

class ZRProfileStandIn {
 public:
  void SetText(std::string_view text);
  std::string Text() const;
  std::string ReadString(std::string_view section, std::string_view ident,
                         std::string_view default_value) const;
  void WriteString(std::string_view section, std::string_view ident,
                   std::string_view value);

 private:
  struct Section {
    std::string name;
    std::vector<std::string> lines;
  };
  std::vector<Section> sections_;
};

}  // namespace archive::internal

#endif  // ARCHIVE_INTERNAL_ZR_PROFILE_STAND_IN_H_
