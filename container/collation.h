// Name collation of the container directory: a case-insensitive order of
// ANSI names. Directory entries are kept sorted by it and looked up in it,
// so it must be a consistent total order whose equality is case-insensitive
// equality.
//
// Two modes:
// - Ranked mode: every character code has a distinct collation rank (a
//   permutation of 0-255) and an upper-case form; names compare rank by rank,
//   a differing pair compared again by the ranks of their upper-case forms.
//   The Turkish locale (1055) uses built-in tables in this mode.
// - Otherwise: the case-insensitive locale comparison of the text layer for
//   code page 936 text (a trail byte of a double-byte character is never
//   case-folded, so names whose trail bytes look like ASCII letters stay
//   distinct).
//
// The process-wide collation is chosen from CollationSettings (defaults:
// locale 2052, code page 936) and may be replaced at start-up with
// SetCollationSettings, before any comparison runs.
#ifndef CONTAINER_COLLATION_H_
#define CONTAINER_COLLATION_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace container {

inline constexpr uint32_t kTurkishLocaleId = 1055;

struct CollationSettings {
  uint32_t locale_id = 2052;
  uint32_t code_page = 936;
};

using CharTable = std::array<uint8_t, 256>;

class TextCollation {
 public:
  // Built-in tables for the Turkish locale (ranked mode); for any other
  // locale the text layer's case-insensitive comparison of the code page.
  explicit TextCollation(const CollationSettings& settings);

  // From a single-character rank table and an upper-case mapping. Ranked
  // mode when `rank` is a permutation of 0-255 (with rank 0 only for code 0);
  // otherwise the comparison falls back to the text layer's case-insensitive
  // comparison.
  TextCollation(const CharTable& rank, const CharTable& upper,
                uint32_t code_page);

  bool ranked_mode() const { return ranked_mode_; }
  uint32_t code_page() const { return code_page_; }
  const CharTable& rank() const { return rank_; }
  const CharTable& inverse() const { return inverse_; }
  const CharTable& upper_rank() const { return upper_rank_; }

  // < 0 when a sorts before b, 0 when equal, > 0 after. a and b are
  // zero-terminated; either may be null (a null text sorts like an empty
  // one). The texts are only read, never changed.
  int32_t Compare(const char* a, const char* b) const;
  // The text's sort key: two texts without zero bytes compare, as strings
  // of unsigned bytes, in the order Compare gives them (equal keys: equal
  // texts). Holds for every collation whose upper-case mapping sends no code
  // but 0 to 0, as those the settings build do. Keys compare without tables,
  // so an ordering kept by key costs a plain byte comparison per step.
  std::string SortKey(std::string_view text) const;

 private:
  void Build(const CharTable& rank, const CharTable& upper);

  CharTable rank_{};
  CharTable inverse_{};
  CharTable upper_rank_{};
  bool ranked_mode_ = false;
  uint32_t code_page_ = 936;
};

// The built-in Turkish tables.
const CharTable& TurkishRankTable();
const CharTable& TurkishUpperTable();

// Replaces the process-wide collation. Not safe against comparisons running
// at the same time: call it at start-up.
void SetCollationSettings(const CollationSettings& settings);
const TextCollation& ProcessCollation();

// Compares two zero-terminated ANSI names by the process-wide collation.
// The callers' texts are never changed (the comparison reads ranks through
// the tables instead of translating the texts in place).
int32_t CompareTextCollated(const char* a, const char* b);
// ProcessCollation().SortKey(text).
std::string CollatedSortKey(std::string_view text);

}  // namespace container

#endif  // CONTAINER_COLLATION_H_
