// The simple panels' writers over slot handles without a window: both panels get every text,
// a missing slot is skipped, the start buttons follow the stored settings and the running
// tasks, and the report box's note says why a report is not complete.
#include "guiviews/simple_mode/simple_mode_panel.h"

#include <gtest/gtest.h>

#include <deque>

#include "guiviews/diagnostics/diagnostics_report_text.h"
#include "guiviews/framework/main_window_description.h"
#include "support/fake_simple_mode_ports.h"
#include "support/fake_ui_slots.h"
#include "support/manual_ui.h"
#include "support/status_snapshots.h"

namespace vk {
namespace {

using namespace std::chrono_literals;

// The writers run against fake slots, a hand-driven clock and a task runner that starts no thread.
// Member order matters: held precedes tasks, whose hook pushes into it, and fake precedes the two
// references into it and d, which is built from its ports.
class SimplePanelTest : public ::testing::Test {
 protected:
  // The startThread hook only stores the task's body, so a task once accepted stays running for
  // the rest of the test. That makes the busy state reproducible without threads.
  SimplePanelTest()
      : tasks(GUITaskHooks{.log = [](const std::string&) {},
                           .startThread = [this](std::function<void()> body) { held.push_back(std::move(body)); }}) {
    for (int panel = 0; panel < 2; ++panel) {
      slots.add(slotOf("simpleStatusLabels", panel));
      slots.add(slotOf("simpleReportBoxes", panel), UIKind::reportBox);
    }
    // The status page's label and box are needed too, since a simple-mode diagnosis is written
    // there as well.
    slots.add("diagnosticsReportLabel");
    slots.add("diagnosticsReportBox", UIKind::reportBox);
    // Only the simple layout's start button exists.
    slots.add(slotOf("simpleStartButtons", 0), UIKind::button);
    d.tasks = &tasks;
    d.dispatch = &dispatch;
    d.uiSlots = &slots;
    d.delay = &ui;
    // Gives the formatted report some service facts; the expected text is formatted from this same
    // info.
    fake.companionsAnswer.info.Installed = true;
    fake.companionsAnswer.info.State = "Running";
    // With a log set, lines land in this vector and writeAppLogLine is not reached.
    d.log = [this](const std::string& line) { logged.push_back(line); };
  }
  std::string text(const std::string& group, int panel) const { return slots.slot(slotOf(group, panel))->text(); }
  UISlot* start() const { return slots.slot(slotOf("simpleStartButtons", 0)); }

  testing::ManualUI ui;
  std::deque<std::function<void()>> held;
  GUITasks tasks;
  GUIDispatch dispatch;
  testing::FakeSlots slots;
  testing::FakeSimpleModePorts fake;
  GUISettings& settings = fake.settingsAnswer;
  std::vector<std::string> logged;
  std::vector<bool>& refreshes = fake.refreshes;
  SimpleModeDeps d{fake.ports()};
};

// One call must reach panel 0 and panel 1, and give exactly one log line rather than one for each
// panel.
TEST_F(SimplePanelTest, AStatusGoesToBothLinesAndTheLog) {
  simpleStatus(d, "Программа добавлена.");
  EXPECT_EQ(text("simpleStatusLabels", 0), "Программа добавлена.");
  EXPECT_EQ(text("simpleStatusLabels", 1), "Программа добавлена.");
  EXPECT_EQ(logged, std::vector<std::string>{"Simple mode: Программа добавлена."});
}

TEST_F(SimplePanelTest, TheStartButtonsFollowTheSettingsAndTheTasks) {
  GUIStatusSnapshot s = testing::healthyStatusSnapshot();
  s.AppStatus.AutoRouteEnabled = s.AppStatus.AutoRouteRunning = true;

  // Revision 0 is a reason to start although the snapshot is healthy, so the button is enabled and
  // its tooltip names that reason.
  settings.ValidationRevision = 0;
  updateSimpleStartButtons(d, s);
  EXPECT_TRUE(start()->enabled());
  EXPECT_EQ(start()->toolTip(),
            "Требуется запуск или исправление: контрольная настройка этого компьютера ещё не "
            "завершена.");

  // The body sits in held and never finishes, so userActions() is above zero at the next update.
  // Settings and snapshot are unchanged, which leaves the task as the only cause of the disabled
  // button.
  ASSERT_TRUE(tasks.runTaskKey("service-lifecycle", "Запуск DNS-Прокси", [] {}));  // held: it runs
  updateSimpleStartButtons(d, s);
  EXPECT_FALSE(start()->enabled());
  EXPECT_EQ(start()->toolTip(), "Кнопка недоступна, пока выполняется другая операция.");
}

// Panel 1 has no button slot here, so the loop has to pass over it without failing. The second
// call checks that both the enabled state and the tooltip are replaced, not merged with the first.
TEST_F(SimplePanelTest, TheAvailabilityGoesToEveryStartButtonThere) {
  setSimpleStartAvailability(slots, {.Enabled = true, .Reasons = {"а"}, .ToolTip = "подсказка"});
  EXPECT_TRUE(start()->enabled());
  EXPECT_EQ(start()->toolTip(), "подсказка");
  setSimpleStartAvailability(slots, {.Enabled = false, .Reasons = {}, .ToolTip = "нет"});
  EXPECT_FALSE(start()->enabled());
  EXPECT_EQ(start()->toolTip(), "нет");
}

// Covers the choice of note: none when complete, the last stage when still collecting, else the
// API failure.
TEST_F(SimplePanelTest, TheReportBoxSaysWhyAReportIsIncomplete) {
  struct Case {
    const char* title;
    bool complete;
    bool collecting;
    std::string stage;
    std::string note;
  };
  // The second row sets both flags and expects no note, which fixes that complete is tested first.
  // The stages with spaces around them check trimming, and the stage of a single space checks the
  // fallback wording. The last row has a stage, yet its note does not mention it, because the
  // report was not collecting.
  const Case cases[] = {
      {"complete", true, false, "Завершено", ""},
      {"complete_while_flagged_collecting", true, true, "x", ""},
      {"collecting", false, true, "  Сбор DNS ",
       "Диагностика службы не успела завершиться. Последний этап: Сбор DNS.\r\n\r\n"},
      {"collecting_without_stage", false, true, " ",
       "Диагностика службы не успела завершиться. Последний этап: не задан.\r\n\r\n"},
      {"failed", false, false, "Сбор DNS", "API диагностики службы недоступен или вернул ошибку.\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    ServiceDiagnosticsReport r;
    r.Collecting = c.collecting;
    r.Stage = c.stage;
    r.Summary = "Система в норме";
    renderSimpleDiagnostics(d, c.complete, r);
    // The note goes in front of the ordinary formatted report, so even an incomplete one keeps all
    // its facts.
    const std::string want = c.note + formatDiagnosticsReport(r, fake.companionsAnswer.info, {}, {});
    EXPECT_EQ(text("simpleReportBoxes", 0), want);
    EXPECT_EQ(text("simpleReportBoxes", 1), want);
    EXPECT_EQ(text("simpleStatusLabels", 0), "Система в норме");
    EXPECT_EQ(text("simpleStatusLabels", 1), "Система в норме");
  }
  EXPECT_TRUE(logged.empty());  // the summary is no status of the simple mode
}

// The status page's report is the same diagnosis, not the stage it was last seen at.
TEST_F(SimplePanelTest, TheStatusPageShowsTheSameReport) {
  for (const bool complete : {true, false}) {
    SCOPED_TRACE(complete);
    // Starts each round from a stage text, so a label that was not rewritten would fail the
    // comparison.
    slots.slot("diagnosticsReportLabel")->setText("Диагностика: Ожидание очереди…");
    ServiceDiagnosticsReport r;
    r.Summary = "Система в норме";
    renderSimpleDiagnostics(d, complete, r);
    // An incomplete report that is not collecting names the API, even though it carries a summary.
    EXPECT_EQ(slots.slot("diagnosticsReportLabel")->text(),
              complete ? "Самодиагностика завершена: Система в норме"
                       : "Самодиагностика не завершена: API службы недоступен");
    EXPECT_EQ(slots.slot("diagnosticsReportBox")->text(), text("simpleReportBoxes", 0));
  }
}

// A start or stop from another page leaves no report of the state before it beside the facts.
TEST_F(SimplePanelTest, AChangeFromElsewhereTakesEveryEarlierReportAway) {
  ServiceDiagnosticsReport r;
  r.Summary = "Система в норме";
  renderSimpleDiagnostics(d, true, r);
  // Guards the checks below: without a report shown first, empty boxes would prove nothing.
  ASSERT_FALSE(slots.slot("diagnosticsReportBox")->text().empty());
  clearReportsOfEarlierState(d);
  EXPECT_EQ(text("simpleReportBoxes", 0), "");
  EXPECT_EQ(text("simpleReportBoxes", 1), "");
  EXPECT_EQ(slots.slot("diagnosticsReportBox")->text(), "");
  // The label goes back to its prompt, not to an empty text as the boxes do.
  EXPECT_EQ(slots.slot("diagnosticsReportLabel")->text(), kDiagnosticsReportPrompt);
}

// A space and a tab trim to nothing, so the earlier status text stays. The report box is filled
// all the same, as only the status lines depend on the summary.
TEST_F(SimplePanelTest, ABlankSummaryLeavesTheStatusLines) {
  simpleStatus(d, "Подготовка…");
  ServiceDiagnosticsReport r = failedServiceDiagnosticsReport(" \t");
  renderSimpleDiagnostics(d, false, r);
  EXPECT_EQ(text("simpleStatusLabels", 0), "Подготовка…");
  EXPECT_FALSE(text("simpleReportBoxes", 0).empty());
}

TEST_F(SimplePanelTest, TheRefreshAfterATaskIsPassiveAnd250msLater) {
  // The copy's ports still refer to the same fake, so its request shows up in refreshes. This test
  // keeps the shared pointer until the end, which lets the timer's weak reference lock.
  auto shared = std::make_shared<const SimpleModeDeps>(d);
  refreshSimpleStartStateAfterTask(shared);
  // 249 ms must bring nothing and one more reaches the 250 ms delay. The single false recorded is
  // the passive form of the request.
  ui.advance(249ms);
  EXPECT_TRUE(refreshes.empty());
  ui.advance(1ms);
  EXPECT_EQ(refreshes, std::vector<bool>{false});
}

}  // namespace
}  // namespace vk
