#include "container/collation.h"

#include <string_view>

#include "platform/text/locale_compare.h"
#include "platform/text/string_utils.h"

namespace container {
namespace {

// Collation rank of each character code under the Turkish locale.
// clang-format off
constexpr CharTable kTurkishRank = {
      0,   2,   3,   4,   5,   6,   7,   8,   9,  10,  11,  12,  13,  14,  15,  16,  // 00h
     17,  18,  19,  20,  21,  22,  23,  24,  25,  26,  27,  28,  29,  30,  31,  32,  // 10h
      1,  33,  34,  35,  36,  37,  38,  39,  40,  41,  42,  43,  44,  45,  46,  47,  // 20h
     48,  49,  50,  51,  52,  53,  54,  55,  56,  57,  58,  59,  60,  61,  62,  63,  // 30h
     64,  72,  82,  84,  88,  94, 100, 102, 106, 112, 120, 122, 124, 126, 129, 136,  // 40h
    144, 146, 148, 150, 155, 160, 167, 169, 171, 174, 176, 177, 178, 179, 180, 181,  // 50h
    182,  65,  81,  83,  87,  89,  99, 101, 105, 117, 119, 121, 123, 125, 127, 131,  // 60h
    143, 145, 147, 149, 154, 156, 166, 168, 170, 172, 175, 183, 184, 185, 186, 187,  // 70h
    248, 249, 188, 189, 190, 191, 192, 193, 194, 195, 196, 197, 198, 250, 251, 252,  // 80h
    253, 199, 200, 201, 202, 203, 204, 205, 206, 207, 208, 209, 210, 254, 255, 211,  // 90h
    212, 213, 214, 215, 216, 217, 218, 219, 220, 221, 222, 223, 224, 225, 226, 227,  // A0h
    228, 229, 230, 231, 232, 233, 234, 235, 236, 237, 238, 239, 240, 241, 242, 243,  // B0h
     74,  76,  75,  77,  80,  73,  78,  86,  98,  95,  96,  97, 116, 113, 114, 115,  // C0h
    104, 130, 139, 137, 138, 140, 142, 244, 245, 163, 161, 162, 165, 118, 153, 151,  // D0h
     67,  69,  68,  70,  79,  66,  71,  85,  93,  90,  91,  92, 111, 110, 109, 108,  // E0h
    103, 128, 133, 132, 134, 135, 141, 246, 247, 158, 159, 157, 164, 107, 152, 173,  // F0h
};
// clang-format on

constexpr CharTable MakeTurkishUpper() {
  CharTable t{};
  for (int c = 0; c < 256; ++c) t[c] = static_cast<uint8_t>(c);
  for (int c = 0x61; c <= 0x7A; ++c) t[c] = static_cast<uint8_t>(c - 0x20);
  t[0x69] = 0xDD;  // i -> dotted capital I
  for (int c = 0xE0; c <= 0xF6; ++c) t[c] = static_cast<uint8_t>(c - 0x20);
  for (int c = 0xF9; c <= 0xFC; ++c) t[c] = static_cast<uint8_t>(c - 0x20);
  t[0xFD] = 0x49;  // dotless i -> I
  t[0xFE] = 0xDE;
  return t;
}
constexpr CharTable kTurkishUpper = MakeTurkishUpper();

TextCollation& MutableProcessCollation() {
  static TextCollation collation{CollationSettings{}};
  return collation;
}

}  // namespace

const CharTable& TurkishRankTable() { return kTurkishRank; }
const CharTable& TurkishUpperTable() { return kTurkishUpper; }

TextCollation::TextCollation(const CollationSettings& settings)
    : code_page_(settings.code_page) {
  if (settings.locale_id == kTurkishLocaleId)
    Build(kTurkishRank, kTurkishUpper);
}

TextCollation::TextCollation(const CharTable& rank, const CharTable& upper,
                             uint32_t code_page)
    : code_page_(code_page) {
  Build(rank, upper);
}

void TextCollation::Build(const CharTable& rank, const CharTable& upper) {
  rank_ = rank;
  bool seen[256] = {};
  for (int c = 0; c < 256; ++c) {
    inverse_[rank_[c]] = static_cast<uint8_t>(c);
    seen[rank_[c]] = true;
  }
  ranked_mode_ = true;
  for (bool s : seen) ranked_mode_ = ranked_mode_ && s;
  // The terminator must keep rank 0 so that the walk below ends with it.
  if (rank_[0] != 0) ranked_mode_ = false;
  if (!ranked_mode_) return;
  for (int c = 0; c < 256; ++c) upper_rank_[rank_[c]] = rank_[upper[c]];
}

int32_t TextCollation::Compare(const char* a, const char* b) const {
  if (!ranked_mode_) {
    return platform::LocaleOrder(a != nullptr ? std::string_view(a) : "",
                                 b != nullptr ? std::string_view(b) : "",
                                 /*ignore_case=*/true);
  }
  if (a == nullptr) return (b != nullptr && *b != 0) ? -1 : 0;
  if (b == nullptr) return *a != 0 ? 1 : 0;
  const uint8_t* pa = reinterpret_cast<const uint8_t*>(a);
  const uint8_t* pb = reinterpret_cast<const uint8_t*>(b);
  for (;; ++pa, ++pb) {
    uint8_t ra = rank_[*pa];
    uint8_t rb = rank_[*pb];
    if (ra != rb) {
      ra = upper_rank_[ra];
      rb = upper_rank_[rb];
      if (ra != rb) return static_cast<int32_t>(ra) - static_cast<int32_t>(rb);
    }
    if (ra == 0) return 0;
  }
}

std::string TextCollation::SortKey(std::string_view text) const {
  // Without ranks: the text layer's comparison, which is a comparison of
  // the two texts folded to upper case (single-byte letters only).
  if (!ranked_mode_) return platform::UpperCase(text);
  // Ranked: the walk above compares the upper-case ranks of the first
  // characters whose ranks differ, and only ranks that differ can have
  // upper-case ranks that do; so it orders the texts as their strings of
  // upper-case ranks, a text ending (rank 0) before any character.
  std::string key(text);
  for (char& c : key) {
    c = static_cast<char>(upper_rank_[rank_[static_cast<uint8_t>(c)]]);
  }
  return key;
}

void SetCollationSettings(const CollationSettings& settings) {
  MutableProcessCollation() = TextCollation(settings);
}

const TextCollation& ProcessCollation() { return MutableProcessCollation(); }

int32_t CompareTextCollated(const char* a, const char* b) {
  return ProcessCollation().Compare(a, b);
}

std::string CollatedSortKey(std::string_view text) {
  return ProcessCollation().SortKey(text);
}

}  // namespace container
