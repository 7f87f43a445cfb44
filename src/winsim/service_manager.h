// The simulated machine's service manager. Services live in the services document:
//
//   {"services": [{"name": "VardelkinService", "displayName": ..., "binaryPathName": ...,
//                  "startType": "demand",
//                  "status": {"state": "RUNNING", "pid": 4242, "processStartTicks": 123,
//                             "connected": true, "controlsAccepted": 5, "waitHint": 0,
//                             "checkPoint": 0, "win32ExitCode": 0, "serviceSpecificExitCode": 0}}]}
//
// Starting a service runs its command line as a detached process (a session of its own,
// standard output and error appended to <state>/services/<name>/output.log) with the variables
// below; the service's dispatcher connects through them and writes its status reports into
// the record itself. Controls go to the process through the FIFO <state>/services/<name>/control,
// one decimal code and LF per control. A process that has ended is read as stopped.
//
// The image of the command line is a path on drive C: of the machine or, for programs of the
// host (the build's own executable), an absolute posix path.
//
// Names compare without regard to case. Failures carry the texts Windows gives; their codes
// come from serviceErrorCode.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/windows_command_line.h"
#include "base/windows_service_codes.h"
#include "winsim/state.h"

namespace vk::winsim {

// Set for a process the service manager starts.
inline constexpr const char* serviceNameEnv = "VARDELKIN_WINSIM_SERVICE";
inline constexpr const char* serviceControlEnv = "VARDELKIN_WINSIM_SERVICE_CONTROL";

// The Windows error code of a failure (see vk::serviceErrorCode); 1 for any other error, as sc.exe
// reports it.
std::uint32_t standInErrorCode(const Error& error);

struct ServiceStatusRecord {
  std::uint32_t state = kServiceStopped;
  std::int64_t pid = 0;
  std::int64_t processStartTicks = 0;  // tells a reused pid from the service's process
  bool connected = false;              // the process's dispatcher has connected
  std::uint32_t controlsAccepted = 0;
  std::uint32_t waitHint = 0;
  std::uint32_t checkPoint = 0;
  std::uint32_t win32ExitCode = 0;
  std::uint32_t serviceSpecificExitCode = 0;
  bool operator==(const ServiceStatusRecord&) const = default;
};

// One failure action: "restart", "run", "reboot" or "none", after the delay.
struct ServiceFailureAction {
  std::string type;
  std::uint32_t delayMs = 0;
  bool operator==(const ServiceFailureAction&) const = default;
};

struct ServiceRecord {
  std::string name;
  std::string displayName;
  std::string binaryPathName;
  std::string startType = "demand";  // "boot", "system", "auto", "demand" or "disabled"
  std::uint32_t serviceType = 0x10;  // own process
  std::uint32_t errorControl = 1;    // normal
  std::string loadOrderGroup;
  std::vector<std::string> dependencies;
  std::string serviceStartName = "LocalSystem";
  std::string description;
  std::uint32_t failureResetSeconds = 0;
  std::vector<ServiceFailureAction> failureActions;
  bool failureActionsOnNonCrashFailures = false;
  // Deleted while not stopped: the record goes once the service reads as stopped.
  bool markedForDelete = false;
  ServiceStatusRecord status;
};

// The configuration part of a record (what create and changeConfig write).
struct ServiceSettings {
  std::string displayName;
  std::string binaryPathName;
  std::string startType = "demand";
  std::uint32_t serviceType = 0x10;
  std::uint32_t errorControl = 1;
  std::string loadOrderGroup;
  std::vector<std::string> dependencies;
  std::string serviceStartName = "LocalSystem";
  std::string description;
};

// "STOPPED", "START_PENDING", ... ; "UNKNOWN" for other numbers.
std::string_view serviceStateName(std::uint32_t state);
Result<std::uint32_t> serviceStateFromName(std::string_view name);

// The record as the document holds it; a malformed one (wrong types, unknown state) fails.
Result<ServiceRecord> parseServiceRecord(const nlohmann::ordered_json& item);
nlohmann::ordered_json serviceStatusJSON(const ServiceStatusRecord& status);

// Windows' rules for service names: 1 to 256 characters, no slash or backslash, no control
// characters.
Status validateServiceName(std::string_view name);

// Whether the service manager would deliver the control to a service in this status.
Status checkServiceControl(const ServiceStatusRecord& status, std::uint32_t control);

// Whether the process (pid and start ticks as recorded) still runs; a zombie counts as ended.
bool serviceProcessAlive(std::int64_t pid, std::int64_t startTicks);
// The start ticks of a process (field 22 of /proc/<pid>/stat), or 0.
std::int64_t processStartTicks(std::int64_t pid);

class ServiceManager {
 public:
  explicit ServiceManager(Machine machine) : machine_(std::move(machine)) {}

  const Machine& machine() const { return machine_; }
  std::string serviceDir(std::string_view name) const;
  std::string controlPath(std::string_view name) const;
  std::string outputLogPath(std::string_view name) const;

  // A new demand-start service, stopped.
  Status create(std::string_view name, std::string_view binaryPathName) const;
  // A new service with these settings, stopped.
  Status create(std::string_view name, const ServiceSettings& settings) const;
  // Replaces the settings; the status and the failure actions stay.
  Status changeConfig(std::string_view name, const ServiceSettings& settings) const;
  // Removes a stopped service at once; any other is marked and goes once it reads as stopped.
  // A marked service can be queried and controlled but not marked again.
  Status remove(std::string_view name) const;
  Status setFailureActions(std::string_view name, std::uint32_t resetSeconds,
                           const std::vector<ServiceFailureAction>& actions) const;
  Status setFailureActionsFlag(std::string_view name, bool onNonCrashFailures) const;
  // The record; a service whose process has ended is written back as stopped first.
  Result<ServiceRecord> query(std::string_view name) const;
  // Starts the process and waits until its dispatcher connected: errServiceRequestTimeout
  // when it ends first or the wait runs out.
  Status start(std::string_view name, std::chrono::milliseconds connectTimeout = std::chrono::seconds(30)) const;
  // Delivers the control; the status as it was when delivered.
  Result<ServiceStatusRecord> control(std::string_view name, std::uint32_t control) const;
  // Stop, then wait until the process has ended.
  Status stop(std::string_view name, std::chrono::milliseconds timeout = std::chrono::seconds(150)) const;
  // Polls until the service is in the state; errServiceRequestTimeout when the time runs out.
  Result<ServiceRecord> waitForState(std::string_view name, std::uint32_t state,
                                     std::chrono::milliseconds timeout) const;

 private:
  Machine machine_;
};

// The service process's side. Both refuse a record that names another process.
// Marks the record connected; fails when there is no such service or it names another pid.
Status connectServiceProcess(const Machine& machine, std::string_view name, std::int64_t pid);
// Writes a status report; STOPPED clears the pid (the process ends right after).
Status reportServiceStatus(const Machine& machine, std::string_view name, std::int64_t pid,
                           const ServiceStatusRecord& status);

}  // namespace vk::winsim
