// The memory ini of the container store: the platform's in-memory ini (see
// platform/class_library/mem_ini.h for content, parsing and text) holding the
// "PROFILE.INI" stream of a data path, plus a Modified flag, HasKey and
// SetSectionValues.
//
// Modified: false after construction, set by WriteString, DeleteKey,
// EraseSection and SetSectionValues (also when nothing changed), left alone
// by SetText, cleared only by the owner through SetModified(false).
#ifndef CONTAINER_MEM_INI_H_
#define CONTAINER_MEM_INI_H_

#include <string>
#include <string_view>
#include <utility>

#include "platform/class_library/mem_ini.h"
#include "platform/class_library/string_list.h"

namespace container {

// The hashed string list of sections and section lines (not case
// sensitive); it adds nothing to the platform's hashed list.
using TcfsHashedStringList = platform::THashedStringList;

class TcfsCustomMemIni : public platform::TMemIniText {
 public:
  // True when the section exists and holds a line named `ident`.
  bool HasKey(std::string_view section, std::string_view ident) const;
  // Replaces the lines of the section by a copy of `values` (appending a new
  // section when missing); `values` is left as it was.
  void SetSectionValues(std::string_view section,
                        const platform::TStringList& values);

  bool Modified() const { return modified_; }
  void SetModified(bool modified) { modified_ = modified; }

 protected:
  explicit TcfsCustomMemIni(std::string text)
      : platform::TMemIniText(std::move(text)) {}
  void Changed() override { modified_ = true; }

 private:
  bool modified_ = false;
};

class TcfsMemIni : public TcfsCustomMemIni {
 public:
  explicit TcfsMemIni(std::string text = "");
};

}  // namespace container

#endif  // CONTAINER_MEM_INI_H_
