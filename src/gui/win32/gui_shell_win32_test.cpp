// The Windows shell built in the test process under wine: the real main window with its
// slots, close to the tray, the tray's close item, the path without a tray and the layout
// switch, each run through the real message loop.
#include <gtest/gtest.h>

#include "core/app_log.h"
#include "core/config.h"
#include "core/config_files.h"
#include "domainrules/rules_server_address.h"
#include "gui/win32/message_loop.h"
#include "gui/win32/tray_icon_win32.h"
#include "gui/win32/validation_offers_postponed_win32.h"
#include "gui/win32/win32_shell.h"
#include "guiviews/framework/main_window_description.h"
#include "guiviews/window/gui_shell_steps.h"
#include "guiviews/window/gui_window_flows.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "support/manual_ui.h"
#include "support/temp_dir.h"

namespace vk::gui::win32 {
namespace {

using namespace std::chrono_literals;

// A tray that only records what the shell asks of it.
struct FakeTray final : TrayIconView {
  std::vector<std::string>* balloons;
  bool* removed;
  void showBalloon(const std::string& title, const std::string& text) override {
    balloons->push_back(title + ": " + text);
  }
  void setValidationEnabled(bool) override {}
  bool validationEnabled() const override { return false; }
  void remove() override { *removed = true; }
};

void collectNamed(const UINode& n, std::vector<const UINode*>& out) {
  if (!n.name.empty()) out.push_back(&n);
  for (const UINode& c : n.children) collectNamed(c, out);
}

struct Win32ShellTest : ::testing::Test {
  void SetUp() override {
    setAppLogSink([this](const std::string& line) { shell.log.appendLine(line); });
    shell.dispatch.setGUIThread(std::this_thread::get_id());
  }
  void TearDown() override {
    setAppLogSink(nullptr);
    pumpMessagesUntilIdle();
  }

  GUIStartOptions options(std::vector<std::string> args = {}) {
    GUIStartOptions o;
    o.args = std::move(args);
    o.config = defaultConfig();
    // The window's status passes ping the gateway: a loopback one.
    o.config.Gateway = "127.0.10.1";
    o.trayFactory = [this](TrayCallbacks cb) -> Result<std::unique_ptr<TrayIconView>> {
      callbacks = cb;
      if (!withTray) return fail("область уведомлений системы недоступна");
      auto t = std::make_unique<FakeTray>();
      t->balloons = &balloons;
      t->removed = &trayRemoved;
      return std::unique_ptr<TrayIconView>(std::move(t));
    };
    return o;
  }
  void create(const GUIStartOptions& o) {
    auto created = shell.createGUI(o);
    ASSERT_TRUE(created) << created.error().message();
    ASSERT_TRUE(pumpMessagesUntilIdle());
  }
  // Runs the real loop with `inside` posted to it; the loop's code, or -1 when it had not
  // ended after a generous bound.
  int loopCode(std::function<void()> inside) {
    shell.dispatch.runOnUI(std::move(inside));
    const UINT_PTR timer = SetTimer(nullptr, 0, 20000, [](HWND, UINT, UINT_PTR, DWORD) { PostQuitMessage(-1); });
    const int code = shell.runMessageLoop();
    KillTimer(nullptr, timer);
    return code;
  }
  void press(const std::string& name) {
    HWND control = shell.window()->control(name);
    ASSERT_NE(control, nullptr) << name;
    ASSERT_TRUE(IsWindowVisible(control) && IsWindowEnabled(control)) << name;
    SendMessageW(control, BM_CLICK, 0, 0);
    ASSERT_TRUE(pumpMessagesUntilIdle());
  }

  vk::testing::ScopedAppFolders folders;
  vk::testing::ManualUI flushes;
  ValidationOffersPostponed postponedValidation;
  Win32GUIShell shell{flushes};
  bool withTray = true;
  TrayCallbacks callbacks;
  std::vector<std::string> balloons;
  bool trayRemoved = false;
};

TEST_F(Win32ShellTest, TheWindowHasEveryNamedSlotWithItsInitialTextAndTheSimpleLayout) {
  const GUIStartOptions o = options();
  // Read before the loop runs: the window's first status pass and live-log fetch start at once
  // and write their lines as soon as their posts are pumped.
  auto created = shell.createGUI(o);
  ASSERT_TRUE(created) << created.error().message();
  ASSERT_NE(shell.mainWindow(), nullptr);
  wchar_t title[64] = {};
  GetWindowTextW(shell.mainWindow(), title, 64);
  EXPECT_EQ(std::wstring(title).rfind(L"Vardelkin ", 0), 0u);
  EXPECT_TRUE(IsWindowVisible(shell.mainWindow()));

  const UINode description = mainWindowDescription(mainWindowInputs(o, urlHost(rulesServerAPIURL())));
  std::vector<const UINode*> named;
  collectNamed(description, named);
  EXPECT_EQ(named.size(), mainWindowSlotNames().size());
  for (const UINode* n : named) {
    UISlot* s = shell.slot(n->name);
    ASSERT_NE(s, nullptr) << n->name;
    EXPECT_EQ(s->kind(), n->kind) << n->name;
    if (n->name.starts_with("domainRulesSummaryLabels")) {
      // Filled from the rules state by the start.
      EXPECT_TRUE(
          s->text().starts_with(n->name == slotOf("domainRulesSummaryLabels", 0) ? "Личных: " : "Ваших правил: "))
          << n->name << ": " << s->text();
    } else if (n->kind == UIKind::label || n->kind == UIKind::button || n->kind == UIKind::checkBox) {
      EXPECT_EQ(s->text(), n->text) << n->name;
    }
  }
  // Every click, change and activation the window names reaches a flow.
  EXPECT_EQ(handlersWithoutAction(shell, description), std::set<std::string>{});
  EXPECT_EQ(shell.slot("backgroundTasksLabel")->text(), "Фоновые задачи: готово");
  EXPECT_TRUE(shell.slot("simpleModeBody")->visible());
  EXPECT_FALSE(shell.slot("advancedSplitter")->visible());
  EXPECT_TRUE(shell.guiReady.load());
  // This shell's actions work; the service's buttons wait for a status pass to enable them.
  EXPECT_TRUE(shell.slot("advancedModeCheck")->enabled());
  EXPECT_FALSE(shell.slot("appAutoRouteStartButton")->enabled());
  EXPECT_EQ(SendMessageW(shell.mainWindow(), WM_GETICON, ICON_SMALL, 0) != 0, true);

  logf("a line for the pane");
  flushes.advance(75ms);
  EXPECT_TRUE(pumpMessagesUntil(
      [&] { return shell.slot("logPane")->text().find("a line for the pane") != std::string::npos; }, 10s));
}

TEST_F(Win32ShellTest, TheCloseBoxHidesToTheTrayWithOneBalloonAndTheTraysCloseExits) {
  create(options());
  ASSERT_TRUE(shell.hasTrayIcon());
  for (int i = 0; i < 2; ++i) {
    shell.showMainWindowFromTray();
    SendMessageW(shell.mainWindow(), WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindowVisible(shell.mainWindow()));
    EXPECT_FALSE(shell.dispatch.guiExiting.load());
  }
  ASSERT_EQ(balloons.size(), 1u);
  EXPECT_EQ(balloons[0], "Vardelkin: Программа продолжает работать. Дважды щёлкните значок, чтобы открыть окно.");
  EXPECT_EQ(loopCode([&] { callbacks.close(); }), 0);
  EXPECT_TRUE(shell.dispatch.guiExiting.load());
  EXPECT_TRUE(trayRemoved);
  EXPECT_FALSE(shell.hasTrayIcon());
  // After the exit nothing shows the window again, and a close goes through.
  shell.showMainWindowFromTray();
  EXPECT_FALSE(IsWindowVisible(shell.mainWindow()));
  EXPECT_TRUE(shell.handleMainWindowClosing());
}

TEST_F(Win32ShellTest, TheRealTrayIconsCloseItemEndsTheLoop) {
  GUIStartOptions o = options({"--tray"});
  o.trayFactory = [this](TrayCallbacks cb) {
    return win32TrayFactory(shell.mainWindow(),
                            TrayShell{.notify = [](DWORD, NOTIFYICONDATAW&) { return TRUE; }})(std::move(cb));
  };
  create(o);
  ASSERT_TRUE(shell.hasTrayIcon());
  EXPECT_FALSE(IsWindowVisible(shell.mainWindow()));  // a tray start stays hidden
  auto* tray = static_cast<Win32TrayIcon*>(shell.trayIcon());
  const HWND trayWindow = tray->messageWindow();
  EXPECT_EQ(loopCode([trayWindow] { SendMessageW(trayWindow, WM_COMMAND, MAKEWPARAM(kTrayCloseCommand, 0), 0); }), 0);
  EXPECT_TRUE(shell.dispatch.guiExiting.load());
  EXPECT_FALSE(shell.hasTrayIcon());
  EXPECT_FALSE(IsWindow(trayWindow));
}

TEST_F(Win32ShellTest, WithoutATrayTheWindowShowsEvenForATrayStartAndTheCloseBoxExits) {
  withTray = false;
  GUIStartOptions o = options({"--tray"});
  o.settings.MinimizeToTray = true;
  create(o);
  EXPECT_FALSE(shell.hasTrayIcon());
  EXPECT_TRUE(IsWindowVisible(shell.mainWindow()));
  EXPECT_FALSE(shell.closeToTray.load());
  EXPECT_FALSE(shell.slot("closeToTrayCheck")->checked());
  EXPECT_FALSE(shell.slot("closeToTrayCheck")->enabled());
  const HWND window = shell.mainWindow();
  EXPECT_EQ(loopCode([window] { PostMessageW(window, WM_CLOSE, 0, 0); }), 0);
  EXPECT_TRUE(shell.dispatch.guiExiting.load());
}

TEST_F(Win32ShellTest, AnExitBeforeTheLoopEndsItAtOnce) {
  create(options());
  shell.requestGUIExit();
  shell.requestGUIExit();  // once is enough
  EXPECT_EQ(shell.runMessageLoop(), 0);
  EXPECT_TRUE(trayRemoved);
}

TEST_F(Win32ShellTest, TheAdvancedBoxSwitchesLayoutsWithinTheWorkAreaAndTheSimpleSizeComesBack) {
  create(options());
  const HWND w = shell.mainWindow();
  const auto work = monitorWorkAreaPixels(w);
  ASSERT_TRUE(work);
  const int dpi = windowDPI(w);
  // The fit keeps the whole window in the work area, whatever the DPI, and the layout whole in it
  // as far as the work area holds it.
  auto inside = [&] {
    RECT r{}, c{};
    GetWindowRect(w, &r);
    GetClientRect(w, &c);
    const UISize least = shell.window()->layoutMinimumClientSize();
    const WindowSize frame = windowSizeForClient(w, {0, 0}, dpi);
    EXPECT_GE(c.right, std::min(least.width, work->width - frame.width));
    EXPECT_GE(c.bottom, std::min(least.height, work->height - frame.height));
    return r.left >= work->x && r.top >= work->y && r.right <= work->x + work->width &&
           r.bottom <= work->y + work->height;
  };
  auto client = [&] {
    RECT r{};
    GetClientRect(w, &r);
    return WindowSize{r.right, r.bottom};
  };
  EXPECT_TRUE(inside());
  auto nearMinimum = [&](WindowSize want) {
    const WindowSize got = shell.fittedMinimum(), lowered = adaptiveWindowMinSize(*work, dpi, want);
    // Lowered as far as the work area, the frame kept inside it too, takes.
    return got.width <= lowered.width + 1 && got.height <= lowered.height + 1 && got.width >= lowered.width - 24 &&
           got.height >= lowered.height - 24;
  };
  EXPECT_TRUE(nearMinimum({720, 560}));
  const WindowSize simple = client();

  press("advancedModeCheck");
  EXPECT_TRUE(shell.advancedMode());
  EXPECT_FALSE(shell.slot("simpleModeBody")->visible());
  EXPECT_TRUE(shell.slot("advancedSplitter")->visible());
  EXPECT_TRUE(inside());
  EXPECT_TRUE(nearMinimum({900, 560}));
  EXPECT_GT(client().width, simple.width);
  // Sizing by hand stops at the fitted minimum, and never below the layout's own.
  MINMAXINFO info{};
  SendMessageW(w, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  const WindowSize fitted = windowSizeForClient(
      w, {MulDiv(shell.fittedMinimum().width, dpi, 96), MulDiv(shell.fittedMinimum().height, dpi, 96)}, dpi);
  const UISize least = shell.window()->layoutMinimumClientSize();
  const WindowSize layout = windowSizeForClient(w, {least.width, least.height}, dpi);
  EXPECT_GE(info.ptMinTrackSize.x, std::min(fitted.width, work->width - 2 * windowMargin(dpi)) - 1);
  EXPECT_GE(info.ptMinTrackSize.x, std::min(layout.width, work->width));
  EXPECT_GE(info.ptMinTrackSize.y, std::min(layout.height, work->height));
  EXPECT_LE(info.ptMinTrackSize.y, work->height);

  press("advancedModeCheck");
  EXPECT_FALSE(shell.advancedMode());
  EXPECT_TRUE(shell.slot("simpleModeBody")->visible());
  EXPECT_TRUE(inside());
  EXPECT_NEAR(client().width, simple.width, 2);
  EXPECT_NEAR(client().height, simple.height, 2);
}

// The DNS settings form refuses a value the configuration cannot hold: the field and the form of
// value it takes in the form's status line, and nothing sent or saved.
TEST_F(Win32ShellTest, TheDNSSettingsFormRefusesAValueTheConfigurationCannotHold) {
  create(options());
  press("advancedModeCheck");
  HWND apply = nullptr;
  EnumChildWindows(
      shell.mainWindow(),
      [](HWND child, LPARAM found) -> BOOL {
        wchar_t caption[32] = {};
        GetWindowTextW(child, caption, 32);
        if (std::wstring(caption) != L"Применить") return TRUE;
        *reinterpret_cast<HWND*>(found) = child;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&apply));
  ASSERT_NE(apply, nullptr);
  struct Case {
    const wchar_t* gateway;
    const wchar_t* matchDNS;
    std::string message;
  };
  const Case cases[] = {
      {L"-n 5", L"127.0.0.8", "Шлюз VPN «-n 5» не принят: нужен IPv4-адрес шлюза, например 192.168.101.1"},
      {L"127.0.10.1", L"dns.example",
       "DNS совпадений «dns.example» не принят: нужен IPv4-адрес DNS-сервера, например 8.8.8.8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    SetWindowTextW(shell.window()->control("gatewayEdit"), c.gateway);
    SetWindowTextW(shell.window()->control("matchDNSEdit"), c.matchDNS);
    SendMessageW(apply, BM_CLICK, 0, 0);
    EXPECT_TRUE(pumpMessagesUntil(
        [&] {
          flushes.advance(75ms);
          return shell.slot("dnsSettingsStatusLabel")->text() == c.message;
        },
        10s))
        << shell.slot("dnsSettingsStatusLabel")->text();
    EXPECT_EQ(shell.tasks.busyTasks(), 0);
    EXPECT_FALSE(std::filesystem::exists(platform::toFsPath(serviceConfigPath())));
  }
}

// The shell's "runas" starts the elevated copy with a hidden show command, which the first
// ShowWindow of a process takes whatever it asks for; the copy's window must still come up.
// The test starts this program once more that way, with a filter that runs only the child.
constexpr const char* kStartedHiddenEnv = "VARDELKIN_TEST_STARTED_HIDDEN";

TEST_F(Win32ShellTest, StartedHiddenChild) {
  const auto report = platform::getEnv(kStartedHiddenEnv);
  if (!report) GTEST_SKIP() << "runs as the child of the test below";
  create(options());
  vk::testing::writeFile(*report, IsWindowVisible(shell.mainWindow()) ? "shown" : "hidden");
}

TEST(Win32ShellStartedHidden, TheWindowOfACopyStartedHiddenIsShown) {
  wchar_t self[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  std::wstring command = std::wstring(L"\"") + self + L"\" --gtest_filter=Win32ShellTest.StartedHiddenChild";
  vk::testing::TempDir dir;
  const std::string report = dir.file("window.txt");
  vk::testing::ScopedEnv marker(kStartedHiddenEnv, report);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION child{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child));
  ASSERT_EQ(WaitForSingleObject(child.hProcess, 120000), WAIT_OBJECT_0);
  DWORD code = 1;
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  EXPECT_EQ(code, 0u);
  ASSERT_TRUE(vk::testing::fileExists(report)) << "the child did not run";
  EXPECT_EQ(vk::testing::readFile(report), "shown");
}

}  // namespace
}  // namespace vk::gui::win32
