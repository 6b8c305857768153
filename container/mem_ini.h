// The memory ini of the container store: an ini file held entirely in memory
// and filled from a text (the "PROFILE.INI" stream of a data path) instead of
// a disk file. It never touches a file; FileName() stays empty.
//
// Content: an ordered list of sections, each an ordered list of lines. A line
// is normally name=value but may be any text. Section and key names match
// ignoring case; when a name occurs more than once the last occurrence wins.
//
// Parsing (SetText / construction): lines are split at CR LF, CR or LF and
// trimmed of blanks and control characters; empty lines and lines beginning
// with ";" are skipped; "[name]" opens a new section (a repeated name gives a
// second section); before the first section every other line is dropped;
// "name = value" is kept as "name=value" (both parts trimmed); any other line
// is kept trimmed. GetText rebuilds each section as "[name]", its lines and
// one empty line, every line ending in CR LF.
//
// Modified: false after construction, set by WriteString, DeleteKey,
// EraseSection and SetSectionValues (also when nothing changed), left alone
// by SetText, cleared only by the owner through SetModified(false).
#ifndef CONTAINER_MEM_INI_H_
#define CONTAINER_MEM_INI_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/custom_ini_file.h"
#include "platform/string_list.h"

namespace container {

// The hashed string list of sections and section lines (not case
// sensitive); it adds nothing to the platform's hashed list.
class TcfsHashedStringList : public platform::THashedStringList {};

class TcfsCustomMemIni : public platform::TCustomIniFile {
 public:
  ~TcfsCustomMemIni() override;

  std::string ReadString(std::string_view section, std::string_view ident,
                         std::string_view default_value) const override;
  void WriteString(std::string_view section, std::string_view ident,
                   std::string_view value) override;
  void ReadSection(std::string_view section,
                   platform::TStringList& strings) const override;
  void ReadSections(platform::TStringList& strings) const override;
  void ReadSectionValues(std::string_view section,
                         platform::TStringList& strings) const override;
  void EraseSection(std::string_view section) override;
  void DeleteKey(std::string_view section, std::string_view ident) override;
  void UpdateFile() override {}

  // Re-reads the content from the stored text.
  virtual void Reparse();

  // Stores the text and reparses it; Modified is left as it was.
  void SetText(std::string text);
  // The content as text, every line followed by CR LF ("" without sections).
  std::string GetText() const;
  // Appends, for each section: "[name]", its lines, an empty line.
  void BuildLines(platform::TStringList& list) const;

  // Appends a new empty section (also when one of that name exists) and
  // returns it; the ini keeps ownership. The pointer stays valid until the
  // section is erased or the content is cleared or reparsed.
  TcfsHashedStringList* AddSection(std::string_view name);
  void ClearSections();

  // True when the section exists and holds a line named `ident`.
  bool HasKey(std::string_view section, std::string_view ident) const;
  // Replaces the lines of the section by a copy of `values` (appending a new
  // section when missing); `values` is left as it was.
  void SetSectionValues(std::string_view section,
                        const platform::TStringList& values);

  bool Modified() const { return modified_; }
  void SetModified(bool modified) { modified_ = modified; }
  bool GetCaseSensitive() const { return sections_.CaseSensitive(); }

 protected:
  // Stores the text; descendants parse it (Reparse) once they are complete.
  explicit TcfsCustomMemIni(std::string text);

  // Fills the sections from the lines of the text.
  virtual void ParseLines(const platform::TStringList& lines) = 0;

 private:
  // The section of that name (the last one of equal names), or nullptr.
  TcfsHashedStringList* FindSection(std::string_view name) const;

  bool modified_ = false;
  TcfsHashedStringList sections_;  // names; index i owns section_lines_[i]
  std::vector<std::unique_ptr<TcfsHashedStringList>> section_lines_;
  std::string text_;
};

class TcfsMemIni : public TcfsCustomMemIni {
 public:
  explicit TcfsMemIni(std::string text = "");

 protected:
  void ParseLines(const platform::TStringList& lines) override;
};

}  // namespace container

#endif  // CONTAINER_MEM_INI_H_
