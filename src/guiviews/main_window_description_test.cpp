/*
 * Builds the main window's description from sample inputs and checks the returned node tree: slot
 * names, page order, initial states, actions and label elision. The tests start from the baseline
 * of inputs(), and one changes it before building. They look into the tree with slot(), which
 * finds a node by name, and collect(), which gathers the nodes of one kind. Both hand out
 * references or pointers into the tree, so each test keeps the tree in a local for as long as it
 * uses them.
 */
#include "guiviews/main_window_description.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace vk {
namespace {

// The baseline for the tests. Fields not set here keep the defaults of MainWindowInputs, and the
// layout test relies on those too: a visible window and a checked close-to-tray box.
MainWindowInputs inputs() {
  MainWindowInputs in;
  in.title = "Vardelkin 15.13.35";
  in.config = normalizeConfigValues(defaultConfig());
  return in;
}

// A missing name throws, so the test fails with the slot's name instead of reading through a null
// pointer. The reference points into root, which must outlive it.
const UINode& slot(const UINode& root, const std::string& name) {
  const UINode* n = findNamed(root, name);
  if (n == nullptr) throw std::runtime_error("no slot " + name);
  return *n;
}

// Appends to out in pre-order, a node before its children, and tests n itself as well. An outer
// tab control therefore comes before one nested in its pages. The pointers hold only while the
// tree lives unchanged.
void collect(const UINode& n, UIKind kind, std::vector<const UINode*>& out) {
  if (n.kind == kind) out.push_back(&n);
  for (const auto& c : n.children) collect(c, kind, out);
}

// The widgets other parts of the GUI reach by name.
TEST(MainWindowDescriptionTest, EverySlotOtherPartsWriteIsDescribedOnce) {
  // The order here is free, since both lists are sorted before they are compared. A slot added to,
  // renamed in or removed from the description needs the same change here.
  std::vector<std::string> expected = {"updateStatusLabel",
                                       "closeToTrayCheck",
                                       "advancedModeCheck",
                                       "simpleModeBody",
                                       "advancedSplitter",
                                       "simpleModeTabPanel",
                                       "dnsProxyEnabledCheck",
                                       "dnsProxyStartButton",
                                       "dnsProxyStopButton",
                                       "dnsRestoreButton",
                                       "windowsDNSButton",
                                       "gatewayEdit",
                                       "matchDNSEdit",
                                       "otherDomainsLabel",
                                       "dnsSettingsStatusLabel",
                                       "commonListButton",
                                       "dnsLiveLogCheck",
                                       "dnsLiveFilterEdit",
                                       "dnsLiveOnlyMatchesCheck",
                                       "dnsLiveOnlyErrorsCheck",
                                       "dnsTestDomainEdit",
                                       "dnsTestResultLabel",
                                       "dnsLiveConnectionLabel",
                                       "dnsLiveUpstreamLabel",
                                       "dnsLiveCountLabel",
                                       "dnsLiveLogBox",
                                       "appMonitorCheck",
                                       "appAutoRouteCheck",
                                       "appRouteTTLEdit",
                                       "trackedAppsListBox",
                                       "appAutoRouteStartButton",
                                       "appAutoRouteStopButton",
                                       "appConnectionsBox",
                                       "managedRoutesBox",
                                       "systemStatusSummaryLabel",
                                       "systemStatusUpdatedLabel",
                                       "systemStatusSplitter",
                                       "systemStatusAttentionBox",
                                       "diagnosticsReportLabel",
                                       "diagnosticsReportBox",
                                       "serviceInstallButton",
                                       "serviceUninstallButton",
                                       "serviceStartButton",
                                       "serviceStopButton",
                                       "serviceRefreshButton",
                                       "serviceFileButton",
                                       "serviceAPIButton",
                                       "serviceDNSButton",
                                       "serviceRecoveryButton",
                                       "serviceLogButton",
                                       "serviceWindowsLabel",
                                       "serviceAPILabel",
                                       "serviceFileLabel",
                                       "serviceDNSStateLabel",
                                       "serviceProxyLabel",
                                       "upstreamHealthLabel",
                                       "backgroundTasksLabel",
                                       "logPane"};
  // Indexed slots count from 0. This loop adds six names, an editor and a summary label for each
  // of 0, 1 and 2.
  for (int i = 0; i < 3; ++i) {
    expected.push_back(slotOf("domainRuleEditors", i));
    expected.push_back(slotOf("domainRulesSummaryLabels", i));
  }
  // Two sets of simple-mode widgets with five groups each, so ten names.
  for (int i = 0; i < 2; ++i) {
    for (const char* group : {"simpleStatusLabels", "simpleStartButtons", "simpleStopButtons",
                              "simpleRulesStatusLabels", "simpleReportBoxes"}) {
      expected.push_back(slotOf(group, i));
    }
  }
  for (int i = 0; i < 7; ++i) expected.push_back(slotOf("systemStatusFactLabels", i));
  for (int i = 0; i < kStatusLines; ++i) {
    expected.push_back(lampSlot(i));
    expected.push_back(lampLabelSlot(i));
  }
  // Kept as a vector because a set would hide a repeated name: if "logPane" were described twice,
  // described would be one longer than unique and the next check would fail.
  std::vector<std::string> described = mainWindowSlotNames();
  const std::set<std::string> unique(described.begin(), described.end());
  EXPECT_EQ(unique.size(), described.size()) << "a slot is filled twice";
  std::sort(expected.begin(), expected.end());
  std::sort(described.begin(), described.end());
  EXPECT_EQ(described, expected);
}

TEST(MainWindowDescriptionTest, LayoutsPagesAndInitialStates) {
  const UINode w = mainWindowDescription(inputs());
  EXPECT_EQ(w.kind, UIKind::window);
  EXPECT_EQ(w.text, "Vardelkin 15.13.35");
  EXPECT_TRUE(w.visible);
  // Asserted, not merely expected, because the lines below index children 1 and 2.
  ASSERT_EQ(w.children.size(), 3u);
  EXPECT_EQ(w.children[1].name, "simpleModeBody");
  EXPECT_EQ(w.children[2].name, "advancedSplitter");
  // The simple body is what the user sees first. The advanced part is in the tree from the start
  // but hidden, in step with the unchecked advancedModeCheck below.
  EXPECT_FALSE(w.children[2].visible);

  std::vector<const UINode*> tabs;
  collect(w, UIKind::tabs, tabs);
  // Pre-order makes tabs[0] the control with the five main pages and tabs[1] the one with the two
  // pages checked below.
  ASSERT_EQ(tabs.size(), 2u);
  std::vector<std::string> titles;
  for (const auto& p : tabs[0]->children) titles.push_back(p.text);
  EXPECT_EQ(titles, (std::vector<std::string>{"Простой", "DNS-Прокси", "Приложения", "Состояние системы", "Служба"}));
  EXPECT_EQ(tabs[1]->children.at(0).text, "Управление и правила");
  EXPECT_EQ(tabs[1]->children.at(1).text, "Живой журнал");

  // In lamp index order: entry i is the text of lampLabelSlot(i). The loop runs to kStatusLines,
  // so a new status line needs its text added here, or the loop would read past the seven entries.
  const char* lamps[] = {
      "Служба: проверка...", "API службы: проверка...", "Интерфейс: проверка прав...",    "Шлюз VPN: проверка...",
      "DNS: проверка...",    "DNS-Прокси: проверка...", "Монитор приложений: проверка..."};
  for (int i = 0; i < kStatusLines; ++i) {
    EXPECT_EQ(slot(w, lampLabelSlot(i)).text, lamps[i]);
    EXPECT_EQ(slot(w, lampSlot(i)).kind, UIKind::lamp);
  }
  EXPECT_EQ(slot(w, "backgroundTasksLabel").text, "Фоновые задачи: готово");
  EXPECT_EQ(slot(w, "logPane").kind, UIKind::reportBox);
  EXPECT_EQ(slot(w, "logPane").fontFamily, "Consolas");
  EXPECT_EQ(slot(w, "logPane").pointSize, 8);
  EXPECT_TRUE(slot(w, "serviceRefreshButton").enabled);
  EXPECT_TRUE(slot(w, "commonListButton").enabled);
  EXPECT_TRUE(slot(w, "closeToTrayCheck").checked);
  EXPECT_FALSE(slot(w, "advancedModeCheck").checked);
  EXPECT_TRUE(slot(w, "dnsLiveLogCheck").checked);
  // These texts come from the normalized default configuration, so a changed default has to be
  // changed here too. The TTL is a number in the configuration and text in its edit.
  EXPECT_EQ(slot(w, "gatewayEdit").text, "192.168.101.1");
  EXPECT_EQ(slot(w, "matchDNSEdit").text, "8.8.8.8");
  EXPECT_EQ(slot(w, "appRouteTTLEdit").text, "60");
}

TEST(MainWindowDescriptionTest, TheFifteenStateButtonsAndTheSimpleStartStopStartDisabled) {
  const UINode w = mainWindowDescription(inputs());
  std::vector<const UINode*> buttons;
  collect(w, UIKind::button, buttons);
  std::vector<std::string> disabledNamed;
  for (const UINode* b : buttons) {
    if (!b->enabled) {
      // A button that starts disabled must have a name, since that is how it can be found later to
      // be enabled, and a tool tip that tells the user why it is off.
      ASSERT_FALSE(b->name.empty()) << b->text;
      EXPECT_FALSE(b->toolTip.empty()) << b->name;
      disabledNamed.push_back(b->name);
    }
  }
  // Fifteen state buttons plus start and stop in each of the two simple sets, 19 in all. Another
  // button that starts disabled changes this sum.
  EXPECT_EQ(disabledNamed.size(), 15u + 4u);
  for (const char* s : {"simpleStartButtons.0", "simpleStopButtons.0", "simpleStartButtons.1", "simpleStopButtons.1"}) {
    EXPECT_EQ(slot(w, s).toolTip, "Состояние системы ещё проверяется.");
    EXPECT_FALSE(slot(w, s).enabled);
  }
}

// Several values are the opposite of what the layout test sees, such as a hidden window, a TTL of
// 1440 instead of 60 and an unchecked tray box, so a widget that ignored its input would fail
// here.
TEST(MainWindowDescriptionTest, InputsReachTheirWidgets) {
  MainWindowInputs in = inputs();
  in.startHidden = true;
  in.config.AppRouteTTLMinutes = 1440;
  in.config.DNSProxyEnabled = true;
  in.config.AppAutoRouteEnabled = true;
  in.minimizeToTray = false;
  in.commonAdminBlocked = true;
  in.personalRules = {"a.example", "b.example"};
  in.trackedApps = {"C:\\Apps\\one.exe", "two.exe"};
  in.updateServerHost = "rules.example";
  const UINode w = mainWindowDescription(in);
  EXPECT_FALSE(w.visible);
  EXPECT_EQ(slot(w, "appRouteTTLEdit").text, "1440");
  EXPECT_TRUE(slot(w, "dnsProxyEnabledCheck").checked);
  EXPECT_TRUE(slot(w, "appAutoRouteCheck").checked);
  // Automatic routing is on in the inputs, yet the monitor's box stays unchecked: one setting does
  // not switch the other.
  EXPECT_FALSE(slot(w, "appMonitorCheck").checked);
  EXPECT_FALSE(slot(w, "closeToTrayCheck").checked);
  EXPECT_FALSE(slot(w, "commonListButton").enabled);
  // All three editors start with the same rules, joined by CR LF with no line break after the last
  // one.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(slot(w, slotOf("domainRuleEditors", i)).text, "a.example\r\nb.example");
  EXPECT_EQ(slot(w, "trackedAppsListBox").items, in.trackedApps);
  // This button is reached by position, as the header's fourth child, so reordering the header
  // breaks the check.
  const UINode& header = w.children[0];
  EXPECT_EQ(header.children.at(3).toolTip, "Проверить наличие новой версии Vardelkin на rules.example.");
}

// The text after the action's colon names the editor the button works on. With the wrong name, a
// button in one panel would save or export the text of the other panel.
TEST(MainWindowDescriptionTest, EachSimplePanelsButtonsActOnItsOwnEditor) {
  const UINode w = mainWindowDescription(inputs());
  for (const auto& slots : {simpleLayoutSlots(), simpleTabSlots()}) {
    std::vector<const UINode*> buttons;
    collect(slot(w, slots.panel), UIKind::button, buttons);
    int bound = 0;
    for (const UINode* b : buttons) {
      if (b->action.starts_with("saveDomainRulesFromGUI:") || b->action.starts_with("exportDomainRulesFromGUI:")) {
        EXPECT_TRUE(b->action.ends_with(":" + slots.ruleEditor)) << b->action;
        ++bound;
      }
    }
    // Without the count the loop would also pass when no action matched. Two are expected for each
    // panel.
    EXPECT_EQ(bound, 2);
  }
}

TEST(MainWindowDescriptionTest, NamedLabelsElideExceptInTheSimplePanels) {
  const UINode w = mainWindowDescription(inputs());
  std::vector<const UINode*> labels;
  collect(w, UIKind::label, labels);
  // Membership is decided by node address, which works because both collections walk the same tree
  // w.
  std::set<const UINode*> inSimple;
  for (const auto& slots : {simpleLayoutSlots(), simpleTabSlots()}) {
    std::vector<const UINode*> l;
    collect(slot(w, slots.panel), UIKind::label, l);
    inSimple.insert(l.begin(), l.end());
  }
  for (const UINode* l : labels) {
    // Three cases: a named label outside the simple panels elides, a named one inside them does
    // not, and an unnamed label does not wherever it stands.
    EXPECT_EQ(l->elide, !l->name.empty() && !inSimple.contains(l)) << l->text;
  }
}

}  // namespace
}  // namespace vk
