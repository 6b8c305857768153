/*
 * Keeps an ini-style text as an ordered list of sections, each holding its kept lines in order.
 * SetText throws away all earlier state and parses anew, and Text writes the sections back out.
 * ReadString and WriteString both go by the last section and the last line whose names match,
 * ignoring ASCII case, so a write changes exactly the value a later read returns.
 */
#include "archive/internal/zr_profile_stand_in.h"

#include "platform/string_utils.h"

namespace archive::internal {
namespace {

// A line without "=" gives an empty name, and so does a line starting with "=". Callers skip empty
// names, so such lines never match an ident.
std::string_view NameOf(std::string_view line) {
  const size_t eq = line.find('=');
  return eq == std::string_view::npos ? std::string_view() : line.substr(0, eq);
}

}  // namespace

void ZRProfileStandIn::SetText(std::string_view text) {
  sections_.clear();
  size_t start = 0;
  // The test is "<=" so that the text after the last line break is parsed too. A CR LF pair yields
  // an empty piece between its two characters, and that piece is dropped as an empty line.
  while (start <= text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string line = platform::Trim(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      // Only the brackets are cut off, so "[ a ]" names the section " a ". "[]" opens a section
      // with an empty name.
      sections_.push_back({line.substr(1, line.size() - 2), {}});
      continue;
    }
    if (sections_.empty()) continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      sections_.back().lines.push_back(line);
    } else {
      // The split is at the first "=", so a value may itself hold "=", as in "k = a=b", which is
      // kept as "k=a=b".
      sections_.back().lines.push_back(platform::Trim(line.substr(0, eq)) +
                                       "=" +
                                       platform::Trim(line.substr(eq + 1)));
    }
  }
}

std::string ZRProfileStandIn::Text() const {
  std::string out;
  for (const Section& s : sections_) {
    out += "[" + s.name + "]\r\n";
    for (const std::string& l : s.lines) out += l + "\r\n";
    out += "\r\n";
  }
  return out;
}

std::string ZRProfileStandIn::ReadString(std::string_view section,
                                         std::string_view ident,
                                         std::string_view default_value) const {
  // The default stands when no line matches. Every matching section is scanned, so a later section
  // of the same name overrides an earlier one.
  std::string found(default_value);
  for (const Section& s : sections_) {
    if (!platform::SameText(s.name, section)) continue;
    for (const std::string& l : s.lines) {
      const std::string_view name = NameOf(l);
      if (!name.empty() && platform::SameText(name, ident))
        found = l.substr(name.size() + 1);
    }
  }
  return found;
}

void ZRProfileStandIn::WriteString(std::string_view section,
                                   std::string_view ident,
                                   std::string_view value) {
  Section* target = nullptr;
  // No break, so the last equal-named section is taken, the one whose lines ReadString sees last.
  for (Section& s : sections_)
    if (platform::SameText(s.name, section)) target = &s;
  if (target == nullptr) {
    sections_.push_back({std::string(section), {}});
    target = &sections_.back();
  }
  // Ident and value are stored untrimmed, unlike parsed lines.
  const std::string line = std::string(ident) + "=" + std::string(value);
  // Scanning from the back replaces the last match, which is the one ReadString returns; earlier
  // duplicates are kept.
  for (auto it = target->lines.rbegin(); it != target->lines.rend(); ++it) {
    const std::string_view name = NameOf(*it);
    if (!name.empty() && platform::SameText(name, ident)) {
      *it = line;
      return;
    }
  }
  target->lines.push_back(line);
}

}  // namespace archive::internal
