// TCustomIniFile: the ini-file base of the class library. Descendants supply
// the string operations (ReadString, WriteString, sections, erasing, key
// deletion, UpdateFile); the typed reads and writes and the existence tests
// are built on them here, as the class library builds them.
//
// Texts are ANSI bytes; names are compared as the descendant compares them.
#ifndef PLATFORM_CLASS_LIBRARY_CUSTOM_INI_FILE_H_
#define PLATFORM_CLASS_LIBRARY_CUSTOM_INI_FILE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/class_library/string_list.h"

namespace platform {

class TCustomIniFile {
 public:
  explicit TCustomIniFile(std::string file_name)
      : file_name_(std::move(file_name)) {}
  TCustomIniFile(const TCustomIniFile&) = delete;
  TCustomIniFile& operator=(const TCustomIniFile&) = delete;
  virtual ~TCustomIniFile() = default;

  const std::string& FileName() const { return file_name_; }

  // The value of key `ident` in `section`, or `default_value` when missing.
  virtual std::string ReadString(std::string_view section,
                                 std::string_view ident,
                                 std::string_view default_value) const = 0;
  virtual void WriteString(std::string_view section, std::string_view ident,
                           std::string_view value) = 0;
  // strings receives the key names of `section` (emptied first).
  virtual void ReadSection(std::string_view section,
                           TStringList& strings) const = 0;
  // strings receives the section names (emptied first).
  virtual void ReadSections(TStringList& strings) const = 0;
  // strings receives the lines ("name=value") of `section` (emptied first).
  virtual void ReadSectionValues(std::string_view section,
                                 TStringList& strings) const = 0;
  virtual void EraseSection(std::string_view section) = 0;
  virtual void DeleteKey(std::string_view section, std::string_view ident) = 0;
  // Writes pending changes to the backing store.
  virtual void UpdateFile() = 0;

  // ReadString parsed as an integer (decimal, or hexadecimal after "$", "x"
  // or "0x"); `default_value` when missing or not a 32-bit integer.
  int32_t ReadInteger(std::string_view section, std::string_view ident,
                      int32_t default_value) const;
  void WriteInteger(std::string_view section, std::string_view ident,
                    int32_t value);
  // ReadInteger(section, ident, default ? 1 : 0) != 0.
  bool ReadBool(std::string_view section, std::string_view ident,
                bool default_value) const;
  // Writes "1" or "0".
  void WriteBool(std::string_view section, std::string_view ident, bool value);

  // True when ReadSection lists at least one key: a section that exists but
  // holds no lines counts as missing, as in the class library.
  bool SectionExists(std::string_view section) const;
  // True when ReadSection lists a name equal to `ident` (ignoring case).
  bool ValueExists(std::string_view section, std::string_view ident) const;

 private:
  std::string file_name_;
};

}  // namespace platform

#endif  // PLATFORM_CLASS_LIBRARY_CUSTOM_INI_FILE_H_
