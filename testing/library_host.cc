/*
 * Runs the host program as a child process on a library, with close or keep and an optional export
 * call. For each combination of call and unload, it checks that the host ends with exit status 0
 * and that all its output lines arrive, in order.
 */
#include "testing/library_host.h"

#include <gtest/gtest.h>

#include <vector>

namespace test_support {

namespace {

// Ample for a load, one small upgrade and an exit; only a host that hangs
// reaches it.
constexpr int32_t kHostTimeoutMs = 300000;

}  // namespace

platform::Result<platform::ProgramOutput> RunLibraryHost(
    const std::string& library, const HostCall& call, bool close) {
  // The host reads its arguments in this order: library, close or keep, then export and argument.
  // An empty call name leaves both of the last two out, so the host makes no call.
  std::vector<std::string> args = {library, close ? "close" : "keep"};
  if (!call.name.empty()) {
    args.push_back(call.name);
    args.push_back(call.argument);
  }
  return platform::RunProgram(BL_LIBRARY_HOST, args, kHostTimeoutMs);
}

void ExpectHostEndsNormally(const std::string& library, const HostCall& call,
                            const std::function<void()>& before_call) {
  for (const bool calls : {false, true}) {
    for (const bool close : {true, false}) {
      SCOPED_TRACE(std::string(calls ? call.name : "no call") +
                   (close ? ", dlclose" : ", no dlclose"));
      if (calls && before_call) before_call();
      auto run = RunLibraryHost(library, calls ? call : HostCall{}, close);
      ASSERT_TRUE(run.ok()) << run.status().message();
      EXPECT_EQ(run.value().exit_code, 0) << run.value().err;
      EXPECT_EQ(run.value().out, "loaded\n" +
                                     (calls ? call.result_line + "\n" : "") +
                                     (close ? "closed\n" : "kept\n") + "end\n");
    }
  }
}

}  // namespace test_support
