/*
 * Derives typed reads and writes and the existence tests from the descendant's string and section
 * operations.
 */
#include "platform/class_library/custom_ini_file.h"

#include "platform/text/string_utils.h"

namespace platform {

int32_t TCustomIniFile::ReadInteger(std::string_view section,
                                    std::string_view ident,
                                    int32_t default_value) const {
  // A missing key reads as "", which StrToIntDef turns into default_value, as it does any text
  // that is not an integer.
  return StrToIntDef(ReadString(section, ident, ""), default_value);
}

void TCustomIniFile::WriteInteger(std::string_view section,
                                  std::string_view ident, int32_t value) {
  WriteString(section, ident, IntToStr(value));
}

bool TCustomIniFile::ReadBool(std::string_view section, std::string_view ident,
                              bool default_value) const {
  // Any nonzero integer reads true, so "2" is true and "yes" yields default_value.
  return ReadInteger(section, ident, default_value ? 1 : 0) != 0;
}

void TCustomIniFile::WriteBool(std::string_view section, std::string_view ident,
                               bool value) {
  WriteString(section, ident, value ? "1" : "0");
}

bool TCustomIniFile::SectionExists(std::string_view section) const {
  TStringList names;
  // Lists every key of the section only to count them.
  ReadSection(section, names);
  return names.Count() > 0;
}

bool TCustomIniFile::ValueExists(std::string_view section,
                                 std::string_view ident) const {
  TStringList names;
  ReadSection(section, names);
  return names.IndexOf(ident) > -1;
}

}  // namespace platform
