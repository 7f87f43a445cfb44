// The tray notice over nothing but an icon: a window that shows, no task running, no dialog; for
// the toolkits' tests of what a validation need does to their icons.
#pragma once

#include "guiviews/validation/validation_tray.h"
#include "support/fake_validation_flow.h"
#include "support/fake_window_shell.h"

namespace vk::testing {

struct TrayOnly {
  explicit TrayOnly(TrayIconView* icon) { shell.icon = icon; }
  TrayValidationDeps deps() { return {.shell = shell, .flow = flow}; }

  FakeWindowShell shell;
  FakeValidationFlow flow;
};

}  // namespace vk::testing
