/*
 * Tests the status rendering against fake slots and a UI queue that is run by hand. The fixture
 * registers the main window's slots, marks each with a known tooltip and makes the test thread the
 * GUI thread, so a rendering lands immediately while writes from another thread wait for
 * runPosted. The cases cover texts and levels, missing records, the order of the hooks, a
 * rendering while busy, and the busy state posted when a task chain starts. Two plain tests check
 * the null button and the file test without the fixture.
 */
#include "guiviews/status/gui_status_apply.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "guiviews/framework/gui_tasks.h"
#include "guiviews/framework/main_window_description.h"
#include "guiviews/framework/ui_setters.h"
#include "platform/files.h"
#include "support/fake_ui_slots.h"
#include "support/manual_ui.h"
#include "support/status_snapshots.h"
#include "support/temp_dir.h"

namespace vk {
namespace {

using testing::FakeSlot;

// The buttons that setLifecycleActionButtonsBusy must turn off. A button added to either lifecycle
// helper belongs here too, or its busy state goes unchecked.
const char* const kLifecycleButtons[] = {
    "simpleStartButtons.0",   "simpleStartButtons.1", "simpleStopButtons.0",    "simpleStopButtons.1",
    "dnsProxyStartButton",    "dnsProxyStopButton",   "dnsRestoreButton",       "appAutoRouteStartButton",
    "appAutoRouteStopButton", "serviceInstallButton", "serviceUninstallButton", "serviceStartButton",
    "serviceStopButton",      "serviceFileButton",
};
// The posted busy state must not touch these. That holds for windowsDNSButton only there: a full
// rendering while busy does disable it, as WhileBusyTheRenderingKeepsTheLifecycleButtonsOff
// expects.
const char* const kAlwaysUsable[] = {"windowsDNSButton", "serviceRefreshButton",  "serviceAPIButton",
                                     "serviceDNSButton", "serviceRecoveryButton", "serviceLogButton"};

// Every slot of the main window, a GUI thread under the test's control, and the test as that
// thread, so what rendering writes lands at once.
struct RenderFixture : ::testing::Test {
  void SetUp() override {
    for (const std::string& name : mainWindowSlotNames()) {
      // The marker tells a tooltip that was never written from one that was written, even when the
      // written text is empty.
      slots.add(name).setToolTip("initial");
    }
    dispatch.attachMainWindow(ui);
    dispatch.setGUIThread(std::this_thread::get_id());
  }
  // The lookup is dereferenced unchecked, so the name has to be one that SetUp added.
  FakeSlot& at(const std::string& name) { return *static_cast<FakeSlot*>(slots.slot(name)); }
  template <class Fn>
  void offGUI(Fn fn) {
    // Joining at once means the work is already queued when this returns, and the references
    // captured by the function stay valid throughout.
    std::thread(fn).join();
  }
  // The callbacks read the fixture when the rendering asks them, so a test may change busy after
  // the renderer was built.
  GUIStatusRenderer renderer() {
    return {.dispatch = dispatch,
            .uiSlots = slots,
            .busy = [this] { return busy; },
            .elevated = [] { return true; },
            .logExists =
                [this] {
                  // Counting the calls shows whether the rendering asked for the log files at all,
                  // which the false answer alone could not reveal.
                  ++logQueries;
                  return false;
                },
            .afterServiceButtons = {},
            .afterComponentButtons = {}};
  }

  testing::ManualUI ui;
  GUIDispatch dispatch;
  testing::FakeSlots slots;
  bool busy = false;
  int logQueries = 0;
};

// The healthy machine, elevated, with one upstream in trouble and one upstream for the rest.
GUIStatusSnapshot runningSnapshot() {
  GUIStatusSnapshot s = testing::healthyStatusSnapshot();
  s.Elevated = true;
  s.APIStatus.UptimeSeconds = 61;
  // The same server is the system upstream and the degraded one, so it turns up both in the
  // other-domains label and in the upstream label.
  s.ProxyStatus.SystemUpstreams = {"127.0.20.1"};
  s.ProxyStatus.SystemDNSSource = "Ethernet";
  s.ProxyStatus.UpstreamHealth = {{.Server = "127.0.20.1", .State = "degraded"}};
  return s;
}

TEST_F(RenderFixture, TextsAndLevelsLandInTheirSlots) {
  const GUIStatusSnapshot s = runningSnapshot();
  // Written from a background thread before the rendering: the rendering's text wins.
  offGUI([&] { setLabelText(dispatch, slots.slot("serviceAPILabel"), "stale"); });
  renderGUIStatusOnUI(renderer(), s);
  // The single posted item is the stale text. The rendering on the GUI thread queued nothing, and
  // running the older item now must not overwrite the newer text of the same label.
  EXPECT_EQ(ui.runPosted(), 1);
  EXPECT_EQ(at("serviceAPILabel").text(),
            "API службы: доступен, сборка=15.13.35-network-link-changes, PID=4242, работает 61 с");

  // The expected view is computed from the same snapshot with the renderer's answers: elevated is
  // true, and the flags left out match its idle, no-log state.
  const GUIStatusView v = viewGUIStatus(s, {.elevated = true});
  for (int line = 0; line < kStatusLines; ++line) {
    SCOPED_TRACE(line);
    const StatusLineView& want = v.lines[static_cast<std::size_t>(line)];
    EXPECT_EQ(at(lampSlot(line)).lampLevel(), want.level);
    EXPECT_EQ(at(lampLabelSlot(line)).text(), want.text);
    EXPECT_EQ(at(lampLabelSlot(line)).color, statusLabelTextColor(want.level));
    EXPECT_EQ(at(lampLabelSlot(line)).toolTip(), "initial") << "a status line keeps its tooltip";
  }
  EXPECT_EQ(at(lampLabelSlot(kServiceLine)).text(), "Служба: работает, запуск — автоматически, PID=4242");
  EXPECT_EQ(at(lampLabelSlot(kInterfaceRightsLine)).text(), "Интерфейс: права администратора");
  EXPECT_EQ(at(lampSlot(kInterfaceRightsLine)).lampLevel(), 1);
  EXPECT_EQ(at(lampLabelSlot(kGatewayLine)).text(), "Шлюз VPN: доступен (127.0.10.1)");

  FakeSlot& upstream = at("upstreamHealthLabel");
  EXPECT_EQ(upstream.text(), "Внешний DNS: 127.0.20.1 — нестабильные ответы");
  EXPECT_EQ(upstream.toolTip(), v.upstream.toolTip);
  EXPECT_EQ(upstream.color, (RGB{165, 95, 0}));

  // setLabelText writes one text as both label and tooltip, whereas the status lines above kept
  // their initial tooltip.
  for (const auto& [name, text] : {std::pair{"serviceWindowsLabel", v.serviceWindows},
                                   {"serviceFileLabel", v.serviceFile},
                                   {"serviceDNSStateLabel", v.serviceDNSState},
                                   {"serviceProxyLabel", v.serviceProxy},
                                   {"otherDomainsLabel", *v.otherDomains}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(at(name).text(), text);
    EXPECT_EQ(at(name).toolTip(), text);
  }
  EXPECT_EQ(at("otherDomainsLabel").text(), "Остальные домены: 127.0.20.1 · Ethernet");

  EXPECT_FALSE(at("dnsProxyStartButton").enabled());
  EXPECT_EQ(at("dnsProxyStartButton").toolTip(), "DNS-Прокси уже работает.");
  EXPECT_TRUE(at("simpleStopButtons.0").enabled());
  EXPECT_EQ(at("simpleStopButtons.1").toolTip(), at("simpleStopButtons.0").toolTip());
  EXPECT_TRUE(at("serviceStopButton").enabled());
  EXPECT_TRUE(at("serviceAPIButton").enabled());
  EXPECT_EQ(at("serviceAPIButton").toolTip(), "initial") << "the tool buttons keep their tooltips";
  EXPECT_EQ(logQueries, 0) << "an installed service makes the log button usable without looking for files";
}

TEST_F(RenderFixture, MissingPartsLeaveTheirOwnTextsAndTheOtherDomainsLabelAlone) {
  GUIStatusSnapshot s = runningSnapshot();
  // An empty service record reads as not installed, which is what makes the rendering ask for the
  // log files once.
  s.ServiceInfo = {};
  s.APIOK = s.DNSOK = s.ProxyOK = s.AppOK = false;
  s.DNSStatus = {};
  s.ProxyStatus = {};
  s.AppStatus = {};
  // Stands for the text of an earlier rendering. The view has no other-domains text without the
  // proxy record, so this one must survive.
  at("otherDomainsLabel").setText("Остальные домены: 127.0.20.1 · Ethernet");
  // An arbitrary colour that no rendering would choose: finding it unchanged proves that a view
  // without a colour writes none.
  at("upstreamHealthLabel").color = RGB{1, 2, 3};
  renderGUIStatusOnUI(renderer(), s);
  EXPECT_EQ(at("otherDomainsLabel").text(), "Остальные домены: 127.0.20.1 · Ethernet");
  EXPECT_EQ(at("upstreamHealthLabel").text(), "Внешний DNS: статус временно не получен");
  EXPECT_EQ(at("upstreamHealthLabel").toolTip(), "Внешний DNS: статус временно не получен");
  EXPECT_EQ(at("upstreamHealthLabel").color, (RGB{1, 2, 3}));
  EXPECT_EQ(at("serviceProxyLabel").text(), "DNS-Прокси: API службы недоступен");
  EXPECT_EQ(at(lampLabelSlot(kDNSProxyLine)).text(), "DNS-Прокси: быстрый статус временно не получен");
  EXPECT_EQ(at(lampSlot(kDNSProxyLine)).lampLevel(), 3);
  EXPECT_TRUE(at("serviceInstallButton").enabled());
  EXPECT_FALSE(at("serviceLogButton").enabled());
  EXPECT_EQ(logQueries, 1);
}

TEST_F(RenderFixture, HooksRunInOrderAroundTheButtonsAndTheBackupWarningComesLast) {
  GUIStatusSnapshot s = runningSnapshot();
  s.ProxyStatus.Running = false;
  // A required backup decision makes the component view carry a replacement for the DNS-proxy
  // line, whose level 2 and text are checked below.
  s.ProxyStatus.BackupRecovery.Required = true;
  std::vector<std::string> seen;
  GUIStatusRenderer r = renderer();
  r.afterServiceButtons = {[&](const GUIStatusSnapshot& got) {
                             seen.push_back("simple start " + got.Gateway);
                             EXPECT_EQ(at("serviceUninstallButton").toolTip(), "Остановить и удалить Windows-службу.");
                             // The initial tooltip proves that the component buttons have not been
                             // written yet when the first group of hooks runs.
                             EXPECT_EQ(at("dnsProxyStartButton").toolTip(), "initial");
                           },
                           nullptr};
  r.afterComponentButtons = {[&](const GUIStatusSnapshot&) {
                               seen.push_back("system status");
                               // The empty tooltip differs from the initial marker, so the button
                               // has been written by now, and the lamp already shows the backup
                               // warning.
                               EXPECT_EQ(at("dnsProxyStartButton").toolTip(), "");
                               EXPECT_EQ(at(lampSlot(kDNSProxyLine)).lampLevel(), 2);
                             },
                             [&](const GUIStatusSnapshot&) { seen.push_back("service file offer"); },
                             [&](const GUIStatusSnapshot&) { seen.push_back("runtime validation"); }};
  renderGUIStatusOnUI(r, s);
  EXPECT_EQ(seen, (std::vector<std::string>{"simple start 127.0.10.1", "system status", "service file offer",
                                            "runtime validation"}));
  EXPECT_EQ(at(lampLabelSlot(kDNSProxyLine)).text(),
            "DNS-Прокси: требуется проверка резервной копии DNS — нажмите «Проверить»");
  EXPECT_EQ(at(lampLabelSlot(kDNSProxyLine)).color, statusLabelTextColor(2));
  EXPECT_FALSE(at("dnsProxyStartButton").enabled());
}

TEST_F(RenderFixture, WhileBusyTheRenderingKeepsTheLifecycleButtonsOff) {
  busy = true;
  renderGUIStatusOnUI(renderer(), runningSnapshot());
  // The Windows DNS listing is disabled here along with the lifecycle buttons, while the service
  // page's refresh and DNS buttons stay usable.
  for (const char* name : {"simpleStopButtons.0", "simpleStopButtons.1", "dnsProxyStopButton", "windowsDNSButton",
                           "serviceStopButton", "serviceUninstallButton"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(at(name).enabled());
    EXPECT_EQ(at(name).toolTip(), kBusyButtonTip);
  }
  EXPECT_TRUE(at("serviceRefreshButton").enabled());
  EXPECT_TRUE(at("serviceDNSButton").enabled());
}

TEST_F(RenderFixture, AStartingChainPostsTheFourteenLifecycleButtonsBusy) {
  std::vector<std::function<void()>> chains;
  // The chain's body is stored and never run, so the key counts as running for the rest of the
  // test and no task work mixes with the button changes.
  GUITasks tasks{GUITaskHooks{.startThread = [&](std::function<void()> body) { chains.push_back(std::move(body)); }}};
  tasks.setButtonsBusyHook([this] { setLifecycleActionButtonsBusy(dispatch, slots); });
  // Enabled by hand first, so that a disabled button afterwards can only come from the posted
  // work.
  for (const char* name : kLifecycleButtons) at(name).setEnabled(true);
  for (const char* name : kAlwaysUsable) at(name).setEnabled(true);

  // From a background thread, as a task started by another task does.
  offGUI([&] { EXPECT_TRUE(tasks.runTaskKey("service-lifecycle", "Запуск DNS-Прокси", [] {})); });
  for (const char* name : kLifecycleButtons) EXPECT_TRUE(at(name).enabled()) << name << ": only posted so far";
  // All fourteen buttons change in one posted item, so the GUI thread never shows them half
  // disabled.
  EXPECT_EQ(ui.runPosted(), 1);
  for (const char* name : kLifecycleButtons) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(at(name).enabled());
    EXPECT_EQ(at(name).toolTip(), kBusyButtonTip);
  }
  for (const char* name : kAlwaysUsable) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(at(name).enabled());
    EXPECT_EQ(at(name).toolTip(), "initial");
  }
  // A queued request starts no chain, so it posts nothing more.
  EXPECT_TRUE(tasks.runTaskKey("service-lifecycle", "Остановка DNS-Прокси", [] {}));
  EXPECT_EQ(ui.runPosted(), 0);
  ASSERT_EQ(chains.size(), 1u);
}

TEST(ButtonAvailability, SetsBothAndIgnoresAMissingButton) {
  FakeSlot button(UIKind::button);
  setButtonAvailability(&button, false, "Подсказка");
  EXPECT_FALSE(button.enabled());
  EXPECT_EQ(button.toolTip(), "Подсказка");
  // An empty tooltip is written like any other and clears the earlier one.
  setButtonAvailability(&button, true, "");
  EXPECT_TRUE(button.enabled());
  EXPECT_EQ(button.toolTip(), "");
  // Passes by not crashing; there is nothing to compare.
  setButtonAvailability(nullptr, true, "ignored");
}

TEST(FileExists, OnlyAFileCounts) {
  testing::TempDir dir;
  const std::string file = dir.file("service.log");
  // dir.file only builds the path; nothing exists there until the stream below creates it.
  EXPECT_FALSE(fileExists(file));
  // The temporary stream closes at the end of the statement, so the file is complete before it is
  // checked.
  std::ofstream(platform::toFsPath(file)) << "line\r\n";
  EXPECT_TRUE(fileExists(file));
  EXPECT_FALSE(fileExists(dir.path())) << "a folder is not a log";
  EXPECT_FALSE(fileExists(""));
}

}  // namespace
}  // namespace vk
