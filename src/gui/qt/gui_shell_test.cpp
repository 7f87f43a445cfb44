#include "gui/qt/gui_shell.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialog>
#include <QEventLoop>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "core/app_log.h"
#include "core/app_paths.h"
#include "core/build_info.h"
#include "core/service_api_client.h"
#include "domainrules/rules_server_address.h"
#include "domainrules/rules_store.h"
#include "gui/qt/gui_test_support.h"
#include "guiviews/framework/main_window_description.h"
#include "guiviews/framework/ui_setters.h"
#include "guiviews/window/gui_window_flows.h"
#include "platform/environment.h"
#include "support/cut_line_texts.h"
#include "support/manual_ui.h"
#include "support/temp_dir.h"
#include "winsim/state.h"

namespace vk::gui {
namespace {

using namespace std::chrono_literals;

// A tray that only records what the shell asks of it.
struct FakeTray final : TrayIconView {
  std::vector<std::string>* balloons;
  bool* removed;
  TrayCallbacks callbacks;
  bool validation = false;
  void showBalloon(const std::string& title, const std::string& text) override {
    balloons->push_back(title + ": " + text);
  }
  void setValidationEnabled(bool on) override { validation = on; }
  bool validationEnabled() const override { return validation; }
  void remove() override { *removed = true; }
};

// A service whose API answers GET /status and then holds the other queries of a status pass
// until the test lets go: a pass waits on it for as long as the test wants.
class HeldService final : public platform::HTTPClient {
 public:
  Result<platform::HTTPResponse> send(const platform::HTTPRequest& request) override {
    if (request.url == serviceAPIBaseURL() + "/status") {
      return platform::HTTPResponse{
          .status = 200, .headers = {}, .body = sformat(R"({"ok":true,"build":"%s","pid":7})", buildLabel)};
    }
    // The live view's polls are no part of a status pass.
    if (request.url.find("/dns-proxy/events") != std::string::npos) return fail("no live log here");
    std::unique_lock lock(mu_);
    ++held_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    return fail("the service said nothing");
  }
  int held() const {
    std::lock_guard lock(mu_);
    return held_;
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable changed_;
  int held_ = 0;
  bool released_ = false;
};

struct ShellFixture : ::testing::Test {
  // A fresh simulated machine: the window's status passes run its programs.
  vk::testing::TempDir machineDir;
  vk::testing::ScopedEnv machineEnv{winsim::stateDirEnv, machineDir.file("machine")};

  void SetUp() override {
    qttest::testApplication();
    setAppLogSink([this](const std::string& line) { shell.log.appendLine(line); });
    shell.dispatch.setGUIThread(std::this_thread::get_id());
  }
  void TearDown() override { setAppLogSink(nullptr); }

  GUIStartOptions options(std::vector<std::string> args = {}, bool withTray = false) {
    GUIStartOptions o;
    o.args = std::move(args);
    o.config = defaultConfig();
    // The window's status passes ask the service and ping the gateway: a loopback one.
    o.config.Gateway = "127.0.10.1";
    if (withTray) {
      o.trayFactory = [this](TrayCallbacks cb) -> Result<std::unique_ptr<TrayIconView>> {
        auto t = std::make_unique<FakeTray>();
        t->balloons = &balloons;
        t->removed = &trayRemoved;
        t->callbacks = cb;
        tray = t.get();
        return std::unique_ptr<TrayIconView>(std::move(t));
      };
    }
    return o;
  }
  void create(const GUIStartOptions& o) {
    auto created = shell.createGUI(o);
    ASSERT_TRUE(created) << created.error().message();
  }
  // Runs the loop until it ends or the time is up; true when it ended by itself.
  bool loopEnds(std::function<void()> inside) {
    bool timedOut = false;
    // The timers go with this call: a loop that ended early must not leave one that later
    // writes to this frame.
    QObject scope;
    QTimer::singleShot(0, &scope, [&] { inside(); });
    QTimer::singleShot(3000, &scope, [&] {
      timedOut = true;
      QCoreApplication::exit(1);
    });
    shell.runMessageLoop();
    return !timedOut;
  }
  QCheckBox* check(const std::string& slot) { return shell.widgets().as<QCheckBox>(slot); }
  // For tests that write the status lines themselves: the window's first status pass shown,
  // then the poller stopped, so no later pass takes the lines over.
  void settleStatusPasses() {
    auto* tasks = shell.widgets().as<QLabel>("backgroundTasksLabel");
    ASSERT_TRUE(qttest::pumpUntil([&] { return tasks->text().startsWith("Статусы обновлены: "); }, 60s));
    shell.flows->stop();
    ASSERT_TRUE(qttest::pumpUntil([&] { return !shell.flows->status().statusRefreshRunning(); }, 60s));
    qttest::pumpUntil([] { return false; }, 100ms);
  }

  vk::testing::ScopedAppFolders folders;
  vk::testing::ManualUI flushes;
  GUIShell shell{flushes};
  FakeTray* tray = nullptr;
  std::vector<std::string> balloons;
  bool trayRemoved = false;
};

TEST_F(ShellFixture, TheWindowIsBuiltWithEverySlotAndItsInitialState) {
  logf("before the window");
  create(options());
  MainWindowWidget* w = shell.mainWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->windowTitle(), "Vardelkin 15.13.35");
  EXPECT_EQ(shell.widgets().handles.size(), mainWindowSlotNames().size());
  for (const std::string& name : mainWindowSlotNames()) EXPECT_NE(shell.widgets().widget(name), nullptr) << name;
  EXPECT_EQ(shell.widgets().as<QLabel>(lampLabelSlot(0))->text(), "Служба: проверка...");
  EXPECT_EQ(shell.widgets().as<QLabel>(lampLabelSlot(6))->text(), "Монитор приложений: проверка...");
  EXPECT_EQ(shell.widgets().as<QLabel>("backgroundTasksLabel")->text(), "Фоновые задачи: готово");
  EXPECT_FALSE(shell.widgets().widget("dnsProxyStartButton")->isEnabled());
  // The service's buttons wait for a status pass to enable them.
  EXPECT_FALSE(shell.widgets().widget("appAutoRouteStartButton")->isEnabled());
  EXPECT_TRUE(w->isVisible());
  EXPECT_TRUE(shell.widgets().widget("simpleModeBody")->isVisible());
  EXPECT_FALSE(shell.widgets().widget("advancedSplitter")->isVisible());
  EXPECT_TRUE(shell.guiReady.load());
  EXPECT_FALSE(w->windowIcon().isNull());
  // The update button names the rules and update server's host alone.
  QPushButton* update = nullptr;
  for (QPushButton* b : w->findChildren<QPushButton*>()) {
    if (b->text() == "Проверить обновления") update = b;
  }
  ASSERT_NE(update, nullptr);
  const QString tip = update->toolTip();
  EXPECT_TRUE(tip.startsWith("Проверить наличие новой версии Vardelkin на ")) << tip.toStdString();
  EXPECT_TRUE(tip.endsWith(".") && !tip.contains("/") && tip.size() > 46) << tip.toStdString();

  auto* pane = shell.widgets().as<QPlainTextEdit>("logPane");
  flushes.advance(75ms);
  ASSERT_TRUE(qttest::pumpUntil([&] { return pane->toPlainText().contains("before the window"); }));
  // Offscreen there is no notification area: the no-tray path.
  EXPECT_TRUE(pane->toPlainText().contains("Значок области уведомлений недоступен: "));
}

// Every click, change and activation the real window names reaches a flow: the shell has an
// action of that name, and the flows it hands names to handle each. A handler added to the
// description without its flow is caught.
TEST_F(ShellFixture, EveryHandlerTheWindowNamesHasAnAction) {
  const GUIStartOptions o = options();
  create(o);
  UINode description = mainWindowDescription(mainWindowInputs(o, urlHost(rulesServerAPIURL())));
  ASSERT_TRUE(handlerNames(description).contains("startDNSProxyFromGUI"));
  EXPECT_EQ(handlersWithoutAction(shell, description), std::set<std::string>{});

  description.children.push_back(uiButton("Новая").on("aHandlerWithoutItsFlow"));
  EXPECT_EQ(handlersWithoutAction(shell, description), std::set<std::string>{"aHandlerWithoutItsFlow"});
}

// The rule editors and both summaries come from the rules state as soon as the window exists,
// also for a start hidden in the tray, whose online start waits until the window is shown.
// The rules state outlives the window and its tasks, as the process's does. A rules server that
// refuses at once: the online start, when it runs, fails on loopback.
struct RulesStateOfTheWindow {
  vk::testing::ScopedEnv rulesServer{"VARDELKIN_RULES_SERVER_URL", "https://127.0.0.1:9/api"};
  std::unique_ptr<DomainRulesStore> store;
};
struct StartFillFixture : RulesStateOfTheWindow, ShellFixture, ::testing::WithParamInterface<bool> {
  void TearDown() override {
    if (shell.flows) shell.flows->stop();
    EXPECT_TRUE(qttest::pumpUntil([&] { return shell.tasks.busyTasks() == 0; }, 60s));
    ShellFixture::TearDown();
  }
};

TEST_P(StartFillFixture, TheRuleEditorsAndSummariesAreFilledFromTheRulesStateAtTheStart) {
  const bool trayStart = GetParam();
  GUIStartOptions o = options(trayStart ? std::vector<std::string>{"--tray"} : std::vector<std::string>{}, true);
  store = std::make_unique<DomainRulesStore>(DomainRulesStoreOptions{.path = machineDir.file("rules/state.json")});
  o.config = store->initializeDomainRules(o.config);
  ASSERT_TRUE(store->setPersonalDomainRules({"b.example", "a.example"}));
  o.domainRulesStore = store.get();
  o.domainRulesState = [s = store.get()] { return s->domainRulesStateSnapshot(); };
  create(o);
  EXPECT_EQ(shell.mainWindow()->isVisible(), !trayStart);

  // Before any event is pumped.
  EXPECT_EQ(
      shell.widgets().as<QLabel>(slotOf("domainRulesSummaryLabels", 0))->text().toStdString(),
      "Личных: 2 · общих: 6 · итоговых: 8 · общий список: builtin-2026-07-24 · личные изменения ожидают отправки");
  for (int i : {1, 2}) {
    EXPECT_EQ(shell.widgets().as<QLabel>(slotOf("domainRulesSummaryLabels", i))->text().toStdString(),
              "Ваших правил: 2 · общих: 6 · применяется: 8")
        << i;
  }
  for (int i : {0, 1, 2}) {
    EXPECT_EQ(shell.slot(slotOf("domainRuleEditors", i))->text(), "a.example\r\nb.example") << i;
  }
}

INSTANTIATE_TEST_SUITE_P(VisibleAndTray, StartFillFixture, ::testing::Bool());

struct RuleEditsFixture : RulesStateOfTheWindow, ShellFixture {
  void TearDown() override {
    if (shell.flows) shell.flows->stop();
    EXPECT_TRUE(qttest::pumpUntil([&] { return shell.tasks.busyTasks() == 0; }, 60s));
    ShellFixture::TearDown();
  }
};

TEST_F(RuleEditsFixture, TypingUndoneBackToTheSavedRulesShowsTheNoteOfBefore) {
  GUIStartOptions o = options();
  store = std::make_unique<DomainRulesStore>(DomainRulesStoreOptions{.path = machineDir.file("rules/state.json")});
  o.config = store->initializeDomainRules(o.config);
  ASSERT_TRUE(store->setPersonalDomainRules({"a.example"}));
  o.domainRulesStore = store.get();
  o.domainRulesState = [s = store.get()] { return s->domainRulesStateSnapshot(); };
  create(o);
  auto* editor = shell.widgets().as<QPlainTextEdit>(slotOf("domainRuleEditors", 1));
  auto* note = shell.widgets().as<QLabel>(slotOf("simpleRulesStatusLabels", 0));
  ASSERT_NE(editor, nullptr);
  ASSERT_NE(note, nullptr);
  QCoreApplication::sendPostedEvents();
  const std::string before = note->text().toStdString();
  editor->setFocus();
  editor->moveCursor(QTextCursor::End);
  QTest::keyClicks(editor, "x");
  ASSERT_TRUE(qttest::pumpUntil([&] { return note->text() == "Есть несохранённые изменения"; }, 60s))
      << note->text().toStdString();
  QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
  ASSERT_EQ(editor->toPlainText().toStdString(), "a.example");
  // The note is posted from this thread: delivering what is posted shows it.
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(note->text().toStdString(), before);
}

TEST_F(ShellFixture, WithoutATrayTheWindowShowsEvenForTrayStartsAndClosingEnds) {
  GUIStartOptions o = options({"--tray"});
  o.settings.MinimizeToTray = true;
  create(o);
  EXPECT_TRUE(shell.mainWindow()->isVisible());
  EXPECT_FALSE(shell.closeToTray.load());
  EXPECT_FALSE(check("closeToTrayCheck")->isChecked());
  EXPECT_FALSE(check("closeToTrayCheck")->isEnabled());
  EXPECT_TRUE(loopEnds([&] { shell.mainWindow()->close(); }));
  EXPECT_TRUE(shell.dispatch.guiExiting.load());
}

TEST_F(ShellFixture, ATrayStartStaysHiddenAndClosingHidesToTheTrayWithOneBalloon) {
  create(options({"--tray"}, true));
  ASSERT_NE(tray, nullptr);
  EXPECT_FALSE(shell.mainWindow()->isVisible());
  EXPECT_TRUE(shell.closeToTray.load());
  tray->callbacks.open();
  EXPECT_TRUE(shell.mainWindow()->isVisible());
  shell.mainWindow()->close();
  EXPECT_FALSE(shell.mainWindow()->isVisible());
  shell.showMainWindowFromTray();
  shell.mainWindow()->close();
  EXPECT_FALSE(shell.dispatch.guiExiting.load());
  EXPECT_EQ(balloons, (std::vector<std::string>{
                          "Vardelkin: Программа продолжает работать. Дважды щёлкните значок, чтобы открыть окно."}));
  // Hidden to the tray the program runs on; the tray's "Закрыть" ends it whatever the box says.
  bool ranHidden = false;
  EXPECT_TRUE(loopEnds([&] {
    shell.mainWindow()->close();
    QTimer::singleShot(200, [&] {
      ranHidden = !shell.mainWindow()->isVisible() && !shell.dispatch.guiExiting.load();
      tray->callbacks.close();
    });
  }));
  EXPECT_TRUE(ranHidden);
  EXPECT_TRUE(shell.dispatch.guiExiting.load());
  EXPECT_TRUE(trayRemoved);
  EXPECT_FALSE(shell.hasTrayIcon());
  // Once exiting, the window neither hides nor shows, and closing is no longer cancelled.
  shell.showMainWindowFromTray();
  EXPECT_FALSE(shell.mainWindow()->isVisible());
  EXPECT_TRUE(shell.handleMainWindowClosing());
  shell.requestGUIExit();
}

TEST_F(ShellFixture, UntickingCloseToTrayMakesTheCloseButtonEndTheProgramAndIsSaved) {
  create(options({}, true));
  check("closeToTrayCheck")->click();
  EXPECT_FALSE(shell.closeToTray.load());
  EXPECT_FALSE(loadGUISettings().MinimizeToTray);
  EXPECT_TRUE(loopEnds([&] { shell.mainWindow()->close(); }));
  EXPECT_TRUE(balloons.empty());
}

TEST_F(ShellFixture, ASettingWithoutCloseToTrayStartsUnticked) {
  GUIStartOptions o = options({}, true);
  o.settings.MinimizeToTray = false;
  create(o);
  EXPECT_FALSE(check("closeToTrayCheck")->isChecked());
  EXPECT_TRUE(check("closeToTrayCheck")->isEnabled());
  EXPECT_FALSE(shell.closeToTray.load());
}

TEST_F(ShellFixture, ExitRequestedBeforeTheLoopEndsItAtOnce) {
  create(options());
  shell.requestGUIExit();
  shell.requestGUIExit();
  EXPECT_EQ(shell.runMessageLoop(), 0);
  // Nothing stays pending for a later modal loop (another window's dialog): it runs until ended.
  QEventLoop modal;
  bool ran = false;
  QTimer::singleShot(0, &modal, [&] {
    ran = true;
    modal.quit();
  });
  modal.exec();
  EXPECT_TRUE(ran);
}

TEST_F(ShellFixture, TheAdvancedBoxSwitchesLayoutsAndTheSimpleSizeComesBack) {
  create(options());
  shell.mainWindow()->resize(760, 580);
  const QSize simple = shell.mainWindow()->size();
  check("advancedModeCheck")->click();
  EXPECT_TRUE(shell.advancedMode());
  EXPECT_FALSE(shell.widgets().widget("simpleModeBody")->isVisible());
  EXPECT_TRUE(shell.widgets().widget("advancedSplitter")->isVisible());
  auto* pages = shell.widgets().widget("advancedSplitter")->findChild<QTabWidget*>();
  ASSERT_NE(pages, nullptr);
  EXPECT_EQ(pages->count(), 5);
  EXPECT_EQ(pages->tabText(4), "Служба");
  check("advancedModeCheck")->click();
  EXPECT_FALSE(shell.advancedMode());
  EXPECT_EQ(shell.mainWindow()->size(), simple);
  EXPECT_EQ(shell.widgets().as<QSplitter>("advancedSplitter")->handleWidth(), 8);
}

// The fitting on a real screen: the offscreen one, at the pixel ratio the run was started with.
TEST_F(ShellFixture, FittingFollowsTheScreensWorkAreaAndDPI) {
  create(options());
  QScreen* screen = shell.mainWindow()->screen();
  ASSERT_NE(screen, nullptr);
  const double ratio = screen->devicePixelRatio();
  const QRect avail = screen->availableGeometry();
  auto px = [ratio](int v) { return static_cast<int>(std::lround(v * ratio)); };
  const WindowRect work{px(avail.x()), px(avail.y()), px(avail.width()), px(avail.height())};
  struct Case {
    const char* name;
    QPoint startAt;
    QSize startSize;
    bool advanced;
    WindowSize target, minimum;
  };
  const Case cases[] = {
      {"simple at start", {0, 0}, {740, 680}, false, {740, 680}, {720, 560}},
      {"advanced from the simple layout", {0, 0}, {740, 680}, true, {1120, 690}, {900, 560}},
      {"a window moved off the screen comes back", {5000, -4000}, {300, 200}, true, {1120, 690}, {900, 560}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (shell.advancedMode()) shell.setAdvancedMode(false);
    shell.mainWindow()->setMinimumSize(0, 0);
    shell.mainWindow()->setGeometry(QRect(c.startAt, c.startSize));
    const QSize before = shell.mainWindow()->size();
    if (c.advanced) {
      shell.setAdvancedMode(true);
    } else {
      shell.fitMainWindowToMonitor(c.target, c.minimum);
    }
    const WindowFit want = fitWindow({work, static_cast<int>(std::lround(96 * ratio)), c.target, c.minimum,
                                      FitMode::fit, WindowSize{px(before.width()), px(before.height())}});
    const QRect got = shell.mainWindow()->geometry();
    EXPECT_NEAR(got.x(), want.bounds.x / ratio, 1);
    EXPECT_NEAR(got.y(), want.bounds.y / ratio, 1);
    EXPECT_NEAR(got.width(), want.bounds.width / ratio, 1);
    EXPECT_NEAR(got.height(), want.bounds.height / ratio, 1);
    EXPECT_TRUE(avail.contains(got)) << got.x() << "," << got.y() << " " << got.width() << "x" << got.height();
    EXPECT_EQ(shell.mainWindow()->minimumSize(), QSize(want.minimum.width, want.minimum.height));
  }
  if (ratio == 1.0) {
    // The offscreen screen at 96 DPI: 800 x 800; the advanced width is cut to 800 less 8 pixels
    // each side.
    ASSERT_EQ(avail, QRect(0, 0, 800, 800));
    shell.setAdvancedMode(false);
    shell.mainWindow()->resize(700, 500);
    shell.fitMainWindowToMonitor({740, 680}, {720, 560});
    EXPECT_EQ(shell.mainWindow()->geometry(), QRect(30, 60, 740, 680));
    shell.setAdvancedMode(true);
    EXPECT_EQ(shell.mainWindow()->geometry(), QRect(8, 55, 784, 690));
  } else if (ratio == 1.5) {
    // 144 DPI: a 12-pixel margin is 8 DIPs.
    shell.setAdvancedMode(false);
    shell.fitMainWindowToMonitor({740, 680}, {720, 560});
    EXPECT_EQ(shell.mainWindow()->geometry().topLeft(), QPoint(8, 8));
  }
}

TEST_F(ShellFixture, TheLogButtonPullsBothLogTailsIntoTheLog) {
  create(options());
  logf("a line of the GUI log");
  QPushButton* logButton = nullptr;
  for (QPushButton* b : shell.widgets().widget("logPane")->parentWidget()->findChildren<QPushButton*>()) {
    if (b->text() == "Журнал") logButton = b;
  }
  ASSERT_NE(logButton, nullptr);
  logButton->click();
  auto text = [&] { return shell.log.joined(); };
  ASSERT_TRUE(
      qttest::pumpUntil([&] { return text().find("== Задача завершена: Чтение журналов ==") != std::string::npos; }));
  // The line says the task is done until the status pass that its end asks for takes it over.
  auto* tasks = shell.widgets().as<QLabel>("backgroundTasksLabel");
  ASSERT_TRUE(qttest::pumpUntil(
      [&] { return tasks->text() == "Готово: Чтение журналов" || tasks->text().startsWith("Статусы обновлены: "); }));
  EXPECT_EQ(tasks->toolTip(), tasks->text());
  const std::string all = text();
  EXPECT_NE(all.find("===== tail " + serviceLogPath() + " ====="), std::string::npos);
  EXPECT_NE(all.find("Log not available: "), std::string::npos);
  EXPECT_NE(all.find("===== tail " + appLogPath() + " ====="), std::string::npos);
  // The chain thread may still be leaving its last hook.
  std::this_thread::sleep_for(50ms);
}

TEST_F(ShellFixture, StatusLinesTakeTheirLevelColourAndTextFromAnyThread) {
  create(options());
  ASSERT_NO_FATAL_FAILURE(settleStatusPasses());
  auto* lamp = shell.widgets().as<StatusLamp>(lampSlot(5));
  QLabel* label = shell.widgets().as<QLabel>(lampLabelSlot(5));
  ASSERT_NE(lamp, nullptr);
  struct Case {
    int level;
    QColor text;
  };
  const Case cases[] = {{1, QColor(20, 80, 20)}, {2, QColor(125, 75, 0)}, {7, QColor(25, 25, 25)}};
  for (const auto& c : cases) {
    std::thread([&] {
      setStatusLineState(shell.dispatch, shell.slot(lampSlot(5)), shell.slot(lampLabelSlot(5)), c.level,
                         "DNS-Прокси: уровень");
    }).join();
    EXPECT_NE(lamp->level.load(), c.level) << "applied only by the GUI thread";
    ASSERT_TRUE(qttest::pumpUntil([&] { return lamp->level.load() == c.level; }));
    EXPECT_EQ(label->palette().color(QPalette::WindowText), c.text);
    EXPECT_EQ(label->text(), "DNS-Прокси: уровень");
  }
  setLabelText(shell.dispatch, shell.slot(lampLabelSlot(5)), "<nil>");
  EXPECT_EQ(label->text(), "<nil>");
  EXPECT_EQ(label->toolTip(), "<nil>");
}

// What the pointer shows resting over a widget, as Qt asks it: the widget and then its parents
// until one has a tip. Empty when none shows one.
QString toolTipOver(QWidget* w) {
  const QPoint at = w->rect().center();
  QHelpEvent event(QEvent::ToolTip, at, w->mapToGlobal(at));
  QApplication::sendEvent(w, &event);
  // The event comes back accepted when a widget on the way showed its tip.
  const QString shown = event.isAccepted() ? QToolTip::text() : QString();
  QToolTip::hideText();
  return shown;
}

// The control check's offer, which the window opens a moment after its start, is put off the
// moment it shows: the tests here pump the loop while it would wait for an answer.
struct ModalOffersPutOff {
  ModalOffersPutOff() {
    timer.callOnTimeout([] {
      if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
    });
    timer.start(50);
  }
  QTimer timer;
};

// A status text too long for its line shows whole where the pointer rests on it, and only
// while it is cut; a label with a tip of its own keeps that. The splitters' tips lie on their
// handles only, never over a pane's widgets.
TEST_F(ShellFixture, ACutLineShowsItsWholeTextAndTheSplittersTipsOnlyTheirHandles) {
  const ModalOffersPutOff offers;
  create(options());
  ASSERT_NO_FATAL_FAILURE(settleStatusPasses());
  shell.setAdvancedMode(true);
  auto* pages = shell.widgets().widget("advancedSplitter")->findChild<QTabWidget*>();
  ASSERT_NE(pages, nullptr);
  pages->setCurrentIndex(3);
  QApplication::processEvents();
  const std::string& longer = vk::testing::kLongServiceLine;
  std::vector<vk::testing::CutLineCase> cases = vk::testing::cutLineCases();
  cases.push_back({slotOf("systemStatusFactLabels", 0), longer + ", " + longer, "Служба Windows: да"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slot);
    auto* label = shell.widgets().as<QLabel>(c.slot);
    ASSERT_NE(label, nullptr);
    ASSERT_TRUE(label->isVisible());
    label->setToolTip({});
    shell.slot(c.slot)->setText(c.longer);
    QApplication::processEvents();
    EXPECT_EQ(toolTipOver(label).toStdString(), c.longer);
    shell.slot(c.slot)->setText(c.shorter);
    QApplication::processEvents();
    EXPECT_EQ(toolTipOver(label), QString()) << "a whole line needs no tip";
  }
  // A tip of its own stays, cut or not.
  shell.slot("upstreamHealthLabel")->setToolTip("8.8.8.8: исправен");
  shell.slot("upstreamHealthLabel")->setText(longer);
  QApplication::processEvents();
  EXPECT_EQ(toolTipOver(shell.widgets().widget("upstreamHealthLabel")), "8.8.8.8: исправен");

  for (const char* name : {"advancedSplitter", "systemStatusSplitter"}) {
    SCOPED_TRACE(name);
    auto* splitter = shell.widgets().as<QSplitter>(name);
    ASSERT_NE(splitter, nullptr);
    ASSERT_GE(splitter->count(), 2);
    EXPECT_TRUE(splitter->toolTip().isEmpty());
    const QString handleTip = splitter->handle(1)->toolTip();
    EXPECT_FALSE(handleTip.isEmpty());
    EXPECT_EQ(toolTipOver(splitter->handle(1)), handleTip);
  }
  // Over a lamp and its line, inside the panel, nothing of the splitter's.
  const QString splitterTip =
      QString::fromStdString(findNamed(mainWindowDescription(MainWindowInputs{}), "advancedSplitter")->toolTip);
  for (int line = 0; line < kStatusLines; ++line) {
    SCOPED_TRACE(line);
    EXPECT_EQ(toolTipOver(shell.widgets().widget(lampSlot(line))), QString());
    EXPECT_NE(toolTipOver(shell.widgets().widget(lampLabelSlot(line))), splitterTip);
  }
  // Nor over a line of the system's state, which its own splitter holds.
  const QString factsTip =
      QString::fromStdString(findNamed(mainWindowDescription(MainWindowInputs{}), "systemStatusSplitter")->toolTip);
  shell.slot(slotOf("systemStatusFactLabels", 1))->setToolTip("");
  shell.slot(slotOf("systemStatusFactLabels", 1))->setText("Версии: да");
  EXPECT_NE(toolTipOver(shell.widgets().widget(slotOf("systemStatusFactLabels", 1))), factsTip);
  EXPECT_EQ(toolTipOver(shell.widgets().widget(slotOf("systemStatusFactLabels", 1))), QString());
}

// The status panel stays where it is whatever the length of the texts it shows.
TEST_F(ShellFixture, TheStatusPanelsPlaceDoesNotFollowItsTexts) {
  const ModalOffersPutOff offers;
  create(options());
  ASSERT_NO_FATAL_FAILURE(settleStatusPasses());
  shell.setAdvancedMode(true);
  QApplication::processEvents();
  QWidget* panel = shell.widgets().as<QSplitter>("advancedSplitter")->widget(1);
  const QRect before = panel->geometry();
  for (const char* text :
       {"Служба: работает, запуск — автоматически, PID=4242, сборка=15.13.35-network-link-changes, работает 99999 с",
        "Служба: нет"}) {
    SCOPED_TRACE(text);
    for (int line = 0; line < kStatusLines; ++line) shell.slot(lampLabelSlot(line))->setText(text);
    shell.slot("upstreamHealthLabel")->setText(text);
    qttest::pumpUntil([] { return false; }, 100ms);
    EXPECT_EQ(panel->geometry(), before);
  }
}

TEST_F(ShellFixture, ClearEmptiesThePane) {
  create(options());
  logf("one");
  flushes.advance(75ms);
  auto* pane = shell.widgets().as<QPlainTextEdit>("logPane");
  ASSERT_TRUE(qttest::pumpUntil([&] { return !pane->toPlainText().isEmpty(); }));
  for (QPushButton* b : pane->parentWidget()->findChildren<QPushButton*>()) {
    if (b->text() == "Очистить") b->click();
  }
  EXPECT_TRUE(pane->toPlainText().isEmpty());
  EXPECT_TRUE(shell.log.lines().empty());
}

// Labels the description does not elide wrap instead of being cut inside a word: at the
// window's minimum size, in the simple layout and on the applications page, each long label
// shows its whole text (run at 96 DPI and, through the 144-DPI run, at 1.5 times). The
// offscreen screen at 1.5 times is smaller than the advanced layout, whose minimum the
// fitting then lowers to the screen; the layout's own minimum is what the labels must fit.
TEST_F(ShellFixture, UnelidedLabelsWrapAndShowTheirWholeText) {
  create(options());
  struct Case {
    const char* start;
    bool advanced;
  };
  const Case cases[] = {{"Минимальный набор действий", false},
                        {"Выберите строку, чтобы проверять", true},
                        {"Найденные TCP-соединения", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    shell.setAdvancedMode(c.advanced);
    if (c.advanced) shell.widgets().widget("advancedSplitter")->findChild<QTabWidget*>()->setCurrentIndex(2);
    MainWindowWidget* w = shell.mainWindow();
    w->resize(w->minimumSize().expandedTo(w->minimumSizeHint()));
    QApplication::processEvents();
    QLabel* label = nullptr;
    for (QLabel* l : w->findChildren<QLabel*>()) {
      if (l->isVisible() && l->text().startsWith(QString::fromUtf8(c.start))) label = l;
    }
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->wordWrap());
    const QRect area = label->contentsRect();
    const QFontMetrics fm(label->font());
    const QRect need = fm.boundingRect(QRect(0, 0, area.width(), 1 << 20), Qt::TextWordWrap, label->text());
    EXPECT_LE(need.height(), area.height()) << "the text needs more lines than the label shows";
    EXPECT_LE(need.width(), area.width());
    for (const QString& word : label->text().split(' ')) EXPECT_LE(fm.horizontalAdvance(word), area.width());
    EXPECT_GE(label->height(), label->heightForWidth(label->width()));
    EXPECT_TRUE(w->rect().contains(QRect(label->mapTo(w, QPoint(0, 0)), label->size())));
  }
}

// The DNS settings' address fields show a whole address, the longest a dotted IPv4 address can be,
// at the window's minimum size (at 96 DPI and, through the 144-DPI run, at 1.5 times).
TEST_F(ShellFixture, FittingLeavesTheAddressFieldsRoomForAWholeAddress) {
  create(options());
  shell.setAdvancedMode(true);
  MainWindowWidget* w = shell.mainWindow();
  for (const char* name : {"gatewayEdit", "matchDNSEdit"}) {
    SCOPED_TRACE(name);
    auto* edit = shell.widgets().as<QLineEdit>(name);
    // The tab and sub-tab that hold the field are the current ones.
    for (QWidget* page = edit; page != nullptr; page = page->parentWidget()) {
      if (auto* stack = qobject_cast<QStackedWidget*>(page->parentWidget())) stack->setCurrentWidget(page);
    }
    w->resize(w->minimumSize().expandedTo(w->minimumSizeHint()));
    QApplication::processEvents();
    ASSERT_TRUE(edit->isVisible());
    edit->setText(QStringLiteral("255.255.255.255"));
    QStyleOptionFrame frame;
    frame.initFrom(edit);
    frame.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, edit);
    const QMargins margins = edit->textMargins();
    // Qt keeps two pixels free on each side of the text inside the contents.
    const int room = edit->style()->subElementRect(QStyle::SE_LineEditContents, &frame, edit).width() - margins.left() -
                     margins.right() - 4;
    EXPECT_LE(QFontMetrics(edit->font()).horizontalAdvance(edit->text()), room) << "width " << edit->width();
  }
}

// A pass waiting on a silent service holds only its own thread: the window runs posted work,
// its log pane flushes, a refresh asked for meanwhile returns at once and starts no second
// pass beside the first, and the lines change only once the pass has its answers.
TEST_F(ShellFixture, ASilentServiceHoldsThePassButNeverTheWindow) {
  HeldService* service = nullptr;
  GUIStartOptions o = options();
  o.statusSources = [&service] {
    auto live = std::make_unique<LiveGUIStatusSources>();
    auto held = std::make_unique<HeldService>();
    service = held.get();
    live->http = std::move(held);
    live->runner = platform::makeProcessRunner();
    live->memory = std::make_unique<GUIStatusMemory>([](const std::string&) { return false; });
    live->sources = makeGUIStatusSources(*live->memory, *live->http, *live->runner);
    return live;
  };
  // The service runs this very build, so nothing offers to update its file.
  std::filesystem::create_directories(std::filesystem::path(serviceBinaryPath()).parent_path());
  std::filesystem::copy_file(*platform::executablePath(), serviceBinaryPath());
  create(o);
  ASSERT_NE(service, nullptr);
  // Whatever fails below, the pass is let go before the shell waits for it.
  struct LetGo {
    HeldService* s;
    ~LetGo() { s->release(); }
  } letGo{service};
  // The first pass has its API answer and now waits on the four queries that follow it.
  ASSERT_TRUE(qttest::pumpUntil([&] { return service->held() == 4; }, 60s));

  std::atomic<bool> ran{false};
  std::thread([&] { shell.dispatch.runOnUI([&] { ran = true; }); }).join();
  ASSERT_TRUE(qttest::pumpUntil([&] { return ran.load(); }));
  logf("строка во время прохода");
  flushes.advance(75ms);
  auto* pane = shell.widgets().as<QPlainTextEdit>("logPane");
  ASSERT_TRUE(qttest::pumpUntil([&] { return pane->toPlainText().contains("строка во время прохода"); }));
  shell.flows->status().requestStatusRefreshWithProbe(true);
  EXPECT_TRUE(shell.flows->status().statusRefreshRunning());
  EXPECT_EQ(service->held(), 4);
  EXPECT_EQ(shell.slot(lampLabelSlot(1))->text(), "API службы: проверка...");

  service->release();
  ASSERT_TRUE(
      qttest::pumpUntil([&] { return shell.slot(lampLabelSlot(1))->text().starts_with("API службы: доступен"); }, 60s))
      << shell.slot(lampLabelSlot(1))->text();
  // The refresh asked for during the first pass runs after it.
  EXPECT_TRUE(qttest::pumpUntil([&] { return service->held() >= 8; }, 60s));
}

}  // namespace
}  // namespace vk::gui
