// The simple check behind both "Проверить" buttons, one task under "service-lifecycle" so it never
// overlaps a start, stop or restore: the service's diagnostics report without a recovery check,
// a fresh probing status pass rendered like any other, then either the DNS backup decision that
// waits for the user (and the proxy's start again when it is switched on) or the offer to
// repair what the report and the snapshot show, which runs the guided start as a later task of
// its own. A report that did not arrive is still shown; the check goes on with the snapshot.
#pragma once

#include <memory>

#include "guiviews/simple_mode/simple_mode_deps.h"
#include "guiviews/status/gui_status_snapshot.h"

namespace vk {

inline constexpr const char* kSimpleCheckTaskLabel = "Простой режим: проверка";

// The simple mode of one window over its pieces. End it before the status refresher and the
// tasks its pieces reach: a refresh it has asked for later is then dropped.
class SimpleMode {
 public:
  explicit SimpleMode(SimpleModeDeps deps);

  // GUI thread: both "Запустить" buttons off with the check's tooltip, then the check queued.
  // runTaskKey's answer.
  bool simpleCheckFromGUI();
  // GUI thread, for every rendered snapshot.
  void updateSimpleStartButtons(const GUIStatusSnapshot& s) const;

  // For the other simple tasks (the guided start and stop), which write the same panels.
  const std::shared_ptr<const SimpleModeDeps>& deps() const { return deps_; }

 private:
  std::shared_ptr<const SimpleModeDeps> deps_;
};

}  // namespace vk
