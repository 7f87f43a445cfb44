/*
 * Runs Windows service actions chosen in the GUI and reports their outcome to the user. Each GUI
 * request is queued as a task, which asks for confirmation if a stop would affect a kept proxy,
 * then either performs the action in place or starts an elevated copy of the program. The action
 * name crosses to that copy on its command line, where it is read back and carried out without a
 * second question. Both routes share the same dispatch table, the same task key and the same
 * reporting, so a result reads alike whichever process did the work.
 */
#include "guiviews/status/privileged_actions.h"

#include <utility>

#include "base/format.h"
#include "base/text.h"
#include "core/app_log.h"
#include "core/command_line.h"

namespace vk {

namespace {

// The task label of each action; an unknown action is named as it was given.
std::string labelOfAction(const std::string& action) {
  // Action names here must match those in the dispatch table of runServiceDirectAction.
  // "stop-service" gives "Остановка службы", while a name missing here, such as "foo", comes back
  // as "foo".
  static const std::pair<const char*, const char*> kLabels[] = {
      {"install-service", "Установка службы"},
      {"uninstall-service", "Удаление службы"},
      {"start-service", "Запуск службы"},
      {"stop-service", "Остановка службы"},
      {"update-service", "Обновление файла службы"},
      {"bootstrap-service", "Установка и запуск службы"},
  };
  for (const auto& [name, label] : kLabels) {
    if (action == name) return label;
  }
  return action;
}

constexpr const char* kDetailsInServiceLog = "Подробности — в журнале службы (кнопка «Журнал»).";

}  // namespace

std::string serviceActionResultText(const std::string& label, bool ok) {
  return ok ? label + ": выполнено" : label + ": не выполнено. " + kDetailsInServiceLog;
}

std::string serviceActionFailureBoxText(const std::string& label) {
  return label + ": не выполнено.\r\n\r\n" + kDetailsInServiceLog;
}

std::string serviceActionNotElevatedText(const std::string& label) {
  return label + ": не выполнено — права администратора не получены.";
}

// Decides both whether the user is asked beforehand and whether reportResult reads Windows
// afterwards, so a new action that stops the service has to be added here.
bool serviceActionStopsTheService(const std::string& action) {
  return action == "stop-service" || action == "uninstall-service" || action == "update-service";
}

std::string keptProxyServiceStopQuestion(const std::vector<std::string>& adapters) {
  // The service's own paragraph on the kept proxy is on the page already: the question says
  // what the stop would do and what to change, on which adapter.
  return keptProxyServiceStopWarning("", adapters) + "\r\n\r\nВсё равно продолжить?";
}

std::string serviceActionCancelledText(const std::string& label) { return label + ": отменено"; }

PrivilegedActionDeps livePrivilegedActionDeps(PrivilegedActionPorts ports, GUIShellState& shell,
                                              std::vector<std::string> args) {
  // The task and UI callbacks hold the shell by reference, so it must outlive these deps and every
  // copy of them.
  return {
      .ports = ports,
      .args = std::move(args),
      .runTaskKey = [&shell](const std::string& key, const std::string& label,
                             std::function<void()> fn) { return shell.tasks.runTaskKey(key, label, std::move(fn)); },
      .runOnUI = [&shell](UIFn fn) { shell.dispatch.runOnUI(std::move(fn)); },
      .log = writeAppLogLine,
  };
}

PrivilegedServiceActions::PrivilegedServiceActions(PrivilegedActionDeps deps) : deps_(std::move(deps)) {}

bool PrivilegedServiceActions::runServiceDirectAction(const std::string& action) {
  ServiceOperationsPort& op = deps_.ports.operations;
  // The lambdas capture nothing, which lets them convert to plain function pointers; the port is
  // therefore passed in as an argument. Building the table runs no operation.
  const std::pair<const char*, bool (*)(ServiceOperationsPort&)> table[] = {
      {"install-service", [](ServiceOperationsPort& o) { return o.installServiceDirect(); }},
      {"uninstall-service", [](ServiceOperationsPort& o) { return o.uninstallServiceDirect(); }},
      {"start-service", [](ServiceOperationsPort& o) { return o.startServiceDirect(); }},
      {"stop-service", [](ServiceOperationsPort& o) { return o.stopServiceDirectWithin(kPrivilegedStopWait); }},
      {"update-service", [](ServiceOperationsPort& o) { return o.updateServiceFileDirect(); }},
      {"bootstrap-service", [](ServiceOperationsPort& o) { return o.bootstrapServiceDirect(); }},
  };
  for (const auto& [name, run] : table) {
    if (action == name) return run(op);
  }
  // An unknown name counts as a failed action: "foo" is logged here, and the false result makes
  // the caller report "foo: не выполнено".
  deps_.log(sformat("Unknown privileged action: %s", action));
  return false;
}

void PrivilegedServiceActions::runPrivilegedServiceAction(const std::string& action, const std::string& label) {
  // Asked before anything is done, also before the hand-over to an elevated copy.
  const PrivilegedActionPorts& ports = deps_.ports;
  if (serviceActionStopsTheService(action)) {
    // The note only decides whether to ask; the adapters named in the question are read from
    // Windows at this moment.
    if (const std::string note = ports.keptProxy.keptProxyNote(); !note.empty()) {
      const std::vector<std::string> adapters = ports.keptProxy.windowsDNSOnProxy().adapters;
      // A refusal returns before any service operation or elevation request, so nothing has
      // changed and no status refresh is needed.
      if (!ports.view.confirm(label, keptProxyServiceStopQuestion(adapters))) {
        const std::string text = serviceActionCancelledText(label);
        deps_.log(text);
        ports.view.showActionResult(text);
        return;
      }
    }
  }
  if (ports.elevation.isProcessElevated()) {
    const bool ok = runServiceDirectAction(action);
    deps_.log(sformat("%s direct elevated result: %v", label, ok));
    reportResult(action, label, ok);
    ports.status.requestStatusRefresh(true);
    return;
  }
  deps_.log(sformat(
      "%s требует повышения прав. Перезапускаю GUI с правами администратора; действие будет выполнено автоматически.",
      label));
  // For a stop the new process receives "--pending-action=stop-service", which pendingAction reads
  // there. Only the action name is passed, and the label is looked up again from it.
  std::vector<std::string> handOver = {"--elevated-gui", "--pending-action=" + action};
  if (const std::string offered = ports.elevation.offeredUpdateBuild(); !offered.empty()) {
    handOver.push_back(std::string(kOfferedUpdateArg) + "=" + offered);
  }
  if (ports.elevation.shellExecuteRunAsSelf(handOver)) {
    // The elevated copy takes over once this GUI has let go of the single-instance guard.
    deps_.runOnUI([&shell = ports.shell] { shell.requestGUIExit(); });
    return;
  }
  // A declined prompt and a failed launch both arrive here as false and get the same message. This
  // GUI keeps running, so it shows the result and refreshes the status itself.
  deps_.log("Повышение прав не выполнено или отменено пользователем.");
  ports.view.showActionResult(serviceActionNotElevatedText(label));
  ports.status.requestStatusRefresh(true);
}

void PrivilegedServiceActions::reportResult(const std::string& action, const std::string& label, bool ok) {
  // The service's stop tries the exact restore once more, also of a proxy that served until
  // then: what it leaves is read from Windows.
  ServiceActionViewPort& view = deps_.ports.view;
  // Read after the operation has finished, because only then does Windows show what the stop left
  // behind. After a failure, or an action that stops nothing, a default value stands in.
  const WindowsDNSOnProxy left =
      ok && serviceActionStopsTheService(action) ? deps_.ports.keptProxy.windowsDNSOnProxy() : WindowsDNSOnProxy{};
  // The stop itself succeeded, yet leftover proxy settings are shown as a failure, box included.
  // Returning here keeps the plain "выполнено" text from replacing that warning.
  if (left.mayList()) {
    const std::string text = keptProxyServiceStopLeftText(label, left);
    deps_.log(text);
    view.showActionResult(text);
    view.showWhereTheUserLooks(text);
    view.showActionFailure(label, text);
    return;
  }
  const std::string text = serviceActionResultText(label, ok);
  deps_.log(text);
  view.showActionResult(text);
  if (!ok) view.showActionFailure(label, serviceActionFailureBoxText(label));
}

bool PrivilegedServiceActions::queuePrivilegedServiceAction(const std::string& action, const std::string& label) {
  // The strings are copied into the task, but this object is captured by pointer and must live
  // until the task has run. The result comes from the task runner and tells nothing about the
  // action's success.
  return deps_.runTaskKey(kServiceLifecycleTaskKey, label,
                          [this, action, label] { runPrivilegedServiceAction(action, label); });
}

bool PrivilegedServiceActions::installServiceFromGUI() {
  return queuePrivilegedServiceAction("install-service", labelOfAction("install-service"));
}
bool PrivilegedServiceActions::uninstallServiceFromGUI() {
  return queuePrivilegedServiceAction("uninstall-service", labelOfAction("uninstall-service"));
}
bool PrivilegedServiceActions::startServiceFromGUI() {
  return queuePrivilegedServiceAction("start-service", labelOfAction("start-service"));
}
bool PrivilegedServiceActions::stopServiceFromGUI() {
  return queuePrivilegedServiceAction("stop-service", labelOfAction("stop-service"));
}
bool PrivilegedServiceActions::updateServiceFileFromGUI() {
  return queuePrivilegedServiceAction("update-service", labelOfAction("update-service"));
}

std::string PrivilegedServiceActions::pendingAction() const {
  std::string value = argValueIn(deps_.args, "--pending-action");
  // Trimming serves only the blank test: a value of spaces counts as no action, while any other
  // value is returned exactly as given.
  if (trimSpace(value).empty()) return {};
  return value;
}

void PrivilegedServiceActions::runPendingElevatedActionIfAny() {
  const std::string action = pendingAction();
  if (action.empty()) return;
  // A service action handed over is carried out once, whoever calls again.
  if (pendingActionTaken_.exchange(true)) return;
  if (!deps_.ports.elevation.isProcessElevated()) {
    deps_.log(sformat("Pending action %s ignored: GUI is not elevated", action));
    return;
  }
  // Calls the direct action rather than runPrivilegedServiceAction, which would ask again. The
  // shared key puts this task under the same rule as actions started from the GUI.
  deps_.runTaskKey(kServiceLifecycleTaskKey, "Автовыполнение elevated action: " + action, [this, action] {
    // The window that handed the action over has asked already.
    const bool ok = runServiceDirectAction(action);
    deps_.log(sformat("Pending elevated action %s result: %v", action, ok));
    reportResult(action, labelOfAction(action), ok);
    deps_.ports.status.requestStatusRefresh(true);
  });
}

}  // namespace vk
