/*
 * Tests the service functions against FakeServiceManager, an in-memory ServiceControlApi that the
 * fixture installs for each test. The fake hands out numbered handles, scripts status answers
 * through a queue per service, and logs every call that changes state. It also checks the access
 * and creation flags it receives. The fixture's destructor verifies that no handle was left open
 * and restores the previous API. Each test's expected log shows which manager calls happened and
 * in what order.
 */
#include "framework/lib_service.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "framework/internal/service_expectations_test_support.h"

namespace framework {
namespace {

// An in-memory service manager. Every handle it gives must be closed.
class FakeServiceManager : public ServiceControlApi {
 public:
  struct Service {
    std::string path;
    std::deque<int32_t> states;  // answers of successive queries; last repeats
    bool query_fails = false;
  };

  // A denied manager sets an error other than ERROR_SERVICE_DOES_NOT_EXIST, so the library must
  // report failure, not absence.
  SC_HANDLE OpenSCManager(uint32_t access) override {
    EXPECT_EQ(access, SC_MANAGER_ALL_ACCESS);
    if (deny_manager) {
      last_error = 5;  // access denied
      return 0;
    }
    return Open("<manager>");
  }
  SC_HANDLE OpenService(SC_HANDLE manager, const std::string& name,
                        uint32_t access) override {
    EXPECT_TRUE(open_.count(manager));
    EXPECT_EQ(access, SERVICE_ALL_ACCESS);
    // An unknown name sets the one error code the library treats as "missing".
    if (!services.count(name)) {
      last_error = ERROR_SERVICE_DOES_NOT_EXIST;
      return 0;
    }
    return Open(name);
  }
  uint32_t GetLastError() override { return last_error; }
  bool QueryServiceStatus(SC_HANDLE h, int32_t* state) override {
    Service& s = services.at(open_.at(h));
    // A failing query consumes no state, and GetServiceState answers 0 for it.
    if (s.query_fails) return false;
    *state = s.states.front();
    if (s.states.size() > 1) s.states.pop_front();
    return true;
  }
  bool QueryServiceBinaryPath(SC_HANDLE h, std::string* path) override {
    *path = services.at(open_.at(h)).path;
    return true;
  }
  SC_HANDLE CreateService(SC_HANDLE manager, const std::string& name,
                          const std::string& display, uint32_t access,
                          uint32_t type, uint32_t start, uint32_t error_control,
                          const std::string& path) override {
    EXPECT_TRUE(open_.count(manager));
    log.push_back("create " + name + "|" + display + "|" + path);
    EXPECT_EQ(access, SERVICE_ALL_ACCESS);
    // These values are SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS (0x10 | 0x100),
    // SERVICE_AUTO_START and SERVICE_ERROR_NORMAL from the header.
    EXPECT_EQ(type, 0x110u);
    EXPECT_EQ(start, 2u);
    EXPECT_EQ(error_control, 1u);
    // Creating a name that still exists fails with 0, so a reinstall succeeds only if the deletion
    // happened first.
    if (services.count(name)) return 0;
    // A newly created service starts out stopped.
    services[name] = Service{path, {SERVICE_STOPPED}};
    return Open(name);
  }
  bool DeleteService(SC_HANDLE h) override {
    log.push_back("delete " + open_.at(h));
    // The entry goes, but its handle stays open until CloseServiceHandle.
    services.erase(open_.at(h));
    return true;
  }
  bool StartService(SC_HANDLE h) override {
    log.push_back("start " + open_.at(h));
    return start_result;
  }
  bool ControlService(SC_HANDLE h, uint32_t control) override {
    EXPECT_EQ(control, SERVICE_CONTROL_STOP);
    log.push_back("stop " + open_.at(h));
    return true;
  }
  bool CloseServiceHandle(SC_HANDLE h) override {
    // An erase count of 1 means every handle is closed exactly once and no unknown handle is
    // closed.
    EXPECT_EQ(open_.erase(h), 1u);
    return true;
  }
  void Sleep(uint32_t ms) override {
    EXPECT_EQ(ms, 500u);
    ++sleeps;
  }

  size_t OpenHandles() const { return open_.size(); }

  std::map<std::string, Service> services;
  bool deny_manager = false;
  bool start_result = true;
  uint32_t last_error = 0;
  int sleeps = 0;
  std::vector<std::string> log;

 private:
  SC_HANDLE Open(const std::string& what) {
    // Numbering starts at 1, so 0 keeps meaning "no handle".
    open_[++next_] = what;
    return next_;
  }
  std::map<SC_HANDLE, std::string> open_;
  SC_HANDLE next_ = 0;
};

class LibServiceTest : public testing::Test {
 protected:
  LibServiceTest() : previous_(SetServiceControlApi(&scm_)) {}
  ~LibServiceTest() override {
    // Every handle opened during the test, including probes and created services, must be closed
    // by now.
    EXPECT_EQ(scm_.OpenHandles(), 0u);
    SetServiceControlApi(previous_);
  }
  FakeServiceManager scm_;
  ServiceControlApi* previous_;
};

TEST_F(LibServiceTest, MissingService) {
  internal::ExpectAMissingService("Svc");
  EXPECT_TRUE(scm_.log.empty());
}

// An empty log shows that a path differing only in case causes no stop, delete or create.
TEST_F(LibServiceTest, InstallSamePathInOtherCaseChangesNothing) {
  scm_.services["Svc"] = {"C:\\Prog\\Svc.exe", {SERVICE_RUNNING}};
  EXPECT_TRUE(ServiceExists("Svc"));
  EXPECT_EQ(GetServiceBinaryPath("Svc"), "C:\\Prog\\Svc.exe");
  EXPECT_TRUE(InstallService("Svc", "Service", "c:\\PROG\\svc.EXE"));
  EXPECT_TRUE(scm_.log.empty());
}

// The log order proves the old service is stopped, then deleted, and only then created.
TEST_F(LibServiceTest, InstallOverAnotherPathReinstalls) {
  scm_.services["Svc"] = {"C:\\Old\\Svc.exe", {SERVICE_RUNNING}};
  EXPECT_TRUE(InstallService("Svc", "Display", "C:\\New\\Svc.exe"));
  EXPECT_EQ(scm_.log,
            (std::vector<std::string>{"stop Svc", "delete Svc",
                                      "create Svc|Display|C:\\New\\Svc.exe"}));
  EXPECT_EQ(GetServiceBinaryPath("Svc"), "C:\\New\\Svc.exe");
}

TEST_F(LibServiceTest, StartAndStopFollowTheState) {
  scm_.services["Svc"] = {"p", {SERVICE_RUNNING}};
  EXPECT_TRUE(StartServiceByName("Svc"));  // already running
  EXPECT_TRUE(scm_.log.empty());
  EXPECT_TRUE(StopServiceByName("Svc"));
  EXPECT_EQ(scm_.log, std::vector<std::string>{"stop Svc"});

  scm_.log.clear();
  scm_.services["Svc"].states = {SERVICE_STOPPED};
  EXPECT_TRUE(StopServiceByName("Svc"));  // already stopped
  scm_.start_result = false;
  EXPECT_FALSE(StartServiceByName("Svc"));
  EXPECT_EQ(scm_.log, std::vector<std::string>{"start Svc"});
}

// The stop reads RUNNING and sends the control. The start then reads STOP_PENDING twice, sleeping
// after each, and sees STOPPED on the third query, giving 2 sleeps.
TEST_F(LibServiceTest, RestartWaitsForAStoppingService) {
  scm_.services["Svc"] = {"p",
                          {SERVICE_RUNNING, SERVICE_STOP_PENDING,
                           SERVICE_STOP_PENDING, SERVICE_STOPPED}};
  EXPECT_TRUE(RestartServiceByName("Svc"));
  EXPECT_EQ(scm_.log, (std::vector<std::string>{"stop Svc", "start Svc"}));
  EXPECT_EQ(scm_.sleeps, 2);
}

// The single pending state repeats, so there are 11 queries and 10 sleeps before giving up with 0.
// In the second case RUNNING arrives on the 11th query, the last one allowed.
TEST_F(LibServiceTest, PendingStateGivesUpAfterTenSleeps) {
  scm_.services["Svc"] = {"p", {SERVICE_START_PENDING}};
  EXPECT_EQ(GetServiceState("Svc"), 0);
  EXPECT_EQ(scm_.sleeps, 10);

  scm_.sleeps = 0;
  std::deque<int32_t> states(10, SERVICE_START_PENDING);
  states.push_back(SERVICE_RUNNING);
  scm_.services["Svc"].states = states;
  EXPECT_EQ(GetServiceState("Svc"), SERVICE_RUNNING);
  EXPECT_EQ(scm_.sleeps, 10);

  scm_.services["Svc"].query_fails = true;
  EXPECT_EQ(GetServiceState("Svc"), 0);
}

// Every function must fail, and none may reach a state-changing call.
TEST_F(LibServiceTest, NoRightsGivesFalseEverywhere) {
  scm_.services["Svc"] = {"p", {SERVICE_RUNNING}};
  scm_.deny_manager = true;
  internal::ExpectEveryServiceFunctionFails("Svc", "p");
  EXPECT_TRUE(scm_.log.empty());
}

}  // namespace
}  // namespace framework
