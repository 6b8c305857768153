#include "table_engine/form_data.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/class_library/stream.h"
#include "table_engine/binary_stream_format.h"
#include "table_engine/csv_stream_format.h"
#include "table_engine/errors.h"
#include "table_engine/mem_table.h"
#include "testing/matchers.h"

namespace table_engine {
namespace {

using platform::TFieldType;

void MakeTable(TmtMemTable& t) {
  t.FieldDefs().Add("ID", TFieldType::ftInteger);
  t.FieldDefs().Add("NAME", TFieldType::ftString, 10);
}

std::string Names(TmtMemTable& t) {
  std::string out;
  for (t.First(); !t.Eof(); t.Next())
    out += t.FieldByName("NAME")->AsString() + ",";
  return out;
}

TEST(FormDataTest, DefaultsAndFormatProperties) {
  TmtMemTable t;
  EXPECT_FALSE(t.StoreDataOnForm());
  EXPECT_FALSE(DataPropertyStored(t));
  EXPECT_EQ(t.FormFormat(), nullptr);
  EXPECT_EQ(t.CommaTextFormat(), nullptr);
  EXPECT_EQ(t.AllDataFormat(), nullptr);
  EXPECT_EQ(t.PersistentFormat(), nullptr);
  t.SetStoreDataOnForm(true);
  EXPECT_TRUE(DataPropertyStored(t));

  // A format going away is forgotten wherever the table refers to it; one
  // format may serve several roles at once.
  auto* shared = new TmtBinaryStreamFormat();
  auto* csv = new TmtCSVStreamFormat();
  t.SetDefaultFormat(shared);
  t.SetFormFormat(shared);
  t.SetPersistentFormat(shared);
  t.SetCommaTextFormat(csv);
  t.SetAllDataFormat(shared);
  t.SetAllDataFormat(csv);  // replacing one role keeps the others
  EXPECT_EQ(t.AllDataFormat(), csv);
  delete shared;
  EXPECT_EQ(t.DefaultFormat(), nullptr);
  EXPECT_EQ(t.FormFormat(), nullptr);
  EXPECT_EQ(t.PersistentFormat(), nullptr);
  EXPECT_EQ(t.CommaTextFormat(), csv);
  EXPECT_EQ(t.AllDataFormat(), csv);
  delete csv;
  EXPECT_EQ(t.CommaTextFormat(), nullptr);
  EXPECT_EQ(t.AllDataFormat(), nullptr);
}

// The records travel through the "Data" property: written from the open
// table through FormFormat, read into the form data, loaded at the next
// open and freed.
TEST(FormDataTest, RecordsTravelThroughTheDataProperty) {
  for (bool binary : {true, false}) {
    SCOPED_TRACE(binary);
    std::unique_ptr<TmtCustomStreamFormat> format;
    if (binary)
      format = std::make_unique<TmtBinaryStreamFormat>();
    else
      format = std::make_unique<TmtCSVStreamFormat>();
    TmtMemTable a;
    MakeTable(a);
    a.SetStoreDataOnForm(true);
    a.SetFormFormat(format.get());
    platform::TMemoryStream closed;
    WriteDataProperty(a, closed);  // a closed table writes nothing
    EXPECT_EQ(closed.Size(), 0);
    a.Open();
    for (const char* name : {"x", "y"}) {
      a.Append();
      a.FieldByName("NAME")->SetAsString(name);
      a.Post();
    }
    platform::TMemoryStream data;
    WriteDataProperty(a, data);
    EXPECT_GT(data.Size(), 0);

    TmtMemTable b;
    MakeTable(b);
    b.SetStoreDataOnForm(true);
    b.SetFormFormat(format.get());
    platform::TMemoryStream earlier("junk");
    ReadDataProperty(b, earlier);
    data.SetPosition(0);
    ReadDataProperty(b, data);  // replaces the earlier form data
    EXPECT_TRUE(b.HasFormData());
    b.Open();
    EXPECT_FALSE(b.HasFormData());
    EXPECT_EQ(Names(b), "x,y,");
    b.Close();
    b.Open();  // the form data was freed: nothing loaded again
    EXPECT_EQ(b.RecordCount(), 0);
  }
}

// Without StoreDataOnForm the form data is dropped at open, unloaded; a
// missing FormFormat fails the load with "No format specified." and the
// form data is freed all the same.
TEST(FormDataTest, FormDataFreedAtOpenInEveryCase) {
  TmtBinaryStreamFormat format;
  TmtMemTable a;
  MakeTable(a);
  a.Open();
  a.Append();
  a.FieldByName("NAME")->SetAsString("x");
  a.Post();
  a.SetFormFormat(&format);
  platform::TMemoryStream data;
  WriteDataProperty(a, data);

  TmtMemTable b;
  MakeTable(b);
  b.SetFormFormat(&format);
  data.SetPosition(0);
  ReadDataProperty(b, data);
  b.Open();
  EXPECT_FALSE(b.HasFormData());
  EXPECT_EQ(b.RecordCount(), 0);

  TmtMemTable c;
  MakeTable(c);
  c.SetStoreDataOnForm(true);
  data.SetPosition(0);
  ReadDataProperty(c, data);
  EXPECT_THROW_MESSAGE(c.Open(), EMemTableError, "No format specified.");
  EXPECT_FALSE(c.HasFormData());

  TmtMemTable d;
  MakeTable(d);
  d.Open();
  d.SetStoreDataOnForm(true);
  platform::TMemoryStream out;
  EXPECT_THROW(WriteDataProperty(d, out), EMemTableError);
}

}  // namespace
}  // namespace table_engine
