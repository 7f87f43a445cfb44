/*
 * Checks the services of the simulated machine on two levels: free functions that judge a name, a
 * control, a stored record or a process by themselves, and a ServiceManager working on an opened
 * machine. The manager tests create a service first and then start, control, remove or query it,
 * comparing the Windows error number carried by a refusal. Where a test needs a running or dead
 * process, it writes the status straight into the services document and lets the next query react.
 * That document is the state shared by the manager, the service-side functions and the tests.
 */
#include "winsim/service_manager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "support/machine_fixture.h"

namespace vk::winsim {
namespace {

using json = nlohmann::ordered_json;

// The limits are tested on both sides: 256 characters pass and 257 fail, and so does the empty
// name. Slashes, a newline and the name ".." are refused too, while letters outside ASCII are
// fine. Each refusal must carry 123, the Windows code for an invalid name.
TEST(ServiceNames, WindowsRules) {
  struct Case {
    std::string name;
    bool ok;
  };
  const Case cases[] = {
      {"VardelkinService", true},
      {std::string(256, 'a'), true},
      {"", false},
      {std::string(257, 'a'), false},
      {"a/b", false},
      {"a\\b", false},
      {"a\nb", false},
      {"..", false},
      {"Служба", true},
  };
  for (const Case& c : cases) {
    const Status st = validateServiceName(c.name);
    EXPECT_EQ(st.has_value(), c.ok) << c.name;
    // An accepted name holds no error, so the code is read only after a refusal.
    if (!st) {
      EXPECT_EQ(serviceErrorCode(st.error()), 123u);
    }
  }
}

TEST(ServiceControls, DeliveredOnlyWhenTheServiceCanTakeThem) {
  const std::uint32_t stopShutdown = kAcceptStop | kAcceptShutdown;
  struct Case {
    std::uint32_t state;
    std::uint32_t accepted;
    std::uint32_t control;
    std::uint32_t code;  // 0: delivered
  };
  // The expected code depends on control, state and mask together. Interrogate and the
  // user-defined range 128 to 255 need no accept bit, while stop with an empty mask gives 1052.
  // Numbers outside the known set (0, 11, 256) give 87. A stopped service gives 1062 even when its
  // mask would accept the stop, and a pending one gives 1061 even for interrogate.
  const Case cases[] = {
      {kServiceRunning, stopShutdown, kControlStop, 0},
      {kServiceRunning, stopShutdown, kControlShutdown, 0},
      {kServiceRunning, stopShutdown, kControlInterrogate, 0},
      {kServiceRunning, stopShutdown, 128, 0},
      {kServiceRunning, stopShutdown, 255, 0},
      {kServiceRunning, stopShutdown, kControlPause, 1052},
      {kServiceRunning, stopShutdown, kControlContinue, 1052},
      {kServiceRunning, stopShutdown, kControlParamChange, 1052},
      {kServiceRunning, 0, kControlStop, 1052},
      {kServiceRunning, stopShutdown, 0, 87},
      {kServiceRunning, stopShutdown, 11, 87},
      {kServiceRunning, stopShutdown, 256, 87},
      {kServiceStopped, stopShutdown, kControlStop, 1062},
      {kServiceStopped, 0, kControlInterrogate, 1062},
      {kServiceStartPending, 0, kControlStop, 1061},
      {kServiceStopPending, 0, kControlInterrogate, 1061},
  };
  for (const Case& c : cases) {
    ServiceStatusRecord s;
    s.state = c.state;
    s.controlsAccepted = c.accepted;
    const Status st = checkServiceControl(s, c.control);
    SCOPED_TRACE(std::to_string(c.state) + "/" + std::to_string(c.control));
    // Success is mapped to 0 so that one comparison covers delivered and refused controls, and
    // error() is not read on a success.
    EXPECT_EQ(st ? 0u : serviceErrorCode(st.error()), c.code);
  }
}

TEST(ServiceRecords, MalformedFieldsAreRefused) {
  // The mask 5 is 1 + 4, the Windows bits for stop and shutdown. The display name is left out on
  // purpose: the parser must fill it from the name.
  const json good = {{"name", "S"},
                     {"binaryPathName", "C:\\s.exe"},
                     {"status", {{"state", "RUNNING"}, {"pid", 42}, {"controlsAccepted", 5}}}};
  auto parsed = parseServiceRecord(good);
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ(parsed->displayName, "S");
  EXPECT_EQ(parsed->status.state, kServiceRunning);
  EXPECT_EQ(parsed->status.pid, 42);
  EXPECT_EQ(parsed->status.controlsAccepted, 5u);

  // Each entry breaks one rule, so a pass points to one missing check. A wrong type is refused
  // rather than converted (pid as a string, connected as a number), and 4294967296 is 2^32, one
  // more than a 32-bit field can hold.
  const std::vector<json> bad = {
      json::array(),
      {{"name", 7}},
      {{"name", "a/b"}},
      {{"name", "S"}, {"status", "RUNNING"}},
      {{"name", "S"}, {"status", {{"state", "SLEEPING"}}}},
      {{"name", "S"}, {"status", {{"pid", "42"}}}},
      {{"name", "S"}, {"status", {{"controlsAccepted", -1}}}},
      {{"name", "S"}, {"status", {{"waitHint", 4294967296}}}},
      {{"name", "S"}, {"status", {{"connected", 1}}}},
  };
  for (const json& item : bad) EXPECT_FALSE(parseServiceRecord(item)) << item.dump();
}

class ServiceManagerTest : public MachineTest {
 protected:
  void SetUp() override { manager_.emplace(openMachine()); }
  // Empty until SetUp has opened the machine, because the manager is built from it.
  std::optional<ServiceManager> manager_;
};

// Names match without regard to case, so the lower-case copy is refused with 1073 and the
// upper-case query finds the record. The record keeps the spelling given at creation, and the
// quoted command line comes back unchanged.
TEST_F(ServiceManagerTest, CreateAndQuery) {
  ASSERT_TRUE(manager_->create("VardelkinService", "\"C:\\Program Files\\V\\v.exe\" --service"));
  auto again = manager_->create("vardelkinservice", "x.exe");
  ASSERT_FALSE(again);
  EXPECT_EQ(serviceErrorCode(again.error()), 1073u);
  auto record = manager_->query("VARDELKINSERVICE");
  ASSERT_TRUE(record) << record.error().message();
  EXPECT_EQ(record->name, "VardelkinService");
  EXPECT_EQ(record->binaryPathName, "\"C:\\Program Files\\V\\v.exe\" --service");
  EXPECT_EQ(record->status, ServiceStatusRecord{});
  auto missing = manager_->query("Other");
  ASSERT_FALSE(missing);
  EXPECT_EQ(serviceErrorCode(missing.error()), 1060u);
}

TEST_F(ServiceManagerTest, StartFailures) {
  ASSERT_TRUE(manager_->create("Missing", "C:\\nowhere\\s.exe --service"));
  // A path on another drive must fail with the same code 2 as a missing file on C:.
  ASSERT_TRUE(manager_->create("OtherDrive", "D:\\s.exe"));
  // A program that ends at once, without connecting.
  ASSERT_TRUE(manager_->create("Quitter", "/bin/true"));
  struct Case {
    std::string name;
    std::uint32_t code;
  };
  for (const Case& c : {Case{"Missing", 2}, Case{"OtherDrive", 2}, Case{"Quitter", 1053}, Case{"Nope", 1060}}) {
    auto st = manager_->start(c.name);
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(serviceErrorCode(st.error()), c.code) << c.name << ": " << st.error().message();
  }
  // A failed start must not leave a half-started record behind: the state is back to stopped, the
  // pid is cleared and the exit code says that the process aborted.
  auto quitter = manager_->query("Quitter");
  ASSERT_TRUE(quitter);
  EXPECT_EQ(quitter->status.state, kServiceStopped);
  EXPECT_EQ(quitter->status.win32ExitCode, kErrorProcessAborted);
  EXPECT_EQ(quitter->status.pid, 0);
}

TEST_F(ServiceManagerTest, ControlsNeedARunningService) {
  ASSERT_TRUE(manager_->create("S", "/bin/true"));
  auto st = manager_->control("S", kControlStop);
  ASSERT_FALSE(st);
  EXPECT_EQ(serviceErrorCode(st.error()), 1062u);
  auto stop = manager_->stop("S");
  ASSERT_FALSE(stop);
  EXPECT_EQ(serviceErrorCode(stop.error()), 1062u);
}

// The service exists but was not started, so this test's pid is not the one its record expects.
// Both connecting and reporting a status are refused, and so is connecting to a service that does
// not exist.
TEST_F(ServiceManagerTest, TheServiceSideAcceptsOnlyItsOwnProcess) {
  ASSERT_TRUE(manager_->create("S", "/bin/true"));
  EXPECT_FALSE(connectServiceProcess(manager_->machine(), "S", ::getpid()));
  ServiceStatusRecord running;
  running.state = kServiceRunning;
  EXPECT_FALSE(reportServiceStatus(manager_->machine(), "S", ::getpid(), running));
  EXPECT_FALSE(connectServiceProcess(manager_->machine(), "T", ::getpid()));
}

TEST_F(ServiceManagerTest, ADeadProcessReadsAsStopped) {
  ASSERT_TRUE(manager_->create("S", "/bin/true"));
  // A record that claims a process which does not exist (pid beyond the kernel's limit).
  ASSERT_TRUE(manager_->machine().withState(Doc::services, [](json& doc) -> Status {
    doc["services"].back()["status"] = {{"state", "RUNNING"}, {"pid", 2147483600}, {"controlsAccepted", 5}};
    return {};
  }));
  // The query itself notices that the process is gone and corrects the record; no other call has
  // touched the service in between.
  auto record = manager_->query("S");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status.state, kServiceStopped);
  EXPECT_EQ(record->status.win32ExitCode, kErrorProcessAborted);
  // And it was written back.
  auto doc = manager_->machine().readState(Doc::services);
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["services"].back()["status"]["state"], "STOPPED");
}

TEST_F(ServiceManagerTest, AServiceDeletedWhileRunningRefusesChangesUntilItStops) {
  ASSERT_TRUE(manager_->create("S", "/bin/true"));
  // A record whose process is this test: it runs until the record is put back to stopped.
  const auto self = static_cast<std::int64_t>(::getpid());
  // The start ticks are stored with the pid, so the record matches this very process and reads as
  // alive. The lambda returns nothing because ASSERT_TRUE leaves its function with a plain return.
  auto setState = [&](const char* state) {
    ASSERT_TRUE(manager_->machine().withState(Doc::services, [&](json& doc) -> Status {
      doc["services"].back()["status"] = {
          {"state", state}, {"pid", self}, {"processStartTicks", processStartTicks(self)}, {"controlsAccepted", 5}};
      return {};
    }));
  };
  setState("RUNNING");
  // Removal succeeds but only marks the record, since its process is still alive.
  ASSERT_TRUE(manager_->remove("S"));
  auto marked = manager_->query("S");
  ASSERT_TRUE(marked) << "a running service stays until it stops";
  EXPECT_TRUE(marked->markedForDelete);

  ServiceSettings settings;
  settings.binaryPathName = "/bin/false";
  settings.displayName = "S";
  // The calls run in list order while the vector is built, all against the marked record. The
  // lower-case "s" shows that the mark also holds for another spelling of the name. The settings
  // name /bin/false, so a change that slipped through would show in the path checked below.
  const std::vector<std::pair<std::string, Status>> refused = {
      {"change config", manager_->changeConfig("S", settings)},
      {"failure actions", manager_->setFailureActions("S", 86400, {{"restart", 5000}})},
      {"failure flag", manager_->setFailureActionsFlag("S", true)},
      {"create again", manager_->create("S", "/bin/true")},
      {"create again with settings", manager_->create("s", settings)},
      {"remove again", manager_->remove("S")},
  };
  for (const auto& [what, st] : refused) {
    ASSERT_FALSE(st) << what;
    EXPECT_EQ(serviceErrorCode(st.error()), 1072u) << what << ": " << st.error().message();
  }
  auto unchanged = manager_->query("S");
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(unchanged->binaryPathName, "/bin/true");

  // Once it reads as stopped the record is gone and the name is free again.
  setState("STOPPED");
  EXPECT_FALSE(manager_->query("S"));
  EXPECT_TRUE(manager_->create("S", settings));
}

// A pid alone may have passed to a later process, so the start ticks must match as well; recorded
// ticks of 0 skip that comparison. Pids 0 and -1 must read as dead, although kill() takes them as
// groups of processes.
TEST(ServiceProcesses, AliveOnlyWithTheRecordedStart) {
  const std::int64_t self = ::getpid();
  const std::int64_t ticks = processStartTicks(self);
  EXPECT_GT(ticks, 0);
  EXPECT_TRUE(serviceProcessAlive(self, ticks));
  EXPECT_TRUE(serviceProcessAlive(self, 0));
  EXPECT_FALSE(serviceProcessAlive(self, ticks + 1));  // the pid was reused
  EXPECT_FALSE(serviceProcessAlive(0, 0));
  EXPECT_FALSE(serviceProcessAlive(-1, 0));
}

}  // namespace
}  // namespace vk::winsim
