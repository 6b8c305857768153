#include "container/mem_ini.h"

#include <utility>

#include "platform/scope_guard.h"
#include "platform/string_utils.h"

namespace container {

TcfsCustomMemIni::TcfsCustomMemIni(std::string text)
    : platform::TCustomIniFile(""), text_(std::move(text)) {}

TcfsCustomMemIni::~TcfsCustomMemIni() = default;

TcfsHashedStringList* TcfsCustomMemIni::FindSection(
    std::string_view name) const {
  const int index = sections_.IndexOf(name);
  return index < 0 ? nullptr : section_lines_[index].get();
}

TcfsHashedStringList* TcfsCustomMemIni::AddSection(std::string_view name) {
  auto lines = std::make_unique<TcfsHashedStringList>();
  lines->SetCaseSensitive(sections_.CaseSensitive());
  TcfsHashedStringList* result = lines.get();
  section_lines_.push_back(std::move(lines));
  sections_.AddObject(std::string(name), result);
  return result;
}

void TcfsCustomMemIni::ClearSections() {
  sections_.Clear();
  section_lines_.clear();
}

std::string TcfsCustomMemIni::ReadString(std::string_view section,
                                         std::string_view ident,
                                         std::string_view default_value) const {
  const TcfsHashedStringList* lines = FindSection(section);
  if (lines != nullptr) {
    const int index = lines->IndexOfName(ident);
    // The value is the text after the line's own first "=": the matched name
    // may differ from `ident` in more than letter case under locale
    // comparison, so the length of `ident` is not used to cut the line.
    if (index >= 0) return lines->ValueFromIndex(index);
  }
  return std::string(default_value);
}

void TcfsCustomMemIni::WriteString(std::string_view section,
                                   std::string_view ident,
                                   std::string_view value) {
  TcfsHashedStringList* lines = FindSection(section);
  if (lines == nullptr) lines = AddSection(section);
  std::string line;
  line.reserve(ident.size() + 1 + value.size());
  line.append(ident).append("=").append(value);
  const int index = lines->IndexOfName(ident);
  if (index >= 0) {
    lines->Put(index, std::move(line));
  } else {
    lines->Add(std::move(line));
  }
  modified_ = true;
}

void TcfsCustomMemIni::ReadSection(std::string_view section,
                                   platform::TStringList& strings) const {
  strings.BeginUpdate();
  auto end_update = platform::MakeScopeGuard([&] { strings.EndUpdate(); });
  strings.Clear();
  const TcfsHashedStringList* lines = FindSection(section);
  if (lines == nullptr) return;
  for (int i = 0; i < lines->Count(); ++i) strings.Add(lines->Names(i));
}

void TcfsCustomMemIni::ReadSections(platform::TStringList& strings) const {
  strings.Clear();
  for (int i = 0; i < sections_.Count(); ++i) strings.Add(sections_[i]);
}

void TcfsCustomMemIni::ReadSectionValues(std::string_view section,
                                         platform::TStringList& strings) const {
  strings.Clear();
  const TcfsHashedStringList* lines = FindSection(section);
  if (lines == nullptr) return;
  for (int i = 0; i < lines->Count(); ++i) strings.Add((*lines)[i]);
}

void TcfsCustomMemIni::EraseSection(std::string_view section) {
  const int index = sections_.IndexOf(section);
  if (index >= 0) {
    sections_.Delete(index);
    section_lines_.erase(section_lines_.begin() + index);
  }
  modified_ = true;
}

void TcfsCustomMemIni::DeleteKey(std::string_view section,
                                 std::string_view ident) {
  TcfsHashedStringList* lines = FindSection(section);
  if (lines != nullptr) {
    const int index = lines->IndexOfName(ident);
    if (index >= 0) lines->Delete(index);
  }
  modified_ = true;
}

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
  TcfsHashedStringList* lines = FindSection(section);
  if (lines == nullptr) {
    lines = AddSection(section);
  } else {
    lines->Clear();
  }
  for (std::string& line : copy) lines->Add(std::move(line));
  modified_ = true;
}

void TcfsCustomMemIni::Reparse() {
  platform::TStringList lines;
  lines.SetText(text_);
  ParseLines(lines);
}

void TcfsCustomMemIni::SetText(std::string text) {
  text_ = std::move(text);
  Reparse();
}

void TcfsCustomMemIni::BuildLines(platform::TStringList& list) const {
  for (int i = 0; i < sections_.Count(); ++i) {
    list.Add("[" + sections_[i] + "]");
    list.AddStrings(*section_lines_[i]);
    list.Add("");
  }
}

std::string TcfsCustomMemIni::GetText() const {
  platform::TStringList list;
  BuildLines(list);
  return list.Text();
}

TcfsMemIni::TcfsMemIni(std::string text) : TcfsCustomMemIni(std::move(text)) {
  Reparse();
}

void TcfsMemIni::ParseLines(const platform::TStringList& lines) {
  ClearSections();
  TcfsHashedStringList* current = nullptr;
  for (int i = 0; i < lines.Count(); ++i) {
    const std::string t = platform::Trim(lines[i]);
    if (t.empty() || t.front() == ';') continue;
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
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
      current->Add(platform::Trim(view.substr(0, eq)) + "=" +
                   platform::Trim(view.substr(eq + 1)));
    }
  }
}

}  // namespace container
