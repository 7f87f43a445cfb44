// The reports on screen against the status passes rendered after them: a pass that began after a
// report went up and sees the proxy the other way takes that report off, at either place; a pass
// older than the report, one that knows nothing of the proxy or sees it starting, leaves it.
#include "guiviews/diagnostics/shown_reports.h"

#include <gtest/gtest.h>

#include "guiviews/framework/main_window_description.h"
#include "guiviews/framework/ui_setters.h"
#include "support/fake_clock.h"
#include "support/fake_ui_slots.h"

namespace vk {
namespace {

using namespace std::chrono_literals;

class ShownReportsTest : public ::testing::Test {
 protected:
  ShownReportsTest() : label(slots.add("diagnosticsReportLabel")) {
    slots.add("diagnosticsReportBox", UIKind::reportBox);
    for (int panel = 0; panel < 2; ++panel) slots.add(slotOf("simpleReportBoxes", panel), UIKind::reportBox);
  }
  static ServiceDiagnosticsReport reportWith(bool running) {
    ServiceDiagnosticsReport r;
    r.DNSProxy.Running = running;
    return r;
  }
  void put(ReportPlace place, bool running, const std::string& text) {
    reports.show(place, reportWith(running), [&] {
      if (place == ReportPlace::statusPage) {
        setLabelText(dispatch, slots.slot("diagnosticsReportLabel"), "Подробный отчёт обновлён");
        setTextEditText(dispatch, slots.slot("diagnosticsReportBox"), text);
        return;
      }
      for (int panel = 0; panel < 2; ++panel) {
        setTextEditText(dispatch, slots.slot(slotOf("simpleReportBoxes", panel)), text);
      }
    });
  }
  GUIStatusSnapshot pass(bool running) const {
    GUIStatusSnapshot s;
    s.ProxyOK = true;
    s.ProxyStatus.Running = running;
    s.PassBegan = clock.steadyNow();
    return s;
  }
  std::string text(const std::string& slot) const { return slots.slot(slot)->text(); }
  bool statusPageEmpty() const {
    return text("diagnosticsReportBox").empty() && text("diagnosticsReportLabel") == kDiagnosticsReportPrompt;
  }
  bool simplePanelsEmpty() const {
    return text(slotOf("simpleReportBoxes", 0)).empty() && text(slotOf("simpleReportBoxes", 1)).empty();
  }

  testing::FakeClock clock;
  GUIDispatch dispatch;  // no window: every text is applied at once
  testing::FakeSlots slots;
  testing::FakeSlot& label;
  ShownReports reports{dispatch, slots, clock};
};

TEST_F(ShownReportsTest, APassThatSeesTheProxyTheOtherWayTakesTheReportOff) {
  struct Case {
    const char* title;
    bool reportRunning;
    bool passRunning;
    bool proxyKnown;
    bool starting;
    bool passBeganAfter;
    bool takenOff;
  };
  const Case cases[] = {
      {"started_since", false, true, true, false, true, true},
      {"stopped_since", true, false, true, false, true, true},
      {"agrees_running", true, true, true, false, true, false},
      {"agrees_stopped", false, false, true, false, true, false},
      {"pass_began_before_the_report", false, true, true, false, false, false},
      {"proxy_unknown", false, true, false, false, true, false},
      {"proxy_starting", true, false, true, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const GUIStatusSnapshot earlier = pass(c.passRunning);
    clock.advance(1s);
    put(ReportPlace::statusPage, c.reportRunning, "Отчёт");
    put(ReportPlace::simplePanels, c.reportRunning, "Отчёт");
    clock.advance(1s);
    GUIStatusSnapshot s = c.passBeganAfter ? pass(c.passRunning) : earlier;
    s.ProxyOK = c.proxyKnown;
    s.ProxyStatus.Starting = c.starting;
    reports.judge(s);
    EXPECT_EQ(statusPageEmpty(), c.takenOff) << text("diagnosticsReportLabel");
    EXPECT_EQ(simplePanelsEmpty(), c.takenOff);
    if (!c.takenOff) {
      EXPECT_EQ(text("diagnosticsReportBox"), "Отчёт");
    }
  }
}

// Each place is judged by its own report: the one put up after the change stands, the older one
// goes; and a place taken off once is written no more by later passes.
TEST_F(ShownReportsTest, EachPlaceIsJudgedByItsOwnReportAndOnlyOnce) {
  put(ReportPlace::simplePanels, false, "после остановки");
  put(ReportPlace::statusPage, false, "после остановки");
  clock.advance(1s);
  // Started from elsewhere; the status page's «Обновить» shows it.
  put(ReportPlace::statusPage, true, "после запуска");
  clock.advance(1s);
  reports.judge(pass(true));
  EXPECT_TRUE(simplePanelsEmpty());
  EXPECT_EQ(text("diagnosticsReportBox"), "после запуска");

  // Cleared for a start of its own: the status page's line says what runs, which no pass undoes.
  reports.clear(ReportPlace::statusPage);
  EXPECT_TRUE(statusPageEmpty());
  label.setText("Обновление подробного отчёта…");
  const int writes = label.textWrites;
  clock.advance(1s);
  reports.judge(pass(false));
  EXPECT_EQ(label.textWrites, writes);
  EXPECT_EQ(text("diagnosticsReportLabel"), "Обновление подробного отчёта…");
}

}  // namespace
}  // namespace vk
