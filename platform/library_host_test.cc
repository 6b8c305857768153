#include "platform/library_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/ansi_text.h"
#include "platform/host_ui.h"

namespace platform {
namespace {

TEST(LibraryHostTest, AChildRunEndsAsItsBodyEnds) {
  struct Case {
    const char* name;
    std::function<int()> body;
    ChildRun::End end;
    int exit_code;
    int signal;
    std::string messages;
  };
  const Case cases[] = {
      {"done", [] { return 0; }, ChildRun::End::kExited, 0, 0, ""},
      {"failed", [] { return 3; }, ChildRun::End::kExited, 3, 0, ""},
      {"raised", []() -> int { throw std::runtime_error("x"); },
       ChildRun::End::kExited, 1, 0, ""},
      {"crashed",
       []() -> int {
         std::signal(SIGABRT, SIG_DFL);
         std::raise(SIGABRT);
         return 0;
       },
       ChildRun::End::kCrashed, 0, SIGABRT, ""},
      // The headless host interface of the child writes its message boxes
      // to the descriptor it was given.
      {"messages",
       [] {
         GetHostUi().MessageBox(Ansi(u8"读文件错误 - a\r\nb"), "Barrowlift",
                                MB_OK);
         GetHostUi().MessageBox("second", "Cairnlift", MB_OK);
         return 1;
       },
       ChildRun::End::kExited, 1, 0,
       "Barrowlift: \xE8\xAF\xBB\xE6\x96\x87\xE4\xBB\xB6\xE9\x94\x99\xE8\xAF"
       "\xAF - a b\nCairnlift: second\n"},
      {"no descriptor named",
       [] {
         for (const char* value : {"x", "-1", "2x", ""}) {
           if (!SetEnvironmentVariable(kMessageFdVariable, value).ok())
             return 2;
           GetHostUi().MessageBox("text", "caption", MB_OK);
         }
         return 0;
       },
       ChildRun::End::kExited, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<ChildRun> run = RunInChildProcess(c.body);
    ASSERT_TRUE(run.ok()) << run.status().message();
    EXPECT_EQ(run.value().end, c.end);
    EXPECT_EQ(run.value().exit_code, c.exit_code);
    EXPECT_EQ(run.value().signal, c.signal);
    EXPECT_EQ(run.value().messages, c.messages);
  }
}

// A stop signal to this process ends the child at once, whatever it is
// doing, and the run reports the signal; the signal's earlier action is
// back afterwards.
TEST(LibraryHostTest, AStopSignalKillsTheChild) {
  for (int stop : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(stop);
    int ticks = 0;
    Result<ChildRun> run = RunInChildProcess(
        [] {
          for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
          return 0;
        },
        [&] {
          // The first tick comes at the start, the second once the child
          // has run for a while.
          if (++ticks == 2) std::raise(stop);
        });
    ASSERT_TRUE(run.ok()) << run.status().message();
    EXPECT_EQ(run.value().end, ChildRun::End::kInterrupted);
    EXPECT_EQ(run.value().signal, stop);
    EXPECT_EQ(ticks, 2);
  }
  // Ignored before the run, ignored after it.
  auto previous = std::signal(SIGHUP, SIG_IGN);
  Result<ChildRun> run = RunInChildProcess([] { return 0; });
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(std::signal(SIGHUP, previous), SIG_IGN);
}

TEST(LibraryHostTest, SharedLibraries) {
  Result<std::unique_ptr<SharedLibrary>> missing =
      SharedLibrary::Load("libno-such-library.so.1", {"."});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.status().code(), StatusCode::kNotFound);
  EXPECT_NE(missing.status().message().find("libno-such-library.so.1"),
            std::string::npos);

  // zlib, which this program uses, through the loader's search.
  Result<std::unique_ptr<SharedLibrary>> zlib =
      SharedLibrary::Load("libz.so.1", {"no-such-folder"});
  ASSERT_TRUE(zlib.ok()) << zlib.status().message();
  EXPECT_NE(zlib.value()->Symbol("zlibVersion"), nullptr);
  EXPECT_EQ(zlib.value()->Symbol("NoSuchFunction"), nullptr);
}

}  // namespace
}  // namespace platform
