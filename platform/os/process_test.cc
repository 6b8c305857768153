/*
 * Checks that FindProgramOnPath resolves a bare program name against PATH and rejects empty or
 * slash-bearing names, and that RunProgram passes arguments untouched and returns the exit code,
 * standard output and standard error. It also checks that RunProgram reports each kind of failure
 * by status code and by the start of the message. Sh locates the shell once for the tests that run
 * it. The unset-PATH test changes the current folder and the environment, and a scope guard puts
 * the folder back when the test leaves.
 */
#include "platform/os/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/scope_guard.h"
#include "platform/os/net.h"
#include "testing/disk_files.h"
#include "testing/scoped_environment.h"

namespace platform {
namespace {

// Falls back to /bin/sh after recording the failed expectation, so a test that needs a shell still
// runs and reports its own checks.
std::string Sh() {
  auto sh = FindProgramOnPath("sh");
  EXPECT_TRUE(sh.ok());
  return sh.ok() ? sh.value() : "/bin/sh";
}

TEST(ProcessTest, FindsProgramsOnThePath) {
  auto sh = FindProgramOnPath("sh");
  ASSERT_TRUE(sh.ok());
  // Only the last three characters are compared, so a shell in any folder passes; for example,
  // /usr/bin/sh ends in /sh.
  EXPECT_EQ(sh.value().substr(sh.value().size() - 3), "/sh");
  EXPECT_EQ(FindProgramOnPath("no-such-program-here").status().code(),
            StatusCode::kNotFound);
  // Any name holding a slash is rejected as an invalid argument rather than searched or found,
  // even a complete path such as /bin/sh; the empty name is rejected too.
  for (const std::string& bad :
       {std::string(""), std::string("bin/sh"), std::string("/bin/sh")}) {
    EXPECT_EQ(FindProgramOnPath(bad).status().code(),
              StatusCode::kInvalidArgument);
  }
}

// Without a PATH variable there is no folder to search: a program of the
// current folder is not taken (an unset PATH is not an empty entry).
TEST(ProcessTest, AnUnsetPathFindsNothing) {
  test_support::ScratchFolder folder;
  {
    // The inner block closes the stream, which writes the script out before its permissions are
    // set.
    std::ofstream(folder.path() + "/probe") << "#!/bin/sh\n";
  }
  ASSERT_TRUE(test_support::SetPermissions(folder.path() + "/probe", 0755));
  const std::filesystem::path saved = std::filesystem::current_path();
  // The guard restores the working folder when the test returns, including through a failed
  // ASSERT.
  auto restore = MakeScopeGuard([&] { std::filesystem::current_path(saved); });
  std::filesystem::current_path(folder.path());
  test_support::ScopedEnvironment environment;
  // With PATH naming the folder, the probe is found first; this proves the probe is executable and
  // findable before the unset case is tried.
  environment.Set("PATH", folder.path());
  auto found = FindProgramOnPath("probe");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found.value(), folder.path() + "/probe");
  // Passing nullptr unsets the variable; the current folder still holds probe and must not be
  // searched.
  environment.Set("PATH", nullptr);
  EXPECT_EQ(FindProgramOnPath("probe").status().code(), StatusCode::kNotFound);
}

TEST(ProcessTest, ArgumentsReachTheProgramAsTheyAre) {
  // No shell sits between: quotes, blanks, semicolons and $ stay literal.
  const std::vector<std::string> args = {
      "-c",
      "for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo; "
      "echo oops >&2; exit 3",
      "sh",
      "a b",
      "'q'",
      "x;rm -rf /",
      "$HOME",
      "",
      "--"};
  // sh -c takes the element after the script as $0 and the rest as $1 onward, so the script prints
  // each remaining element in brackets.
  auto run = RunProgram(Sh(), args, 10000);
  ASSERT_TRUE(run.ok()) << run.status().message();
  EXPECT_EQ(run.value().exit_code, 3);
  // The empty argument shows as [], and -- arrives as an ordinary argument instead of ending the
  // options.
  EXPECT_EQ(run.value().out, "[a b]['q'][x;rm -rf /][$HOME][][--]\n");
  EXPECT_EQ(run.value().err, "oops\n");
}

TEST(ProcessTest, FailuresAreReported) {
  struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    size_t max_output;
    StatusCode code;
    std::string message_start;
  };
  // kill -9 $$ makes the shell kill itself, and yes writes without end past the 1024 output limit.
  // Both sleep cases outlast the 1000 passed to RunProgram; the second first closes both output
  // streams, so the time limit must hold even when no output is left to read. The zero-byte case
  // builds a three-byte argument with an embedded NUL, which a C-string argument cannot carry.
  const std::vector<Case> cases = {
      {"missing program",
       "/no/such/program",
       {},
       1024,
       StatusCode::kIoError,
       "run program: cannot start"},
      {"killed",
       Sh(),
       {"-c", "kill -9 $$"},
       1024,
       StatusCode::kIoError,
       "run program: ended by signal 9"},
      {"too much output",
       Sh(),
       {"-c", "yes"},
       1024,
       StatusCode::kOutOfRange,
       "run program: too much output"},
      {"runs too long",
       Sh(),
       {"-c", "exec sleep 30"},
       1024,
       StatusCode::kIoError,
       kTimedOut},
      {"runs too long after closing its output",
       Sh(),
       {"-c", "exec >&- 2>&-; exec sleep 30"},
       1024,
       StatusCode::kIoError,
       kTimedOut},
      {"zero byte",
       Sh(),
       {std::string("a\0b", 3)},
       1024,
       StatusCode::kInvalidArgument,
       "run program: zero byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = RunProgram(c.program, c.args, 1000, c.max_output);
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.status().code(), c.code);
    // rfind with position 0 only matches at the start, so this checks that the message begins with
    // the prefix; for example, "run program: ended by signal 9" may be followed by more text.
    EXPECT_EQ(run.status().message().rfind(c.message_start, 0), 0u)
        << run.status().message();
  }
}

}  // namespace
}  // namespace platform
