/*
 * Checks the constant tables against the bytes they must hold, the fee-variable lookup in both
 * directions, a sample of the tables shared with the container build, and the load and unload of
 * the constant unit's variables. Each table accessor is compared through platform::Ansi or raw
 * bytes, so a test passes only if the strings are stored in the ANSI encoding rather than as
 * UTF-8.
 */
#include "archive_upgrade/u_const.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/text/ansi_text.h"
#include "testing/memory_env.h"

namespace archive_upgrade {
namespace {

// Turns each pair of hex digits into one byte, so "c8cb" gives the two bytes 0xc8 and 0xcb;
// because the loop needs i + 1 < size, a trailing odd digit is dropped.
std::string FromHex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(
        std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Expected bytes are Python's "...".encode("gbk").hex() of the texts.
TEST(ArchiveUConstTest, ChineseTextsAreGbkBytes) {
  // actual binds by reference to a table entry, which stays valid because each table is a
  // function-local static that lives until unload.
  struct Case {
    const char* what;
    const std::string& actual;
    const char* gbk_hex;
  };
  const Case kCases[] = {
      {"FeeVariableNames[0] 市场价人工费", FeeVariableNames()[0],
       "cad0b3a1bcdbc8cbb9a4b7d1"},
      {"FeeVariableNames[9] 管理费", FeeVariableNames()[9], "b9dcc0edb7d1"},
      {"FeeVariableNames[19] 主要材机参考价", FeeVariableNames()[19],
       "d6f7d2aab2c4bbfab2cebfbcbcdb"},
      {"FeeVariableNames[24] 市场价垂直机械费", FeeVariableNames()[24],
       "cad0b3a1bcdbb4b9d6b1bbfad0b5b7d1"},
      {"FeeVariableNames[28] 暂定价材料费", FeeVariableNames()[28],
       "d4ddb6a8bcdbb2c4c1cfb7d1"},
      {"ResourceCategoryLongNames[5] 合并到材料费的主材",
       ResourceCategoryLongNames()[5], "bacfb2a2b5bdb2c4c1cfb7d1b5c4d6f7b2c4"},
      {"ResourceCategoryNames[0] 人工", ResourceCategoryNames()[0], "c8cbb9a4"},
      {"ResourceCategoryNames[28] 已分解", ResourceCategoryNames()[28],
       "d2d1b7d6bde2"},
      {"NodeKindNames[0] 项目", NodeKindNames()[0], "cfeec4bf"},
      {"SummaryTargetNames[0] 汇总到上级清单/分部", SummaryTargetNames()[0],
       "bbe3d7dcb5bdc9cfbcb6c7e5b5a52fb7d6b2bf"},
      {"FeatureSuffix  [项目特征]", FeatureSuffix(), "205bcfeec4bfccd8d5f75d"},
  };
  for (const Case& c : kCases) {
    // Names the failing case in the output, since one loop checks every entry.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.actual, FromHex(c.gbk_hex));
  }
}

TEST(ArchiveUConstTest, FeeVariablesByCode) {
  struct Case {
    const char* code;
    int index;
    const char8_t* name;
  };
  const Case kCases[] = {
      {"RGF", 0, u8"市场价人工费"},    {"ZJF", 4, u8"市场价直接费"},
      {"DRGF", 5, u8"定额价人工费"},   {"GCL", 10, u8"工程量"},
      {"RGFJC", 13, u8"人工费价差"},   {"JGJX", 17, u8"甲供机械"},
      {"ZYJC", 20, u8"主要材机价差"},  {"DCZJXF", 23, u8"定额价垂直机械费"},
      {"SPT", 25, u8"商品砼市场价"},   {"DEQTF", 26, u8"定额价其他费"},
      {"DEZCF", 27, u8"定额价主材费"}, {"ZDCL", 28, u8"暂定价材料费"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.code);
    // ASSERT stops this case before indexing FeeVariableNames with -1 when a code is not found.
    ASSERT_EQ(FeeVariableIndexOf(c.code), c.index);
    EXPECT_EQ(FeeVariableNames()[c.index], platform::Ansi(c.name));
  }
  // Codes of the container build that this build does not have.
  for (const char* code : {"DQTF", "DZCF", "LX1", "X", "zdcl", ""}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(FeeVariableIndexOf(code), -1);
  }
  for (size_t i = 0; i < kFeeVariableCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(FeeVariableCodes()[i].empty());
    // Every code maps back to its own index, which also proves the codes are distinct: with two
    // equal codes, one of them would map to the other's index.
    EXPECT_EQ(FeeVariableIndexOf(FeeVariableCodes()[i]), static_cast<int>(i));
  }
}

TEST(ArchiveUConstTest, TablesSharedWithTheContainerBuild) {
  using platform::Ansi;
  EXPECT_EQ(NodeKindNames()[4], Ansi(u8"子目"));
  EXPECT_EQ(NodeKindShortNames()[0], "");
  EXPECT_EQ(DocumentKindNames()[0], Ansi(u8"招标"));
  EXPECT_EQ(PartyNames()[1], Ansi(u8"甲方"));
  EXPECT_EQ(FeeBaseNames()[6], Ansi(u8"机械费(排除水平机械)"));
  EXPECT_EQ(RowKindNames()[0], Ansi(u8"1.值"));
  EXPECT_EQ(TradeNames()[0], Ansi(u8"建筑"));
  EXPECT_EQ(ContentSuffix(), Ansi(u8" [工程内容]"));
  EXPECT_EQ(ResourceCategoryNames()[5], Ansi(u8"计价材"));
  EXPECT_EQ(ResourceCategoryLongNames()[4], Ansi(u8"商品砼"));
  EXPECT_EQ(ResourceCategoryLongNames()[28], Ansi(u8"已分解"));
}

// Load must come before the state is read, and unload must come after; unload empties both the
// folder and the category entries.
TEST(ArchiveUConstTest, LoadCopiesCategoriesThenStoresHostFolder) {
  test_support::MemoryEnv env;
  // The trailing delimiter is given here, so the stored folder can be compared exactly.
  env.SetHostProgramFolder("/opt/host/");
  UConstInitialization(&env);
  EXPECT_EQ(UConstState().host_folder, "/opt/host/");
  EXPECT_EQ(UConstState().category_names, ResourceCategoryNames());
  EXPECT_EQ(UConstState().category_long_names, ResourceCategoryLongNames());
  UConstFinalization();
  EXPECT_EQ(UConstState().host_folder, "");
  EXPECT_EQ(UConstState().category_names[0], "");
}

}  // namespace
}  // namespace archive_upgrade
