// The service control manager: connect, open, create, query and change the configuration,
// start, send controls, delete, and end a stuck service's process. The win32 backend makes the
// real calls; the posix backend works on the simulated machine's service database, which the
// sc.exe stand-in shares. Records are plain values; numbers are the ones Windows uses.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/windows_service_codes.h"
#include "platform/services.h"

namespace vk::platform {

// The failures callers tell apart are the shared ones of base/windows_service_codes.h;
// serviceErrorCode gives their Windows codes.

// What QueryServiceConfig gives and ChangeServiceConfig takes.
struct ServiceConfig {
  std::uint32_t serviceType = kServiceWin32OwnProcess;
  std::uint32_t startType = kServiceDemandStart;
  std::uint32_t errorControl = kServiceErrorNormal;
  std::string binaryPathName;
  std::string loadOrderGroup;
  std::vector<std::string> dependencies;
  std::string serviceStartName;  // the account; empty or "LocalSystem" for LocalSystem
  std::string displayName;
  bool operator==(const ServiceConfig&) const = default;
};

// What QueryServiceStatusEx gives.
struct ServiceRuntimeStatus {
  ServiceState state = ServiceState::stopped;
  std::uint32_t controlsAccepted = 0;
  std::uint32_t win32ExitCode = 0;
  std::uint32_t checkPoint = 0;
  std::uint32_t waitHintMs = 0;
  std::uint32_t processId = 0;
  bool operator==(const ServiceRuntimeStatus&) const = default;
};

// An opened service; the handle closes with the object.
class ServiceHandle {
 public:
  virtual ~ServiceHandle() = default;
  virtual Result<ServiceConfig> queryConfig() = 0;
  // Writes every setting of the record (the account without a password) and the description.
  virtual Status updateConfig(const ServiceConfig& config, const std::string& description) = 0;
  virtual Result<ServiceRuntimeStatus> queryStatus() = 0;
  virtual Status start() = 0;
  // ControlService with the code; the status it returns is not used.
  virtual Status control(std::uint32_t code) = 0;
  // DeleteService: a running service is removed once it has stopped.
  virtual Status remove() = 0;
};

// A process opened for termination and waiting (PROCESS_TERMINATE | SYNCHRONIZE).
class TerminableProcess {
 public:
  virtual ~TerminableProcess() = default;
  virtual Status terminate(std::uint32_t exitCode) = 0;
  // True once the process has ended, false when the time ran out first.
  virtual bool waitForExit(std::chrono::milliseconds timeout) = 0;
};

// A connection to the service control manager with every right; closes with the object.
class ServiceControlManager {
 public:
  virtual ~ServiceControlManager() = default;
  // errServiceDoesNotExist when there is no such service.
  virtual Result<std::unique_ptr<ServiceHandle>> openService(std::string_view name) = 0;
  virtual Result<std::unique_ptr<ServiceHandle>> createService(std::string_view name, const ServiceConfig& config,
                                                               const std::string& description) = 0;
  virtual Result<std::unique_ptr<TerminableProcess>> openProcessForTermination(std::uint32_t pid) = 0;
};

Result<std::unique_ptr<ServiceControlManager>> connectServiceControlManager();
// A connection that may only read: services open for querying their status and configuration,
// so an unelevated process can look at them too.
Result<std::unique_ptr<ServiceControlManager>> connectServiceControlManagerForQuery();

}  // namespace vk::platform
