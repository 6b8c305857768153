/*
 * Keeps INI text in memory as sections of "name=value" lines. sections_ holds the section names,
 * and section_lines_ holds the line list of each section at the same position. Every add and erase
 * therefore touches both together, and FindSection uses one position for both. SetText stores new
 * text and reparses it. ParseLines rebuilds all sections from scratch. GetText regenerates text
 * from the sections instead of returning the stored text.
 */
#include "platform/class_library/mem_ini.h"

#include <utility>

#include "platform/base/scope_guard.h"
#include "platform/text/string_utils.h"

namespace platform {

// The text is only stored here; sections stay empty until Reparse or SetText parses it.
TMemIniText::TMemIniText(std::string text)
    : TCustomIniFile(""), text_(std::move(text)) {}

TMemIniText::~TMemIniText() = default;

THashedStringList* TMemIniText::FindSection(
    std::string_view name) const {
  const int index = sections_.IndexOf(name);
  // The position found in sections_ indexes section_lines_ directly; this relies on the two
  // staying in step.
  return index < 0 ? nullptr : section_lines_[index].get();
}

THashedStringList* TMemIniText::AddSection(std::string_view name) {
  auto lines = std::make_unique<THashedStringList>();
  // Each section takes the case sensitivity the section list has at the moment it is created.
  lines->SetCaseSensitive(sections_.CaseSensitive());
  THashedStringList* result = lines.get();
  section_lines_.push_back(std::move(lines));
  // The list is moved into section_lines_ first, so result still points at it; sections_ gets only
  // the raw pointer as the name's object.
  sections_.AddObject(std::string(name), result);
  return result;
}

void TMemIniText::ClearSections() {
  sections_.Clear();
  section_lines_.clear();
}

std::string TMemIniText::ReadString(std::string_view section,
                                         std::string_view ident,
                                         std::string_view default_value) const {
  const THashedStringList* lines = FindSection(section);
  if (lines != nullptr) {
    const int index = lines->IndexOfName(ident);
    // The value is the text after the line's own first "=": the matched name
    // may differ from `ident` in more than letter case under locale
    // comparison, so the length of `ident` is not used to cut the line.
    if (index >= 0) return lines->ValueFromIndex(index);
  }
  return std::string(default_value);
}

void TMemIniText::WriteString(std::string_view section,
                                   std::string_view ident,
                                   std::string_view value) {
  THashedStringList* lines = FindSection(section);
  if (lines == nullptr) lines = AddSection(section);
  // Builds "ident=value" once, used both to replace an existing entry and to append a new one.
  std::string line;
  line.reserve(ident.size() + 1 + value.size());
  line.append(ident).append("=").append(value);
  // An existing key keeps its place in the section; only a new key goes to the end.
  const int index = lines->IndexOfName(ident);
  if (index >= 0) {
    lines->Put(index, std::move(line));
  } else {
    lines->Add(std::move(line));
  }
  Changed();
}

void TMemIniText::ReadSection(std::string_view section,
                                   TStringList& strings) const {
  strings.BeginUpdate();
  // EndUpdate runs even on the early return for a missing section, or if a call throws.
  auto end_update = MakeScopeGuard([&] { strings.EndUpdate(); });
  strings.Clear();
  const THashedStringList* lines = FindSection(section);
  if (lines == nullptr) return;
  // Gives only the names; ReadSectionValues gives the whole lines.
  for (int i = 0; i < lines->Count(); ++i) strings.Add(lines->Names(i));
}

void TMemIniText::ReadSections(TStringList& strings) const {
  strings.Clear();
  for (int i = 0; i < sections_.Count(); ++i) strings.Add(sections_[i]);
}

void TMemIniText::ReadSectionValues(std::string_view section,
                                         TStringList& strings) const {
  strings.Clear();
  const THashedStringList* lines = FindSection(section);
  if (lines == nullptr) return;
  for (int i = 0; i < lines->Count(); ++i) strings.Add((*lines)[i]);
}

void TMemIniText::EraseSection(std::string_view section) {
  const int index = sections_.IndexOf(section);
  if (index >= 0) {
    sections_.Delete(index);
    // Removes the same position from both containers so they stay aligned.
    section_lines_.erase(section_lines_.begin() + index);
  }
  Changed();
}

void TMemIniText::DeleteKey(std::string_view section,
                                 std::string_view ident) {
  THashedStringList* lines = FindSection(section);
  if (lines != nullptr) {
    const int index = lines->IndexOfName(ident);
    if (index >= 0) lines->Delete(index);
  }
  Changed();
}

// Splits the stored text into lines and rebuilds every section from them.
void TMemIniText::Reparse() {
  TStringList lines;
  lines.SetText(text_);
  ParseLines(lines);
}

void TMemIniText::SetText(std::string text) {
  text_ = std::move(text);
  Reparse();
}

void TMemIniText::BuildLines(TStringList& list) const {
  for (int i = 0; i < sections_.Count(); ++i) {
    // Each section is emitted as its "[name]" header, then its lines, then a blank line.
    list.Add("[" + sections_[i] + "]");
    list.AddStrings(*section_lines_[i]);
    list.Add("");
  }
}

std::string TMemIniText::GetText() const {
  TStringList list;
  BuildLines(list);
  return list.Text();
}

// Lines are trimmed. Blank lines and lines starting with ';' are dropped, and so are lines before
// the first header. For example, "[ Main ]" opens section "Main", and " a = b " is stored as
// "a=b". A repeated header adds a second section rather than reusing the first.
void TMemIniText::ParseLines(const TStringList& lines) {
  ClearSections();
  THashedStringList* current = nullptr;
  for (int i = 0; i < lines.Count(); ++i) {
    const std::string t = Trim(lines[i]);
    // Only a ';' at the start of the trimmed line marks a comment; one later in the line stays
    // part of the value.
    if (t.empty() || t.front() == ';') continue;
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
      current = AddSection(
          Trim(std::string_view(t).substr(1, t.size() - 2)));
      continue;
    }
    if (current == nullptr) continue;
    const size_t eq = t.find('=');
    if (eq == std::string::npos) {
      // A line without '=' is kept as it stands, trimmed.
      current->Add(t);
    } else {
      const std::string_view view(t);
      // The split is at the first '=', so the value may itself contain '=': "k = a=b" is stored as
      // "k=a=b".
      current->Add(Trim(view.substr(0, eq)) + "=" +
                   Trim(view.substr(eq + 1)));
    }
  }
}

}  // namespace platform
