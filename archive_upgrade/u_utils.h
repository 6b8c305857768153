// The numeral tables of Cairnlift: the characters for writing amounts of
// money in words and the digit words. The unit has no load work of its own
// (the floating-point modes are left as the host set them).
#ifndef ARCHIVE_UPGRADE_U_UTILS_H_
#define ARCHIVE_UPGRADE_U_UTILS_H_

#include <array>
#include <string>

namespace archive_upgrade {

// Digits 0 to 9, ten to trillion, yuan, jiao, fen, li, point, minus, whole.
const std::array<std::string, 23>& AmountCharacters();
// Zero to ten.
const std::array<std::string, 11>& DigitWords();

}  // namespace archive_upgrade

#endif  // ARCHIVE_UPGRADE_U_UTILS_H_
