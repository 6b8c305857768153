/*
 * Checks PermissionTable against fixed expectations: the two codes of every row in order, equal
 * codes from row 16 on, and the shared permissions. The names are checked against hex bytes from a
 * vector file, one record per row.
 */
#include "framework/in_put_permission.h"

#include <gtest/gtest.h>

#include "framework/internal/vector_files_test_support.h"

namespace framework {
namespace {

TEST(InPutPermissionTest, CodesInOrder) {
  // The expected codes per row index, as operation code and permission code.
  const char* const kCodes[kPermissionRowCount][2] = {
      {"EIA002", "EDA016"}, {"EIA003", "EDA008"}, {"EIA005", "EDA007"},
      {"EIA006", "EDA012"}, {"EIA007", "EDA010"}, {"EIA011", "EDA013"},
      {"EIA012", "EDA011"}, {"EIA015", "EDA007"}, {"EIA016", "EDA009"},
      {"EIA017", "EDA005"}, {"EIA018", "EDA006"}, {"EIA024", "EDA017"},
      {"EIA025", "EDA015"}, {"EIA026", "EDA018"}, {"EIA030", "EDA014"},
      {"EIA057", "EDA014"}, {"EDA019", "EDA019"}, {"EDA028", "EDA028"},
      {"EDA029", "EDA029"}, {"EDA030", "EDA030"}, {"EDA031", "EDA031"},
      {"EDA032", "EDA032"}, {"EDA033", "EDA033"}, {"EDA034", "EDA034"},
      {"EDA035", "EDA035"}, {"EDA036", "EDA036"}, {"EDA037", "EDA037"},
      {"EDA038", "EDA038"}, {"EDA039", "EDA039"}, {"EDA040", "EDA040"},
      {"EDA041", "EDA041"}, {"EDA042", "EDA042"}, {"EDA043", "EDA043"},
      {"DBB003", "DBB003"}};
  const TPermissionTable& table = PermissionTable();
  for (int row = 0; row < kPermissionRowCount; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(table[row][0], kCodes[row][0]);
    EXPECT_EQ(table[row][1], kCodes[row][1]);
    // From row 16 on each operation is its own permission.
    if (row >= 16) {
      EXPECT_EQ(table[row][0], table[row][1]);
    }
  }
  // Two operations per shared permission, same name.
  EXPECT_EQ(table[2][1], table[7][1]);
  EXPECT_EQ(table[2][2], table[7][2]);
  // Rows 14 and 15 share a permission code but carry different names, unlike rows 2 and 7.
  EXPECT_EQ(table[14][1], table[15][1]);
  EXPECT_NE(table[14][2], table[15][2]);
}

// The names are the GBK bytes Python's codec gives for the texts.
TEST(InPutPermissionTest, NamesMatchPythonGbk) {
  // Each record holds a row index and the expected name bytes as hex; the record count must equal
  // the row count.
  const auto rows = internal::ReadVectorFile("permission_names.txt");
  ASSERT_EQ(rows.size(), static_cast<size_t>(kPermissionRowCount));
  for (const auto& r : rows) {
    // The first field is the row index, so the records may come in any order.
    const int row = std::stoi(r[0]);
    SCOPED_TRACE(row);
    EXPECT_EQ(PermissionTable()[row][2], internal::FromHex(r[1]));
  }
}

}  // namespace
}  // namespace framework
