// The service-control functions on Linux, against a stand-in systemctl
// placed first on the PATH (framework/testdata/stand_in_bin/systemctl),
// which records its calls and answers from a state file as systemctl does.
// No real systemd is touched: the unit folder is a temporary one.
#include "framework/systemd_service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "framework/internal/service_expectations_test_support.h"
#include "framework/lib_service.h"
#include "platform/os/env.h"
#include "platform/text/ansi_text.h"
#include "testing/disk_files.h"
#include "testing/scoped_environment.h"

namespace framework {
namespace {

using test_support::ScopedEnvironment;

// The systemd calls with sleeps counted instead of slept.
class CountingSystemd : public SystemdServiceControl {
 public:
  void Sleep(uint32_t ms) override {
    EXPECT_EQ(ms, kStatePollMs);
    ++sleeps;
  }
  int sleeps = 0;
};

class SystemdTest : public testing::Test {
 protected:
  SystemdTest() {
    state_ = root_ + "/state";
    units_ = root_ + "/units";
    EXPECT_TRUE(env_->CreateDirectories(state_).ok());
    EXPECT_TRUE(env_->CreateDirectories(units_).ok());
    environment_.Set("PATH", std::string(BL_SOURCE_DIR) +
                                 "/framework/testdata/stand_in_bin:" +
                                 ScopedEnvironment::Get("PATH"));
    environment_.Set("SYSTEMCTL_STAND_IN_STATE", state_);
    environment_.Set("SYSTEMCTL_STAND_IN_UNIT_DIR", units_);
    SetServiceUnitFolder(units_ + "/");
    previous_api_ = SetServiceControlApi(&api_);
  }
  ~SystemdTest() override {
    SetServiceControlApi(previous_api_);
    SetServiceUnitFolder(kDefaultServiceUnitFolder);
  }

  static void RemoveTree(const std::string& dir) {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  void WriteState(const std::string& file, const std::string& text) {
    const std::string path = state_ + "/" + file;
    ASSERT_TRUE(env_->CreateDirectories(platform::DirectoryOf(path)).ok());
    ASSERT_TRUE(platform::ReplaceFileContents(env_, path, text).ok());
  }
  // A unit systemd knows, its file elsewhere unless fragment says otherwise.
  // active: the answers of successive state queries (the last repeats);
  // after_stop: those after a stop request ("" for "inactive").
  void Unit(const std::string& unit, const std::string& active = "inactive\n",
            const std::string& exec = "/usr/bin/svc",
            const std::string& fragment = "/lib/systemd/system/Svc.service",
            const std::string& after_stop = "") {
    RemoveTree(state_ + "/units/" + unit);
    const std::string dir = "units/" + unit + "/";
    WriteState(dir + "load", "loaded\n");
    WriteState(dir + "active", active);
    WriteState(dir + "exec", exec + "\n");
    WriteState(dir + "fragment", fragment + "\n");
    if (!after_stop.empty()) WriteState(dir + "after_stop", after_stop);
  }
  // Makes command fail with code (clears the failures for "").
  void Fail(const std::string& command, int code = 1,
            const std::string& message = "Job failed") {
    RemoveTree(state_ + "/fail");
    if (!command.empty()) {
      WriteState("fail/" + command, std::to_string(code) + " " + message);
    }
  }
  std::vector<std::string> Calls() {
    std::vector<std::string> out;
    auto text = platform::ReadFileContents(env_, state_ + "/calls");
    if (!text.ok()) return out;
    size_t start = 0;
    const std::string& t = text.value();
    while (start < t.size()) {
      const size_t end = t.find('\n', start);
      out.push_back(t.substr(start, end - start));
      start = end + 1;
    }
    return out;
  }
  // The calls that ask systemd to change something (all but "show").
  std::vector<std::string> Requests() {
    std::vector<std::string> out;
    for (const std::string& call : Calls()) {
      if (call.rfind("show ", 0) != 0) out.push_back(call);
    }
    return out;
  }
  void ClearCalls() { (void)env_->DeleteFile(state_ + "/calls"); }
  std::string UnitFile(const std::string& unit) {
    auto text = platform::ReadFileContents(env_, units_ + "/" + unit);
    return text.ok() ? text.value() : "<none>";
  }

  // Every function on Name answers its failure value.
  static void ExpectAllFail(const std::string& Name) {
    internal::ExpectEveryServiceFunctionFails(Name, "/usr/bin/svc");
  }

  platform::Env* env_ = platform::Env::Default();
  test_support::ScratchFolder scratch_;  // removed with everything in it
  const std::string root_ = scratch_.path();
  std::string state_, units_;
  ScopedEnvironment environment_;
  CountingSystemd api_;
  ServiceControlApi* previous_api_ = nullptr;
};

const char kShowLoad[] = "show --property=LoadState -- Svc.service";

TEST_F(SystemdTest, AMissingServiceAnswersAsAMissingOne) {
  internal::ExpectAMissingService("Svc");
  for (const std::string& call : Calls()) EXPECT_EQ(call, kShowLoad);
}

TEST_F(SystemdTest, InstallWritesAUnitEnabledAtBoot) {
  const std::string path = "/opt/svc/bin/svc --port 80 --note 100%";
  EXPECT_TRUE(InstallService("Svc", platform::Ansi(u8"收银服务 100%"), path));
  EXPECT_EQ(UnitFile("Svc.service"),
            "[Unit]\nDescription=收银服务 100%%\n\n"
            "[Service]\nExecStart=/opt/svc/bin/svc --port 80 --note 100%%\n\n"
            "[Install]\nWantedBy=multi-user.target\n");
  EXPECT_EQ(Calls(),
            (std::vector<std::string>{kShowLoad, kShowLoad, "daemon-reload",
                                      "enable -- Svc.service"}));
  EXPECT_TRUE(ServiceExists("Svc"));
  EXPECT_EQ(GetServiceState("Svc"), SERVICE_STOPPED);
  EXPECT_EQ(GetServiceBinaryPath("Svc"), path);

  // The same path in other letter case: nothing changes.
  ClearCalls();
  EXPECT_TRUE(InstallService("Svc", "Other",
                             "/OPT/SVC/bin/svc --PORT 80 "
                             "--note 100%"));
  EXPECT_EQ(Requests(), std::vector<std::string>{});
}

TEST_F(SystemdTest, InstallOverAnotherPathReinstalls) {
  ASSERT_TRUE(InstallService("Svc", "Svc", "/opt/old/svc"));
  ClearCalls();
  EXPECT_TRUE(InstallService("Svc", "Svc", "/opt/new/svc"));
  // Stopped (already inactive: no stop request), removed, created.
  EXPECT_EQ(Requests(), (std::vector<std::string>{"disable -- Svc.service",
                                               "daemon-reload", "daemon-reload",
                                               "enable -- Svc.service"}));
  EXPECT_EQ(GetServiceBinaryPath("Svc"), "/opt/new/svc");
  EXPECT_NE(UnitFile("Svc.service").find("ExecStart=/opt/new/svc\n"),
            std::string::npos);
}

TEST_F(SystemdTest, StatesMapToTheServiceCodes) {
  struct Case {
    std::string active;
    int32_t state;
    int sleeps;
  };
  for (const Case& c : {
           Case{"active\n", SERVICE_RUNNING, 0},
           Case{"reloading\n", SERVICE_RUNNING, 0},
           Case{"inactive\n", SERVICE_STOPPED, 0},
           Case{"failed\n", SERVICE_STOPPED, 0},
           Case{"activating\nactivating\nactive\n", SERVICE_RUNNING, 2},
           Case{"deactivating\ninactive\n", SERVICE_STOPPED, 1},
           Case{"activating\n", 0, 10},  // still pending: gives up
           Case{"maintenance\n", 0, 0},  // a state it does not know
       }) {
    SCOPED_TRACE(c.active);
    Unit("Svc.service", c.active);
    api_.sleeps = 0;
    EXPECT_EQ(GetServiceState("Svc"), c.state);
    EXPECT_EQ(api_.sleeps, c.sleeps);
  }
}

TEST_F(SystemdTest, StartStopAndRestartFollowTheState) {
  Unit("Svc.service", "active\n");
  EXPECT_TRUE(StartServiceByName("Svc"));  // running already
  EXPECT_TRUE(StopServiceByName("Svc"));
  EXPECT_TRUE(StopServiceByName("Svc"));  // stopped already
  EXPECT_TRUE(StartServiceByName("Svc"));
  EXPECT_EQ(Requests(),
            (std::vector<std::string>{"stop --no-block -- Svc.service",
                                      "start --no-block -- Svc.service"}));

  // A restart waits for the stopping service before it starts it.
  Unit("Svc.service", "active\n", "/usr/bin/svc",
       "/lib/systemd/system/Svc.service",
       "deactivating\ndeactivating\ninactive\n");
  ClearCalls();
  api_.sleeps = 0;
  EXPECT_TRUE(RestartServiceByName("Svc"));
  EXPECT_EQ(api_.sleeps, 2);
  EXPECT_EQ(Requests(),
            (std::vector<std::string>{"stop --no-block -- Svc.service",
                                      "start --no-block -- Svc.service"}));
}

TEST_F(SystemdTest, NamesAreCheckedBeforeUse) {
  for (const std::string& name :
       {std::string(""), std::string("../etc/passwd"), std::string("a/b"),
        std::string("a\\b"), std::string("-H"), std::string("--help"),
        std::string(".hidden"), std::string("a b"), std::string("x@"),
        std::string("a..b"), std::string("a\nb"), platform::Ansi(u8"服务"),
        std::string(260, 'a')}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(IsValidServiceName(name));
    ExpectAllFail(name);
  }
  EXPECT_TRUE(Calls().empty());  // systemctl never saw them
  for (const char* name :
       {"Svc", "getty@tty1", "my-app_2.0", "ssh.service", "a:b"}) {
    EXPECT_TRUE(IsValidServiceName(name)) << name;
  }
  EXPECT_EQ(ServiceUnitName("Svc"), "Svc.service");
  EXPECT_EQ(ServiceUnitName("ssh.service"), "ssh.service");
}

TEST_F(SystemdTest, UnitFileLinesCannotBeInjected) {
  struct Case {
    std::string display, path;
  };
  for (const Case& c : {
           Case{"D\nExecStartPre=/bin/evil", "/usr/bin/svc"},
           Case{"D", "/usr/bin/svc\nExecStartPre=/bin/evil"},
           Case{"D\\", "/usr/bin/svc"}, Case{"D", "/usr/bin/svc \\"},
           Case{"D", "svc"},  // not absolute
           Case{"D", "-/usr/bin/svc"}, Case{"D", "@/usr/bin/svc"},
           Case{"D", "/usr/bin/svc ; /bin/evil"},
           Case{"D", "/usr/bin/svc\\x41"},
           Case{"D", std::string("/usr/bin/svc\x81")},  // not ANSI
       }) {
    SCOPED_TRACE(c.display + "|" + c.path);
    EXPECT_FALSE(InstallService("Svc", c.display, c.path));
    EXPECT_EQ(UnitFile("Svc.service"), "<none>");
  }
  EXPECT_TRUE(Calls().empty() ||
              Calls() == std::vector<std::string>(Calls().size(), kShowLoad));
  // A quoted absolute path is a command line systemd takes.
  EXPECT_TRUE(InstallService("Svc", "D", "\"/opt/my app/svc\" -x $HOME"));
  EXPECT_NE(
      UnitFile("Svc.service").find("ExecStart=\"/opt/my app/svc\" -x $$HOME\n"),
      std::string::npos);
}

TEST_F(SystemdTest, AnExistingUnitOrStrayFileIsNeverOverwritten) {
  // A unit file systemd has not read: installing leaves it alone.
  ASSERT_TRUE(platform::ReplaceFileContents(env_, units_ + "/Svc.service",
                                            "[Service]\nExecStart=/x\n")
                  .ok());
  EXPECT_FALSE(InstallService("Svc", "D", "/usr/bin/svc"));
  EXPECT_EQ(UnitFile("Svc.service"), "[Service]\nExecStart=/x\n");
  EXPECT_EQ(api_.GetLastError(), ERROR_SERVICE_EXISTS);
}

TEST_F(SystemdTest, UnitsOutsideTheUnitFolderAreNotRemoved) {
  Unit("Svc.service");  // its file lies elsewhere
  EXPECT_FALSE(UninstallService("Svc"));
  EXPECT_EQ(Requests(), std::vector<std::string>{});
  EXPECT_TRUE(ServiceExists("Svc"));
  // Installing over it with another path fails as well, and writes nothing.
  EXPECT_FALSE(InstallService("Svc", "D", "/opt/other/svc"));
  EXPECT_EQ(UnitFile("Svc.service"), "<none>");
}

// A removal or a reinstall that would be refused is refused before the
// service is touched: it keeps running, and systemd is asked nothing but
// questions.
TEST_F(SystemdTest, RefusedRemovalsAndReinstallsLeaveTheServiceRunning) {
  ASSERT_TRUE(InstallService("Own", "D", "/opt/own/svc"));
  // Ours (its file in the unit folder) and one whose file lies elsewhere,
  // both running.
  Unit("Own.service", "active\n", "/opt/own/svc", units_ + "/Own.service");
  Unit("Svc.service", "active\n");
  const std::string own_file = UnitFile("Own.service");
  struct Case {
    const char* what;
    std::function<bool()> call;
    uint32_t error;
  };
  for (const Case& c : {
           Case{"removal of a unit outside the unit folder",
                [] { return UninstallService("Svc"); }, ERROR_ACCESS_DENIED},
           Case{"reinstall of a unit outside the unit folder",
                [] { return InstallService("Svc", "D", "/opt/new/svc"); },
                ERROR_ACCESS_DENIED},
           Case{"reinstall with a path that is not absolute",
                [] { return InstallService("Own", "D", "opt/new/svc"); },
                ERROR_INVALID_PARAMETER},
           Case{"reinstall with a display name of two lines",
                [] { return InstallService("Own", "D\nX=1", "/opt/new/svc"); },
                ERROR_INVALID_PARAMETER},
       }) {
    SCOPED_TRACE(c.what);
    ClearCalls();
    EXPECT_FALSE(c.call());
    EXPECT_EQ(api_.GetLastError(), c.error);
    EXPECT_EQ(Requests(), std::vector<std::string>{});
    EXPECT_EQ(GetServiceState("Svc"), SERVICE_RUNNING);
    EXPECT_EQ(GetServiceState("Own"), SERVICE_RUNNING);
    EXPECT_EQ(UnitFile("Own.service"), own_file);
  }
}

TEST_F(SystemdTest, EverySystemctlFailureEndsInTheFailureValue) {
  // show fails: nothing can be asked.
  Fail("show", 1, "Failed to connect to bus");
  ExpectAllFail("Svc");

  // enable fails: the half-made unit goes again.
  Fail("enable", 4, "Access denied");
  ClearCalls();
  EXPECT_FALSE(InstallService("Svc", "D", "/usr/bin/svc"));
  EXPECT_EQ(UnitFile("Svc.service"), "<none>");
  EXPECT_EQ(Calls(), (std::vector<std::string>{
                         kShowLoad, kShowLoad, "daemon-reload",
                         "enable -- Svc.service", "daemon-reload"}));
  EXPECT_FALSE(ServiceExists("Svc"));

  // daemon-reload fails while installing.
  Fail("daemon-reload");
  EXPECT_FALSE(InstallService("Svc", "D", "/usr/bin/svc"));
  EXPECT_EQ(UnitFile("Svc.service"), "<none>");

  Fail("");
  ASSERT_TRUE(InstallService("Svc", "D", "/usr/bin/svc"));
  struct Case {
    const char* command;
    bool uninstall, start, stop, restart;
  };
  // Removal goes on after a failed stop: its result is the deletion's.
  for (const Case& c : {Case{"disable", false, true, true, true},
                        Case{"start", true, false, true, false},
                        Case{"stop", true, true, false, false}}) {
    SCOPED_TRACE(c.command);
    Fail(c.command);
    Unit("Svc.service", "inactive\n", "/usr/bin/svc", units_ + "/Svc.service");
    EXPECT_EQ(StartServiceByName("Svc"), c.start);
    EXPECT_EQ(StopServiceByName("Svc"), c.stop);
    EXPECT_EQ(RestartServiceByName("Svc"), c.restart);
    EXPECT_EQ(UninstallService("Svc"), c.uninstall);
    if (c.uninstall) {
      ASSERT_TRUE(
          platform::ReplaceFileContents(env_, units_ + "/Svc.service",
                                        "[Service]\nExecStart=/usr/bin/svc\n")
              .ok());
    }
  }
}

TEST_F(SystemdTest, WithoutSystemctlThereIsNoServiceManager) {
  environment_.Set("PATH", root_);  // a folder without systemctl
  Unit("Svc.service", "active\n");
  ExpectAllFail("Svc");
  EXPECT_TRUE(Calls().empty());
}

TEST_F(SystemdTest, TheDefaultServiceManagerIsSystemd) {
  SetServiceControlApi(nullptr);
  Unit("Svc.service", "active\n", "/usr/bin/svc -d");
  EXPECT_TRUE(ServiceExists("Svc"));
  EXPECT_EQ(GetServiceState("Svc"), SERVICE_RUNNING);
  EXPECT_EQ(GetServiceBinaryPath("Svc"), "/usr/bin/svc -d");
}

}  // namespace
}  // namespace framework
