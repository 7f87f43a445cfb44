/*
 * Checks that a resync message goes to the simple mode's rule lines and leaves the DNS page's
 * status line alone, using a DomainRulesGUI over fake slots, window and machine.
 */
#include "guiviews/window/gui_window_rules.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/fake_rules_machine_ports.h"
#include "support/fake_ui_slots.h"
#include "support/fake_window_ports.h"
#include "support/manual_ui.h"

namespace vk {
namespace {

using testing::FakeSlot;

// The rules' resync after a start tells its news in the rules' own lines; the DNS page keeps
// how the start ended.
TEST(WindowDomainRules, TheResyncAfterAStartLeavesTheStartsOutcomeOnTheDNSPage) {
  testing::ManualUI ui;
  GUIDispatch dispatch;
  dispatch.attachMainWindow(ui);
  // The test's thread is registered as the GUI thread, and the expectations read the labels right
  // after the call without running posted work.
  dispatch.setGUIThread(std::this_thread::get_id());
  FakeSlot page, simpleRules[2];
  testing::FakeWindowPorts window;
  // No store or client is set here, so the status call under test has to work without them.
  DomainRulesGUIDeps d;
  d.dispatch = &dispatch;
  d.config = &window;
  d.status = &window;
  d.machine = std::make_shared<testing::FakeDomainRulesMachine>();
  d.simpleStatusLabels = {&simpleRules[0], &simpleRules[1]};
  d.dnsSettingsStatusLabel = &page;
  const std::shared_ptr<DomainRulesGUI> rules = DomainRulesGUI::create(std::move(d));
  WindowDomainRulesResync resync(rules);

  const std::string started = "DNS-Прокси запущен · основной режим · 127.0.0.1:53 · rev 2 · правил 3";
  page.setText(started);
  resync.setDomainRulesResyncStatus("Доменные правила применены и синхронизированы");
  EXPECT_EQ(page.text(), started);
  for (const FakeSlot& line : simpleRules) EXPECT_EQ(line.text(), "Доменные правила применены и синхронизированы");
}

}  // namespace
}  // namespace vk
