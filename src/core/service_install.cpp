/*
 * Installs, updates, starts, stops and removes the Windows service by copying the running
 * executable to the service path and driving the service control manager. The manager, process
 * runner, clock, log and tray steps are reached through the passed env, and the functions keep no
 * state between calls. A failed step is logged where it happens and becomes false, to which a
 * composed operation adds a line of its own context. Update and bootstrap are built from the
 * smaller operations and stop the service before replacing its executable, then start it last.
 * Connections are not shared: stop, install and start each open their own.
 */
#include "core/service_install.h"

#include <filesystem>
#include <system_error>

#include "base/format.h"
#include "base/text.h"
#include "base/windows_command_line.h"
#include "core/app_paths.h"
#include "core/atomic_file.h"
#include "core/config.h"
#include "core/config_files.h"
#include "core/file_bytes.h"
#include "core/first_start_request.h"
#include "core/machine_folder.h"
#include "core/runners.h"
#include "core/service_log.h"
#include "core/tray_startup.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/installation.h"

namespace vk {
namespace {

using std::chrono::milliseconds;

// The files of the machine-wide folder that the unelevated GUI writes.
const std::vector<std::string> kUserWritableMachineFiles = {"config.json"};

// Every argument is wrapped as a FmtArg in one list, so strings, numbers and errors can be mixed
// under the same format, and the result reaches the log as one line.
template <class... A>
void logf(const ServiceInstallEnv& env, std::string_view format, const A&... args) {
  env.log(formatArgs(format, {FmtArg(args)...}));
}

// The connection, or null after the operation's log line.
std::unique_ptr<platform::ServiceControlManager> connect(const ServiceInstallEnv& env, std::string_view operation) {
  auto scm = env.connect();
  if (!scm) {
    logf(env, "%s: SCM connect error: %v", operation, scm.error());
    return nullptr;
  }
  // The pointer sits inside the local Result and cannot be copied, so ownership has to be moved
  // out to the caller.
  return std::move(*scm);
}

// Brings a path into a form fit for comparison: "C:\A\.\B.exe" becomes "c:\a\b.exe". The
// normalization is purely lexical, so the file need not exist and links are not followed.
std::string cleanLowerPath(const std::string& path) {
  return toLower(platform::fromFsPath(platform::toFsPath(path).lexically_normal()));
}

}  // namespace

// The clock is held as a plain pointer to the object systemClock() refers to, so that object has
// to outlive the returned environment and its copies.
ServiceInstallEnv liveServiceInstallEnv() {
  ServiceInstallEnv env;
  env.connect = platform::connectServiceControlManager;
  env.runner = platform::makeProcessRunner();
  env.clock = &systemClock();
  env.log = writeServiceLogLine;
  env.executablePath = platform::executablePath;
  env.serviceInfo = [] { return queryServiceInfo(); };
  env.configureTray = configureInstalledTray;
  env.removeTray = removeTrayAutostart;
  return env;
}

// Used for a newly created record. "C:\a b\x.exe" comes out quoted and "C:\a\x.exe" bare, whereas
// an update of an existing record writes quotes in both cases.
std::string newServiceCommandLine(const std::string& binaryPath) {
  return quoteWindowsArgument(binaryPath) + " --service";
}

// The configuration comes in by value, so the caller's reading is left alone and the fields not
// assigned here, such as dependencies or the service account, travel on into updateConfig.
platform::ServiceConfig vardelkinExistingServiceConfig(const std::string& binaryPath, platform::ServiceConfig config) {
  config.displayName = kServiceDisplayName;
  config.startType = kServiceAutoStart;
  config.binaryPathName = sformat("\"%s\" --service", binaryPath);
  return config;
}

// Replaces the service executable with a copy of the running one. The folder is created and its
// access settled before the executable is written into it; the first step that fails ends the
// copy. Callers stop a running service beforehand, as nothing here looks at its state.
bool copySelfToServiceBinary(const ServiceInstallEnv& env) {
  auto self = env.executablePath();
  if (!self) {
    logf(env, "copy service binary: %v", self.error());
    return false;
  }
  const std::string folder = programDataDir();
  std::error_code ec;
  // For a folder that already exists this returns false without setting ec, so the error code and
  // not the return value tells a failure.
  std::filesystem::create_directories(platform::toFsPath(folder), ec);
  if (ec) {
    logf(env, "copy service binary: mkdir error: %v", ec.message());
    return false;
  }
  // The folder may come from the unelevated GUI, owned by that user and open to every user's
  // files; the LocalSystem service runs an executable from it.
  if (auto st = secureMachineFolder(folder, kUserWritableMachineFiles, env.log); !st) {
    logf(env, "copy service binary: folder access error: %v", st.error());
    return false;
  }
  // The whole file is held in memory before the write begins, so a failed read returns with
  // nothing written to the target path.
  auto bytes = readFileBytes(*self);
  if (!bytes) {
    logf(env, "copy service binary: read error: %v", bytes.error());
    return false;
  }
  const std::string target = serviceBinaryPath();
  // Through a temporary file and an atomic replace: an interrupted copy must never leave a
  // truncated executable for a service that then cannot start.
  Status written = writeAtomicSettings(target, *bytes);
  // Runs after a successful write and reuses the same status, so the one check below covers both
  // steps and logs the error of whichever failed.
  if (written) written = platform::markExecutable(target);
  if (!written) {
    logf(env, "copy service binary: write error: %v", written.error());
    return false;
  }
  logf(env, "copy service binary: %s -> %s", *self, target);
  return true;
}

// Both sc.exe runs are made even when the first fails, so each failure gets its own log line; the
// result is true only when both succeed. sc.exe takes an option name with its equals sign and the
// option's value as separate arguments, hence "reset=" followed by "86400", which is one day in
// seconds. The actions are pairs of action and delay in milliseconds: restart/5000 restarts after
// 5 s.
bool configureServiceRecoveryActions(const ServiceInstallEnv& env) {
  const CommandRun failure = runHiddenCommandWithTimeout(
      *env.runner, milliseconds(0), "sc.exe",
      {"failure", kServiceName, "reset=", "86400", "actions=", "restart/5000/restart/10000/restart/30000"}, *env.clock);
  if (!failure.ok()) {
    logf(env, "service recovery actions: sc failure error: %v %s", failure.status.error(), trimSpace(failure.output));
  } else {
    logf(env, "service recovery actions configured: restart/5s restart/10s restart/30s");
  }
  // With the flag set, the recovery actions also apply when the service stops itself with an error
  // code, not just when its process dies.
  const CommandRun flag = runHiddenCommandWithTimeout(*env.runner, milliseconds(0), "sc.exe",
                                                      {"failureflag", kServiceName, "1"}, *env.clock);
  if (!flag.ok()) {
    logf(env, "service recovery actions: sc failureflag error: %v %s", flag.status.error(), trimSpace(flag.output));
  }
  return failure.ok() && flag.ok();
}

// Creates the service record or updates the existing one, without starting the service. The copy
// comes first, so a failed copy leaves the service manager untouched and no record is made for a
// file that could not be written.
bool installServiceDirect(const ServiceInstallEnv& env) {
  if (!copySelfToServiceBinary(env)) return false;
  {
    // The inner block ends before sc.exe is run, so this connection and the service handle are
    // already released by then.
    auto scm = connect(env, "install service");
    if (!scm) return false;
    const std::string binary = serviceBinaryPath();
    auto service = scm->openService(kServiceName);
    if (!service) {
      platform::ServiceConfig config;
      config.serviceType = kServiceWin32OwnProcess;
      config.startType = kServiceAutoStart;
      config.errorControl = kServiceErrorIgnore;
      config.binaryPathName = newServiceCommandLine(binary);
      config.displayName = kServiceDisplayName;
      auto created = scm->createService(kServiceName, config, kServiceDescription);
      if (!created) {
        logf(env, "install service: CreateService error: %v", created.error());
        return false;
      }
      logf(env, "install service: created %s", kServiceName);
    } else {
      auto current = (*service)->queryConfig();
      if (!current) {
        logf(env, "install service: QueryConfig error: %v", current.error());
        return false;
      }
      // updateConfig receives a full configuration, so the current one is read first and used as
      // the base; starting from an empty struct would drop the settings that have to be kept.
      const platform::ServiceConfig config = vardelkinExistingServiceConfig(binary, *current);
      if (auto st = (*service)->updateConfig(config, kServiceDescription); !st) {
        logf(env, "install service: UpdateConfig error: %v (service_type=%d error_control=%d start_type=%d binary=%s)",
             st.error(), config.serviceType, config.errorControl, config.startType, config.binaryPathName);
        return false;
      }
      logf(env, "install service: updated %s", kServiceName);
    }
  }
  (void)configureServiceRecoveryActions(env);
  // The recovery actions are best effort and their result is dropped. From here the tray step
  // alone decides the outcome, and false leaves the service installed.
  return env.configureTray();
}

// The order is stop, tray autostart, record. Since the record goes last, a failure in an earlier
// step leaves the service installed and the uninstall can be run again. A missing service passes
// the stop step, so its tray autostart is still removed.
bool uninstallServiceDirect(const ServiceInstallEnv& env) {
  // Deleting a service that still runs only marks it: it would go on running while the
  // uninstall reported success, and a reinstall would meet the marked record.
  if (!stopServiceDirectWithin(env, kServiceStopWait)) {
    logf(env, "uninstall service: the service did not stop; it stays installed");
    return false;
  }
  if (auto st = env.removeTray(); !st) {
    logf(env, "uninstall tray autostart: %v", st.error());
    return false;
  }
  auto scm = connect(env, "uninstall service");
  if (!scm) return false;
  auto service = scm->openService(kServiceName);
  // The stop above used its own connection, so the service is looked up anew. Finding no record is
  // a success: the wanted state is already reached.
  if (!service) {
    logf(env, "uninstall service: service not installed");
    return true;
  }
  if (auto st = (*service)->remove(); !st) {
    logf(env, "uninstall service: Delete error: %v", st.error());
    return false;
  }
  logf(env, "uninstall service: deleted %s", kServiceName);
  return true;
}

// A missing service is a failure here, unlike in the stop, because there is nothing that could
// run. The call blocks until the service runs, the wait fails or kServiceStartWait is used up.
bool startServiceDirect(const ServiceInstallEnv& env) {
  auto scm = connect(env, "start service");
  if (!scm) return false;
  auto service = scm->openService(kServiceName);
  if (!service) {
    logf(env, "start service: service not installed");
    return false;
  }
  if (auto st = startServiceAndWait(**service, kServiceStartWait, *env.clock, env.log); !st) {
    logf(env, "start service: %v", st.error());
    return false;
  }
  return true;
}

// The limit is the caller's choice: uninstall and bootstrap wait up to 120 s, while the update
// gives up after 30 s because it can still terminate the process.
bool stopServiceDirectWithin(const ServiceInstallEnv& env, milliseconds limit) {
  auto scm = connect(env, "stop service");
  if (!scm) return false;
  auto service = scm->openService(kServiceName);
  if (!service) {
    // A missing service counts as stopped.
    logf(env, "stop service: service not installed");
    return true;
  }
  if (auto st = stopServiceAndWait(**service, limit, *env.clock, env.log); !st) {
    logf(env, "stop service: %v", st.error());
    return false;
  }
  return true;
}

// Last resort of the update, after an ordinary stop has failed. The record must point at this
// program's own executable before any process is opened. True means the service is down or absent,
// including the case where it stopped by itself in the meantime.
bool forceTerminateOwnServiceForUpdate(const ServiceInstallEnv& env) {
  auto scm = connect(env, "force stop service for update");
  if (!scm) return false;
  auto service = scm->openService(kServiceName);
  if (!service) {
    logf(env, "force stop service for update: service is not installed");
    return true;
  }
  auto config = (*service)->queryConfig();
  if (!config) {
    logf(env, "force stop service for update: QueryConfig error: %v", config.error());
    return false;
  }
  // Both sides are lowercased because Windows paths ignore case. The configured value is a command
  // line with quotes and " --service" around the path, so the path is searched for inside it
  // instead of being compared for equality.
  const std::string configured = toLower(trimSpace(config->binaryPathName));
  if (configured.find(cleanLowerPath(serviceBinaryPath())) == std::string::npos) {
    logf(env, "force stop service for update refused: configured binary does not match own service path: %s",
         config->binaryPathName);
    return false;
  }
  auto status = (*service)->queryStatus();
  if (!status) {
    logf(env, "force stop service for update: Query status error: %v", status.error());
    return false;
  }
  if (status->state == platform::ServiceState::stopped) return true;
  const std::uint32_t pid = status->processId;
  // A process id of 0 names no service process, so there would be nothing to terminate.
  if (pid == 0) {
    logf(env, "force stop service for update: running service has no PID");
    return false;
  }
  auto process = scm->openProcessForTermination(pid);
  if (!process) {
    logf(env, "force stop service for update: OpenProcess PID=%d error: %v", pid, process.error());
    return false;
  }
  logf(env, "force stop service for update: terminating own stuck service PID=%d", pid);
  if (auto st = (*process)->terminate(1); !st) {
    logf(env, "force stop service for update: TerminateProcess PID=%d error: %v", pid, st.error());
    return false;
  }
  (void)(*process)->waitForExit(kTerminatedProcessWait);
  // The result of the process wait is ignored, since the manager's own reading is what counts.
  // This deadline begins after that wait, so the two limits of 20 s can add up to about 40 s.
  const auto deadline = env.clock->steadyNow() + kTerminatedStoppedWait;
  for (;;) {
    // A failed query counts as "not stopped yet" and is retried. The state is read before the
    // deadline is checked, so there is a reading after the last sleep too: 20 s in steps of 250 ms
    // gives 80 sleeps and up to 81 readings.
    auto now = (*service)->queryStatus();
    if (now && now->state == platform::ServiceState::stopped) {
      logf(env, "force stop service for update: service stopped after terminating PID=%d", pid);
      return true;
    }
    if (env.clock->steadyNow() >= deadline) break;
    env.clock->sleepFor(kTerminatedStoppedPoll);
  }
  logf(env, "force stop service for update: SCM did not report Stopped after terminating PID=%d", pid);
  return false;
}

// Leaves the service in the state it was found in: a stopped one is updated but not started, a
// running one is started again. A missing service is installed instead, and that path does not
// start it.
bool updateServiceFileDirect(const ServiceInstallEnv& env) {
  const WindowsServiceInfo info = env.serviceInfo();
  if (!info.Installed) {
    logf(env, "update service file: service not installed, installing instead");
    return installServiceDirect(env);
  }
  // Any state but Stopped, such as Paused or StopPending, takes the stop and restart path.
  const bool wasStopped = equalFold(info.State, "Stopped");
  if (!wasStopped) {
    logf(env, "update service file: stopping running service");
    if (!stopServiceDirectWithin(env, kServiceUpdateStopWait)) {
      logf(env,
           "update service file: graceful stop timed out; trying to terminate only the verified Vardelkin service "
           "process");
      if (!forceTerminateOwnServiceForUpdate(env)) {
        logf(env, "update service file: failed to stop service");
        return false;
      }
    }
    // Lets the system release the executable before it is replaced.
    env.clock->sleepFor(kServiceFileReleasePause);
  }
  if (!copySelfToServiceBinary(env)) {
    logf(env, "update service file: copySelfToServiceBinary failed");
    // The old copy is intact (it is replaced atomically): bring the service back as it was.
    if (!wasStopped) {
      logf(env, "update service file: starting previous service again");
      (void)startServiceDirect(env);
    }
    return false;
  }
  // The result is kept instead of returned at once, so a tray failure does not leave a service
  // that was running before the update stopped.
  const bool trayOK = env.configureTray();
  if (wasStopped) return trayOK;
  logf(env, "update service file: starting service again");
  const bool started = startServiceDirect(env);
  return trayOK && started;
}

// Reads the request before anything else, so an unusable one changes neither the service nor the
// configuration. Then it stops, saves the configuration, installs and starts; a failure at any of
// these returns before the request file is deleted.
bool bootstrapServiceDirect(const ServiceInstallEnv& env, const std::string& requestPath) {
  std::string path(trimSpace(requestPath));
  if (path.empty()) path = firstStartRequestPath();
  auto request = readFirstStartRequestAt(path, *env.clock);
  if (!request) {
    logf(env, "guided first start: request error: %v", request.error());
    return false;
  }
  const WindowsServiceInfo info = env.serviceInfo();
  if (info.Installed && !equalFold(info.State, "Stopped")) {
    logf(env, "guided first start: stopping existing service state=%s", info.State);
    if (!stopServiceDirectWithin(env, kServiceStopWait)) {
      logf(env, "guided first start: failed to stop existing service");
      return false;
    }
  }
  // The three switches are cleared after normalization, so they are off whatever the request
  // holds, and the result is saved before the service starts.
  VeskConfig config = normalizeConfigValues(request->Config);
  config.DNSProxyEnabled = false;
  config.AppMonitorEnabled = false;
  config.AppAutoRouteEnabled = false;
  if (auto st = saveServiceConfig(config); !st) {
    logf(env, "guided first start: safe config error: %v", st.error());
    return false;
  }
  if (!installServiceDirect(env)) {
    logf(env, "guided first start: service installation/update failed");
    return false;
  }
  if (!startServiceDirect(env)) {
    logf(env, "guided first start: service start failed");
    return false;
  }
  std::error_code ec;
  std::filesystem::remove(platform::toFsPath(path), ec);
  // A file that is already gone is no problem, and any other error is just a warning: the service
  // runs by now, so the result stays true.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    logf(env, "guided first start: request cleanup warning: %v", ec.message());
  }
  logf(env, "guided first start: service is installed and running with safe components disabled");
  return true;
}

}  // namespace vk
