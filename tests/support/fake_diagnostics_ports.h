// What the GUI adds to a diagnostics report and the control setup's stamp as the tests hold
// them: answers from fields the test sets, and the stamps counted.
#pragma once

#include "guiviews/diagnostics/control_setup_stamp_port.h"
#include "guiviews/diagnostics/diagnostics_context_port.h"

namespace vk::testing {

class FakeDiagnosticsContext : public DiagnosticsContextPort {
 public:
  DiagnosticsCompanions companions() override { return companionsAnswer; }
  DomainRulesState domainRulesState() override { return rulesAnswer; }

  DiagnosticsCompanions companionsAnswer;
  DomainRulesState rulesAnswer;
};

class FakeControlSetupStamp : public ControlSetupStampPort {
 public:
  void markStartupValidationComplete() override { ++stamps; }

  int stamps = 0;
};

}  // namespace vk::testing
