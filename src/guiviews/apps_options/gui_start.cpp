#include "guiviews/apps_options/gui_start.h"

#include <cstdio>

#include "core/app_log.h"
#include "core/config_files.h"
#include "core/config_sync.h"
#include "domainrules/rules_store.h"
#include "guiviews/framework/ui_dispatch.h"
#include "platform/http_client.h"
#include "platform/session_objects.h"

namespace vk {
namespace {

// Whether a round of hand-over tries runs (the process has one service to hand edits to), and
// whether an edit was saved while it ran.
std::atomic<bool> pendingConfigRoundRuns{false};
std::atomic<bool> pendingConfigSavedDuringRound{false};

void retryPendingConfig(const std::atomic<bool>& guiExiting, std::chrono::milliseconds delay) {
  threadDelayRunner().runAfter(delay, [&guiExiting] {
    if (guiExiting.load()) {
      pendingConfigRoundRuns = false;
      return;
    }
    auto http = platform::makeHTTPClient();
    if (!syncPendingConfigToService(*http)) {
      retryPendingConfig(guiExiting, kPendingConfigRetry);
      return;
    }
    pendingConfigRoundRuns = false;
    // The try may have read the copy before that edit reached it.
    if (pendingConfigSavedDuringRound.exchange(false)) {
      syncPendingConfigWhenServiceAnswers(guiExiting, std::chrono::milliseconds(0));
    }
  });
}

}  // namespace

SingleInstanceGuard* newGUIInstanceGuard(std::function<void(const std::string& text, MessageIcon icon)> messageBox) {
  return new SingleInstanceGuard(
      platform::systemSessionObjects(), platform::currentWindowsSessionID(),
      SingleInstanceHooks{.messageBox = std::move(messageBox), .writeStdout = [](const std::string& line) {
                            std::fputs(line.c_str(), stdout);
                            std::fflush(stdout);
                          }});
}

GUIStartOptions loadGUIStartOptions(const std::vector<std::string>& args) {
  GUIStartOptions options;
  options.args = args;
  {
    auto http = platform::makeHTTPClient();
    options.config = loadConfig(*http);
  }
  // Never destroyed: the process ends without static destructors.
  auto* rules = new DomainRulesStore;
  options.config = rules->initializeDomainRules(options.config);
  const DomainRulesState state = rules->domainRulesStateSnapshot();
  options.personalRules = state.PersonalRules;
  options.commonAdminBlocked = state.CommonAdminBlocked;
  options.domainRulesStatePath = rules->path();
  options.domainRulesState = [rules] { return rules->domainRulesStateSnapshot(); };
  options.domainRulesStore = rules;
  options.settings = loadGUISettings();
  return options;
}

void syncPendingConfigWhenServiceAnswers(const std::atomic<bool>& guiExiting, std::chrono::milliseconds delay) {
  if (!pendingUserConfig()) return;
  // Marked before the round is asked after, so a round that ends meanwhile still sees it.
  pendingConfigSavedDuringRound = true;
  if (pendingConfigRoundRuns.exchange(true)) return;
  pendingConfigSavedDuringRound = false;
  logf("Настройки, сохранённые без службы, будут переданы ей, когда она ответит");
  retryPendingConfig(guiExiting, delay);
}

}  // namespace vk
