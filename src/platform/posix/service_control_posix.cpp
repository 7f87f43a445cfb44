// The service control manager of the simulated machine: its service database, which the
// sc.exe stand-in and "winsim service" share.
#include <signal.h>
#include <sys/types.h>

#include <thread>

#include "platform/service_control.h"
#include "winsim/service_manager.h"
#include "winsim/state.h"

namespace vk::platform {
namespace {

using namespace std::chrono_literals;

// Translates between the platform's service structures and the simulated machine's service
// manager. Connecting opens the machine named by the environment, and the connection hands a copy
// of it to each service handle it opens or creates. A handle holds a manager and a service name
// but no service data, so every query and change goes through the manager. Processes to be
// terminated are real ones, signalled by pid and then polled until they are gone.
const char* const kStartTypeNames[] = {"boot", "system", "auto", "demand", "disabled"};

// The number is an index into the table, so the order of the names must not change: 2 gives
// "auto". A number past the end, such as 5, gives "invalid" and is left to the manager to judge.
std::string startTypeName(std::uint32_t startType) {
  return startType < std::size(kStartTypeNames) ? kStartTypeNames[startType] : "invalid";
}

// The reverse lookup: "disabled" gives 4. A name outside the table reads as demand start instead
// of failing the whole query.
std::uint32_t startTypeNumber(const std::string& name) {
  for (std::uint32_t i = 0; i < std::size(kStartTypeNames); ++i) {
    if (name == kStartTypeNames[i]) return i;
  }
  return kServiceDemandStart;
}

winsim::ServiceSettings settingsOf(const ServiceConfig& c, const std::string& description) {
  winsim::ServiceSettings s;
  s.displayName = c.displayName;
  s.binaryPathName = c.binaryPathName;
  s.startType = startTypeName(c.startType);
  s.serviceType = c.serviceType;
  s.errorControl = c.errorControl;
  s.loadOrderGroup = c.loadOrderGroup;
  s.dependencies = c.dependencies;
  // An empty account means LocalSystem, as it does for CreateService on Windows.
  s.serviceStartName = c.serviceStartName.empty() ? "LocalSystem" : c.serviceStartName;
  s.description = description;
  return s;
}

class PosixServiceHandle final : public ServiceHandle {
 public:
  PosixServiceHandle(winsim::Machine machine, std::string name)
      : manager_(std::move(machine)), name_(std::move(name)) {}

  Result<ServiceConfig> queryConfig() override {
    auto r = manager_.query(name_);
    if (!r) return fail(r.error());
    ServiceConfig c;
    c.serviceType = r->serviceType;
    c.startType = startTypeNumber(r->startType);
    c.errorControl = r->errorControl;
    c.binaryPathName = r->binaryPathName;
    c.loadOrderGroup = r->loadOrderGroup;
    c.dependencies = r->dependencies;
    c.serviceStartName = r->serviceStartName;
    c.displayName = r->displayName;
    return c;
  }

  Status updateConfig(const ServiceConfig& config, const std::string& description) override {
    if (auto st = manager_.changeConfig(name_, settingsOf(config, description)); !st) return fail(st.error());
    return {};
  }

  Result<ServiceRuntimeStatus> queryStatus() override {
    auto r = manager_.query(name_);
    if (!r) return fail(r.error());
    ServiceRuntimeStatus s;
    // The cast needs the manager's state numbers to equal those of ServiceState.
    s.state = static_cast<ServiceState>(r->status.state);
    s.controlsAccepted = r->status.controlsAccepted;
    s.win32ExitCode = r->status.win32ExitCode;
    s.checkPoint = r->status.checkPoint;
    s.waitHintMs = r->status.waitHint;
    // Anything outside 1 to UINT32_MAX is reported as 0, meaning no process; a bare cast would
    // turn -1 into 4294967295.
    s.processId = r->status.pid > 0 && r->status.pid <= UINT32_MAX ? static_cast<std::uint32_t>(r->status.pid) : 0;
    return s;
  }

  Status start() override {
    if (auto st = manager_.start(name_); !st) return fail(st.error());
    return {};
  }

  Status control(std::uint32_t code) override {
    if (auto st = manager_.control(name_, code); !st) return fail(st.error());
    return {};
  }

  Status remove() override {
    if (auto st = manager_.remove(name_); !st) return fail(st.error());
    return {};
  }

 private:
  winsim::ServiceManager manager_;
  std::string name_;
};

class PosixProcess final : public TerminableProcess {
 public:
  // The start ticks are taken when the process is opened, so that waitForExit can tell it from a
  // later process that was given the same pid.
  explicit PosixProcess(std::int64_t pid) : pid_(pid), ticks_(winsim::processStartTicks(pid)) {}

  // The exit code is ignored because a signal cannot carry one. Success means SIGKILL was sent,
  // not that the process has ended; waitForExit tells that.
  Status terminate(std::uint32_t) override {
    if (::kill(static_cast<pid_t>(pid_), SIGKILL) != 0) return fail("Access is denied.");
    return {};
  }

  // Looks before checking the time, so a zero timeout still reports a process that is already
  // gone. With 30 ms it looks at about 0, 20 and 40 ms, and so may overrun by one pause.
  bool waitForExit(std::chrono::milliseconds timeout) override {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (winsim::serviceProcessAlive(pid_, ticks_)) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

 private:
  std::int64_t pid_;
  std::int64_t ticks_;
};

class PosixServiceControlManager final : public ServiceControlManager {
 public:
  explicit PosixServiceControlManager(winsim::Machine machine) : machine_(std::move(machine)) {}

  Result<std::unique_ptr<ServiceHandle>> openService(std::string_view name) override {
    auto r = winsim::ServiceManager(machine_).query(name);
    if (!r) return fail(r.error());
    // The handle takes the name the manager returned, not the caller's spelling of it.
    return std::make_unique<PosixServiceHandle>(machine_, r->name);
  }

  Result<std::unique_ptr<ServiceHandle>> createService(std::string_view name, const ServiceConfig& config,
                                                       const std::string& description) override {
    const winsim::ServiceManager manager(machine_);
    if (auto st = manager.create(name, settingsOf(config, description)); !st) return fail(st.error());
    return std::make_unique<PosixServiceHandle>(machine_, std::string(name));
  }

  Result<std::unique_ptr<TerminableProcess>> openProcessForTermination(std::uint32_t pid) override {
    // Zero must never reach terminate, because kill with pid 0 signals the caller's whole process
    // group. The second argument is 0 as no start ticks are known yet; PosixProcess reads them
    // next.
    if (pid == 0 || !winsim::serviceProcessAlive(pid, 0)) return fail("The parameter is incorrect.");
    return std::make_unique<PosixProcess>(pid);
  }

 private:
  winsim::Machine machine_;
};

}  // namespace

Result<std::unique_ptr<ServiceControlManager>> connectServiceControlManager() {
  auto machine = winsim::Machine::openFromEnv();
  if (!machine) return fail(machine.error());
  return std::make_unique<PosixServiceControlManager>(*machine);
}

// The simulated manager grants every caller the same rights.
Result<std::unique_ptr<ServiceControlManager>> connectServiceControlManagerForQuery() {
  return connectServiceControlManager();
}

}  // namespace vk::platform
