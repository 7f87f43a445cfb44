#include "guiviews/status/privileged_actions.h"

#include <utility>

#include "base/format.h"
#include "base/text.h"
#include "core/app_log.h"
#include "core/command_line.h"
#include "core/elevated_self.h"
#include "core/service_install.h"
#include "platform/session.h"

namespace vk {

ServiceDirectOperations liveServiceDirectOperations(const std::vector<std::string>& args,
                                                    std::function<ServiceInstallEnv()> installEnv) {
  return {
      .installServiceDirect = [installEnv] { return installServiceDirect(installEnv()); },
      .uninstallServiceDirect = [installEnv] { return uninstallServiceDirect(installEnv()); },
      .startServiceDirect = [installEnv] { return startServiceDirect(installEnv()); },
      .stopServiceDirectWithin =
          [installEnv](std::chrono::milliseconds limit) { return stopServiceDirectWithin(installEnv(), limit); },
      .updateServiceFileDirect = [installEnv] { return updateServiceFileDirect(installEnv()); },
      .bootstrapServiceDirect =
          [installEnv, request = argValueIn(args, "--bootstrap-request")] {
            return bootstrapServiceDirect(installEnv(), request);
          },
  };
}

PrivilegedActionDeps livePrivilegedActionDeps(GUIShellState& shell, std::vector<std::string> args,
                                              std::function<void()> requestGUIExit,
                                              std::function<void()> updateServiceStatus,
                                              std::function<void(bool probe)> requestStatusRefreshWithProbe) {
  ServiceDirectOperations operations = liveServiceDirectOperations(args);
  return {
      .args = std::move(args),
      .isProcessElevated = platform::isProcessElevated,
      .shellExecuteRunAsSelf = [](const std::vector<std::string>& a) { return shellExecuteRunAsSelf(a); },
      .operations = std::move(operations),
      .runTaskKey = [&shell](const std::string& key, const std::string& label,
                             std::function<void()> fn) { return shell.tasks.runTaskKey(key, label, std::move(fn)); },
      .runOnUI = [&shell](UIFn fn) { shell.dispatch.runOnUI(std::move(fn)); },
      .requestGUIExit = std::move(requestGUIExit),
      .updateServiceStatus = std::move(updateServiceStatus),
      .requestStatusRefreshWithProbe = std::move(requestStatusRefreshWithProbe),
      .log = writeAppLogLine,
  };
}

PrivilegedServiceActions::PrivilegedServiceActions(PrivilegedActionDeps deps) : deps_(std::move(deps)) {}

bool PrivilegedServiceActions::runServiceDirectAction(const std::string& action) {
  const ServiceDirectOperations& op = deps_.operations;
  const std::pair<const char*, std::function<bool()>> table[] = {
      {"install-service", op.installServiceDirect},
      {"uninstall-service", op.uninstallServiceDirect},
      {"start-service", op.startServiceDirect},
      {"stop-service", [&op] { return op.stopServiceDirectWithin(kPrivilegedStopWait); }},
      {"update-service", op.updateServiceFileDirect},
      {"bootstrap-service", op.bootstrapServiceDirect},
  };
  for (const auto& [name, run] : table) {
    if (action == name) return run();
  }
  deps_.log(sformat("Unknown privileged action: %s", action));
  return false;
}

void PrivilegedServiceActions::runPrivilegedServiceAction(const std::string& action, const std::string& label) {
  if (deps_.isProcessElevated()) {
    const bool ok = runServiceDirectAction(action);
    deps_.log(sformat("%s direct elevated result: %v", label, ok));
    deps_.updateServiceStatus();
    return;
  }
  deps_.log(sformat(
      "%s требует повышения прав. Перезапускаю GUI с правами администратора; действие будет выполнено автоматически.",
      label));
  if (deps_.shellExecuteRunAsSelf({"--elevated-gui", "--pending-action=" + action})) {
    // The elevated copy takes over once this GUI has let go of the single-instance guard.
    deps_.runOnUI(deps_.requestGUIExit);
    return;
  }
  deps_.log("Повышение прав не выполнено или отменено пользователем.");
  deps_.updateServiceStatus();
}

bool PrivilegedServiceActions::queuePrivilegedServiceAction(const std::string& action, const std::string& label) {
  return deps_.runTaskKey(kServiceLifecycleTaskKey, label,
                          [this, action, label] { runPrivilegedServiceAction(action, label); });
}

bool PrivilegedServiceActions::installServiceFromGUI() {
  return queuePrivilegedServiceAction("install-service", "Установка службы");
}
bool PrivilegedServiceActions::uninstallServiceFromGUI() {
  return queuePrivilegedServiceAction("uninstall-service", "Удаление службы");
}
bool PrivilegedServiceActions::startServiceFromGUI() {
  return queuePrivilegedServiceAction("start-service", "Запуск службы");
}
bool PrivilegedServiceActions::stopServiceFromGUI() {
  return queuePrivilegedServiceAction("stop-service", "Остановка службы");
}
bool PrivilegedServiceActions::updateServiceFileFromGUI() {
  return queuePrivilegedServiceAction("update-service", "Обновление файла службы");
}

std::string PrivilegedServiceActions::pendingAction() const {
  std::string value = argValueIn(deps_.args, "--pending-action");
  if (trimSpace(value).empty()) return {};
  return value;
}

void PrivilegedServiceActions::runPendingElevatedActionIfAny() {
  const std::string action = pendingAction();
  if (action.empty()) return;
  // A service action handed over is carried out once, whoever calls again.
  if (pendingActionTaken_.exchange(true)) return;
  if (!deps_.isProcessElevated()) {
    deps_.log(sformat("Pending action %s ignored: GUI is not elevated", action));
    return;
  }
  deps_.runTaskKey(kServiceLifecycleTaskKey, "Автовыполнение elevated action: " + action, [this, action] {
    const bool ok = runServiceDirectAction(action);
    deps_.log(sformat("Pending elevated action %s result: %v", action, ok));
    deps_.requestStatusRefreshWithProbe(true);
  });
}

}  // namespace vk
