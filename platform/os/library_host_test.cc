#include "platform/os/library_host.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/os/host_ui.h"
#include "platform/text/ansi_text.h"
#include "testing/child_process.h"

namespace platform {
namespace {

TEST(LibraryHostTest, SignalNames) {
  const struct {
    int signal;
    const char* name;
  } cases[] = {{SIGKILL, "SIGKILL"},
               {SIGTERM, "SIGTERM"},
               {SIGSEGV, "SIGSEGV"},
               {SIGABRT, "SIGABRT"},
               {0, ""},
               {1000, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signal);
    EXPECT_EQ(SignalName(c.signal), c.name);
  }
}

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

// Whether process pid has ended or cannot run on: it is gone, a zombie, or
// SIGKILL is pending for it.
bool EndedOrEnding(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  if (!in) return true;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key;
    std::string value;
    fields >> key >> value;
    if (key == "State:" && (value == "Z" || value == "X")) return true;
    if ((key == "ShdPnd:" || key == "SigPnd:") &&
        (std::stoull(value, nullptr, 16) >> (SIGKILL - 1) & 1) != 0) {
      return true;
    }
  }
  return false;
}

// A program killed outright (SIGKILL, as kill -9, a supervisor or the OOM
// killer do) takes its child with it: by the time the program is seen to
// have ended, the child is sent SIGKILL, so it changes nothing afterwards.
TEST(LibraryHostTest, TheChildEndsWithTheProgram) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t program = fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    close(fds[0]);
    (void)RunInChildProcess([&] {
      const pid_t me = getpid();
      if (write(fds[1], &me, sizeof me) != sizeof me) return 1;
      for (;;) pause();
    });
    _exit(0);
  }
  close(fds[1]);
  pid_t child = 0;
  const bool started = read(fds[0], &child, sizeof child) == sizeof child;
  close(fds[0]);
  kill(program, SIGKILL);
  ASSERT_EQ(waitpid(program, nullptr, 0), program);
  ASSERT_TRUE(started);
  EXPECT_TRUE(EndedOrEnding(child));
  kill(child, SIGKILL);
}

// A stop signal sent to the whole process group (Ctrl-C at a terminal,
// timeout) reaches the child too, which may die of it before this process
// takes its own copy: the run still ends as stopped, and this process lives
// on. Run in a process group of its own, in a child of the test.
TEST(LibraryHostTest, AStopToTheWholeGroupEndsTheRunAsStopped) {
  for (int stop : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(stop);
    const int code = test_support::InChild([stop] {
      if (setpgid(0, 0) != 0) return 2;
      int ticks = 0;
      Result<ChildRun> run = RunInChildProcess(
          [] {
            for (;;) pause();
            return 0;
          },
          [&] {
            if (++ticks != 1) return;
            // While this process is busy, the group gets the signal and
            // the child ends of it before this process looks again.
            kill(0, stop);
            siginfo_t info;
            (void)waitid(P_ALL, 0, &info, WEXITED | WNOWAIT);
          });
      return run.ok() && run.value().end == ChildRun::End::kInterrupted &&
                     run.value().signal == stop
                 ? 0
                 : 1;
    });
    EXPECT_EQ(code, 0);
  }
}

// Held stop signals: one that came before the run ends it before the child
// starts; one that comes afterwards does not end the process either. The
// first one stays the one received.
TEST(LibraryHostTest, HeldStopSignalsNeverEndTheProcess) {
  const int code = test_support::InChild([] {
    HoldStopSignals();
    if (ReceivedStopSignal() != 0) return 2;
    raise(SIGTERM);
    bool ran = false;
    Result<ChildRun> run = RunInChildProcess([&] {
      ran = true;
      return 0;
    });
    raise(SIGINT);
    const bool stopped = run.ok() &&
                         run.value().end == ChildRun::End::kInterrupted &&
                         run.value().signal == SIGTERM && !ran;
    return stopped && ReceivedStopSignal() == SIGTERM ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
}

// A stop signal that was ignored when the program started (a job started
// with "&" from a script ignores SIGINT, nohup ignores SIGHUP) stays
// ignored, held or not: it neither stops the run nor counts as received,
// and the child ignores it too. The others stop the run as ever.
TEST(LibraryHostTest, StopSignalsIgnoredAtTheStartStayIgnored) {
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "held" : "caught for the run");
    const int code = test_support::InChild([held] {
      std::signal(SIGINT, SIG_IGN);
      std::signal(SIGHUP, SIG_IGN);
      if (held) HoldStopSignals();
      raise(SIGINT);
      raise(SIGHUP);
      if (ReceivedStopSignal() != 0) return 2;
      // The child raises both and lives on.
      Result<ChildRun> quiet = RunInChildProcess([] {
        raise(SIGINT);
        raise(SIGHUP);
        return 7;
      });
      if (!quiet.ok() || quiet.value().end != ChildRun::End::kExited ||
          quiet.value().exit_code != 7) {
        return 3;
      }
      int ticks = 0;
      Result<ChildRun> stopped = RunInChildProcess(
          [] {
            for (;;) pause();
            return 0;
          },
          [&] {
            if (++ticks != 2) return;
            raise(SIGINT);
            raise(SIGHUP);
            raise(SIGTERM);
          });
      if (!stopped.ok() ||
          stopped.value().end != ChildRun::End::kInterrupted ||
          stopped.value().signal != SIGTERM) {
        return 4;
      }
      // Still ignored afterwards.
      return std::signal(SIGINT, SIG_IGN) == SIG_IGN &&
                     std::signal(SIGHUP, SIG_IGN) == SIG_IGN
                 ? 0
                 : 5;
    });
    EXPECT_EQ(code, 0);
  }
}

// What the child writes to the descriptor a variable names comes back as
// the run's report, apart from the message-box texts.
TEST(LibraryHostTest, TheChildReportsOnADescriptorOfItsOwn) {
  Result<ChildRun> run = RunInChildProcess(
      [] {
        const char* fd = getenv("TEST_REPORT_FD");
        if (fd == nullptr) return 1;
        const std::string bytes("file\0a.VHMX\0", 12);
        if (write(std::stoi(fd), bytes.data(), bytes.size()) != 12) return 1;
        GetHostUi().MessageBox("text", "caption", MB_OK);
        return 0;
      },
      {}, "TEST_REPORT_FD");
  ASSERT_TRUE(run.ok()) << run.status().message();
  EXPECT_EQ(run.value().exit_code, 0);
  EXPECT_EQ(run.value().report, std::string("file\0a.VHMX\0", 12));
  EXPECT_EQ(run.value().messages, "caption: text\n");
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
