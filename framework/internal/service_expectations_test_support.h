// Test helper: what the service-control functions (lib_service.h) answer
// for one service name, whichever service manager stands behind them.
#ifndef FRAMEWORK_INTERNAL_SERVICE_EXPECTATIONS_TEST_SUPPORT_H_
#define FRAMEWORK_INTERNAL_SERVICE_EXPECTATIONS_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <string>

#include "framework/lib_service.h"

namespace framework::internal {

// Every function answers its failure value (false, 0 or ""); binary_path is
// the one InstallService is asked to install.
inline void ExpectEveryServiceFunctionFails(const std::string& name,
                                            const std::string& binary_path) {
  EXPECT_FALSE(ServiceExists(name));
  EXPECT_EQ(GetServiceState(name), 0);
  EXPECT_EQ(GetServiceBinaryPath(name), "");
  EXPECT_FALSE(InstallService(name, "D", binary_path));
  EXPECT_FALSE(UninstallService(name));
  EXPECT_FALSE(StartServiceByName(name));
  EXPECT_FALSE(StopServiceByName(name));
  EXPECT_FALSE(RestartServiceByName(name));
}

// A service the manager does not know: it does not exist, has no state or
// binary path and cannot be started; removing or stopping it succeeds, as
// there is nothing to do.
inline void ExpectAMissingService(const std::string& name) {
  EXPECT_FALSE(ServiceExists(name));
  EXPECT_EQ(GetServiceState(name), 0);
  EXPECT_EQ(GetServiceBinaryPath(name), "");
  EXPECT_TRUE(UninstallService(name));
  EXPECT_FALSE(StartServiceByName(name));
  EXPECT_TRUE(StopServiceByName(name));
  EXPECT_FALSE(RestartServiceByName(name));
}

}  // namespace framework::internal

#endif  // FRAMEWORK_INTERNAL_SERVICE_EXPECTATIONS_TEST_SUPPORT_H_
