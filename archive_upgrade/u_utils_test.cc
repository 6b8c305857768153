/*
 * Checks the numeral tables against GBK bytes and against each other.
 */
#include "archive_upgrade/u_utils.h"

#include <gtest/gtest.h>

#include "platform/text/ansi_text.h"

namespace archive_upgrade {
namespace {

TEST(ArchiveUUtilsTest, NumeralTables) {
  // Python: "零壹贰叁肆伍陆柒捌玖拾".encode("gbk").hex()
  const std::string kUpperDigitsGbk =
      "\xc1\xe3\xd2\xbc\xb7\xa1\xc8\xfe\xcb\xc1\xce\xe9\xc2\xbd\xc6\xe2"
      "\xb0\xc6\xbe\xc1\xca\xb0";
  std::string joined;
  // Entries 0 through 10, joined in order, must equal the one byte string, which checks both the
  // content and the order.
  for (int i = 0; i <= 10; ++i) joined += AmountCharacters()[i];
  EXPECT_EQ(joined, kUpperDigitsGbk);
  EXPECT_EQ(AmountCharacters()[16], platform::Ansi(u8"元"));
  EXPECT_EQ(AmountCharacters()[22], "\xd5\xfb");  // 整
  // The two tables share the zero character.
  EXPECT_EQ(DigitWords()[0], AmountCharacters()[0]);
  EXPECT_EQ(DigitWords()[10], "\xca\xae");  // 十
}

}  // namespace
}  // namespace archive_upgrade
