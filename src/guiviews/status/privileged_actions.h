// The service actions that need administrator rights: install, uninstall, start, stop and the
// update of the service's file (and the guided first start). An elevated GUI runs them in its
// own process; any other GUI starts an elevated copy of itself with the action to do and ends,
// and that copy, which takes over the single-instance guard, runs the action at its start.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/service_install.h"
#include "dnsproxy/kept_proxy_stop.h"
#include "guiviews/framework/gui_shell_state.h"
#include "guiviews/framework/ui_dispatch.h"
#include "guiviews/framework/ui_prompts.h"
#include "guiviews/framework/ui_slot.h"

namespace vk {

inline constexpr const char* kServiceLifecycleTaskKey = "service-lifecycle";
inline constexpr std::chrono::seconds kPrivilegedStopWait{120};
// The service page's status line of the actions' results.
inline constexpr const char* kServiceActionStatusSlot = "serviceActionStatusLabel";

// The in-process operations, each run with administrator rights and reporting success.
struct ServiceDirectOperations {
  std::function<bool()> installServiceDirect;
  std::function<bool()> uninstallServiceDirect;
  std::function<bool()> startServiceDirect;
  std::function<bool(std::chrono::milliseconds limit)> stopServiceDirectWithin;
  std::function<bool()> updateServiceFileDirect;
  std::function<bool()> bootstrapServiceDirect;
};

// What the actions reach outside themselves; the GUI root, the tests and the benchmarks build
// it with livePrivilegedActionDeps or by hand.
// The hand-over's word to the elevated copy on the update build offered already.
inline constexpr const char* kOfferedUpdateArg = "--offered-update";

struct PrivilegedActionDeps {
  // The arguments after the program path ("--pending-action").
  std::vector<std::string> args;
  std::function<bool()> isProcessElevated;
  // This executable started elevated through the shell; true when the shell took it.
  std::function<bool(const std::vector<std::string>& args)> shellExecuteRunAsSelf;
  ServiceDirectOperations operations;
  // runTaskKey of the GUI's keyed tasks.
  std::function<bool(const std::string& key, const std::string& label, std::function<void()> fn)> runTaskKey;
  // Posts to the GUI thread and goes on.
  std::function<void(UIFn fn)> runOnUI;
  // Ends the GUI once; posted to the GUI thread after a hand-over.
  std::function<void()> requestGUIExit;
  // A probing status refresh, and a refresh that probes when asked to.
  std::function<void()> updateServiceStatus;
  std::function<void(bool probe)> requestStatusRefreshWithProbe;
  // One GUI log line.
  std::function<void(const std::string& line)> log;
  // The service page's status line (any thread).
  std::function<void(const std::string& text)> showActionResult;
  // A failed action's message box over the window: posted to the GUI thread, not awaited.
  std::function<void(const std::string& title, const std::string& text)> showActionFailure;
  // The update build this window has offered already, which the elevated copy must not offer
  // again by itself; empty: none.
  std::function<std::string()> offeredUpdateBuild;
  // What the service says of a proxy it keeps answering because the Windows DNS could not be
  // given back (its last error); empty when there is none. Asked in the action's task.
  std::function<std::string()> keptProxyNote;
  // A question over the window whose default is no; the action's task waits for the answer.
  std::function<bool(const std::string& title, const std::string& text)> confirm;
  // The adapters whose Windows DNS lists 127.0.0.1 or ::1, or a reading that failed.
  std::function<WindowsDNSOnProxy()> windowsDNSOnProxy;
  // Where the user of this window looks first (the simple panel's status line), any thread;
  // empty: nowhere else than the page's line.
  std::function<void(const std::string& text)> showWhereTheUserLooks;
};

// The real operations over the live service installation (the guided first start reads its
// request path from "--bootstrap-request" among args).
ServiceDirectOperations liveServiceDirectOperations(
    const std::vector<std::string>& args, std::function<ServiceInstallEnv()> installEnv = liveServiceInstallEnv);

// The service page's words for an action's result ("Запуск службы: выполнено"); a failure
// sends the user to the service log, where the operations write their details.
std::string serviceActionResultText(const std::string& label, bool ok);
// The message box of a failed action, under the action's label as its title.
std::string serviceActionFailureBoxText(const std::string& label);
// An elevation that did not happen leaves the action undone.
std::string serviceActionNotElevatedText(const std::string& label);
// The stop, the removal and the update of the service's file end the service, and with it a
// proxy it keeps answering.
bool serviceActionStopsTheService(const std::string& action);
// The question before such an action while the proxy is kept: its warning naming the adapters
// whose Windows DNS lists the proxy (kept_proxy_stop.h), then whether to go on.
std::string keptProxyServiceStopQuestion(const std::vector<std::string>& adapters);
// The user said no to the question.
std::string serviceActionCancelledText(const std::string& label);

// The real elevation, shell start, operations and GUI log, the shell's tasks and dispatch, the
// service page's status line among the slots and its boxes through the prompts, and the
// shell's exit and the status refresher as given.
PrivilegedActionDeps livePrivilegedActionDeps(GUIShellState& shell, const UISlots& slots, UIPrompts& prompts,
                                              std::vector<std::string> args, std::function<void()> requestGUIExit,
                                              std::function<void()> updateServiceStatus,
                                              std::function<void(bool probe)> requestStatusRefreshWithProbe);

class PrivilegedServiceActions {
 public:
  explicit PrivilegedServiceActions(PrivilegedActionDeps deps);

  // The operation of the action name (exact, case-sensitive); false and a log line for any
  // other name.
  bool runServiceDirectAction(const std::string& action);

  // The body of a service-lifecycle task: in this process when elevated, else the hand-over to
  // an elevated copy with "--elevated-gui" and "--pending-action=<action>".
  void runPrivilegedServiceAction(const std::string& action, const std::string& label);

  // The service page's buttons; each returns runTaskKey's result.
  bool installServiceFromGUI();
  bool uninstallServiceFromGUI();
  bool startServiceFromGUI();
  bool stopServiceFromGUI();
  bool updateServiceFileFromGUI();
  // Queues the privileged action under the service-lifecycle key with its label.
  bool queuePrivilegedServiceAction(const std::string& action, const std::string& label);

  // The "--pending-action=" value this process was started with, as given; empty when blank.
  std::string pendingAction() const;
  // Once, at the end of the GUI's start: the action handed over by a GUI that was not elevated.
  void runPendingElevatedActionIfAny();

  const PrivilegedActionDeps& deps() const { return deps_; }

 private:
  // The result in the log, the page's status line and, on a failure, a message box.
  // keptBefore: the service kept its proxy answering when the action began.
  // A stop of the service that leaves the Windows DNS on the proxy says so on the page, where
  // the user looks and in a box, naming the adapters.
  void reportResult(const std::string& action, const std::string& label, bool ok);

  PrivilegedActionDeps deps_;
  std::atomic<bool> pendingActionTaken_{false};
};

}  // namespace vk
