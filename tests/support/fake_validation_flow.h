// The onward steps of the tray notice and the prompts as their tests hold them: the dialogs and
// the check recorded by name in calls, the verdicts and checks kept whole, the rest counted.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "guiviews/validation/validation_flow_port.h"

namespace vk::testing {

class FakeValidationFlow : public ValidationFlowPort {
 public:
  int busyTasks() override { return busy; }
  void notifyTrayValidation(const StartupValidationNeed& need) override { trayNeeds.push_back(need); }
  void showRuntimeValidationDialog() override {
    calls.push_back("runtime dialog");
    if (onRuntimeDialog) onRuntimeDialog();
  }
  bool showStartupValidationDialog(const StartupValidationNeed& need) override {
    calls.push_back("startup dialog " + first(need));
    return acceptStartup;
  }
  void runStartupValidationFromGUI(const StartupValidationNeed& need) override {
    calls.push_back("check " + first(need));
    checks.push_back(need);
  }
  void initializeGUIPersonalOnline() override { ++onlineStarts; }
  void markServiceFileUpdateOffered() override { ++fileOffers; }

  static std::string first(const StartupValidationNeed& need) {
    return need.Reasons.empty() ? std::string() : need.Reasons.front();
  }

  int busy = 0;
  bool acceptStartup = false;
  // Set: runs inside the runtime dialog's call.
  std::function<void()> onRuntimeDialog;
  std::vector<std::string> calls;
  std::vector<StartupValidationNeed> trayNeeds, checks;
  int onlineStarts = 0, fileOffers = 0;
};

}  // namespace vk::testing
