/*
 * Tests the headless answers, the message-line format, installing a scripted recording HostUi, and
 * cursor restoration when a scope is left by an exception.
 */
#include "platform/os/host_ui.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/text/ansi_text.h"
#include "testing/recording_host_ui.h"

namespace platform {
namespace {

using test_support::RecordingHostUi;

TEST(HostUiTest, HeadlessGivesTheSafeAnswers) {
  HeadlessHostUi ui;
  struct Case {
    uint32_t flags;
    int32_t answer;
  };
  // Covers each button nibble. The icon and default-button bits must not change the answer.
  const Case cases[] = {
      {MB_OK, IDOK},
      {MB_OK | MB_ICONERROR, IDOK},
      {MB_OKCANCEL, IDCANCEL},
      {MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, IDNO},
      {0x124, IDNO},
      {MB_YESNO | MB_DEFBUTTON1, IDNO},
      {MB_YESNOCANCEL, IDCANCEL},
      {MB_RETRYCANCEL, IDCANCEL},
      {MB_ABORTRETRYIGNORE, IDABORT},
      {MB_CANCELTRYCONTINUE, IDCANCEL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    EXPECT_EQ(ui.MessageBox("text", "caption", c.flags), c.answer);
  }
  // AskOverwrite passes 0x124, and the headless answer to it is IDNO, so the result is false.
  EXPECT_FALSE(ui.AskOverwrite("f exists", "note"));
  std::string value = "proposal";
  EXPECT_FALSE(ui.InputQuery("Password for \"x\"", "Enter password: ", value));
  // A cancelled query must leave the proposal untouched.
  EXPECT_EQ(value, "proposal");
  EXPECT_EQ(ui.SetCursor(crHourGlass), crDefault);
  EXPECT_EQ(ui.Cursor(), crHourGlass);
  EXPECT_EQ(ui.SetCursor(crDefault), crHourGlass);
}

// A message box becomes one UTF-8 line "caption: text" for a host without a
// screen.
TEST(HostUiTest, MessageLines) {
  struct Case {
    std::string text;
    std::string caption;
    std::string line;
  };
  // In the second case, "\r\n", "\n\n" and the trailing '\r' each collapse to one blank. The third
  // case goes through Ansi and back to UTF-8, and empty inputs still yield the ": " separator.
  const Case cases[] = {
      {"file not found", "Barrowlift", "Barrowlift: file not found\n"},
      {"a\r\nb\n\nc\r", "x", "x: a b c \n"},
      {Ansi(u8"读文件错误 - a"), Ansi(u8"注意"),
       "\xE6\xB3\xA8\xE6\x84\x8F: \xE8\xAF\xBB\xE6\x96\x87\xE4\xBB\xB6"
       "\xE9\x94\x99\xE8\xAF\xAF - a\n"},
      {"", "", ": \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(MessageLine(c.text, c.caption), c.line);
  }
}

TEST(HostUiTest, GlobalAccessorTakesAnInjectedUi) {
  // The headless HostUi is captured before installation so the test can check that uninstalling
  // restores it.
  HostUi& headless = GetHostUi();
  RecordingHostUi recording;
  {
    ScopedHostUi install(&recording);
    EXPECT_EQ(&GetHostUi(), &recording);
    // Scripted answers are used in order. The second message box has no script left and gets the
    // safe IDNO, and the second input query is cancelled.
    recording.ScriptMessageBox(IDYES);
    recording.ScriptInputQuery(std::string("secret"));
    recording.ScriptInputQuery(std::nullopt);
    EXPECT_TRUE(GetHostUi().AskOverwrite("x.Zrf exists", "note"));
    EXPECT_FALSE(GetHostUi().AskOverwrite("y.Zrf exists", "note"));
    std::string value;
    EXPECT_TRUE(GetHostUi().InputQuery("Password for \"a\"",
                                       "Enter password: ", value));
    EXPECT_EQ(value, "secret");
    EXPECT_FALSE(GetHostUi().InputQuery("c", "p", value));
    EXPECT_EQ(value, "secret");
  }
  EXPECT_EQ(&GetHostUi(), &headless);
  // There are two message boxes and two queries. The last call's value_in shows that the cancelled
  // query received "secret" as its proposal.
  ASSERT_EQ(recording.calls().size(), 4u);
  const auto& first = recording.calls()[0];
  EXPECT_EQ(first.kind, RecordingHostUi::CallKind::kMessageBox);
  EXPECT_EQ(first.text, "x.Zrf exists");
  EXPECT_EQ(first.caption, "note");
  EXPECT_EQ(first.flags, 0x124u);
  EXPECT_EQ(first.answer, IDYES);
  EXPECT_EQ(recording.calls()[1].answer, IDNO);  // unscripted: safe answer
  EXPECT_EQ(recording.calls()[2].text, "Enter password: ");
  EXPECT_TRUE(recording.calls()[2].accepted);
  EXPECT_FALSE(recording.calls()[3].accepted);
  EXPECT_EQ(recording.calls()[3].value_in, "secret");
}

TEST(HostUiTest, ScopedCursorRestoresOnEveryExit) {
  RecordingHostUi ui;
  ScopedHostUi install(&ui);
  ui.SetCursor(crArrow);
  try {
    // The throw leaves this scope, so the destructor must put crArrow back.
    ScopedCursor busy(crHourGlass);
    EXPECT_EQ(ui.Cursor(), crHourGlass);
    throw std::runtime_error("step failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(ui.Cursor(), crArrow);
  // The history records the initial arrow, the hourglass, and the restored arrow.
  EXPECT_EQ(ui.CursorHistory(),
            (std::vector<TCursor>{crArrow, crHourGlass, crArrow}));
}

}  // namespace
}  // namespace platform
