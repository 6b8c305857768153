// The PellucorSys library loaded by a host program of its own.
#include <gtest/gtest.h>

#include <string>

#include "platform/os/env.h"
#include "testing/disk_files.h"
#include "testing/library_host.h"
#include "testing/scoped_environment.h"

namespace {

// A host that loads the library, asks for a service or calls nothing, and
// exits with or without unloading it first ends normally and keeps its
// output. The service manager is the stand-in systemctl of the tests,
// which knows the service.
TEST(PellucorSysLibraryTest, HostEndsNormallyWithOrWithoutUnloading) {
  test_support::ScratchFolder scratch;
  const std::string state = scratch.path() + "/state";
  ASSERT_TRUE(platform::Env::Default()
                  ->CreateDirectories(state + "/units/Svc.service")
                  .ok());
  test_support::ScopedEnvironment environment;
  environment.Set("PATH", std::string(BL_SOURCE_DIR) +
                              "/framework/testdata/stand_in_bin:" +
                              test_support::ScopedEnvironment::Get("PATH"));
  environment.Set("SYSTEMCTL_STAND_IN_STATE", state);
  environment.Set("SYSTEMCTL_STAND_IN_UNIT_DIR", scratch.path() + "/units");
  test_support::ExpectHostEndsNormally(BL_PELLUCOR_SYS_LIBRARY,
                                       {"ServiceExists", "Svc", "Exists: 1"});
}

}  // namespace
