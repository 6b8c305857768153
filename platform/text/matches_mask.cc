/*
 * Compiles a file-name mask into a list of tokens plus a table of character sets, then matches
 * names against that list. Mask and name are both split with NextChar, so a double-byte character
 * is one unit holding lead << 8 | trail, while a single byte is folded to upper-case ASCII. The
 * constructor validates while it parses and throws EMaskException at the first fault, and runs of
 * stars collapse into one token. Matches decodes the name once, then scans without recursion,
 * remembering only the most recent star.
 */
#include "platform/text/matches_mask.h"

#include <algorithm>

#include "platform/text/ansi_text.h"
#include "platform/text/string_utils.h"

namespace platform {
namespace {

// Only ASCII a-z is folded; bytes from 80h up and all non-letters are returned unchanged.
inline uint8_t Up(uint8_t b) {
  return b >= 'a' && b <= 'z' ? static_cast<uint8_t>(b - 32) : b;
}

// One character of a text: an upper-cased single byte, or a double-byte
// code.
struct Char {
  uint16_t ch;
  bool dbcs;
};

// Reads the character at text[pos] and advances pos past it.
Char NextChar(std::string_view text, size_t& pos) {
  const uint8_t b = static_cast<uint8_t>(text[pos]);
  if (AnsiCharLength(text, pos) == 2) {
    const uint8_t t = static_cast<uint8_t>(text[pos + 1]);
    pos += 2;
    // A double-byte code is never upper-cased, so a trail byte that happens to be a letter keeps
    // its case: 81h 61h gives 8161h, unlike 81h 41h.
    return {static_cast<uint16_t>(b << 8 | t), true};
  }
  ++pos;
  return {Up(b), false};
}

[[noreturn]] void InvalidMask(std::string_view mask, size_t pos) {
  // pos + 1 turns the 0-based byte offset into the 1-based position shown in the message.
  throw EMaskException(
      Format(kSInvalidMask, {mask, static_cast<int64_t>(pos + 1)}));
}

}  // namespace

// Single-byte codes come in already upper-cased by NextChar and are looked up in the 256-bit
// table. Double-byte codes are checked against the listed singles and then against every range.
bool TMask::CharSet::Contains(uint16_t ch, bool dbcs) const {
  bool found;
  if (!dbcs) {
    found = bytes.test(ch);
  } else {
    found = std::find(singles.begin(), singles.end(), ch) != singles.end();
    for (const auto& [lo, hi] : ranges) {
      if (ch >= lo && ch <= hi) found = true;
    }
  }
  // Comparing with negate flips the answer for a "[!...]" set.
  return found != negate;
}

TMask::TMask(std::string_view mask) {
  size_t pos = 0;
  while (pos < mask.size()) {
    const char c = mask[pos];
    if (c == '*') {
      ++pos;
      // Adjacent stars merge into one token, so "***" compiles to a single kStar.
      if (tokens_.empty() || tokens_.back().kind != TokenKind::kStar) {
        tokens_.push_back({TokenKind::kStar});
      }
    } else if (c == '?') {
      ++pos;
      tokens_.push_back({TokenKind::kAnyChar});
    } else if (c == '[') {
      ++pos;
      CharSet set;
      if (pos < mask.size() && mask[pos] == '!') {
        set.negate = true;
        ++pos;
      }
      // have_last is set only by a plain member and cleared after a range, so in "[a-c-e]" the
      // second '-' has no start and is rejected.
      bool have_last = false;
      Char last{0, false};
      bool any_member = false;
      while (pos < mask.size() && mask[pos] != ']') {
        if (mask[pos] == '-') {
          const size_t dash = pos;
          ++pos;
          if (!have_last || pos >= mask.size() || mask[pos] == ']') {
            // The reported position is that of the dash: "[-a]" has it at offset 1 and reports 2,
            // and "[a-]" has it at offset 2 and reports 3.
            InvalidMask(mask, dash);
          }
          const Char hi = NextChar(mask, pos);
          if (hi.dbcs != last.dbcs) InvalidMask(mask, dash);
          // A reversed range adds nothing. Its first end was already added as a plain member when
          // it was read, so "[z-a]" holds only Z.
          if (last.ch <= hi.ch) {
            any_member = true;
            if (hi.dbcs) {
              set.ranges.emplace_back(last.ch, hi.ch);
            } else {
              // The loop counter is an int rather than a byte, so a range ending at FFh still
              // stops. The range ends are upper-cased, so "[a-z]" fills A..Z.
              for (int b = last.ch; b <= hi.ch; ++b) set.bytes.set(b);
            }
          }
          have_last = false;
          continue;
        }
        last = NextChar(mask, pos);
        have_last = true;
        any_member = true;
        if (last.dbcs) {
          set.singles.push_back(last.ch);
        } else {
          set.bytes.set(last.ch);
        }
      }
      // An unclosed or empty set is reported where ']' was looked for: "[abc" at offset 4 gives 5,
      // and "[]" at offset 1 gives 2.
      if (pos >= mask.size() || !any_member) InvalidMask(mask, pos);
      ++pos;  // past ']'
      sets_.push_back(std::move(set));
      tokens_.push_back(
          {TokenKind::kSet, 0, static_cast<int>(sets_.size() - 1)});
    } else {
      const Char ch = NextChar(mask, pos);
      // A double-byte literal keeps its code; single bytes are upper-cased,
      // so the two kinds never collide (codes from 8140h up versus < 100h).
      tokens_.push_back({TokenKind::kLiteral, ch.ch});
    }
  }
}

bool TMask::Matches(std::string_view name) const {
  // Decoding the name into characters first makes each step take a whole character, so '?' or a
  // literal never takes half of a double-byte character.
  std::vector<Char> chars;
  chars.reserve(name.size());
  for (size_t pos = 0; pos < name.size();) chars.push_back(NextChar(name, pos));

  auto matches_one = [&](const Token& t, const Char& c) {
    switch (t.kind) {
      case TokenKind::kAnyChar:
        return true;
      case TokenKind::kLiteral:
        return t.ch == c.ch;
      case TokenKind::kSet:
        return sets_[static_cast<size_t>(t.set)].Contains(c.ch, c.dbcs);
      case TokenKind::kStar:
        break;
    }
    return false;
  };

  // Greedy matching that, on a mismatch, retries from the last star with one
  // more character swallowed by it.
  const size_t n = chars.size();
  const size_t m = tokens_.size();
  size_t t = 0;
  size_t c = 0;
  // star_t == m stands for "no star seen yet".
  size_t star_t = m;  // none
  size_t star_c = 0;
  while (c < n) {
    if (t < m && tokens_[t].kind == TokenKind::kStar) {
      star_t = t++;
      star_c = c;
    } else if (t < m && matches_one(tokens_[t], chars[c])) {
      ++t;
      ++c;
    } else if (star_t != m) {
      t = star_t + 1;
      c = ++star_c;
    } else {
      return false;
    }
  }
  while (t < m && tokens_[t].kind == TokenKind::kStar) ++t;
  // Trailing stars were skipped above because they match the empty rest, so "abc" against "a*"
  // ends with t == m.
  return t == m;
}

bool MatchesMask(std::string_view name, std::string_view mask) {
  // The mask is compiled on every call; a TMask built once can be reused across many names.
  return TMask(mask).Matches(name);
}

}  // namespace platform
