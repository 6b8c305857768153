#include "table_engine/persistent_fields.h"

#include <gtest/gtest.h>

#include "platform/class_library/field.h"
#include "platform/text/ansi_text.h"
#include "table_engine/mem_table.h"

namespace table_engine {
namespace {

using platform::TFieldType;

// Fields declared from a declaration table keep their size and code page 936
// label, define the table at open and survive Close.
TEST(PersistentFieldsTest, DeclarationTableDefinesTheTable) {
  constexpr TmtFieldDecl kDecls[] = {
      {"xh", TFieldType::ftString, 20, u8"序号"},
      {"gcl", TFieldType::ftFloat, 0, u8""},
      {"bz", TFieldType::ftMemo, 0, u8"备注"},
  };
  TmtMemTable t;
  AddPersistentFields(t, kDecls);
  AddPersistentField(t, "n", TFieldType::ftInteger, 0, "N label");
  t.Open();
  ASSERT_EQ(t.FieldDefs().Count(), 4);
  EXPECT_EQ(t.FieldByName("xh")->Size(), 20);
  EXPECT_EQ(t.FieldByName("xh")->DisplayLabel(), platform::Ansi(u8"序号"));
  EXPECT_EQ(t.FieldByName("gcl")->DisplayLabel(), "gcl");
  EXPECT_EQ(t.FieldByName("n")->DisplayLabel(), "N label");
  t.Append();
  t.FieldByName("xh")->SetAsString("1-1");
  t.Post();
  t.Close();
  EXPECT_EQ(t.FieldCount(), 4);
  t.Open();
  EXPECT_EQ(t.FieldByName("bz")->DataType(), TFieldType::ftMemo);
}

}  // namespace
}  // namespace table_engine
