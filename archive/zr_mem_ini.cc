/*
 * Keeps an ini file in memory as a list of section names whose objects point to per-section line
 * lists owned by section_lines_, with each name sharing its index with its list. Text becomes
 * sections only through Reparse, which splits text_ into lines and hands them to ParseLines.
 * GetText rebuilds the text from the sections, not from text_, so writes show up in GetText while
 * text_ keeps what was last set.
 */
#include "archive/zr_mem_ini.h"

#include <utility>

#include "platform/scope_guard.h"
#include "platform/string_utils.h"

namespace archive {

TCustomZRMemIni::TCustomZRMemIni(std::string text)
    : platform::TCustomIniFile(""), text_(std::move(text)) {}

TCustomZRMemIni::~TCustomZRMemIni() = default;

TZRHashedStringList* TCustomZRMemIni::FindSection(std::string_view name) const {
  // This relies on sections_ and section_lines_ staying index-parallel; every method that adds or
  // removes a section changes both at the same index.
  const int index = sections_.IndexOf(name);
  return index < 0 ? nullptr : section_lines_[index].get();
}

TZRHashedStringList* TCustomZRMemIni::AddSection(std::string_view name) {
  auto lines = std::make_unique<TZRHashedStringList>();
  // The key list copies the section list's case rule, so key lookups and section lookups compare
  // names the same way.
  lines->SetCaseSensitive(sections_.CaseSensitive());
  TZRHashedStringList* result = lines.get();
  section_lines_.push_back(std::move(lines));
  // AddSection does not check for an existing name. WriteString looks first; ParseLines does not,
  // so a repeated header adds another section of that name.
  sections_.AddObject(std::string(name), result);
  return result;
}

void TCustomZRMemIni::ClearSections() {
  sections_.Clear();
  section_lines_.clear();
}

std::string TCustomZRMemIni::ReadString(std::string_view section,
                                        std::string_view ident,
                                        std::string_view default_value) const {
  const TZRHashedStringList* lines = FindSection(section);
  if (lines != nullptr) {
    const int index = lines->IndexOfName(ident);
    // The value is the text after the line's own first "=": the matched name
    // may differ from `ident` in more than letter case under locale
    // comparison, so the length of `ident` is not used to cut the line.
    if (index >= 0) return lines->ValueFromIndex(index);
  }
  // A missing section or key gives a copy of the default.
  return std::string(default_value);
}

void TCustomZRMemIni::WriteString(std::string_view section,
                                  std::string_view ident,
                                  std::string_view value) {
  TZRHashedStringList* lines = FindSection(section);
  if (lines == nullptr) lines = AddSection(section);
  std::string line;
  line.reserve(ident.size() + 1 + value.size());
  // The line is stored as given, untrimmed. WriteString("A", "K", "1") on a missing section A
  // creates A holding "K=1".
  line.append(ident).append("=").append(value);
  const int index = lines->IndexOfName(ident);
  if (index >= 0) {
    lines->Put(index, std::move(line));
  } else {
    lines->Add(std::move(line));
  }
}

void TCustomZRMemIni::ReadSection(std::string_view section,
                                  platform::TStringList& strings) const {
  strings.BeginUpdate();
  // The guard runs EndUpdate on every return, including the early return for a missing section.
  auto end_update = platform::MakeScopeGuard([&] { strings.EndUpdate(); });
  strings.Clear();
  const TZRHashedStringList* lines = FindSection(section);
  if (lines == nullptr) return;
  // Only the names go out; a line without "=" is its own name.
  for (int i = 0; i < lines->Count(); ++i) strings.Add(lines->Names(i));
}

void TCustomZRMemIni::ReadSections(platform::TStringList& strings) const {
  strings.Clear();
  for (int i = 0; i < sections_.Count(); ++i) strings.Add(sections_[i]);
}

void TCustomZRMemIni::ReadSectionValues(std::string_view section,
                                        platform::TStringList& strings) const {
  strings.Clear();
  const TZRHashedStringList* lines = FindSection(section);
  if (lines == nullptr) return;
  // Whole lines go out, "name=value" or lines with no "=".
  for (int i = 0; i < lines->Count(); ++i) strings.Add((*lines)[i]);
}

void TCustomZRMemIni::EraseSection(std::string_view section) {
  const int index = sections_.IndexOf(section);
  if (index >= 0) {
    sections_.Delete(index);
    // The same index in both lists keeps them parallel; an unknown section is a no-op.
    section_lines_.erase(section_lines_.begin() + index);
  }
}

void TCustomZRMemIni::DeleteKey(std::string_view section,
                                std::string_view ident) {
  TZRHashedStringList* lines = FindSection(section);
  if (lines != nullptr) {
    const int index = lines->IndexOfName(ident);
    // Only the first line matching the name is removed.
    if (index >= 0) lines->Delete(index);
  }
}

void TCustomZRMemIni::Reparse() {
  platform::TStringList lines;
  lines.SetText(text_);
  ParseLines(lines);
}

void TCustomZRMemIni::SetText(std::string text) {
  text_ = std::move(text);
  Reparse();
}

void TCustomZRMemIni::BuildLines(platform::TStringList& list) const {
  for (int i = 0; i < sections_.Count(); ++i) {
    list.Add("[" + sections_[i] + "]");
    list.AddStrings(*section_lines_[i]);
    // A blank line follows every section: one section FILEINFO with VERSION=17.00 becomes
    // "[FILEINFO]\r\nVERSION=17.00\r\n\r\n".
    list.Add("");
  }
}

std::string TCustomZRMemIni::GetText() const {
  platform::TStringList list;
  BuildLines(list);
  return list.Text();
}

TZRMemIni::TZRMemIni(std::string text) : TCustomZRMemIni(std::move(text)) {
  // Parsing runs here, once the base is built, so that Reparse reaches this class's ParseLines.
  Reparse();
}

void TZRMemIni::ParseLines(const platform::TStringList& lines) {
  ClearSections();
  TZRHashedStringList* current = nullptr;
  for (int i = 0; i < lines.Count(); ++i) {
    const std::string t = platform::Trim(lines[i]);
    // Blank lines and ";" comments are dropped, as are lines before the first header (see the
    // check below), so they do not come back in GetText.
    if (t.empty() || t.front() == ';') continue;
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
      // The name is trimmed, so "[ a ]" gives section "a"; "[]" gives a section with an empty
      // name.
      current = AddSection(
          platform::Trim(std::string_view(t).substr(1, t.size() - 2)));
      continue;
    }
    if (current == nullptr) continue;
    const size_t eq = t.find('=');
    if (eq == std::string::npos) {
      current->Add(t);
    } else {
      const std::string_view view(t);
      // Name and value are trimmed around the first "=", so " VERSION = 16.00 " is stored as
      // "VERSION=16.00".
      current->Add(platform::Trim(view.substr(0, eq)) + "=" +
                   platform::Trim(view.substr(eq + 1)));
    }
  }
}

}  // namespace archive
