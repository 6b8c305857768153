// An ini file held entirely in memory and filled from a text instead of a
// disk file; both table databases keep their "PROFILE.INI" in one of these.
// It never touches a file; FileName() stays empty.
//
// Content: an ordered list of sections, each an ordered list of lines. A line
// is normally name=value but may be any text. Section and key names match
// ignoring case; when a name occurs more than once the last occurrence wins.
//
// Parsing (SetText / Reparse): lines are split at CR LF, CR or LF and trimmed
// of blanks and control characters; empty lines and lines beginning with ";"
// are skipped; "[name]" opens a new section (a repeated name gives a second
// section); before the first section every other line is dropped;
// "name = value" is kept as "name=value" (both parts trimmed); any other line
// is kept trimmed. GetText rebuilds each section as "[name]", its lines and
// one empty line, every line ending in CR LF.
#ifndef PLATFORM_CLASS_LIBRARY_MEM_INI_H_
#define PLATFORM_CLASS_LIBRARY_MEM_INI_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/class_library/custom_ini_file.h"
#include "platform/class_library/string_list.h"

namespace platform {

class TMemIniText : public TCustomIniFile {
 public:
  ~TMemIniText() override;

  std::string ReadString(std::string_view section, std::string_view ident,
                         std::string_view default_value) const override;
  void WriteString(std::string_view section, std::string_view ident,
                   std::string_view value) override;
  void ReadSection(std::string_view section,
                   TStringList& strings) const override;
  void ReadSections(TStringList& strings) const override;
  void ReadSectionValues(std::string_view section,
                         TStringList& strings) const override;
  void EraseSection(std::string_view section) override;
  void DeleteKey(std::string_view section, std::string_view ident) override;
  void UpdateFile() override {}

  // Re-reads the content from the stored text.
  virtual void Reparse();

  // Stores the text and reparses it.
  void SetText(std::string text);
  // The content as text, every line followed by CR LF ("" without sections).
  std::string GetText() const;
  // Appends, for each section: "[name]", its lines, an empty line.
  void BuildLines(TStringList& list) const;

  // Appends a new empty section (also when one of that name exists) and
  // returns it; the ini keeps ownership. The pointer stays valid until the
  // section is erased or the content is cleared or reparsed.
  THashedStringList* AddSection(std::string_view name);
  void ClearSections();

  bool GetCaseSensitive() const { return sections_.CaseSensitive(); }

 protected:
  // Stores the text; descendants parse it (Reparse) once they are complete.
  explicit TMemIniText(std::string text);

  // Fills the sections from the lines of the text (the rules above).
  virtual void ParseLines(const TStringList& lines);
  // Called by WriteString, EraseSection and DeleteKey, also when nothing
  // changed; SetText does not call it.
  virtual void Changed() {}
  // The section of that name (the last one of equal names), or nullptr.
  THashedStringList* FindSection(std::string_view name) const;

 private:
  THashedStringList sections_;  // names; index i owns section_lines_[i]
  std::vector<std::unique_ptr<THashedStringList>> section_lines_;
  std::string text_;
};

}  // namespace platform

#endif  // PLATFORM_CLASS_LIBRARY_MEM_INI_H_
