// How the programs take a FILE[@DATAPATH] argument apart.
#include "tools/file_versions.h"

#include <gtest/gtest.h>

#include <string>

namespace tools {
namespace {

// Each row is one case, named for SCOPED_TRACE. Only the first '@' splits the argument, so any
// later '@' stays in the data path. A missing file or an empty side comes back as an empty string,
// not as an error.
TEST(ArchiveArgumentTest, SplitsAtTheFirstAt) {
  struct Row {
    const char* name;
    std::string argument;
    std::string file;
    std::string data_path;
  };
  const Row rows[] = {
      {"no data path", "/d/a.VHM", "/d/a.VHM", ""},
      {"a data path", "/d/a.VHM@\\sub\\", "/d/a.VHM", "\\sub\\"},
      {"an empty data path", "a.VHM@", "a.VHM", ""},
      {"a later '@' belongs to the data path", "a.VHM@\\x@y\\", "a.VHM",
       "\\x@y\\"},
      {"no file", "@\\sub\\", "", "\\sub\\"},
      {"nothing", "", "", ""},
  };
  for (const Row& row : rows) {
    // All rows run in one test, so this labels any failed expectation with its row's name.
    SCOPED_TRACE(row.name);
    const ArchiveArgument argument = SplitArchiveArgument(row.argument);
    EXPECT_EQ(argument.file, row.file);
    EXPECT_EQ(argument.data_path, row.data_path);
  }
}

}  // namespace
}  // namespace tools
