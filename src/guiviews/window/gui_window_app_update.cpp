// The window's self-update: checks against the rules and update server, the offer over the
// window or in the tray, and the hand-over to the downloaded build.
#include "base/text.h"
#include "core/command_line.h"
#include "guiviews/self_update/app_update_flows_deps.h"
#include "guiviews/window/gui_window_flows.h"

namespace vk {

void GUIWindowFlows::buildAppUpdate() {
  // The executable the window stands for is the one an update replaces, whatever process
  // happens to run the window.
  auto helper = std::make_shared<PlatformUpdateHelperSystem>(self_ ? self_->executablePath
                                                                   : PlatformUpdateHelperSystem::ExecutablePathFn());
  AppUpdateFlowDeps deps =
      liveAppUpdateFlowDeps(env_.shell, env_.uiSlots, env_.prompts,
                            AppUpdateWindow{.mainWindowVisible = [this] { return env_.window.mainWindowVisible(); },
                                            .trayIcon = [this] { return env_.window.trayIcon(); },
                                            .requestGUIExit = [this] { env_.window.requestGUIExit(); }},
                            env_.options.domainRulesStore, std::move(helper));
  // A copy that took over from another window knows what that window offered.
  deps.offeredBefore = std::string(trimSpace(argValueIn(env_.options.args, kOfferedUpdateArg)));
  appUpdate_ = std::make_unique<AppUpdateFlows>(std::move(deps));
}

void GUIWindowFlows::startAppUpdate() {
  appUpdate_->startAppUpdatePolling();
  appUpdate_->confirmAppliedAppUpdate(argValueIn(env_.options.args, "--update-completed"));
}

}  // namespace vk
