#include "archive/zr_mem_ini.h"

#include <gtest/gtest.h>

namespace archive {
namespace {

// The archive build's ini is the platform's in-memory ini (its parsing,
// lookups and text are tested there) parsed on construction.
TEST(TZRMemIniTest, ParsesOnConstructionAndRebuildsItsText) {
  TZRMemIni ini("[FILEINFO]\r\n VERSION = 16.00 \r\n");
  EXPECT_EQ(ini.ReadString("fileinfo", "version", ""), "16.00");
  EXPECT_TRUE(ini.ValueExists("FILEINFO", "VERSION"));
  ini.WriteString("FILEINFO", "VERSION", "17.00");
  EXPECT_EQ(ini.GetText(), "[FILEINFO]\r\nVERSION=17.00\r\n\r\n");
  EXPECT_EQ(TZRMemIni().GetText(), "");
}

}  // namespace
}  // namespace archive
