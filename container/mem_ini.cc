/*
 * Adds two things to the platform's in-memory ini: a check for whether a key is present, and
 * replacement of a whole section. Both find a section through the hashed line lists the ini keeps.
 */
#include "container/mem_ini.h"

#include <utility>
#include <vector>

namespace container {

bool TcfsCustomMemIni::HasKey(std::string_view section,
                              std::string_view ident) const {
  const TcfsHashedStringList* lines = FindSection(section);
  return lines != nullptr && lines->IndexOfName(ident) >= 0;
}

void TcfsCustomMemIni::SetSectionValues(std::string_view section,
                                        const platform::TStringList& values) {
  // Copied first: `values` may be one of this ini's own sections.
  std::vector<std::string> copy;
  copy.reserve(values.Count());
  for (int i = 0; i < values.Count(); ++i) copy.push_back(values[i]);
  // A missing section is appended after the existing ones, as the test's section C shows.
  TcfsHashedStringList* lines = FindSection(section);
  if (lines == nullptr) {
    lines = AddSection(section);
  } else {
    lines->Clear();
  }
  for (std::string& line : copy) lines->Add(std::move(line));
  // Marks the ini modified even when the new lines equal the old ones.
  Changed();
}

TcfsMemIni::TcfsMemIni(std::string text) : TcfsCustomMemIni(std::move(text)) {
  Reparse();
}

}  // namespace container
