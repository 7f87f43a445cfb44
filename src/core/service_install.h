// Installing, removing, starting, stopping and updating the Windows service, and the guided
// first start. Each operation reports success as a flag and writes its steps and failures to
// the service log; they run with administrator rights (one-shot commands, the elevated GUI).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/result.h"
#include "core/service_info.h"
#include "core/service_waits.h"
#include "platform/process.h"
#include "platform/service_control.h"

namespace vk {

inline constexpr const char* kServiceDisplayName = "Vardelkin Service";
inline constexpr const char* kServiceDescription = "Vardelkin service foundation";

inline constexpr std::chrono::seconds kServiceStartWait{120};
inline constexpr std::chrono::seconds kServiceStopWait{120};
inline constexpr std::chrono::seconds kServiceUpdateStopWait{30};
inline constexpr std::chrono::milliseconds kServiceFileReleasePause{800};
inline constexpr std::chrono::milliseconds kTerminatedProcessWait{20000};
inline constexpr std::chrono::seconds kTerminatedStoppedWait{20};
inline constexpr std::chrono::milliseconds kTerminatedStoppedPoll{250};

// What the operations reach outside the process; tests put fakes in.
struct ServiceInstallEnv {
  std::function<Result<std::unique_ptr<platform::ServiceControlManager>>()> connect;
  std::shared_ptr<platform::ProcessRunner> runner;  // sc.exe
  const Clock* clock = nullptr;
  ServiceLogLine log;
  std::function<Result<std::string>()> executablePath;
  std::function<WindowsServiceInfo()> serviceInfo;
  std::function<bool()> configureTray;
  std::function<Status()> removeTray;
};

// The real service manager, process runner, clock, service log, service query and tray autostart.
ServiceInstallEnv liveServiceInstallEnv();

// The path quoted only when it holds a blank, a tab or a double quote, then " --service".
std::string newServiceCommandLine(const std::string& binaryPath);
// The installed configuration with the program's settings put in: display name, automatic
// start and the always-quoted command line; every other setting as read.
platform::ServiceConfig vardelkinExistingServiceConfig(const std::string& binaryPath, platform::ServiceConfig config);

bool copySelfToServiceBinary(const ServiceInstallEnv& env);
bool configureServiceRecoveryActions(const ServiceInstallEnv& env);
bool installServiceDirect(const ServiceInstallEnv& env);
bool uninstallServiceDirect(const ServiceInstallEnv& env);
bool startServiceDirect(const ServiceInstallEnv& env);
bool stopServiceDirectWithin(const ServiceInstallEnv& env, std::chrono::milliseconds limit);
bool forceTerminateOwnServiceForUpdate(const ServiceInstallEnv& env);
bool updateServiceFileDirect(const ServiceInstallEnv& env);
// requestPath blank: the per-user request file.
bool bootstrapServiceDirect(const ServiceInstallEnv& env, const std::string& requestPath);

}  // namespace vk
