// The programs' command-line parser on its own: what a line asks for, its
// options and operands, and the first usage error, with nothing printed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/program.h"

namespace tools {
namespace {

using Asked = CommandLine::Asked;

// One table row: what ParseArguments should report for args. Options are flattened to NAME=VALUE,
// so a flag shows as "NAME=" and an empty value looks the same as none.
struct Case {
  const char* name;
  std::vector<std::string> args;
  Asked asked;
  std::string usage_error;
  std::vector<std::string> options;  // "NAME=VALUE" of each, in order
  std::vector<std::string> operands;
};

// Makes gtest name a failing case by its name instead of printing the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ParseArgumentsTest : public ::testing::TestWithParam<Case> {};

TEST_P(ParseArgumentsTest, TakesTheLineApart) {
  const Case& c = GetParam();
  // The same option table cairnlift-upgrade passes in Parse, so these cases pin down what that
  // program receives.
  const std::vector<KnownOption> known = {
      {"--backup-root", "DIR", "--backup-root needs a folder"},
      {"--check", "", ""}};
  const CommandLine line = ParseArguments(c.args, known);
  EXPECT_EQ(line.asked, c.asked);
  EXPECT_EQ(line.usage_error, c.usage_error);
  std::vector<std::string> options;
  for (const CommandLine::Option& o : line.options)
    options.push_back(o.name + "=" + o.value);
  EXPECT_EQ(options, c.options);
  EXPECT_EQ(line.operands, c.operands);
}

// The tail of every unknown-option error: the declared options in order, then the built-in help,
// version and -- entries.
constexpr char kAllowed[] =
    "allowed: --backup-root DIR, --check, -h, --help, -V, --version, -- "
    "(then operands only)";

// The cases fix the precedence. Help or version anywhere wins over a usage error, the first of
// them wins, only the first usage error is kept, and everything after -- is an operand. A
// value-taking option swallows the next argument even if it looks like an option. Options
// recognised before or after an error are still recorded. Names must be unique identifiers because
// info.param.name becomes the test name.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, ParseArgumentsTest,
    ::testing::Values(
        Case{"Operands",
             {"project", "140", "f"},
             Asked::kWork,
             "",
             {},
             {"project", "140", "f"}},
        Case{"NoArguments", {}, Asked::kWork, "", {}, {}},
        Case{"HelpLong", {"--help"}, Asked::kHelp, "", {}, {}},
        Case{"HelpShort", {"-h"}, Asked::kHelp, "", {}, {}},
        Case{"VersionLong", {"--version"}, Asked::kVersion, "", {}, {}},
        Case{"VersionShort", {"-V"}, Asked::kVersion, "", {}, {}},
        Case{"HelpAfterAnOperand",
             {"frob", "--help"},
             Asked::kHelp,
             "",
             {},
             {"frob"}},
        Case{"FirstOfVersionAndHelp",
             {"-V", "--help"},
             Asked::kVersion,
             "",
             {},
             {}},
        Case{"HelpOverAUsageError", {"--frob", "-h"}, Asked::kHelp, "", {}, {}},
        Case{"HelpAfterDoubleDashIsAnOperand",
             {"--", "--help", "-x"},
             Asked::kWork,
             "",
             {},
             {"--help", "-x"}},
        Case{"HelpWithAValue",
             {"--help=x"},
             Asked::kUsageError,
             "option '--help' takes no value",
             {},
             {}},
        Case{"UnknownShortOption",
             {"-x", "f"},
             Asked::kUsageError,
             std::string("option '-x': ") + kAllowed,
             {},
             {"f"}},
        Case{"UnknownLongOptionWithValue",
             {"--frob=1"},
             Asked::kUsageError,
             std::string("option '--frob=1': ") + kAllowed,
             {},
             {}},
        Case{"FirstUsageErrorKept",
             {"--frob", "--check=1"},
             Asked::kUsageError,
             std::string("option '--frob': ") + kAllowed,
             {"--check="},
             {}},
        Case{"DashAloneIsAnOperand", {"-"}, Asked::kWork, "", {}, {"-"}},
        Case{"NegativeNumberIsAnOperand", {"-5"}, Asked::kWork, "", {}, {"-5"}},
        Case{"ValueAfterEquals",
             {"--backup-root=d", "f"},
             Asked::kWork,
             "",
             {"--backup-root=d"},
             {"f"}},
        Case{"ValueIsTheNextArgumentWhateverItIs",
             {"--backup-root", "-h"},
             Asked::kWork,
             "",
             {"--backup-root=-h"},
             {}},
        Case{"EmptyValueAfterEquals",
             {"--backup-root="},
             Asked::kWork,
             "",
             {"--backup-root="},
             {}},
        Case{"ValueMissing",
             {"--backup-root"},
             Asked::kUsageError,
             "--backup-root needs a folder",
             {"--backup-root="},
             {}},
        Case{"ValueGivenToAFlag",
             {"--check=1"},
             Asked::kUsageError,
             "option '--check' takes no value",
             {"--check="},
             {}},
        Case{"OptionsAndOperandsInAnyOrder",
             {"a", "--check", "b"},
             Asked::kWork,
             "",
             {"--check="},
             {"a", "b"}}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace tools
