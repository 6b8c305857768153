/*
 * Matches a name against a wildcard pattern after lowering ASCII letters in both. Match builds a
 * Matcher over the two lowered strings and starts at (0, 0). Compute walks literals, '?' and sets
 * in step. At a star it hands off to AfterStar, which tries each later text position by calling
 * MatchAt again. MatchAt caches each (pattern position, text position) result, so every pair is
 * computed at most once.
 */
#include "archive/zip_match.h"

#include <bitset>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/text/string_utils.h"

namespace archive {
namespace {

// Single-byte A-Z lowered; the trail byte of a double-byte character is
// kept even when it lies in 41h-5Ah, since folding it would turn one Chinese
// character into another and match the wrong name.
std::string LowerAscii(std::string_view s) { return platform::LowerCase(s); }

// The 256 bits are indexed by byte value, and Admits flips each test when the set is negated.
struct StarSet {
  std::bitset<256> members;
  bool negated = false;
  bool Admits(char c) const {
    return members.test(static_cast<uint8_t>(c)) != negated;
  }
};

class Matcher {
 public:
  Matcher(std::string pattern, std::string text)
      : p_(std::move(pattern)), t_(std::move(text)) {}

  // A row of t_.size() + 1 entries is created on first use, so the text end position can be cached
  // too. kUnknown, 0xFF, differs from every TMatchResult value.
  TMatchResult MatchAt(size_t p, size_t t) {
    // One byte per text position for each pattern position that follows a
    // star: at most (stars x text length) bytes.
    std::vector<uint8_t>& row = memo_[p];
    if (row.empty()) row.assign(t_.size() + 1, kUnknown);
    if (row[t] != kUnknown) return static_cast<TMatchResult>(row[t]);
    const TMatchResult r = Compute(p, t);
    memo_[p][t] = static_cast<uint8_t>(r);
    return r;
  }

 private:
  TMatchResult Compute(size_t p, size_t t) {
    const size_t n = p_.size();
    const size_t m = t_.size();
    // A final lone star accepts the rest of the text, the empty rest included.
    if (n - p == 1 && p_[p] == '*') return TMatchResult::Matched;
    while (p < n) {
      // Once the text is used up, only a lone final star can still succeed. A pending '?', set or
      // literal yields TextEnded.
      if (t >= m) {
        return (p_[p] == '*' && p == n - 1) ? TMatchResult::Matched
                                            : TMatchResult::TextEnded;
      }
      const char c = p_[p];
      if (c == '*') {
        if (p + 1 < n && p_[p + 1] == '<') {
          size_t q = p + 2;
          StarSet set;
          if (q < n && (p_[q] == '!' || p_[q] == '^')) {
            set.negated = true;
            ++q;
          }
          bool any_item = false;
          bool closed = false;
          while (q < n) {
            if (p_[q] == '>') {
              closed = true;
              break;
            }
            const uint8_t lo = static_cast<uint8_t>(p_[q]);
            // A '-' with a character after it makes a range. For a reversed range lo > hi the loop
            // sets nothing.
            if (q + 2 < n && p_[q + 1] == '-') {
              const uint8_t hi = static_cast<uint8_t>(p_[q + 2]);
              for (unsigned b = lo; b <= hi; ++b) set.members.set(b);
              q += 3;
            } else {
              set.members.set(lo);
              q += 1;
            }
            any_item = true;
          }
          // A star set that is unclosed or empty is reported as TextEnded, not BadPattern.
          if (!closed || !any_item) return TMatchResult::TextEnded;
          return AfterStar(q + 1, t, &set);
        }
        return AfterStar(p + 1, t, nullptr);
      }
      if (c == '<') {
        ++p;
        if (p >= n) return TMatchResult::BadPattern;
        bool negated = false;
        if (p_[p] == '!' || p_[p] == '^') {
          negated = true;
          ++p;
        }
        // An empty set "<>" or "<!>" is a bad pattern.
        if (p >= n || p_[p] == '>') return TMatchResult::BadPattern;
        const uint8_t ch = static_cast<uint8_t>(t_[t]);
        bool admitted = false;
        while (true) {
          if (p >= n) return TMatchResult::BadPattern;
          if (p_[p] == '>') break;
          uint8_t lo = static_cast<uint8_t>(p_[p]);
          uint8_t hi = lo;
          if (p + 1 < n && p_[p + 1] == '-') {
            // A range cut off by '>' or by the end, as in "<b->", is a bad pattern.
            if (p + 2 >= n || p_[p + 2] == '>') return TMatchResult::BadPattern;
            hi = static_cast<uint8_t>(p_[p + 2]);
            p += 3;
          } else {
            p += 1;
          }
          if (lo <= ch && ch <= hi) {
            admitted = true;
            while (p < n && p_[p] != '>') ++p;
            if (p >= n) return TMatchResult::BadPattern;
            break;
          }
        }
        // A mismatch is a negated set that admits, or a plain set that does not. For "a<!b-d>z"
        // against "acz", 'c' is admitted, so the result is SetMismatch.
        if (admitted == negated) return TMatchResult::SetMismatch;
        ++p;
        ++t;
        continue;
      }
      // '?' takes any one byte; any other pattern byte must equal the text byte.
      if (c != '?' && c != t_[t]) return TMatchResult::LiteralMismatch;
      ++p;
      ++t;
    }
    // Pattern done with text left over gives PatternEnded.
    return t < m ? TMatchResult::PatternEnded : TMatchResult::Matched;
  }

  // r: the rest of the pattern after the star (or star set), u: the rest of
  // the text, set: the star set or none.
  TMatchResult AfterStar(size_t r, size_t u, const StarSet* set) {
    const size_t n = p_.size();
    const size_t m = t_.size();
    while (r < n && (p_[r] == '*' || p_[r] == '?')) {
      if (p_[r] == '?') {
        if (u >= m) return TMatchResult::TextEnded;
        ++u;
      }
      ++r;
    }
    if (r >= n) {
      if (set == nullptr) return TMatchResult::Matched;
      // A trailing star set must admit every remaining byte.
      for (; u < m; ++u)
        if (!set->Admits(t_[u])) return TMatchResult::TextEnded;
      return TMatchResult::Matched;
    }
    for (; u < m; ++u) {
      // The rest is tried only where it could begin: at a set, or where its first literal equals
      // the text byte.
      if (p_[r] == '<' || p_[r] == t_[u]) {
        if (MatchAt(r, u) == TMatchResult::Matched)
          return TMatchResult::Matched;
      }
      // The bytes a star set swallows must all be admitted, so a refused byte ends the search for
      // later start positions.
      if (set != nullptr && !set->Admits(t_[u])) return TMatchResult::TextEnded;
    }
    return TMatchResult::TextEnded;
  }

  std::string p_;
  std::string t_;
  static constexpr uint8_t kUnknown = 0xFF;
  // Keyed by pattern position; each vector is indexed by text position.
  std::unordered_map<size_t, std::vector<uint8_t>> memo_;
};

}  // namespace

TMatchResult Match(std::string_view pattern, std::string_view text) {
  Matcher matcher(LowerAscii(pattern), LowerAscii(text));
  return matcher.MatchAt(0, 0);
}

bool IsMatch(std::string_view pattern, std::string_view text) {
  return Match(pattern, text) == TMatchResult::Matched;
}

}  // namespace archive
