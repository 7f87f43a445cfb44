/*
 * Builds the main window's description from default inputs and checks it twice: as a tree of nodes
 * and as rectangles after layout. The description tests look nodes up by slot name or gather them
 * by kind, then compare captions, states, tooltips and handler names. The layout tests pass the
 * same tree to minimumBoxSize and layoutBoxes with a measurer of fixed advance, and Checker walks
 * the result and gathers what does not fit. The later layout tests write other texts into the tree
 * first and require the same rectangles as before. Trees are built per test, and the pointers
 * taken into them hold only while their tree lives.
 */
#include "guiviews/framework/main_window_description.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "guiviews/framework/box_layout.h"
#include "support/fixed_advance_measurer.h"

namespace vk {
namespace {

// The config passes through normalizeConfigValues because MainWindowInputs expects normalised
// values. What is not set here keeps the struct's defaults, which the tests rely on:
// minimizeToTray is true, so closeToTrayCheck starts checked, and startHidden is false, so the
// window is visible.
MainWindowInputs inputs() {
  MainWindowInputs in;
  in.title = "Vardelkin 15.13.35";
  in.config = normalizeConfigValues(defaultConfig());
  return in;
}

// Throws instead of returning null, so a misspelt or removed slot fails the test with its name
// rather than crashing on a null node. The reference points into root, which has to outlive it.
const UINode& slot(const UINode& root, const std::string& name) {
  const UINode* n = findNamed(root, name);
  if (n == nullptr) throw std::runtime_error("no slot " + name);
  return *n;
}

// Visits a node before its children, so the results come in tree order. The vector is appended to,
// never cleared, and holds pointers into the tree.
void collect(const UINode& n, UIKind kind, std::vector<const UINode*>& out) {
  if (n.kind == kind) out.push_back(&n);
  for (const auto& c : n.children) collect(c, kind, out);
}

// The widgets other parts of the GUI reach by name.
TEST(MainWindowDescriptionTest, EverySlotOtherPartsWriteIsDescribedOnce) {
  // The slots that occur once; the loops below add the numbered groups. A slot added to the window
  // or removed from it has to be changed here too, because the final comparison accepts neither
  // extra nor missing names.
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
                                       "serviceActionStatusLabel",
                                       "upstreamHealthLabel",
                                       "backgroundTasksLabel",
                                       "logPane"};
  // The rule editors and their summary labels come in threes and share an index.
  for (int i = 0; i < 3; ++i) {
    expected.push_back(slotOf("domainRuleEditors", i));
    expected.push_back(slotOf("domainRulesSummaryLabels", i));
  }
  // The two simple-mode panels, one per layout, have five numbered widgets each, which makes ten
  // names.
  for (int i = 0; i < 2; ++i) {
    for (const char* group : {"simpleStatusLabels", "simpleStartButtons", "simpleStopButtons",
                              "simpleRulesStatusLabels", "simpleReportBoxes"}) {
      expected.push_back(slotOf(group, i));
    }
  }
  // This 7 counts the fact labels of the system status page and is independent of kStatusLines,
  // which happens to be 7 as well.
  for (int i = 0; i < 7; ++i) expected.push_back(slotOf("systemStatusFactLabels", i));
  for (int i = 0; i < kStatusLines; ++i) {
    expected.push_back(lampSlot(i));
    expected.push_back(lampLabelSlot(i));
  }
  std::vector<std::string> described = mainWindowSlotNames();
  // The set drops repeated names, so it is smaller than the vector as soon as one slot is filled
  // twice. The sorted comparison below would fail too, but would not say why.
  const std::set<std::string> unique(described.begin(), described.end());
  EXPECT_EQ(unique.size(), described.size()) << "a slot is filled twice";
  // The expected names are grouped by page and kind, not in tree order, so both lists are sorted
  // before they are compared.
  std::sort(expected.begin(), expected.end());
  std::sort(described.begin(), described.end());
  EXPECT_EQ(described, expected);
}

TEST(MainWindowDescriptionTest, LayoutsPagesAndInitialStates) {
  const UINode w = mainWindowDescription(inputs());
  EXPECT_EQ(w.kind, UIKind::window);
  EXPECT_EQ(w.text, "Vardelkin 15.13.35");
  EXPECT_TRUE(w.visible);
  // An ASSERT, because the indexing below would run past the end of a shorter list. Child 0 is the
  // header, child 1 the simple layout and child 2 the advanced one.
  ASSERT_EQ(w.children.size(), 3u);
  EXPECT_EQ(w.children[1].name, "simpleModeBody");
  EXPECT_EQ(w.children[2].name, "advancedSplitter");
  EXPECT_FALSE(w.children[2].visible);

  // The tab widgets arrive in tree order: first the one with the five pages of the advanced
  // layout, then the one that divides the DNS controls from the live log.
  std::vector<const UINode*> tabs;
  collect(w, UIKind::tabs, tabs);
  ASSERT_EQ(tabs.size(), 2u);
  std::vector<std::string> titles;
  for (const auto& p : tabs[0]->children) titles.push_back(p.text);
  EXPECT_EQ(titles, (std::vector<std::string>{"Простой", "DNS-Прокси", "Приложения", "Состояние системы", "Служба"}));
  EXPECT_EQ(tabs[1]->children.at(0).text, "Управление и правила");
  EXPECT_EQ(tabs[1]->children.at(1).text, "Живой журнал");

  // The order is that of the line indexes used by lampSlot and lampLabelSlot. The loop runs to
  // kStatusLines, so a higher constant needs another caption here, or the loop reads past the
  // array.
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
  // These three texts come from the default config, so a changed default has to be changed here as
  // well.
  EXPECT_EQ(slot(w, "gatewayEdit").text, "192.168.101.1");
  EXPECT_EQ(slot(w, "matchDNSEdit").text, "8.8.8.8");
  EXPECT_EQ(slot(w, "appRouteTTLEdit").text, "60");
}

TEST(MainWindowDescriptionTest, TheFifteenStateButtonsAndTheSimpleStartStopStartDisabled) {
  const UINode w = mainWindowDescription(inputs());
  std::vector<const UINode*> buttons;
  collect(w, UIKind::button, buttons);
  std::vector<std::string> disabledNamed;
  // A button that starts disabled must have a slot, by which other parts reach it, and a tooltip
  // to show while it is disabled. The missing name stops the test, since the messages and the list
  // below depend on it.
  for (const UINode* b : buttons) {
    if (!b->enabled) {
      ASSERT_FALSE(b->name.empty()) << b->text;
      EXPECT_FALSE(b->toolTip.empty()) << b->name;
      disabledNamed.push_back(b->name);
    }
  }
  // Fifteen state buttons, and four more from the simple panels: a start and a stop button in each
  // of the two.
  EXPECT_EQ(disabledNamed.size(), 15u + 4u);
  for (const char* s : {"simpleStartButtons.0", "simpleStopButtons.0", "simpleStartButtons.1", "simpleStopButtons.1"}) {
    EXPECT_EQ(slot(w, s).toolTip, "Состояние системы ещё проверяется.");
    EXPECT_FALSE(slot(w, s).enabled);
  }
}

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
  // AppMonitor is left at its default while auto-routing is switched on, so a monitor check box
  // bound to the wrong setting would show up here.
  EXPECT_FALSE(slot(w, "appMonitorCheck").checked);
  EXPECT_FALSE(slot(w, "closeToTrayCheck").checked);
  EXPECT_FALSE(slot(w, "commonListButton").enabled);
  // All three editors start from the same rules. CR LF stands only between rules, so the last one
  // has no line break behind it.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(slot(w, slotOf("domainRuleEditors", i)).text, "a.example\r\nb.example");
  EXPECT_EQ(slot(w, "trackedAppsListBox").items, in.trackedApps);
  // The widget is reached by its position in the header, not by a slot, so a widget inserted
  // before it shifts the index.
  const UINode& header = w.children[0];
  EXPECT_EQ(header.children.at(3).toolTip, "Проверить наличие новой версии Vardelkin на rules.example.");
}

// Both panels are built by the same function, so a fixed editor name in an action would make one
// panel save or export the other's text. The part after the last colon has to be the panel's own
// editor slot.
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
    // Without this count the loop would also pass when the panel had no such button at all.
    EXPECT_EQ(bound, 2);
  }
}

TEST(MainWindowDescriptionTest, NamedLabelsElideExceptInTheSimplePanels) {
  const UINode w = mainWindowDescription(inputs());
  std::vector<const UINode*> labels;
  collect(w, UIKind::label, labels);
  // Holds node addresses, not names. The comparison below works because both collections walk the
  // same tree w.
  std::set<const UINode*> inSimple;
  for (const auto& slots : {simpleLayoutSlots(), simpleTabSlots()}) {
    std::vector<const UINode*> l;
    collect(slot(w, slots.panel), UIKind::label, l);
    inSimple.insert(l.begin(), l.end());
  }
  for (const UINode* l : labels) {
    // Three cases: a named label outside the simple panels elides, an unnamed label does not, and
    // a label inside a simple panel does not whether it is named or not.
    EXPECT_EQ(l->elide, !l->name.empty() && !inSimple.contains(l)) << l->text;
  }
}

// Both layouts through the box layout, at their minimum sizes and at the sizes the window is
// fitted to, at 96 and 144 DPI: no two siblings overlap, every control lies inside its parent,
// and every caption fits its control.
using testing::FixedAdvanceMeasurer;

// Gathers the faults of one laid-out tree instead of failing at once. The fit test can thus report
// them all at sizes that must hold the controls, and demand at least one at a size that is too
// small.
struct Checker {
  const FixedAdvanceMeasurer& measurer;
  const UIMetrics metrics;
  int dpi;
  std::vector<std::string> faults;

  // Converts a length at 96 DPI to device pixels, rounding halves up: at 144 DPI, 5 gives (720 +
  // 48) / 96 = 8, where the exact value is 7.5. Meant for lengths from zero up; checkLimits tests
  // for a negative limit first.
  int px(int v) const { return (v * dpi + 48) / 96; }
  // A wrap of 0 measures the text without wrapping. Group titles, tab captions and fit samples
  // pass ownFont as false and are measured in the default font.
  UISize text(const UINode& n, const std::string& t, int wrap, bool ownFont = true) const {
    return measurer.measure(t, ownFont ? fontOf(n) : UIFont{}, wrap, dpi);
  }
  // Names the node by its slot, or by its quoted caption if it has none, then gives place and
  // size: "logPane: overlaps a sibling (10,20 300x80)".
  void fault(const UILaidOut& at, const std::string& what) {
    const UINode& n = *at.node;
    faults.push_back((n.name.empty() ? "\"" + n.text + "\"" : n.name) + ": " + what + " (" + std::to_string(at.rect.x) +
                     "," + std::to_string(at.rect.y) + " " + std::to_string(at.rect.width) + "x" +
                     std::to_string(at.rect.height) + ")");
  }

  // A hidden node ends the walk, so nothing below it is checked and it takes no part in the
  // overlap test of its siblings. This lets the unused layout stay in the tree.
  void check(const UILaidOut& t) {
    if (!t.shown) return;
    checkCaption(t);
    checkLimits(t);
    std::vector<const UILaidOut*> shown;
    for (const UILaidOut& c : t.children) {
      if (!c.shown) continue;
      if (!t.rect.contains(c.rect)) fault(c, "outside its parent");
      shown.push_back(&c);
      check(c);
    }
    // A tab widget's pages share its display area; only one shows at a time.
    if (t.node->kind == UIKind::tabs) return;
    // Compares each pair of shown siblings once; for three that is 0-1, 0-2 and 1-2. The fault is
    // put on the later one.
    for (std::size_t i = 0; i < shown.size(); ++i) {
      for (std::size_t j = i + 1; j < shown.size(); ++j) {
        if (shown[i]->rect.overlaps(shown[j]->rect)) fault(*shown[j], "overlaps a sibling");
      }
    }
  }

  void checkCaption(const UILaidOut& t) {
    const UINode& n = *t.node;
    const UIRect& r = t.rect;
    switch (n.kind) {
      case UIKind::label: {
        // An elided label may be narrower than its text, because the rest is cut with an ellipsis.
        // Only a height below one line is a fault.
        if (n.elide) {
          if (r.height < text(n, n.text, 0).height) fault(t, "an elided label lower than its line");
          break;
        }
        // Measured at the width the label really got, so a narrow label has to be higher to pass.
        const UISize need = text(n, n.text, r.width);
        if (need.width > r.width || need.height > r.height) fault(t, "its wrapped text does not fit");
        break;
      }
      case UIKind::button:
        // The padding counts once on either side of the caption, but only in the width; the height
        // needs no more than the text line.
        if (r.width < text(n, n.text, 0).width + 2 * px(metrics.buttonPaddingX) || r.height < text(n, n.text, 0).height)
          fault(t, "its caption does not fit");
        break;
      case UIKind::checkBox:
        // Indicator and gap are converted separately, which can differ from converting their sum:
        // at 144 DPI, px(5) + px(5) is 16 but px(10) is 15.
        if (r.width < px(metrics.checkIndicator) + px(metrics.checkGap) + text(n, n.text, 0).width ||
            r.height < text(n, n.text, 0).height)
          fault(t, "its caption does not fit");
        break;
      case UIKind::group:
        if (r.width < text(n, n.text, 0, false).width + 2 * px(metrics.groupTitleInset))
          fault(t, "its title does not fit");
        break;
      case UIKind::tabs: {
        // The captions of hidden pages count too, because the strip shows all of them side by side
        // whichever page is open.
        int strip = 0;
        for (const UINode& p : n.children) strip += text(p, p.text, 0, false).width + 2 * px(metrics.tabPaddingX);
        if (r.width < strip) fault(t, "its tabs' captions do not fit");
        break;
      }
      case UIKind::lamp:
        // Exact in both directions: 16 pixels at 96 DPI, 24 at 144.
        if (r.width != px(16) || r.height != px(16)) fault(t, "a lamp not of its fixed size");
        break;
      default:
        break;
    }
  }

  // The description's own limits hold where nothing larger needs the room.
  void checkLimits(const UILaidOut& t) {
    const UINode& n = *t.node;
    // The window takes the client size the test asks for, so the limits in its node are not
    // applied to it.
    if (n.kind == UIKind::window) return;
    // A negative limit means that none is set, here and in the checks below.
    if (n.minWidth >= 0 && t.rect.width < px(n.minWidth)) fault(t, "narrower than its minimum");
    if (n.minHeight >= 0 && t.rect.height < px(n.minHeight)) fault(t, "lower than its minimum");
    if (n.maxHeight >= 0 && t.rect.height > px(n.maxHeight)) fault(t, "higher than its maximum");
    // A field that must show a sample whole may pass its maximum for it, and only for it.
    const int sample = n.fitText.empty() ? 0 : text(n, n.fitText, 0, false).width + 2 * px(metrics.lineEditPaddingX);
    if (t.rect.width < sample) fault(t, "too narrow for its sample " + n.fitText);
    // With a maximum of 100 and a sample that needs 120, a width of 120 passes and 121 is a fault.
    // Buttons are exempt from this limit only.
    if (n.maxWidth >= 0 && n.kind != UIKind::button && t.rect.width > std::max(px(n.maxWidth), sample))
      fault(t, "wider than its maximum");
  }
};

TEST(MainWindowLayoutTest, BothLayoutsFitAtTheirMinimumAndFittedSizes) {
  const FixedAdvanceMeasurer measurer;
  const UINode window = mainWindowDescription(inputs());
  for (int dpi : {96, 144}) {
    for (bool advanced : {false, true}) {
      SCOPED_TRACE(std::string(advanced ? "advanced" : "simple") + " at " + std::to_string(dpi));
      BoxLayoutRequest r{.root = &window, .measurer = &measurer, .dpi = dpi};
      // Chooses the layout by slot name for this request, so one description serves both layouts
      // although its own flags show the simple one.
      r.shown = {{"simpleModeBody", !advanced}, {"advancedSplitter", advanced}};
      const UISize min = minimumBoxSize(r);
      // The window's own minimum for the layout holds the whole layout at 96 DPI; the advanced
      // one's "Простой" tab needs a little more for the status message's box at the least width.
      if (dpi == 96) {
        // The bounds are in 96 DPI pixels, hence the condition; the larger scale is covered by the
        // checks on the rectangles.
        EXPECT_LE(min.width, advanced ? 900 : 720);
        EXPECT_LE(min.height, advanced ? 570 : 560);
      }
      // Sizes at 96 DPI, scaled below: 1120 x 690 becomes 1680 x 1035 at 144 DPI, and 740 x 680
      // becomes 1110 x 1020.
      const UISize fitted = advanced ? UISize{1120, 690} : UISize{740, 680};
      for (UISize client : {min, UISize{fitted.width * dpi / 96, fitted.height * dpi / 96}}) {
        SCOPED_TRACE(std::to_string(client.width) + "x" + std::to_string(client.height));
        r.client = client;
        const UILaidOut tree = layoutBoxes(r);
        // A new Checker for each size, so that faults found at one are not reported again at the
        // next.
        Checker checker{measurer, r.metrics, dpi, {}};
        checker.check(tree);
        for (const std::string& f : checker.faults) ADD_FAILURE() << f;
        const UILaidOut* body = findLaidOut(tree, advanced ? "advancedSplitter" : "simpleModeBody");
        ASSERT_NE(body, nullptr);
        EXPECT_TRUE(body->shown);
        EXPECT_FALSE(findLaidOut(tree, advanced ? "simpleModeBody" : "advancedSplitter")->shown);
        EXPECT_EQ(body->rect.bottom(), client.height) << "the layout's body takes the height below the header";
      }
      // Below its minimum the window no longer holds its controls, and the checks say so.
      r.client = {min.width - 40, min.height - 40};
      // Shows that the checker does find faults: if it overlooked everything, the runs above would
      // pass without proving anything.
      Checker below{measurer, r.metrics, dpi, {}};
      below.check(layoutBoxes(r));
      EXPECT_FALSE(below.faults.empty());
    }
  }
}

// The main window with texts written into its nodes as the flows would write them.
UINode writtenWindow(const std::function<void(UINode&)>& write) {
  UINode window = mainWindowDescription(inputs());
  // A std::function rather than auto, because the lambda calls itself by name. It hands every node
  // to write, which picks its nodes by their slot names.
  const std::function<void(UINode&)> walk = [&](UINode& n) {
    write(n);
    for (UINode& c : n.children) walk(c);
  };
  walk(window);
  return window;
}

// The window laid out in one of its layouts at that client size, or at its least one for 0 x 0.
UILaidOut laidOutIn(const UINode& window, const TextMeasurer& measurer, bool advanced, int dpi, UISize client) {
  BoxLayoutRequest r{.root = &window, .measurer = &measurer, .dpi = dpi};
  r.shown = {{"simpleModeBody", !advanced}, {"advancedSplitter", advanced}};
  // The least size is computed from r, so root, measurer, dpi and shown have to be set before this
  // line. Only the width is tested for zero.
  r.client = client.width == 0 ? minimumBoxSize(r) : client;
  return layoutBoxes(r);
}

// The places of t and of every node in it, in tree order.
void collectPlaces(const UILaidOut& t, std::vector<UIRect>& out) {
  // Hidden nodes are included. Two windows that differ only in their texts give lists of equal
  // length, in which the same index means the same node.
  out.push_back(t.rect);
  for (const UILaidOut& c : t.children) collectPlaces(c, out);
}

// The status panel's place and its lines' places do not follow the length of the texts they
// show: a status pass only writes texts, and nothing moves for it (at the fitted advanced size
// and at the least one, at 96 and 144 DPI).
TEST(MainWindowLayoutTest, TheStatusPanelAndItsLinesStayPutWhateverTheirTexts) {
  const FixedAdvanceMeasurer measurer;
  const auto withLines = [](const std::string& text) {
    return writtenWindow([&](UINode& n) {
      // The line number is appended so that the lines do not all show the same text.
      for (int line = 0; line < kStatusLines; ++line) {
        if (n.name == lampLabelSlot(line)) n.text = text + " " + std::to_string(line);
      }
    });
  };
  const UINode shorter = withLines("Служба: нет");
  const UINode longer = withLines(
      "DNS-Прокси: включён=да, работает=да, адрес=127.0.0.1:53, ревизия=3, правил=120, запросов=99999, "
      "совпадений=4321, доменов в кэше=77, маршрутов=12, локальный DNS=да");
  // The places of the panel and of every node in it.
  const auto places = [&](const UINode& window, int dpi, UISize client) {
    const UILaidOut tree = laidOutIn(window, measurer, true, dpi, client);
    const UILaidOut* split = findLaidOut(tree, "advancedSplitter");
    std::vector<UIRect> out;
    // An unexpected tree gives an empty list, which the ASSERT on before turns into a failure
    // instead of an index out of range.
    if (split == nullptr || split->children.size() != 2) return out;
    // Of the splitter's first child only the outer rectangle is taken, because its contents are
    // not the subject here; the second child, the status panel, is taken whole.
    out.push_back(split->children[0].rect);
    collectPlaces(split->children[1], out);
    return out;
  };
  for (int dpi : {96, 144}) {
    // The empty UISize asks laidOutIn for the least size.
    for (UISize client : {UISize{}, UISize{1120 * dpi / 96, 690 * dpi / 96}}) {
      SCOPED_TRACE(std::to_string(dpi) + " DPI, " + (client.width == 0 ? "least" : "fitted"));
      const std::vector<UIRect> before = places(shorter, dpi, client);
      ASSERT_FALSE(before.empty());
      // In the least case the client size is computed anew from the longer texts, so equality also
      // shows that they do not raise the window's minimum.
      EXPECT_TRUE(places(longer, dpi, client) == before);
    }
  }
}

// The simple panel's status message has room of its own: one line, two or five, nothing in the
// panel moves, and a message longer than its room scrolls in a box from its first line instead
// of being cut (at the least and the fitted size, at 96 and 144 DPI).
TEST(MainWindowLayoutTest, TheSimplePanelHoldsStillAndShowsTheWholeStatusMessageWhateverItsLength) {
  const FixedAdvanceMeasurer measurer;
  const std::string status = simpleLayoutSlots().statusLabel;
  const auto withStatus = [&](const std::string& text) {
    return writtenWindow([&](UINode& n) {
      if (n.name == status) n.text = text;
    });
  };
  const std::string sentence = "Запуск DNS-Прокси: служба отвечает, маршрут к DNS проверен, правила применены. ";
  std::string five;
  // Each sentence ends with a line break, the last one too, so the text is longer than the box's
  // promised two lines at any width.
  for (int i = 0; i < 5; ++i) five += sentence + "\r\n";
  const UINode oneLine = withStatus("Готово.");
  const UINode twoLines = withStatus(sentence + "\r\n" + sentence);
  const UINode fiveLines = withStatus(five);
  const UINode* box = findNamed(oneLine, status);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->kind, UIKind::reportBox) << "a box that scrolls keeps the whole text";
  const auto places = [&](const UINode& window, int dpi, UISize client) {
    const UILaidOut tree = laidOutIn(window, measurer, false, dpi, client);
    std::vector<UIRect> out;
    // A missing panel leaves the list empty and a missing status box gives a room of 0, so either
    // one fails a check below.
    if (const UILaidOut* panel = findLaidOut(tree, "simpleModeBody")) collectPlaces(*panel, out);
    const UILaidOut* shown = findLaidOut(tree, status);
    const int room = shown != nullptr ? shown->rect.height : 0;
    return std::pair{out, room};
  };
  for (int dpi : {96, 144}) {
    for (UISize client : {UISize{}, UISize{740 * dpi / 96, 680 * dpi / 96}}) {
      SCOPED_TRACE(std::to_string(dpi) + " DPI, " + (client.width == 0 ? "least" : "fitted"));
      // The status box's own rectangle is among the places, so equal lists also mean that its room
      // did not grow with the message.
      const auto [before, room] = places(oneLine, dpi, client);
      ASSERT_FALSE(before.empty());
      EXPECT_GE(room, 2 * FixedAdvanceMeasurer::lineHeight({}, dpi)) << "two lines fit in the room";
      EXPECT_TRUE(places(twoLines, dpi, client).first == before) << "two lines move nothing";
      EXPECT_TRUE(places(fiveLines, dpi, client).first == before) << "five lines move nothing";
    }
  }
}

// The labels that the Qt layer used to cut in a word wrap here too: at the minimum width of
// the simple layout the panel's first label takes two lines or more.
TEST(MainWindowLayoutTest, LongLabelsWrapAtTheMinimumWidth) {
  const FixedAdvanceMeasurer measurer;
  const UINode window = mainWindowDescription(inputs());
  BoxLayoutRequest r{.root = &window, .measurer = &measurer, .dpi = 96};
  r.shown = {{"simpleModeBody", true}, {"advancedSplitter", false}};
  r.client = minimumBoxSize(r);
  const UILaidOut tree = layoutBoxes(r);
  const UILaidOut* panel = findLaidOut(tree, "simpleModeBody");
  ASSERT_NE(panel, nullptr);
  // Reached by position, as the first child of the panel's first child; the ASSERT on its opening
  // words notices if another widget takes that place.
  const UILaidOut& intro = panel->children.at(0).children.at(0);
  ASSERT_TRUE(intro.node->text.starts_with("Минимальный набор действий"));
  const int line = FixedAdvanceMeasurer::lineHeight({}, 96);
  EXPECT_GE(intro.rect.height, 2 * line);
  // The label is narrower than its text on one line, so its height comes from wrapping and not
  // from spare room in the panel.
  EXPECT_LT(intro.rect.width, measurer.measure(intro.node->text, {}, 0, 96).width);
}

// What the renderings must leave alone: named buttons whose handler is missing or empty.
// Unnamed buttons and other kinds have no slot to guard.
TEST(MainWindowDescriptionTest, ButtonsWithoutTheirActionAreNamed) {
  const UINode tree = uiColumn({
      uiButton("Built").named("built").on("doBuilt"),
      uiButton("Empty").named("empty").on("doEmpty"),
      uiButton("Later").named("later").on("doLater"),
      uiButton("Plain").named("plain"),
      uiButton("Anonymous").on("doLater"),
      uiCheckBox("Box").named("box").on("doLater"),
  });
  // doEmpty has an entry that holds no function and doLater has no entry; both must count as
  // missing.
  const std::map<std::string, std::function<void()>> actions = {{"doBuilt", [] {}}, {"doEmpty", nullptr}};
  // "built" has its handler and "plain" asks for none. The unnamed button and the check box also
  // want the absent doLater, but stay out because one has no slot and the other is not a button.
  EXPECT_EQ(namedButtonsWithoutAction(tree, actions), (std::set<std::string>{"empty", "later"}));
  EXPECT_TRUE(namedButtonsWithoutAction(tree, {{"doBuilt", [] {}}, {"doEmpty", [] {}}, {"doLater", [] {}}}).empty());
}

// The handlers a shell must have: every node's, named or not, and a list's activation too.
TEST(MainWindowDescriptionTest, HandlerNamesCoverEveryNodeAndActivation) {
  const UINode tree = uiColumn({
      uiRow(4, {uiButton("Anonymous").on("click"), uiLineEdit().named("edit").on("edited")}),
      uiListBox({}).named("list").on("selected").onActivate("opened"),
      uiLabel("No handler"),
  });
  // The list box contributes two names, its selection handler and its activation handler, and the
  // label without a handler adds nothing.
  EXPECT_EQ(handlerNames(tree), (std::set<std::string>{"click", "edited", "opened", "selected"}));
}

}  // namespace
}  // namespace vk
