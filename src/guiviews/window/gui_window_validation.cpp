// The window's validation prompts over its other flows: the start-up check, the runtime offer of
// every rendered snapshot, the tray notice and the control check, which makes the service ready
// the way the guided start does and shares its task key.
#include "core/app_log.h"
#include "guiviews/window/gui_window_flows.h"

namespace vk {

void GUIWindowFlows::buildValidation() {
  GUIShellState& shell = env_.shell;
  controlCheckPort_ = std::make_unique<WindowControlCheckSteps>(shell.dispatch, *form_, *dnsProxy_, *simple_, *guided_,
                                                                env_.uiSlots.slot("diagnosticsReportBox"));
  ControlCheckDeps check{
      .tasks = &shell.tasks,
      .dispatch = &shell.dispatch,
      .gateway = gatewayPort_,
      .status = *statusPort_,
      .steps = *controlCheckPort_,
      .log = writeAppLogLine,
  };

  startupQueriesPort_ = std::make_unique<WindowStartupQueries>(*sources_->http, *sources_->runner,
                                                               sources_->sources.baseURL, ownServiceFileStatus());
  validationSidePort_ = std::make_unique<WindowValidationSide>(*offer_);
  const std::vector<std::string>& args = env_.options.args;
  validation_ = std::make_unique<GUIValidation>(GUIValidationDeps{
      .dispatch = &shell.dispatch,
      .delays = &threadDelayRunner(),
      .clock = &systemClock(),
      .prompts = env_.prompts,
      .shell = env_.window,
      .trayStart = std::find(args.begin(), args.end(), "--tray") != args.end(),
      .serviceActionStart = !privileged_->pendingAction().empty(),
      .log = writeAppLogLine,
      .window = *validationSidePort_,
      .queries = *startupQueriesPort_,
      .controlCheck = std::move(check),
  });
}

}  // namespace vk
