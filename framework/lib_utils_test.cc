/*
 * Tests AppendDelimiter, including a double-byte character whose second byte equals the backslash.
 * Also tests host lookup against loopback and names that cannot resolve, the size and ends of the
 * constant tables, and that AppMessageBox uses the application title as caption, observed through
 * a recording host UI.
 */
#include "framework/lib_utils.h"

#include <gtest/gtest.h>

#include <set>

#include "framework/app_message_box.h"
#include "platform/os/host_ui.h"
#include "platform/text/ansi_text.h"
#include "testing/recording_host_ui.h"

namespace framework {
namespace {

TEST(LibUtilsTest, AppendDelimiter) {
  struct Case {
    std::string in;
    char delim;
    std::string out;
  };
  const std::string dbcs_backslash = "\x81\x5C";  // one character, 2nd byte '\'
  for (const Case& c :
       {Case{"C:\\Data", '\\', "C:\\Data\\"},
        Case{"C:\\Data\\", '\\', "C:\\Data\\"}, Case{"   ", '\\', "   "},
        Case{"", '\\', ""}, Case{"a/b", '/', "a/b/"}, Case{"a/b/", '/', "a/b/"},
        Case{"C:\\" + dbcs_backslash, '\\', "C:\\" + dbcs_backslash + "\\"},
        Case{"C:\\" + dbcs_backslash + "\\", '\\',
             "C:\\" + dbcs_backslash + "\\"}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(AppendDelimiter(c.in, c.delim), c.out);
  }
}

TEST(LibUtilsTest, HostNameAndAddress) {
  EXPECT_FALSE(GetLocalHostName().empty());
  EXPECT_EQ(GetHostIP("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(GetHostIP("localhost"), "127.0.0.1");
  // The reserved top-level name never resolves; a zero byte never passes.
  EXPECT_EQ(GetHostIP("no-such-host.invalid"), "");
  // The explicit length keeps the zero byte and the text after it inside the string; a C-string
  // constructor would stop at the zero.
  EXPECT_EQ(GetHostIP(std::string("localhost\0.x", 12)), "");
}

TEST(LibUtilsTest, Tables) {
  ASSERT_EQ(VersionInfoNames().size(), 24u);
  EXPECT_EQ(VersionInfoNames()[0], "CompanyName");
  EXPECT_EQ(VersionInfoNames()[11], "FileDate");
  EXPECT_EQ(VersionInfoNames()[12], platform::Ansi(u8"公司名称"));
  EXPECT_EQ(VersionInfoNames()[23], platform::Ansi(u8"修改时间"));
  EXPECT_STREQ(ModuleNames[0], "TavixMap");
  EXPECT_STREQ(ModuleNames[3], "TavixSystem");
  // Only how often each digit occurs is checked, not the order of the table.
  std::multiset<std::string> digits(DigitTable.begin(), DigitTable.end());
  for (char d = '0'; d <= '9'; ++d)
    EXPECT_EQ(digits.count(std::string(1, d)), 2u);
}

TEST(LibUtilsTest, AppMessageBoxUsesTheTitle) {
  test_support::RecordingHostUi ui;
  platform::ScopedHostUi install(&ui);
  SetApplicationTitle("Hearthgate");
  // One answer is scripted, and it is meant for the first box.
  ui.ScriptMessageBox(platform::IDYES);
  EXPECT_EQ(
      AppMessageBox("Text", platform::MB_YESNO | platform::MB_ICONQUESTION),
      platform::IDYES);
  EXPECT_EQ(AppMessageBox("Again", platform::MB_OKCANCEL), platform::IDCANCEL);
  ASSERT_EQ(ui.calls().size(), 2u);
  EXPECT_EQ(ui.calls()[0].text, "Text");
  EXPECT_EQ(ui.calls()[0].caption, "Hearthgate");
  EXPECT_EQ(ui.calls()[0].flags,
            platform::MB_YESNO | platform::MB_ICONQUESTION);
  // The title is reset so that later tests do not inherit it.
  SetApplicationTitle("");
}

}  // namespace
}  // namespace framework
