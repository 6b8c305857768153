/*
 * Tests the constant and numeral units. It checks the table sizes fixed by type, the pattern of
 * the display formats, the exact bytes of the Chinese texts, spot values of the other tables and
 * the case-sensitive fee-variable lookup. It also checks the load and unload work of both units.
 * The load test uses a MemoryEnv, so the directory change touches no real disk. The rounding test
 * leaves round-to-nearest in effect when it ends.
 */
#include "container_upgrade/u_const.h"

#include <gtest/gtest.h>

#include <array>
#include <cfenv>
#include <string>

#include "platform/text/ansi_text.h"
#include "testing/memory_env.h"

namespace container_upgrade {
namespace {

// Turns each pair of hex digits into one byte. An odd trailing digit is dropped by the i + 1 <
// size bound, and a pair that is not hex makes std::stoi throw.
std::string FromHex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(
        std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Row counts are part of the tables' types.
static_assert(std::tuple_size_v<std::decay_t<decltype(ZeroDashFormats())>> ==
              10);
static_assert(std::tuple_size_v<std::decay_t<decltype(FeeVariableNames())>> ==
              26);
static_assert(
    std::tuple_size_v<std::decay_t<decltype(ResourceCategoryLongNames())>> ==
    31);
static_assert(std::tuple_size_v<std::decay_t<decltype(AmountCharacters())>> ==
              23);
static_assert(std::tuple_size_v<std::decay_t<decltype(DigitWords())>> == 11);
static_assert(std::tuple_size_v<std::decay_t<decltype(FeeBaseNames())>> == 8);

// With two places, for example, the patterns are "0.00", "0.00;-0.00;-" and "#,##0.00;-#,##0.00;
// ". The sections are positive, negative and zero, so zero shows as "-" in one table and as a
// blank in the other.
TEST(UConstTest, FormatTablesFollowTheirPattern) {
  for (int places = 0; places < 10; ++places) {
    SCOPED_TRACE(places);
    const std::string decimals =
        places == 0 ? "" : "." + std::string(places, '0');
    const std::string plain = "0" + decimals;
    const std::string grouped = "#,##0" + decimals;
    EXPECT_EQ(PlainFormats()[places], plain);
    EXPECT_EQ(ZeroDashFormats()[places], plain + ";-" + plain + ";-");
    EXPECT_EQ(ThousandsFormats()[places], grouped + ";-" + grouped + "; ");
  }
  EXPECT_EQ(ZeroDashFormats()[9], "0.000000000;-0.000000000;-");
  EXPECT_EQ(ThousandsFormats()[0], "#,##0;-#,##0; ");
  EXPECT_EQ(BooleanNames()[0], "False");
  EXPECT_EQ(BooleanNames()[1], "True");
  EXPECT_EQ(ListSeparator(), "~");
}

// Expected bytes are Python's "...".encode("gbk").hex() of the texts.
TEST(UConstTest, ChineseTextsAreGbkBytes) {
  struct Case {
    const char* what;
    // A reference is safe to hold here because the tables live until the library is unloaded.
    const std::string& actual;
    const char* gbk_hex;
  };
  const Case kCases[] = {
      {"NodeKindNames[0] 项目", NodeKindNames()[0], "cfeec4bf"},
      {"FeeVariableNames[11] 定额价垂直机械费", FeeVariableNames()[11],
       "b6a8b6eebcdbb4b9d6b1bbfad0b5b7d1"},
      {"SummaryTargetNames[0] 汇总到上级清单/分部", SummaryTargetNames()[0],
       "bbe3d7dcb5bdc9cfbcb6c7e5b5a52fb7d6b2bf"},
      {"FeatureSuffix  [项目特征]", FeatureSuffix(), "205bcfeec4bfccd8d5f75d"},
      {"ResourceCategoryLongNames[6]", ResourceCategoryLongNames()[6],
       "b4fdd1a1b2c4c1cf28ceb4d6b8b6a8bedfcce5b9e6b8f1d0cdbac529"},
      {"ResourceCategoryLongNames[9]", ResourceCategoryLongNames()[9],
       "bbfad0b5b7d128b2bbd0e8b7d6bde22cc8e7bbfac9cfc8cbb9a429"},
      {"ResourceCategoryLongNames[30] 自定类别二",
       ResourceCategoryLongNames()[30], "d7d4b6a8c0e0b1f0b6fe"},
      {"ResourceCategoryNames[4] 商品砼 ends in 砼",
       ResourceCategoryNames()[4].substr(4), "edc5"},
      {"AmountCharacters[0] 零", AmountCharacters()[0], "c1e3"},
      {"AmountCharacters[22] 整", AmountCharacters()[22], "d5fb"},
      {"DigitWords[10] 十", DigitWords()[10], "caae"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // The whole string is compared byte for byte, so any extra or missing byte fails. substr(4) on
    // category name 4 skips the first two double-byte characters.
    EXPECT_EQ(c.actual, FromHex(c.gbk_hex));
  }
}

TEST(UConstTest, TablesSpotChecked) {
  using platform::Ansi;
  EXPECT_EQ(NodeKindNames()[4], Ansi(u8"子目"));
  // The short name of node kind 0 is empty, unlike its long name.
  EXPECT_EQ(NodeKindShortNames()[0], "");
  EXPECT_EQ(NodeKindShortNames()[4], Ansi(u8"定额"));
  EXPECT_EQ(DocumentKindNames()[3], Ansi(u8"审核"));
  EXPECT_EQ(PartyNames()[0], Ansi(u8"乙方"));
  EXPECT_EQ(FeeBaseNames()[7], Ansi(u8"人工费+机械费(排除水平机械)"));
  EXPECT_EQ(RowKindNames()[4], Ansi(u8"5.小计"));
  EXPECT_EQ(TradeNames()[4], Ansi(u8"园林"));
  EXPECT_EQ(ContentSuffix(), Ansi(u8" [工程内容]"));
  EXPECT_EQ(ProjectLevelNames()[2], Ansi(u8"单位工程"));
  // Category 0 has the same short and long name; the zero digit word is the same character as the
  // amount zero.
  EXPECT_EQ(ResourceCategoryNames()[0], ResourceCategoryLongNames()[0]);
  EXPECT_EQ(ResourceCategoryNames()[30], Ansi(u8"类别二"));
  EXPECT_EQ(ResourceCategoryLongNames()[5], Ansi(u8"计价材(计入材料费)"));
  EXPECT_EQ(DigitWords()[0], AmountCharacters()[0]);
}

TEST(UConstTest, FeeVariablesByCode) {
  struct Case {
    const char* code;
    int index;
    const char8_t* name;
  };
  const Case kCases[] = {
      {"DRGF", 0, u8"定额价人工费"},
      {"RGF", 1, u8"人工费"},
      {"DCZJXF", 11, u8"定额价垂直机械费"},
      {"SPT", 16, u8"商品砼"},
      {"ZDCL", 18, u8"暂定价"},
      {"LX2", 22, u8"类别二"},
      {"Z", 25, u8"Z"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.code);
    ASSERT_EQ(FeeVariableIndexOf(c.code), c.index);
    EXPECT_EQ(FeeVariableNames()[c.index], platform::Ansi(c.name));
  }
  // Lookup needs the exact code: lower case, unknown codes and the empty code all give -1.
  EXPECT_EQ(FeeVariableIndexOf("rgf"), -1);
  EXPECT_EQ(FeeVariableIndexOf("ZJF"), -1);
  EXPECT_EQ(FeeVariableIndexOf(""), -1);
  // Every code is distinct, so each finds its own row.
  for (size_t i = 0; i < kFeeVariableCount; ++i) {
    EXPECT_EQ(FeeVariableIndexOf(FeeVariableCodes()[i]), static_cast<int>(i));
  }
}

TEST(UConstTest, LoadStoresHostFolderAndChangesDirectory) {
  test_support::MemoryEnv env;
  env.SetHostProgramFolder("/opt/host/");
  // The folder must exist in the MemoryEnv for the change of directory to succeed.
  ASSERT_TRUE(env.CreateDirectories("/opt/host").ok());
  UConstInitialization(&env);
  EXPECT_EQ(UConstState().host_folder, "/opt/host/");
  EXPECT_EQ(env.CurrentDirectory(), "/opt/host/");
  for (const std::string& s : UConstState().category_names) EXPECT_EQ(s, "");
  UConstFinalization();
  // After finalization the folder reads "" again, as before any load.
  EXPECT_EQ(UConstState().host_folder, "");
  // A folder that cannot become the current directory is still recorded.
  test_support::MemoryEnv no_folder;
  no_folder.SetHostProgramFolder("/gone/");
  UConstInitialization(&no_folder);
  EXPECT_EQ(UConstState().host_folder, "/gone/");
  // The failed change is not checked, so the current directory stays empty while the folder is
  // still stored.
  EXPECT_EQ(no_folder.CurrentDirectory(), "");
  UConstFinalization();
}

TEST(UConstTest, NumeralUnitSetsAndRestoresRounding) {
  // Round-upward is set first, so restoring the saved mode can be told apart from resetting to the
  // default.
  ASSERT_EQ(std::fesetround(FE_UPWARD), 0);
  UUtilsInitialization();
  EXPECT_EQ(std::fegetround(), FE_TONEAREST);
  EXPECT_EQ(UUtilsBufferSize(), 8000u);
  UUtilsFinalization();
  EXPECT_EQ(std::fegetround(), FE_UPWARD);
  EXPECT_EQ(UUtilsBufferSize(), 0u);
  // Round-to-nearest is put back for the tests that follow.
  std::fesetround(FE_TONEAREST);
}

}  // namespace
}  // namespace container_upgrade
