// The window's two places for a diagnostics report, the simple panels' boxes and the status
// page's «Подробный отчёт», and whether the proxy ran in the report each shows. A status pass
// that began after a report went up and finds the proxy the other way (started or stopped since,
// whichever way) takes that report off, so no report stands beside facts it contradicts. A pass
// that began earlier, or that knows nothing of the proxy or sees it starting, judges nothing.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

#include "base/clock.h"
#include "dnsproxy/service_diagnostics_report.h"
#include "guiviews/framework/ui_dispatch.h"
#include "guiviews/framework/ui_slot.h"
#include "guiviews/status/gui_status_snapshot.h"

namespace vk {

enum class ReportPlace { simplePanels, statusPage };

// Empties the place: both simple panels' boxes, or the status page's box with its line back to
// the prompt. Any thread.
void clearReportPlace(GUIDispatch& dispatch, const UISlots& slots, ReportPlace place);

// Any thread.
class ShownReports {
 public:
  ShownReports(GUIDispatch& dispatch, const UISlots& slots, const Clock& clock = systemClock());

  // `write` puts the report's text up at the place; it runs, and the report is noted, as one
  // step against a judging pass.
  void show(ReportPlace place, const ServiceDiagnosticsReport& report, const std::function<void()>& write);
  // Empties the place and forgets its report.
  void clear(ReportPlace place);
  // A rendered status pass: every report it contradicts is taken off.
  void judge(const GUIStatusSnapshot& s);

 private:
  struct Shown {
    bool proxyRunning = false;
    std::chrono::steady_clock::time_point at;
  };
  std::optional<Shown>& at(ReportPlace place);
  void clearLocked(ReportPlace place);

  GUIDispatch& dispatch_;
  const UISlots& slots_;
  const Clock& clock_;
  std::mutex mu_;
  std::optional<Shown> simplePanels_;
  std::optional<Shown> statusPage_;
};

// The flows' way to a place, with the window's record when they have one (tests may hand in
// none): the write runs either way.
void showReport(ShownReports* reports, ReportPlace place, const ServiceDiagnosticsReport& report,
                const std::function<void()>& write);
void clearReport(ShownReports* reports, GUIDispatch* dispatch, const UISlots* slots, ReportPlace place);

}  // namespace vk
