/*
 * Checks that a rendered snapshot reaches the page's slots with the right texts and headline
 * colour. The fixture makes the test thread the GUI thread, so renderings apply at once, while a
 * text set from another thread waits for runPosted(). Tests change the fixture's rules and config
 * first, then render through renderer(), which hands those out and counts the reads.
 */
#include "guiviews/diagnostics/system_status_apply.h"

#include <gtest/gtest.h>

#include <thread>

#include "guiviews/framework/main_window_description.h"
#include "guiviews/framework/ui_setters.h"
#include "support/fake_ui_slots.h"
#include "support/manual_ui.h"
#include "support/status_snapshots.h"

namespace vk {
namespace system_status_apply_test {

using testing::FakeSlot;

// The page's slots, a GUI thread under the test's control, and the test as that thread.
struct SystemStatusPage : ::testing::Test {
  void SetUp() override {
    for (const char* name : {"systemStatusSummaryLabel", "systemStatusUpdatedLabel"}) slots.add(name);
    for (int i = 0; i < 7; ++i) slots.add(slotOf("systemStatusFactLabels", i));
    slots.add("systemStatusAttentionBox", UIKind::reportBox);
    dispatch.attachMainWindow(ui);
    dispatch.setGUIThread(std::this_thread::get_id());
  }
  // The name must be one added in SetUp(), as the result is dereferenced unchecked.
  FakeSlot& at(const std::string& name) { return *static_cast<FakeSlot*>(slots.slot(name)); }
  // Both readers capture the fixture and the slots are held by reference, so use the renderer
  // within the test that made it.
  SystemStatusRenderer renderer(const UISlots& on) {
    return {.dispatch = dispatch,
            .uiSlots = on,
            .rulesState =
                [this] {
                  ++rulesReads;
                  return rules;
                },
            .configuration =
                [this] {
                  ++configReads;
                  return config;
                }};
  }

  testing::ManualUI ui;
  GUIDispatch dispatch;
  testing::FakeSlots slots;
  DomainRulesState rules;
  VeskConfig config;
  int rulesReads = 0, configReads = 0;
};

TEST_F(SystemStatusPage, EveryFieldLandsInItsSlot) {
  GUIStatusSnapshot s = testing::healthyStatusSnapshot();
  s.ServiceFile.UpdateNeeded = true;
  s.AppStatus.AutoRouteEnabled = true;
  config.DNSProxyEnabled = true;
  // Written from a background thread before the rendering: the rendering's text wins.
  std::thread([&] { setLabelText(dispatch, slots.slot(slotOf("systemStatusFactLabels", 0)), "stale"); }).join();

  renderSystemStatusOnUI(renderer(slots), s);
  // The background write's posted work runs here, after the rendering, and must not bring "stale"
  // back.
  ui.runPosted();

  EXPECT_EQ(rulesReads, 1);
  EXPECT_EQ(configReads, 1);
  const systemStatusView v = buildSystemStatusView(s, rules, config);
  // The colour checked at the end belongs to level 2, so another level would make the rest
  // pointless.
  ASSERT_EQ(v.level, 2);
  const std::pair<std::string, std::string> labels[] = {
      {"systemStatusSummaryLabel", v.headline},         {"systemStatusUpdatedLabel", v.updated},
      {slotOf("systemStatusFactLabels", 0), v.service}, {slotOf("systemStatusFactLabels", 1), v.versions},
      {slotOf("systemStatusFactLabels", 2), v.applied}, {slotOf("systemStatusFactLabels", 3), v.dns},
      {slotOf("systemStatusFactLabels", 4), v.rules},   {slotOf("systemStatusFactLabels", 5), v.sync},
      {slotOf("systemStatusFactLabels", 6), v.routing},
  };
  for (const auto& [name, text] : labels) {
    SCOPED_TRACE(name);
    EXPECT_EQ(at(name).text(), text);
    // Setting a label's text also sets its tooltip.
    EXPECT_EQ(at(name).toolTip(), text);
  }
  EXPECT_EQ(at(slotOf("systemStatusFactLabels", 0)).text(),
            "Служба Windows: работает · запуск: автоматически · PID: 4242");
  EXPECT_EQ(at("systemStatusAttentionBox").text(), formatSystemIssues(v.issues));
  // rfind() from position 0 tests for a prefix. The version issue comes first because the service
  // is running and raises none before it.
  EXPECT_EQ(at("systemStatusAttentionBox").text().rfind("• Файл службы отличается от интерфейса", 0), 0u);
  EXPECT_EQ(at("systemStatusSummaryLabel").color, (RGB{160, 25, 25}));
}

TEST_F(SystemStatusPage, TheHeadlineColourFollowsEachRendering) {
  GUIStatusSnapshot s = testing::healthyStatusSnapshot();
  // The rules and the configuration hold no rules here, so the service must report zero too;
  // otherwise both count comparisons would raise a warning.
  s.ProxyStatus.DomainRules = 0;
  // Any non-blank time will do: it avoids the warning about rules not yet synchronised.
  rules.LastSyncAt = "2026-01-05T08:00:00Z";
  config.DNSProxyEnabled = true;
  config.AppMonitorEnabled = true;
  // The chained assignment gives both sides the same value, as the comparison of saved and applied
  // settings requires.
  config.Gateway = s.ProxyStatus.Gateway = "127.0.10.1";
  config.MatchDNS = s.ProxyStatus.MatchDNS = "198.51.100.30";
  renderSystemStatusOnUI(renderer(slots), s);
  EXPECT_EQ(at("systemStatusSummaryLabel").text(), "Все проверенные компоненты работают штатно");
  EXPECT_EQ(at("systemStatusAttentionBox").text(), "Замечаний не обнаружено.");
  EXPECT_EQ(at("systemStatusSummaryLabel").color, (RGB{20, 100, 25}));

  // Adds a single level 1 issue, which gives the count of 1 and the amber colour.
  rules.CommonAdminBlocked = true;
  renderSystemStatusOnUI(renderer(slots), s);
  EXPECT_EQ(at("systemStatusSummaryLabel").text(), "Работает с предупреждениями · замечаний: 1");
  EXPECT_EQ(at("systemStatusSummaryLabel").color, (RGB{145, 85, 0}));
}

TEST_F(SystemStatusPage, MissingSlotsAndInputsAreSkipped) {
  // No window yet: nothing to write, nothing fails.
  testing::FakeSlots none;
  renderSystemStatusOnUI(renderer(none), testing::healthyStatusSnapshot());
  EXPECT_EQ(ui.runPosted(), 0);

  // Without the rules and configuration readers the page shows empty ones.
  renderSystemStatusOnUI({.dispatch = dispatch, .uiSlots = slots, .rulesState = {}, .configuration = {}},
                         testing::healthyStatusSnapshot());
  // The service's 12 comes from the snapshot, while the other counts come from the empty rules
  // record.
  EXPECT_EQ(at(slotOf("systemStatusFactLabels", 4)).text(),
            "Доменные правила: общих 0 · личных 0 · итоговых 0 · применено службой 12 · версия общего списка не "
            "определена");
}

}  // namespace system_status_apply_test
}  // namespace vk
