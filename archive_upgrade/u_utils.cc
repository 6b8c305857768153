/*
 * Builds the numeral tables once, on the first call, by converting UTF-8 literals to ANSI. Each
 * accessor returns a function-local static.
 */
#include "archive_upgrade/u_utils.h"

#include "platform/text/ansi_text.h"

namespace archive_upgrade {
namespace {

// N is deduced from the braced list. A list of the wrong length gives an array type that does not
// match the accessor's declared one, so it fails to compile.
template <size_t N>
std::array<std::string, N> AnsiTable(const char8_t* const (&rows)[N]) {
  std::array<std::string, N> table;
  for (size_t i = 0; i < N; ++i) table[i] = platform::Ansi(rows[i]);
  return table;
}

}  // namespace

const std::array<std::string, 23>& AmountCharacters() {
  static const std::array<std::string, 23> table = AnsiTable({
      u8"零", u8"壹", u8"贰", u8"叁", u8"肆", u8"伍", u8"陆", u8"柒",
      u8"捌", u8"玖", u8"拾", u8"佰", u8"仟", u8"万", u8"亿", u8"兆",
      u8"元", u8"角", u8"分", u8"厘", u8"点", u8"负", u8"整",
  });
  return table;
}

const std::array<std::string, 11>& DigitWords() {
  static const std::array<std::string, 11> table =
      AnsiTable({u8"零", u8"一", u8"二", u8"三", u8"四", u8"五", u8"六", u8"七",
                 u8"八", u8"九", u8"十"});
  return table;
}

}  // namespace archive_upgrade
