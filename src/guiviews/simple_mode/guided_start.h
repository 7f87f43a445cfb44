// The simple mode's "Запустить", "Остановить" and "Добавить программу". The guided start takes
// the computer in five numbered steps (checks, the service, the DNS proxy under a safe
// configuration, the full configuration, the result) from any state to the service, the DNS
// proxy, application monitoring and automatic routing all running; a step that fails undoes
// what the start changed. The guided stop switches the DNS proxy and automatic routing off and
// confirms through the diagnostics report that the DNS settings from before are back. Both run
// under "service-lifecycle", so they never overlap each other or the proxy's own operations.
#pragma once

#include <memory>

#include "core/config.h"
#include "guiviews/simple_mode/guided_start_deps.h"

namespace vk {

inline constexpr const char* kGuidedStartTaskLabel = "Простой режим: автоматизированный запуск";
inline constexpr const char* kGuidedStopTaskLabel = "Простой режим: остановка";
inline constexpr int kGuidedStartDefaultTTLMinutes = 60;

// The start's two configurations, both built from the form when the button is pressed.
struct GuidedStartConfigs {
  // The form's, with the three switches on and a TTL of 0 or less made 60, normalised.
  VeskConfig target;
  // The proxy's first start runs under it: the target with the three switches off.
  VeskConfig safe;
};
GuidedStartConfigs guidedStartConfigs(const VeskConfig& form);
// The target with the three switches off (rebuilt after a driver consent entered the target).
VeskConfig guidedSafeConfig(const VeskConfig& target);
// What a failed start leaves in force: the safe configuration with the three switches as the
// form had them when the start was asked for, so a start that fails leaves them as it found
// them (all off on a computer never set up, which is the safe configuration itself).
VeskConfig guidedRollbackConfig(const VeskConfig& safe, const VeskConfig& form);
// The form's, with the DNS proxy and automatic routing off; monitoring as the form has it.
VeskConfig guidedStopConfig(const VeskConfig& form);

// Undoes a guided start: the proxy stopped (which puts the Windows DNS back), the rollback
// configuration sent (its outcome ignored), stored and shown with its switches' boxes, and
// the bootstrap's request file gone. Background.
void rollbackGuidedStart(const std::shared_ptr<const GuidedStartDeps>& d, const VeskConfig& config);

class GuidedStart {
 public:
  explicit GuidedStart(GuidedStartDeps deps);

  // GUI thread; each of the first two returns runTaskKey's answer.
  bool simpleStartFromGUI();
  bool simpleStopFromGUI();
  void simpleAddProgramFromGUI();

  const std::shared_ptr<const GuidedStartDeps>& deps() const { return deps_; }

 private:
  // Shared with the tasks, which may outlive a call.
  std::shared_ptr<const GuidedStartDeps> deps_;
};

}  // namespace vk
