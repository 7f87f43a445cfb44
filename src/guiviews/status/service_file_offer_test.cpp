// The service-file update offer over fakes: when a snapshot leads to the question, that it is
// asked once per process whatever the answer, and what Yes and No do.
#include "guiviews/status/service_file_offer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/fake_privileged_ports.h"

namespace vk {
namespace {

struct AskedQuestion {
  std::string title, text;
  MessageIcon icon;
};

// Answers the yes/no question with a preset value and records how it was put. The offer needs no
// other prompt, so a message box or a file dialog fails the test that caused it.
class AnsweringPrompts final : public UIPrompts {
 public:
  void messageBox(const std::string&, const std::string&, MessageIcon) override { ADD_FAILURE() << "no message box"; }
  bool askYesNo(const std::string& title, const std::string& text, MessageIcon icon) override {
    // Recorded before answering, so the tests can count the questions as well as compare their
    // words.
    asked.push_back({title, text, icon});
    return answer;
  }
  Result<std::string> runDialog(const UINode&) override { return std::string(); }
  Result<std::string> chooseOpenFile(const std::string&, const std::string&) override {
    ADD_FAILURE() << "no file dialog";
    return std::string();
  }

  // No by default; a test that wants the update to run must set it before the snapshot is passed
  // in.
  bool answer = false;
  std::vector<AskedQuestion> asked;
};

// A snapshot that passes both of the offer's snapshot tests: installed, and an update needed. The
// three build texts differ from one another, so a swap of two of them in the question or the log
// would show up in the comparison.
GUIStatusSnapshot outdatedSnapshot() {
  GUIStatusSnapshot s;
  s.ServiceInfo.Installed = true;
  s.ServiceFile.CurrentBuild = "15.13.35-network-link-changes";
  s.ServiceFile.ServiceFileBuild = "different";
  s.ServiceFile.ServiceAPIBuild = "15.12.0-old";
  s.ServiceFile.UpdateNeeded = true;
  return s;
}

// The whole question with the three builds of outdatedSnapshot() filled in, in the order GUI,
// service file, running service; it must change together with that snapshot and with the wording
// in serviceFileUpdateQuestion.
const char* const kQuestion =
    "Файл Windows-службы отличается от текущей версии программы.\r\n\r\nВерсия GUI: "
    "15.13.35-network-link-changes\r\nФайл службы: different\r\nЗапущенная служба: 15.12.0-old\r\n\r\nОбновить файл "
    "службы сейчас?\r\nЕсли служба запущена, она будет остановлена, обновлена и снова запущена. Windows запросит права "
    "администратора.";
const char* const kFound =
    "Обнаружена устаревшая версия файла службы: gui=15.13.35-network-link-changes file=different api=15.12.0-old";
const char* const kPostponed =
    "Обновление файла службы отложено пользователем. Действие доступно на вкладке «Служба» → «Обн. файл».";

// The offer's update runs in this process, elevated, through the fake ports.
struct OfferFixture : ::testing::Test, testing::FakePrivilegedPorts {
  OfferFixture() {
    elevated = true;
    shellAccepts = false;
  }
  // The task and the UI callback run inline, so the update, its log lines and its operation are
  // already recorded when maybeOfferServiceFileUpdate returns; no test has to wait. The deps
  // capture this fixture, which therefore has to outlive the actions built from them.
  PrivilegedActionDeps actionDeps() {
    return {
        .ports = ports(),
        .args = args,
        .runTaskKey =
            [this](const std::string& key, const std::string& label, std::function<void()> fn) {
              tasks.push_back(key + " | " + label);
              fn();
              return true;
            },
        .runOnUI = [](UIFn fn) { fn(); },
        .log = [this](const std::string& line) { log.push_back(line); },
    };
  }
  // The updates of the service's file the offer started.
  int updates() const { return static_cast<int>(std::count(operations.begin(), operations.end(), "update")); }
  // The state is read through the fixture at each call, so a test can change windowVisible or
  // validationPending after the offer is built and the next snapshot sees the new value.
  ServiceFileOfferDeps offerDeps() {
    return {.mainWindowExists = [this] { return windowExists; },
            .mainWindowVisible = [this] { return windowVisible; },
            .trayIconExists = [this] { return trayExists; },
            .startupValidationPending = [this] { return validationPending; },
            .prompts = &prompts,
            .setServiceFileLabel = [this](const std::string& text) { labels.push_back(text); }};
  }

  std::vector<std::string> args;
  // The defaults let the offer through: the window exists and is visible, and no validation is
  // pending. With the window visible, the tray icon has no effect.
  bool windowExists = true, windowVisible = true, trayExists = true, validationPending = false;
  AnsweringPrompts prompts;
  std::vector<std::string> log, tasks, labels;
};

TEST_F(OfferFixture, YesStartsTheUpdateOfTheServiceFileAndTheOfferComesOnce) {
  prompts.answer = true;
  PrivilegedServiceActions actions(actionDeps());
  ServiceFileOffer offer(offerDeps(), actions);
  offer.maybeOfferServiceFileUpdate(outdatedSnapshot());
  // An assertion that stops the test, because the lines below index the first question.
  ASSERT_EQ(prompts.asked.size(), 1u);
  EXPECT_EQ(prompts.asked[0].title, "Требуется обновление службы");
  EXPECT_EQ(prompts.asked[0].text, kQuestion);
  EXPECT_EQ(prompts.asked[0].icon, MessageIcon::warning);
  EXPECT_EQ(labels, std::vector<std::string>{"Service file: запуск обновления…"});
  EXPECT_EQ(tasks, std::vector<std::string>{"service-lifecycle | Обновление файла службы"});
  EXPECT_EQ(updates(), 1);
  // The first two lines come from the offer and the last two from the update it started, which
  // shows that the consent is logged before the work begins.
  EXPECT_EQ(log, (std::vector<std::string>{kFound, "Пользователь подтвердил обновление файла службы.",
                                           "Обновление файла службы direct elevated result: true",
                                           "Обновление файла службы: выполнено"}));
  EXPECT_TRUE(offer.serviceFileUpdateOffered.load());

  // The same snapshot still qualifies, so only the once-flag can keep the second question away.
  offer.maybeOfferServiceFileUpdate(outdatedSnapshot());
  EXPECT_EQ(prompts.asked.size(), 1u);
  EXPECT_EQ(updates(), 1);
}

TEST_F(OfferFixture, NoIsLoggedAndNotAskedAgainInThisProcess) {
  PrivilegedServiceActions actions(actionDeps());
  ServiceFileOffer offer(offerDeps(), actions);
  // Three qualifying snapshots give one question and one pair of log lines: the flag is taken
  // before the answer is known, so a No uses up the offer just as a Yes does.
  for (int i = 0; i < 3; ++i) offer.maybeOfferServiceFileUpdate(outdatedSnapshot());
  EXPECT_EQ(prompts.asked.size(), 1u);
  EXPECT_EQ(log, (std::vector<std::string>{kFound, kPostponed}));
  EXPECT_TRUE(tasks.empty());
  EXPECT_TRUE(labels.empty());
  EXPECT_EQ(updates(), 0);
}

// One reason for the offer to stay away: hold sets it up in the fixture or the snapshot, and
// release, where given, undoes it in the fixture.
struct HeldCase {
  const char* name;
  std::function<void(OfferFixture&, GUIStatusSnapshot&)> hold;
  std::function<void(OfferFixture&)> release;  // empty: the offer stays away for good
};

// A snapshot that does not qualify leaves the offer for a later one that does.
TEST_F(OfferFixture, TheOfferWaitsForASnapshotThatQualifies) {
  const std::vector<HeldCase> cases = {
      {"no main window yet", [](OfferFixture& f, GUIStatusSnapshot&) { f.windowExists = false; },
       [](OfferFixture& f) { f.windowExists = true; }},
      {"service not installed", [](OfferFixture&, GUIStatusSnapshot& s) { s.ServiceInfo.Installed = false; }, {}},
      {"service file current", [](OfferFixture&, GUIStatusSnapshot& s) { s.ServiceFile.UpdateNeeded = false; }, {}},
      {"startup validation under way", [](OfferFixture& f, GUIStatusSnapshot&) { f.validationPending = true; },
       [](OfferFixture& f) { f.validationPending = false; }},
      {"hidden in the tray", [](OfferFixture& f, GUIStatusSnapshot&) { f.windowVisible = false; },
       [](OfferFixture& f) { f.windowVisible = true; }},
      {"started for a pending action",
       [](OfferFixture& f, GUIStatusSnapshot&) {
         f.args = {"--elevated-gui", "--pending-action=update-service"};
       },
       {}},
  };
  // One fixture object serves all the cases, so what an earlier one changed is put back first. The
  // actions and the offer are built anew in each round, which gives every case a clear once-flag.
  for (const HeldCase& c : cases) {
    SCOPED_TRACE(c.name);
    args.clear();
    windowExists = windowVisible = trayExists = true;
    validationPending = false;
    prompts.asked.clear();
    GUIStatusSnapshot held = outdatedSnapshot();
    // Runs before actionDeps(), since the arguments of the pending-action case are handed over
    // there.
    c.hold(*this, held);
    PrivilegedServiceActions actions(actionDeps());
    ServiceFileOffer offer(offerDeps(), actions);
    offer.maybeOfferServiceFileUpdate(held);
    EXPECT_TRUE(prompts.asked.empty());
    // With no release, the same held snapshot is passed again and must still lead to no question.
    if (!c.release) {
      offer.maybeOfferServiceFileUpdate(held);
      EXPECT_TRUE(prompts.asked.empty());
      continue;
    }
    // Still clear, because the failed test returned before the exchange; this is what lets the
    // next snapshot ask.
    EXPECT_FALSE(offer.serviceFileUpdateOffered.load());
    c.release(*this);
    offer.maybeOfferServiceFileUpdate(outdatedSnapshot());
    EXPECT_EQ(prompts.asked.size(), 1u);
  }
}

TEST_F(OfferFixture, NoOfferOnceTheStartupValidationTookTheUpdateOver) {
  PrivilegedServiceActions actions(actionDeps());
  ServiceFileOffer offer(offerDeps(), actions);
  // Stands in for the startup validation taking the update over. The empty log below shows that
  // the flag is tested before the outdated file is reported.
  offer.serviceFileUpdateOffered = true;
  offer.maybeOfferServiceFileUpdate(outdatedSnapshot());
  EXPECT_TRUE(prompts.asked.empty());
  EXPECT_TRUE(log.empty());
}

// The counterpart of the "hidden in the tray" case: the window is hidden in both, and only the
// missing tray icon lets the question through.
TEST_F(OfferFixture, AHiddenWindowWithoutATrayIconIsAskedAnyway) {
  windowVisible = false;
  trayExists = false;
  PrivilegedServiceActions actions(actionDeps());
  ServiceFileOffer offer(offerDeps(), actions);
  offer.maybeOfferServiceFileUpdate(outdatedSnapshot());
  EXPECT_EQ(prompts.asked.size(), 1u);
}

}  // namespace
}  // namespace vk
