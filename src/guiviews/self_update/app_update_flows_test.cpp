// The window's self-update over a scripted update server: the polling on fake time, the header
// text and box of every outcome of a check and of a download, the offer over the window and in
// the tray, the hand-over and the exit, the confirmation after a restart, and that a second
// accepted offer never starts a second download.
#include "guiviews/self_update/app_update_flows.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "guiviews/framework/server_text.h"
#include "support/fake_app_update_ports.h"
#include "support/fake_ui_slots.h"
#include "support/fake_window_shell.h"
#include "support/manual_ui.h"
#include "support/temp_dir.h"

namespace vk::app_update_flows_test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kBuild = "15.13.35-network-link-changes";
constexpr const char* kNewBuild = "15.13.36-network-link-changes";

// An offer that passes the refusal checks by default; a test spoils one field to get a refusal. A
// build without a dash would become its own version, since substr then takes the whole string.
appReleaseInfo release(const std::string& build = kNewBuild) {
  appReleaseInfo r;
  r.Product = "vardelkin";
  r.Version = build.substr(0, build.find('-'));
  r.Build = build;
  // Exactly 5.5 MiB (5.5 × 1048576), which gives the offer text a size with a real decimal.
  r.FileSize = 5767168;
  r.SHA256 = std::string(64, 'a');
  // The spaces around the notes let the offer text show that they are trimmed.
  r.Notes = "  Исправления.  ";
  return r;
}

// A successful answer that carries an update, with the newer build unless the test passes its own
// release.
AppUpdateRequestResult available(const appReleaseInfo& r = release()) {
  AppUpdateRequestResult out;
  out.Status = 200;
  out.Answer.OK = true;
  out.Answer.UpdateAvailable = true;
  out.Answer.Release = r;
  out.Answer.DownloadURL = "https://127.0.0.1/download";
  return out;
}
// UpdateAvailable stays unset, which makes this the answer for no update. It also serves as the
// accepted reply to a confirmation.
AppUpdateRequestResult upToDate() {
  AppUpdateRequestResult out;
  out.Status = 200;
  out.Answer.OK = true;
  return out;
}
// Carries an error and no answer, as a request that failed.
AppUpdateRequestResult failed(const std::string& text) {
  AppUpdateRequestResult out;
  out.Err = Error(text);
  return out;
}

// Records what would be shown and answers at once. The lists are locked because the last test
// reaches them from task threads while its own thread reads the count.
class RecordingPrompts final : public UIPrompts {
 public:
  struct Shown {
    std::string title, text;
    MessageIcon icon;
    bool operator==(const Shown&) const = default;
  };
  void messageBox(const std::string& title, const std::string& text, MessageIcon icon) override {
    std::lock_guard lock(mu);
    boxes.push_back({title, text, icon});
  }
  bool askYesNo(const std::string& title, const std::string& text, MessageIcon icon) override {
    std::lock_guard lock(mu);
    asked.push_back({title, text, icon});
    // The reply is set by the test beforehand, so a question never blocks: the default is to
    // decline.
    return yes;
  }
  Result<std::string> runDialog(const UINode&) override { return std::string(); }
  Result<std::string> chooseOpenFile(const std::string&, const std::string&) override { return std::string(); }

  // The locked way to count questions while tasks may still be adding to them.
  std::size_t askedCount() {
    std::lock_guard lock(mu);
    return asked.size();
  }

  std::mutex mu;
  bool yes = false;
  std::vector<Shown> boxes;
  std::vector<Shown> asked;
};

class RecordingTray final : public TrayIconView {
 public:
  void showBalloon(const std::string& title, const std::string& text) override {
    // Title and text are joined with a bar, so one string comparison checks both.
    balloons.push_back(title + "|" + text);
  }
  void setValidationEnabled(bool) override {}
  bool validationEnabled() const override { return false; }
  void remove() override {}
  std::vector<std::string> balloons;
};

// The flow with task chains held until the test runs them on its own thread, and a window
// whose dispatcher runs everything at once.
class AppUpdateFlowsTest : public ::testing::Test {
 protected:
  AppUpdateFlowsTest()
      : tasks(GUITaskHooks{.log = nullptr,
                           .setTasksLabel = nullptr,
                           .setButtonsBusy = nullptr,
                           .requestStatusRefresh = nullptr,
                           .startThread = [this](std::function<void()> body) { held.push_back(std::move(body)); }}) {
    // Attached before any flow is built, so what the flow posts to the window goes through the
    // manual UI.
    dispatch.attachMainWindow(ui);
    slots.add("updateStatusLabel");
    shell.icon = &tray;
  }

  AppUpdateFlowDeps deps() {
    // The callbacks read the fixture's fields when they are called, not when they are set. A test
    // can thus change answer, download or launch between two checks of the same flow.
    server->onLoad = [this] {
      // Counted on entry, which lets onClearStale tell whether it ran before or after this
      // request.
      ++checks;
      return answer;
    };
    server->onDownload = [this](const ReleaseProgressFn& progress, const appReleaseInfo& offered) {
      offeredForDownload.push_back(offered);
      return download(progress, offered);
    };
    server->onLaunch = [this](const std::string& path, const appReleaseInfo& r) {
      launched.push_back({path, r});
      return launch;
    };
    server->onConfirm = [this](const std::string& previous) {
      confirmed.push_back(previous);
      return confirmAnswer;
    };
    server->onClearStale = [this] {
      clearedBeforeCheck.push_back(checks);
      return staleCleared;
    };
    return AppUpdateFlowDeps{
        .tasks = &tasks,
        .dispatch = &dispatch,
        .delays = &ui,
        .prompts = &prompts,
        .updateStatusLabel = slots.slot("updateStatusLabel"),
        .window = &shell,
        .log = [this](const std::string& line) { logged.push_back(line); },
        .build = kBuild,
        .server = server,
        .startThread = [this](std::function<void()> body) { held.push_back(std::move(body)); },
        .offeredBefore = offeredBefore,
    };
  }
  // Built on first use, so a test can set offeredBefore first, which is copied into the flow at
  // that moment. After flows_.reset() the next call makes a fresh flow with no claimed flags and
  // no memory of earlier offers.
  AppUpdateFlows& flows() {
    if (!flows_) flows_ = std::make_unique<AppUpdateFlows>(deps());
    return *flows_;
  }
  void runTasks() {
    // Each body is taken off the queue before it runs, because it may add more: an accepted offer
    // queues a download while the check is still on the stack. One call therefore carries a check
    // through to its final outcome.
    while (!held.empty()) {
      auto body = std::move(held.front());
      held.pop_front();
      body();
    }
  }
  std::string label() { return slots.slot("updateStatusLabel")->text(); }

  // Serves as the dispatcher's window and as the delay runner, so timers fire only when a test
  // advances it.
  testing::ManualUI ui;
  GUIDispatch dispatch;
  // Declared before tasks, whose thread hook pushes into it, so it is built earlier and destroyed
  // later.
  std::deque<std::function<void()>> held;
  GUITasks tasks;
  testing::FakeSlots slots;
  RecordingPrompts prompts;
  RecordingTray tray;
  // Whether the window shows, its tray (the one above unless taken away), and the exits.
  testing::FakeWindowShell shell;
  std::shared_ptr<testing::FakeAppUpdateServer> server = std::make_shared<testing::FakeAppUpdateServer>();
  std::string offeredBefore;
  int checks = 0;
  std::vector<std::string> logged;
  AppUpdateRequestResult answer = upToDate();
  std::function<AppUpdateDownload(const ReleaseProgressFn&, const appReleaseInfo&)> download =
      [](const ReleaseProgressFn&, const appReleaseInfo& offered) {
        return AppUpdateDownload{.Path = "/updates/" + offered.Build + "/Vardelkin.exe", .Release = offered};
      };
  std::vector<appReleaseInfo> offeredForDownload;
  std::vector<std::pair<std::string, appReleaseInfo>> launched;
  // A default Status is success, so the helper launches unless a test sets an error.
  Status launch;
  std::vector<std::string> confirmed;
  AppUpdateRequestResult confirmAnswer = upToDate();
  std::vector<int> clearedBeforeCheck;  // the checks made before each clearing
  int staleCleared = 0;
  // Declared last and so destroyed first, while the ticker's delay runner and the other parts the
  // flow points to still exist.
  std::unique_ptr<AppUpdateFlows> flows_;
};

TEST_F(AppUpdateFlowsTest, TheFirstCheckComesAfterFifteenSecondsThenEveryThreeHoursAndNeverTwoAtOnce) {
  flows().startAppUpdatePolling();
  flows().startAppUpdatePolling();  // once per process
  // One millisecond short of the 15000 ms delay; the next step of 1 ms reaches it, which pins the
  // delay to the exact value.
  ui.advance(14999ms);
  runTasks();
  EXPECT_EQ(checks, 0);
  ui.advance(1ms);
  runTasks();
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(label(), "Установлена актуальная версия");

  // The same edge for the interval, counted from the first check: nothing one millisecond early, a
  // second check on time.
  ui.advance(kAppUpdateCheckInterval - 1ms);
  runTasks();
  EXPECT_EQ(checks, 1);
  ui.advance(1ms);
  runTasks();
  EXPECT_EQ(checks, 2);

  // A tick while a check is still queued queues nothing more; the next tick after it ended does.
  ui.advance(kAppUpdateCheckInterval);
  // The task is left in the queue on purpose, so the check flag stays claimed while the next tick
  // arrives.
  ASSERT_EQ(held.size(), 1u);
  EXPECT_TRUE(flows().checkRunning());
  ui.advance(kAppUpdateCheckInterval);
  // Still one: the tick found the flag claimed and queued nothing, but the ticker itself kept
  // going.
  EXPECT_EQ(held.size(), 1u);
  runTasks();
  EXPECT_EQ(checks, 3);
  EXPECT_FALSE(flows().checkRunning());
  ui.advance(kAppUpdateCheckInterval);
  runTasks();
  EXPECT_EQ(checks, 4);

  // Stopped: the next tick ends the polling without a check.
  flows().stopAppUpdatePolling();
  ui.advance(kAppUpdateCheckInterval);
  runTasks();
  EXPECT_EQ(checks, 4);
  // The tick that was still due has fired without arming another, so the polling chain has ended.
  EXPECT_EQ(ui.pendingTimers(), 0u);
  EXPECT_TRUE(prompts.boxes.empty());
}

TEST_F(AppUpdateFlowsTest, PollingStoppedBeforeTheFirstCheckChecksNothing) {
  flows().startAppUpdatePolling();
  flows().stopAppUpdatePolling();
  // Passes both the first check's time and the time of the tick that would have followed it.
  ui.advance(kFirstAppUpdateCheckDelay + kAppUpdateCheckInterval);
  runTasks();
  EXPECT_EQ(checks, 0);
  // The first delay found polling off and returned before starting the ticker, so no timer is
  // left.
  EXPECT_EQ(ui.pendingTimers(), 0u);
}

TEST_F(AppUpdateFlowsTest, EveryOutcomeOfACheckHasItsHeaderTextAndOnlyAnInteractiveCheckABox) {
  using Shown = RecordingPrompts::Shown;
  struct Case {
    std::string name;
    AppUpdateRequestResult answer;
    bool interactive;
    std::string label;
    std::vector<Shown> boxes;
    std::vector<std::string> logged;
  };
  const std::vector<Case> cases = {
      {"failed, automatic",
       failed("сервер обновлений вернул некорректный ответ"),
       false,
       "Обновления: сервер временно недоступен",
       {},
       {"Проверка обновления не выполнена: сервер обновлений вернул некорректный ответ"}},
      {"failed, interactive",
       failed("HTTP 503"),
       true,
       "Обновления: сервер временно недоступен",
       {{kAppUpdateBoxTitle, "Не удалось проверить обновление:\r\nHTTP 503", MessageIcon::warning}},
       {"Проверка обновления не выполнена: HTTP 503"}},
      {"up to date, automatic", upToDate(), false, "Установлена актуальная версия", {}, {}},
      {"up to date, interactive",
       upToDate(),
       true,
       "Установлена актуальная версия",
       {{kAppUpdateBoxTitle, "Установлена актуальная версия 15.13.35-network-link-changes.", MessageIcon::information}},
       {}},
  };
  // Checks that end without an offer. The log line is the same kind for both ways of asking, while
  // the box depends on the interactive flag.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new flow for each case; the boxes and the log belong to the fixture and are cleared by
    // hand.
    flows_.reset();
    prompts.boxes.clear();
    logged.clear();
    answer = c.answer;
    ASSERT_TRUE(flows().checkForAppUpdates(c.interactive));
    runTasks();
    EXPECT_EQ(label(), c.label);
    EXPECT_EQ(prompts.boxes, c.boxes);
    EXPECT_EQ(logged, c.logged);
    EXPECT_TRUE(prompts.asked.empty());
    EXPECT_TRUE(launched.empty());
    EXPECT_FALSE(flows().checkRunning());
  }
}

TEST_F(AppUpdateFlowsTest, AnOfferOfTheRunningBuildOrAnOlderOneIsRefusedInTheHeaderAndTheLog) {
  // Its version becomes 1.0.0, lower than the running 15.13.35.
  appReleaseInfo older = release("1.0.0-old");
  appReleaseInfo empty = release();
  empty.FileSize = 0;
  appReleaseInfo negative = release();
  negative.FileSize = -1;
  appReleaseInfo huge = release();
  // The smallest size above the limit, so the limit's upper edge is tested and not just some large
  // number.
  huge.FileSize = kMaxUpdateFileBytes + 1;
  appReleaseInfo badHash = release();
  badHash.SHA256 = "not a hash";
  struct Case {
    std::string name;
    appReleaseInfo offered;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"the running build", release(kBuild), "сервер предложил уже установленную сборку " + std::string(kBuild)},
      {"an older version", older, "сервер предложил более старую версию 1.0.0 (установлена 15.13.35)"},
      {"size 0", empty, "сервер указал недопустимый размер обновления"},
      {"size -1", negative, "сервер указал недопустимый размер обновления"},
      {"over the download limit", huge, "сервер указал недопустимый размер обновления"},
      {"a malformed hash", badHash, "сервер не передал контрольную сумму обновления"},
  };
  // Were a bad offer to reach the question, this answer would go on to a download, and the checks
  // for empty lists below would catch it.
  prompts.yes = true;
  for (const Case& c : cases) {
    for (const bool interactive : {false, true}) {
      SCOPED_TRACE(c.name + (interactive ? ", interactive" : ", automatic"));
      // Needed for the second round as well, so that it starts without anything remembered from
      // the first.
      flows_.reset();
      prompts.boxes.clear();
      logged.clear();
      answer = available(c.offered);
      ASSERT_TRUE(flows().checkForAppUpdates(interactive));
      runTasks();
      EXPECT_EQ(label(), "Обновление отклонено: " + c.reason);
      // One log line for both modes, which also shows that the refusal is logged once.
      EXPECT_EQ(logged, std::vector<std::string>{"Предложенное обновление отклонено: " + c.reason});
      const std::vector<RecordingPrompts::Shown> boxes = {
          {kAppUpdateBoxTitle, "Не удалось проверить обновление:\r\n" + c.reason, MessageIcon::warning}};
      EXPECT_EQ(prompts.boxes, interactive ? boxes : std::vector<RecordingPrompts::Shown>{});
      EXPECT_TRUE(prompts.asked.empty()) << "nothing is offered";
      EXPECT_TRUE(tray.balloons.empty());
      EXPECT_TRUE(offeredForDownload.empty()) << "nothing is downloaded";
      EXPECT_TRUE(launched.empty());
      EXPECT_FALSE(flows().checkRunning());
    }
  }
  // The same version in another build is an update, and so is a version that does not compare,
  // offered with its text as the server gave it.
  answer = available(release("15.13.35-hotfix"));
  // The version equals the running one, but the build differs, and that is enough for an offer.
  // The prompt still answers yes, so this goes through to a download.
  flows().checkForAppUpdates(false);
  runTasks();
  EXPECT_EQ(prompts.asked.size(), 1u);
  EXPECT_EQ(offeredForDownload.size(), 1u);
  // The download above was handed over and keeps its claim, so the old flow would refuse any
  // further check.
  flows_.reset();
  prompts.yes = false;
  appReleaseInfo words = release("15.14-beta");
  // Set by hand, because a version cut from the build would end at the dash and be the plain
  // 15.14.
  words.Version = "15.14 beta";
  answer = available(words);
  flows().checkForAppUpdates(true);
  runTasks();
  ASSERT_EQ(prompts.asked.size(), 2u);
  EXPECT_TRUE(prompts.asked[1].text.starts_with("Доступна новая версия Vardelkin 15.14 beta.\r\n"));
  EXPECT_EQ(label(), "Обновление отложено: 15.14 beta") << "declined";
}

// A server's version, notes and error texts reach the header and the boxes cut to what they can
// show at once; the log keeps the whole text.
TEST_F(AppUpdateFlowsTest, ServerTextsReachTheHeaderAndTheBoxesCutAndTheLogWhole) {
  // An upper bound in bytes for one shown line: a UTF-8 character takes at most 4 bytes, and the
  // extra character leaves room for the ellipsis.
  const std::size_t lineBytes = 4 * (kShownLineChars + 1);
  appReleaseInfo huge = release("16.0.0-huge");
  // Far longer than any label can show, with a readable start that lets the cut be checked.
  huge.Version = "16.0.0 " + std::string(900000, 'v');
  // One endless line followed by many empty ones tests the limit on line length and the limit on
  // the number of lines together.
  huge.Notes = std::string(300000, 'n') + "\r\n" + std::string(100000, '\n');
  answer = available(huge);
  prompts.yes = false;
  ASSERT_TRUE(flows().checkForAppUpdates(true));
  runTasks();
  ASSERT_EQ(prompts.asked.size(), 1u);
  const std::string& offer = prompts.asked[0].text;
  // "16.0.0 " already uses 7 of the allowed name characters, so the rest of the name is filled
  // with kShownNameChars - 7 letters before the ellipsis.
  EXPECT_TRUE(offer.starts_with("Доступна новая версия Vardelkin 16.0.0 " + std::string(kShownNameChars - 7, 'v') +
                                "….\r\n\r\n" + std::string(kShownLineChars, 'n') + "…\r\n"))
      << offer.substr(0, 200);
  // The 8 lines beyond the notes' own limit leave room for the offer's fixed text around them.
  EXPECT_LE(offer.size(), lineBytes * (kShownBoxLines + 8));
  EXPECT_EQ(label(), "Обновление отложено: 16.0.0 " + std::string(kShownNameChars - 7, 'v') + "…");

  // Controls, a reversed line and a line feed in the version and the notes reach nothing.
  flows_.reset();
  prompts.asked.clear();
  appReleaseInfo tricky = release("16.0.1-tricky");
  // The length 15 is given so that the embedded zero byte and the x after it stay in the string;
  // without it the text would end at the zero. The last two letters stand in a literal of their
  // own, since "ab" directly after \xae would be read as more hex digits.
  tricky.Version = std::string("15.13.99\a\x1b[2J\0x", 15) +
                   "\r\n\xe2\x80\xae"
                   "ab";
  tricky.Notes =
      "\xe2\x80\xae"
      "reversed\x1b[0m\r\nnext";
  answer = available(tricky);
  ASSERT_TRUE(flows().checkForAppUpdates(true));
  runTasks();
  ASSERT_EQ(prompts.asked.size(), 1u);
  // The control characters are gone and the line break in the version has become a space, but
  // printable remains such as "[2J" stay. In the notes the line break is kept, as they may span
  // lines.
  EXPECT_TRUE(
      prompts.asked[0].text.starts_with("Доступна новая версия Vardelkin 15.13.99[2Jx ab.\r\n\r\n"
                                        "reversed[0m\r\nnext\r\n\r\n"))
      << prompts.asked[0].text;
  EXPECT_EQ(label(), "Обновление отложено: 15.13.99[2Jx ab");

  // A 10 KB older version keeps the end of its refusal in view.
  flows_.reset();
  appReleaseInfo older = release("15.13.34-long");
  // The long part sits in the middle of the refusal text, with the installed version after it.
  older.Version = "15.13.34 " + std::string(10000, 'x');
  answer = available(older);
  ASSERT_TRUE(flows().checkForAppUpdates(false));
  runTasks();
  // The two checks show that the cut falls inside the offered version and that the text after it
  // survives.
  EXPECT_TRUE(label().starts_with("Обновление отклонено: сервер предложил более старую версию 15.13.34 xxx"));
  EXPECT_TRUE(label().ends_with("… (установлена 15.13.35)")) << label();

  flows_.reset();
  logged.clear();
  const std::string error = "Bad request: " + std::string(900000, 'e');
  answer = failed(error);
  ASSERT_TRUE(flows().checkForAppUpdates(true));
  runTasks();
  ASSERT_EQ(prompts.boxes.size(), 1u);
  EXPECT_TRUE(prompts.boxes[0].text.starts_with("Не удалось проверить обновление:\r\nBad request: eee"));
  // Two lines: the fixed first line and the error, which is cut to one.
  EXPECT_LE(prompts.boxes[0].text.size(), 2 * lineBytes);
  // The comparison is with the full 900 KB error, so any cut in the log would fail here.
  EXPECT_EQ(logged, std::vector<std::string>{"Проверка обновления не выполнена: " + error});
}

TEST_F(AppUpdateFlowsTest, EveryCheckFirstClearsStalePartialDownloadsAndTheExitAbandonsARunningOne) {
  staleCleared = 2;
  flows().checkForAppUpdates(false);
  runTasks();
  // The 0 is the number of requests made when the clearing ran, which shows that it came before
  // the first one.
  EXPECT_EQ(clearedBeforeCheck, std::vector<int>{0});
  EXPECT_EQ(logged, std::vector<std::string>{"Удалены незавершённые загрузки обновления: 2"});
  staleCleared = 0;
  logged.clear();
  flows().checkForAppUpdatesFromGUI();
  runTasks();
  // The second clearing saw one earlier request, so again it ran ahead of its own check.
  EXPECT_EQ(clearedBeforeCheck, (std::vector<int>{0, 1}));
  EXPECT_TRUE(logged.empty()) << "nothing cleared, nothing said";

  EXPECT_EQ(server->abandoned, 0);
  // The flow passes the call straight on to the server port, whether or not a download runs.
  flows().abandonAppUpdateDownloads();
  EXPECT_EQ(server->abandoned, 1);
}

TEST_F(AppUpdateFlowsTest, AFoundBuildIsOfferedOnceAutomaticallyAndAgainWhenTheUserAsks) {
  answer = available();
  flows().checkForAppUpdates(false);
  runTasks();
  ASSERT_EQ(prompts.asked.size(), 1u);
  // Compared whole, so the title, the full text and the icon are all checked.
  EXPECT_EQ(prompts.asked[0],
            (RecordingPrompts::Shown{kAppUpdateBoxTitle, appUpdateOfferText(release()), MessageIcon::information}));
  // Declined: nothing is downloaded.
  EXPECT_EQ(label(), "Обновление отложено: 15.13.36");
  EXPECT_TRUE(offeredForDownload.empty());

  flows().checkForAppUpdates(false);
  runTasks();
  EXPECT_EQ(prompts.asked.size(), 1u);
  // The build was known, so the check ended after setting its header line and no question replaced
  // that line with the declined text.
  EXPECT_EQ(label(), "Доступно обновление: 15.13.36");

  flows().checkForAppUpdatesFromGUI();
  runTasks();
  // The pressed check asks although the build is the one already recorded.
  EXPECT_EQ(prompts.asked.size(), 2u);

  // Another build is news again.
  answer = available(release("15.13.37-network-link-changes"));
  flows().checkForAppUpdates(false);
  runTasks();
  EXPECT_EQ(prompts.asked.size(), 3u);
  EXPECT_EQ(label(), "Обновление отложено: 15.13.37");
}

// The copy after a hand-over knows what the copy before offered: declined there, it is not
// offered again by itself.
TEST_F(AppUpdateFlowsTest, ABuildTheCopyBeforeOfferedIsOfferedOnlyWhenTheUserAsks) {
  // Must be set before the first flows() call, which copies it into the new flow's State.
  offeredBefore = release().Build;
  answer = available();
  flows().checkForAppUpdates(false);
  runTasks();
  EXPECT_TRUE(prompts.asked.empty());
  EXPECT_EQ(label(), "Доступно обновление: 15.13.36");
  // The seeded value is reported as the offered build, though this flow has asked nothing yet.
  EXPECT_EQ(flows().offeredBuild(), release().Build);
  flows().checkForAppUpdatesFromGUI();
  runTasks();
  EXPECT_EQ(prompts.asked.size(), 1u);
}

TEST_F(AppUpdateFlowsTest, HiddenInTheTrayAnAutomaticCheckShowsABalloonAndAPressedOneTheQuestion) {
  answer = available();
  // The window exists and a tray icon is present, so hiding it is what selects the balloon.
  shell.windowVisible = false;
  flows().checkForAppUpdates(false);
  runTasks();
  EXPECT_EQ(tray.balloons, std::vector<std::string>{"Vardelkin|Доступна версия 15.13.36. Откройте окно и нажмите "
                                                    "«Проверить обновления»."});
  // The balloon replaces the question and does not merely come before it.
  EXPECT_TRUE(prompts.asked.empty());
  EXPECT_EQ(label(), "Доступно обновление: 15.13.36");

  // Announced already: a later automatic check stays quiet; the user's own check asks.
  flows().checkForAppUpdates(false);
  runTasks();
  EXPECT_EQ(tray.balloons.size(), 1u);
  flows().checkForAppUpdatesFromGUI();
  runTasks();
  // Pressed while the window is hidden, the check still asks, since the balloon is for automatic
  // checks.
  EXPECT_EQ(prompts.asked.size(), 1u);
  EXPECT_EQ(tray.balloons.size(), 1u);

  // Without a tray icon a hidden window still gets the question.
  flows_.reset();
  // The reset above makes the build news again, so the missing icon is the one thing that decides
  // between balloon and question.
  shell.icon = nullptr;
  flows().checkForAppUpdates(false);
  runTasks();
  EXPECT_EQ(prompts.asked.size(), 2u);
}

TEST_F(AppUpdateFlowsTest, ASecondCheckWhileOneIsQueuedQueuesNothingAndThePressedButtonSaysSo) {
  ASSERT_TRUE(flows().checkForAppUpdates(false));
  // A marker text: if the refused automatic check wrote to the header, the marker would be gone.
  slots.slot("updateStatusLabel")->setText("before");
  EXPECT_FALSE(flows().checkForAppUpdates(false));
  EXPECT_EQ(label(), "before");
  EXPECT_FALSE(flows().checkForAppUpdates(true));
  EXPECT_EQ(label(), "Проверка обновления уже выполняется");
  // Three calls, one queued task: the first still holds the check flag.
  EXPECT_EQ(held.size(), 1u);
  runTasks();
  EXPECT_EQ(checks, 1);
  // Possible again because the finished task gave the flag back.
  EXPECT_TRUE(flows().checkForAppUpdates(true));
}

TEST_F(AppUpdateFlowsTest, AnAcceptedOfferShowsItsProgressHandsOverTheNewestBuildAndExits) {
  answer = available();
  prompts.yes = true;
  // The server may pick a newer build than the one accepted, and the later steps must follow that
  // one.
  const appReleaseInfo newer = release("15.13.37-network-link-changes");
  std::vector<std::string> labels;
  download = [&](const ReleaseProgressFn& progress, const appReleaseInfo&) {
    // Taken before any progress, so it shows the line written on acceptance, which still names the
    // offered version.
    labels.push_back(label());
    // A total of 0 stands for an unknown size and must give the version without a percent.
    progress(0, 0, newer);
    labels.push_back(label());
    progress(0, 3145728, newer);
    labels.push_back(label());
    // 1572864 is half of 3145728, hence 50% and 1.5 of 3.0 MiB.
    progress(1572864, 3145728, newer);
    labels.push_back(label());
    // One byte short: the percent is cut down to 99, while the size in MiB rounds up to 3.0.
    progress(3145727, 3145728, newer);
    labels.push_back(label());
    return AppUpdateDownload{.Path = "/updates/newer/Vardelkin.exe", .Release = newer};
  };
  flows().checkForAppUpdates(false);
  runTasks();
  EXPECT_EQ(labels,
            (std::vector<std::string>{"Загрузка обновления 15.13.36…", "Загрузка обновления 15.13.37…",
                                      "Загрузка 15.13.37: 0% · 0.0 из 3.0 МБ", "Загрузка 15.13.37: 50% · 1.5 из 3.0 МБ",
                                      "Загрузка 15.13.37: 99% · 3.0 из 3.0 МБ"}));
  ASSERT_EQ(offeredForDownload.size(), 1u);
  // The download is asked for with the accepted offer; choosing the newer build is left to the
  // server port.
  EXPECT_EQ(offeredForDownload[0], release());
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0].first, "/updates/newer/Vardelkin.exe");
  // The release returned by the download reaches the helper, not the offered one.
  EXPECT_EQ(launched[0].second, newer);
  EXPECT_EQ(label(), "Перезапуск для установки обновления…");
  EXPECT_EQ(shell.exits, 1);
  EXPECT_TRUE(prompts.boxes.empty());
}

TEST_F(AppUpdateFlowsTest, AFailedDownloadOrHandOverKeepsTheProgramAsItWasAndAllowsAnotherTry) {
  testing::TempDir dir;
  const std::string current = dir.file("Vardelkin.exe");
  testing::writeFile(current, "the running build");
  answer = available();
  prompts.yes = true;
  struct Case {
    std::string name;
    std::optional<std::string> downloadError, launchError;
    std::string label;
    std::string box;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"download", "размер загруженного обновления не совпадает: получено 5767167, ожидалось 5767168", std::nullopt,
       "Ошибка загрузки обновления",
       "Не удалось загрузить и проверить обновление:\r\nразмер загруженного обновления не совпадает: получено "
       "5767167, ожидалось 5767168",
       "Загрузка обновления не выполнена: размер загруженного обновления не совпадает: получено 5767167, ожидалось "
       "5767168"},
      {"hand-over", std::nullopt, "файл не найден", "Не удалось запустить установку обновления",
       "Обновление загружено, но его установка не запущена:\r\nфайл не найден",
       "Запуск помощника обновления не выполнен: файл не найден"},
  };
  // The flow is not rebuilt between the cases, so the second can download only if the first gave
  // its claim back.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prompts.boxes.clear();
    logged.clear();
    launched.clear();
    download = [&](const ReleaseProgressFn&, const appReleaseInfo& offered) {
      AppUpdateDownload d{.Path = "/updates/x/Vardelkin.exe", .Release = offered};
      if (c.downloadError) d.Err = Error(*c.downloadError);
      return d;
    };
    launch = c.launchError ? Status(fail(*c.launchError)) : Status();
    // A pressed check, because by the second case this build is known and an automatic check would
    // not offer it.
    flows().checkForAppUpdatesFromGUI();
    runTasks();
    EXPECT_EQ(label(), c.label);
    EXPECT_EQ(prompts.boxes, (std::vector<RecordingPrompts::Shown>{{kAppUpdateBoxTitle, c.box, MessageIcon::error}}));
    EXPECT_NE(std::find(logged.begin(), logged.end(), c.logged), logged.end()) << ::testing::PrintToString(logged);
    // A failed download must stop before the launch, while a failed hand-over has tried it once.
    EXPECT_EQ(launched.size(), c.downloadError ? 0u : 1u);
    EXPECT_EQ(shell.exits, 0);
    // In both cases the claim is free again, which is what allows another try.
    EXPECT_FALSE(flows().downloadClaimed());
    EXPECT_EQ(testing::readFile(current), "the running build");
  }
}

TEST_F(AppUpdateFlowsTest, ADownloadThatCrashedCanBeTriedAgain) {
  answer = available();
  prompts.yes = true;
  // The return type is written out, since a body that only throws would otherwise be deduced as
  // returning nothing and would not fit the callback.
  download = [](const ReleaseProgressFn&, const appReleaseInfo&) -> AppUpdateDownload {
    throw std::runtime_error("disk gone");
  };
  flows().checkForAppUpdatesFromGUI();
  runTasks();
  // The claim was given back while the exception unwound the download task, with no error result
  // involved.
  EXPECT_FALSE(flows().downloadClaimed());
  EXPECT_TRUE(launched.empty());

  download = [](const ReleaseProgressFn&, const appReleaseInfo& offered) {
    return AppUpdateDownload{.Path = "/updates/Vardelkin.exe", .Release = offered};
  };
  flows().checkForAppUpdatesFromGUI();
  runTasks();
  EXPECT_EQ(launched.size(), 1u);
  EXPECT_EQ(shell.exits, 1);
  // After a successful hand-over the claim is kept, unlike after the crash above.
  EXPECT_TRUE(flows().downloadClaimed());
}

TEST_F(AppUpdateFlowsTest, TheConfirmationGoesOutOnlyAfterAnUpdateFromAnotherBuild) {
  struct Case {
    std::string name, value;
    std::vector<std::string> confirmed;
  };
  // The spaces around the values check the trimming: padded, the running build must still count as
  // itself, and the previous build must reach the server without its spaces.
  const std::vector<Case> cases = {
      {"absent", "", {}},
      {"blank", "   ", {}},
      {"this build", std::string(" ") + kBuild + " ", {}},
      {"from the previous build", " 15.13.34-network-link-changes ", {"15.13.34-network-link-changes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    flows_.reset();
    confirmed.clear();
    logged.clear();
    // A marker that must survive when there is nothing to confirm.
    slots.slot("updateStatusLabel")->setText("Обновления: проверка после запуска");
    flows().confirmAppliedAppUpdate(c.value);
    // The flow's startThread pushes into the same queue as the tasks, so the confirmation runs
    // here.
    runTasks();
    EXPECT_EQ(confirmed, c.confirmed);
    if (c.confirmed.empty()) {
      EXPECT_EQ(label(), "Обновления: проверка после запуска");
      EXPECT_TRUE(logged.empty());
    } else {
      EXPECT_EQ(label(), "Обновление установлено: Vardelkin 15.13.35");
      EXPECT_EQ(logged, std::vector<std::string>{"Обновление подтверждено серверу: 15.13.34-network-link-changes -> " +
                                                 std::string(kBuild)});
    }
  }

  // A refused confirmation is only logged, and not repeated.
  confirmAnswer = failed("HTTP 500");
  logged.clear();
  flows().confirmAppliedAppUpdate("15.13.34-network-link-changes");
  runTasks();
  EXPECT_EQ(logged, std::vector<std::string>{"Подтверждение обновления на сервере не выполнено: HTTP 500"});
  // The header was set before the request was sent, and a refused request does not take it back.
  EXPECT_EQ(label(), "Обновление установлено: Vardelkin 15.13.35");
}

// The texts alone, without a flow: an unknown total, a finished download of exactly 100 MiB
// (104857600 bytes), and an offer with trimmed notes and a size of 5.5.
TEST(AppUpdateTextsTest, ProgressAndOfferTexts) {
  EXPECT_EQ(appUpdateProgressText("1.2", 5, 0), "Загрузка обновления 1.2…");
  EXPECT_EQ(appUpdateProgressText("1.2", 104857600, 104857600), "Загрузка 1.2: 100% · 100.0 из 100.0 МБ");
  EXPECT_EQ(appUpdateOfferText(release()),
            "Доступна новая версия Vardelkin 15.13.36.\r\n\r\nИсправления.\r\n\r\nРазмер: 5.5 МБ\r\n\r\nСкачать, "
            "проверить и установить обновление? Перед загрузкой программа ещё раз выберет последнюю стабильную версию "
            "и установит её сразу, без промежуточных обновлений. Программа будет перезапущена.");
}

// Real task chains: while one slow download runs, a second accepted offer (the header button
// stays usable) is refused, and after the hand-over no other download starts either, since it
// would first remove the file the helper runs from.
TEST(AppUpdateDownloadOnceTest, ACheckDuringASlowDownloadOffersNothingAndStartsNoSecondDownload) {
  // With no hooks set the tasks run on threads of their own, so this test waits for conditions and
  // does not drain a queue.
  GUITasks tasks(GUITaskHooks{});
  GUIDispatch dispatch;  // no window: boxes and the exit run on the task's thread
  testing::FakeSlots slots;
  RecordingPrompts prompts;
  prompts.yes = true;
  testing::ManualUI ui;
  // Guards the three counters and the released flag, which task threads and the test thread share.
  std::mutex mu;
  std::condition_variable changed;
  int downloads = 0, launches = 0, exits = 0;
  bool released = false;
  // Some of what the test waits for (a check's end) notifies nobody: it looks again often.
  const auto waitFor = [&](const std::function<bool()>& done) {
    // A deadline, so that a lost step fails the test and does not hang it.
    const auto until = std::chrono::steady_clock::now() + 30s;
    std::unique_lock lock(mu);
    // The condition is called with mu held, so it may read the counters directly but must not lock
    // mu itself.
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      // Waiting gives up the mutex, which lets the server callbacks change the counters in the
      // meantime.
      changed.wait_for(lock, 5ms);
    }
    return true;
  };
  testing::FakeWindowShell window;
  window.onExit = [&] {
    std::lock_guard lock(mu);
    ++exits;
    changed.notify_all();
  };
  const auto racing = std::make_shared<testing::FakeAppUpdateServer>();
  racing->onLoad = [] { return available(); };
  racing->onDownload = [&](const ReleaseProgressFn&, const appReleaseInfo& offered) {
    std::unique_lock lock(mu);
    ++downloads;
    changed.notify_all();
    // Holds the download open until the test allows it to end. The wait releases mu, so the test
    // can still look at the counters.
    changed.wait(lock, [&] { return released; });
    return AppUpdateDownload{.Path = "/updates/Vardelkin.exe", .Release = offered};
  };
  racing->onLaunch = [&](const std::string&, const appReleaseInfo&) {
    std::lock_guard lock(mu);
    ++launches;
    changed.notify_all();
    return Status();
  };
  AppUpdateFlows flows(AppUpdateFlowDeps{
      .tasks = &tasks,
      .dispatch = &dispatch,
      .delays = &ui,
      .prompts = &prompts,
      .updateStatusLabel = &slots.add("updateStatusLabel"),
      .window = &window,
      .log = nullptr,
      .build = kBuild,
      .server = racing,
      .startThread = nullptr,
  });

  // The prompt answers yes, so this one press leads through the check and the offer into the
  // blocked download.
  flows.checkForAppUpdatesFromGUI();
  // The first check ends after its offer queued the download.
  ASSERT_TRUE(waitFor([&] { return downloads == 1 && !flows.checkRunning(); }));
  // While it runs, the timer's check leaves the download's line alone and the user's says the
  // download runs; neither checks or offers anything again.
  slots.slot("updateStatusLabel")->setText("Загрузка 15.13.36: 50% · 1.5 из 3.0 МБ");
  // The check flag is free by now, so it is the download's claim that refuses this call.
  EXPECT_FALSE(flows.checkForAppUpdates(false));
  EXPECT_EQ(slots.slot("updateStatusLabel")->text(), "Загрузка 15.13.36: 50% · 1.5 из 3.0 МБ");
  EXPECT_FALSE(flows.checkForAppUpdates(true));
  // A refused call must not leave the check flag claimed either.
  EXPECT_FALSE(flows.checkRunning());
  EXPECT_EQ(prompts.askedCount(), 1u);
  EXPECT_EQ(slots.slot("updateStatusLabel")->text(), "Загрузка обновления уже выполняется");
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(downloads, 1);
    // Set under mu before the notification, so the waiting download cannot miss the change.
    released = true;
    changed.notify_all();
  }
  // The exit is the last step of a hand-over, so the launch has been counted by then.
  ASSERT_TRUE(waitFor([&] { return exits == 1; }));
  EXPECT_EQ(launches, 1);

  // Handed over: a further press before the exit offers and downloads nothing either.
  EXPECT_FALSE(flows.checkForAppUpdates(true));
  // Waits for the tasks to finish, because their callbacks use the mutex, the condition variable
  // and the counters of this function by reference.
  ASSERT_TRUE(waitFor([&] { return tasks.busyTasks() == 0; }));
  EXPECT_EQ(prompts.askedCount(), 1u);
  std::lock_guard lock(mu);
  EXPECT_EQ(downloads, 1);
  EXPECT_EQ(launches, 1);
  // Still claimed after the task has ended, which is why the press just before was refused.
  EXPECT_TRUE(flows.downloadClaimed());
}

}  // namespace
}  // namespace vk::app_update_flows_test
