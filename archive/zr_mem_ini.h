// The memory ini of the archive table store: the platform's in-memory ini
// (see platform/class_library/mem_ini.h for content, parsing and text) holding the
// "PROFILE.INI" entry of a data path. This build keeps no modified flag and
// offers no HasKey or SetSectionValues.
#ifndef ARCHIVE_ZR_MEM_INI_H_
#define ARCHIVE_ZR_MEM_INI_H_

#include <string>
#include <utility>

#include "platform/class_library/mem_ini.h"
#include "platform/class_library/string_list.h"

namespace archive {

using TZRHashedStringList = platform::THashedStringList;

class TCustomZRMemIni : public platform::TMemIniText {
 protected:
  explicit TCustomZRMemIni(std::string text)
      : platform::TMemIniText(std::move(text)) {}
};

class TZRMemIni : public TCustomZRMemIni {
 public:
  explicit TZRMemIni(std::string text = "") : TCustomZRMemIni(std::move(text)) {
    Reparse();
  }
};

}  // namespace archive

#endif  // ARCHIVE_ZR_MEM_INI_H_
