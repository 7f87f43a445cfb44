// The privileged service actions over fakes: the action table, the run in an elevated GUI, the
// hand-over of a GUI that is not elevated to an elevated copy (and its refusal), the service
// page's handlers and the pending action of the elevated copy.
#include "guiviews/status/privileged_actions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "base/windows_command_line.h"
#include "core/elevated_self.h"
#include "support/fake_privileged_ports.h"
#include "support/manual_ui_shell.h"
#include "support/temp_dir.h"

namespace vk {
namespace {

using namespace std::chrono_literals;

// Takes the action's label through sformat, so the tests compare the whole log line. It is logged
// before the shell is asked, so it stands in the log whether the elevation is then taken or
// refused.
const char* const kAnnouncement =
    "%s требует повышения прав. Перезапускаю GUI с правами администратора; действие будет выполнено автоматически.";
// Follows the announcement in the log when shellExecuteRunAsSelf returns false; the page gets
// other words for the same outcome.
const char* const kRefusal = "Повышение прав не выполнено или отменено пользователем.";
// What the service page and the log say after an action, and the box of a failure.
const char* const kStartDone = "Запуск службы: выполнено";
// The log and the page's status line get this same text; the box has its own wording below, split
// by blank lines.
const char* const kStartFailed = "Запуск службы: не выполнено. Подробности — в журнале службы (кнопка «Журнал»).";
// The fake view records a box as its title and text joined by " | ", so the part before the bar is
// the action's label.
const char* const kStartFailedBox =
    "Запуск службы | Запуск службы: не выполнено.\r\n\r\nПодробности — в журнале службы (кнопка «Журнал»).";

// What runTaskKey was called with. The function is not kept, because the fixture runs it at once.
struct QueuedTask {
  std::string key, label;
};

// Tasks run at once on the caller's thread, GUI-thread posts wait until the test runs them; the
// ports are the fixture's fakes.
struct PrivilegedFixture : ::testing::Test, testing::FakePrivilegedPorts {
  // Each call builds a fresh set of dependencies over the same fakes. The lambdas capture the
  // fixture, and the fakes are read at the time of a call, so a test may change a flag such as
  // elevated or operationsSucceed after it has built the actions.
  PrivilegedActionDeps deps(std::vector<std::string> args = {}) {
    return {
        .ports = ports(),
        .args = std::move(args),
        .runTaskKey =
            [this](const std::string& key, const std::string& label, std::function<void()> fn) {
              // Recorded before the body runs, and the body ends before runTaskKey returns. A test
              // can therefore check operations, log and page lines right after the handler, with
              // no waiting.
              tasks.push_back({key, label});
              fn();
              return true;
            },
        .runOnUI = [this](UIFn fn) { posted.push_back(std::move(fn)); },
        .log = [this](const std::string& line) { log.push_back(line); },
    };
  }
  void runPosted() {
    // The list is moved out first because a posted function may post again: a push_back into the
    // vector being walked would invalidate the loop's iterators. Such a new post waits for the
    // next runPosted. The clear gives the moved-from vector a known empty state.
    auto fns = std::move(posted);
    posted.clear();
    for (auto& fn : fns) fn();
  }

  std::vector<std::string> log;
  std::vector<QueuedTask> tasks;
  std::vector<UIFn> posted;
};

TEST_F(PrivilegedFixture, EachActionNameRunsItsOperationAndNothingElseDoes) {
  // The stop is recorded with its limit in milliseconds: kPrivilegedStopWait is 120 seconds, so
  // the fake writes "stop 120000". A change of that wait has to be repeated here and in the tables
  // below.
  const std::vector<std::pair<std::string, std::string>> known = {
      {"install-service", "install"},  {"uninstall-service", "uninstall"}, {"start-service", "start"},
      {"stop-service", "stop 120000"}, {"update-service", "update"},       {"bootstrap-service", "bootstrap"},
  };
  PrivilegedServiceActions actions(deps());
  // Both outcomes are run so that a result fixed to true, or one that ignores the operation's
  // answer, would fail. One object serves all twelve calls, so no call may depend on the one
  // before it.
  for (bool succeed : {true, false}) {
    operationsSucceed = succeed;
    for (const auto& [action, operation] : known) {
      SCOPED_TRACE(action);
      operations.clear();
      EXPECT_EQ(actions.runServiceDirectAction(action), succeed);
      EXPECT_EQ(operations, std::vector<std::string>{operation});
    }
  }
  // A known name adds no log line of its own, even when its operation fails; the result lines come
  // from the callers of runServiceDirectAction.
  EXPECT_TRUE(log.empty());
  // Each name is a near miss of the exact match: another case, a blank after or before, nothing at
  // all, and a foreign word. The log line repeats the name untrimmed, so the empty one yields a
  // line that ends with the blank after the colon.
  for (const std::string unknown : {"Start-Service", "start-service ", " stop-service", "", "format-disk"}) {
    SCOPED_TRACE(unknown);
    operations.clear();
    log.clear();
    EXPECT_FALSE(actions.runServiceDirectAction(unknown));
    EXPECT_TRUE(operations.empty());
    EXPECT_EQ(log, std::vector<std::string>{"Unknown privileged action: " + unknown});
  }
}

// Covers success and failure in one process that has the rights: the same steps follow both, and
// the box alone depends on the outcome.
TEST_F(PrivilegedFixture, AnElevatedGUIRunsTheActionItselfAndRefreshesWithAProbe) {
  elevated = true;
  PrivilegedServiceActions actions(deps());
  for (bool succeed : {true, false}) {
    SCOPED_TRACE(succeed);
    operationsSucceed = succeed;
    operations.clear();
    log.clear();
    pageLines.clear();
    boxes.clear();
    refreshes.clear();
    actions.runPrivilegedServiceAction("start-service", "Запуск службы");
    EXPECT_EQ(operations, std::vector<std::string>{"start"});
    const std::string result = succeed ? kStartDone : kStartFailed;
    // The order matters: first the raw true or false of the operation, then the words that the
    // page shows as well.
    EXPECT_EQ(log, (std::vector<std::string>{
                       std::string("Запуск службы direct elevated result: ") + (succeed ? "true" : "false"), result}));
    EXPECT_EQ(pageLines, std::vector<std::string>{result});
    EXPECT_EQ(boxes, succeed ? std::vector<std::string>{} : std::vector<std::string>{kStartFailedBox});
    // The fake keeps the probe flag of each refresh, so {true} means exactly one refresh, and one
    // that probes. It is due after a failure too.
    EXPECT_EQ(refreshes, std::vector<bool>{true});
  }
  // None of the hand-over's traces may appear: no copy started, no exit posted, no exit made.
  EXPECT_TRUE(launches.empty());
  EXPECT_TRUE(posted.empty());
  EXPECT_EQ(exits, 0);
}

TEST_F(PrivilegedFixture, TheHandOverTellsTheElevatedCopyWhichUpdateWasOfferedAlready) {
  // With a build set here the hand-over gains a third argument after the pending action. With none
  // set, as in the next test, the list ends after two, so an empty build adds no bare
  // "--offered-update=".
  offered = "15.13.36-next";
  PrivilegedServiceActions actions(deps());
  actions.runPrivilegedServiceAction("stop-service", "Остановка службы");
  EXPECT_EQ(launches, (std::vector<std::vector<std::string>>{
                          {"--elevated-gui", "--pending-action=stop-service", "--offered-update=15.13.36-next"}}));
}

TEST_F(PrivilegedFixture, AGUIWithoutRightsHandsTheActionToAnElevatedCopyAndEnds) {
  PrivilegedServiceActions actions(deps());
  actions.runPrivilegedServiceAction("stop-service", "Остановка службы");
  // The announcement is the whole log: this process reports no result, since the copy carries the
  // action out and reports it.
  EXPECT_EQ(log, std::vector<std::string>{sformat(kAnnouncement, "Остановка службы")});
  EXPECT_EQ(launches, (std::vector<std::vector<std::string>>{{"--elevated-gui", "--pending-action=stop-service"}}));
  EXPECT_TRUE(operations.empty());
  // The exit goes to the GUI thread; no refresh follows a hand-over.
  EXPECT_EQ(exits, 0);
  // The exit is the sole posted function, so running the posts must raise the count from 0 to
  // exactly 1.
  ASSERT_EQ(posted.size(), 1u);
  runPosted();
  EXPECT_EQ(exits, 1);
  EXPECT_TRUE(refreshes.empty());
}

TEST_F(PrivilegedFixture, ARefusedElevationLeavesTheGUIAndRefreshes) {
  // The fake still records the attempt before it answers no, which is why one launch is expected
  // further down.
  shellAccepts = false;
  PrivilegedServiceActions actions(deps());
  actions.runPrivilegedServiceAction("start-service", "Запуск службы");
  EXPECT_EQ(log, (std::vector<std::string>{sformat(kAnnouncement, "Запуск службы"), kRefusal}));
  // The user's own refusal: the page says the action was not done, and no box follows.
  EXPECT_EQ(pageLines, std::vector<std::string>{"Запуск службы: не выполнено — права администратора не получены."});
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(launches.size(), 1u);
  // With no copy to take over, an exit posted here would leave the user without any window.
  EXPECT_TRUE(posted.empty());
  EXPECT_EQ(exits, 0);
  // The GUI lives on after a refusal, so it refreshes its status, unlike after a hand-over.
  EXPECT_EQ(refreshes, std::vector<bool>{true});
  EXPECT_TRUE(operations.empty());
}

// The shell gets the two arguments joined by one blank, which is also what the Windows quoting
// rule makes of them: the elevated copy reads back exactly these two arguments.
TEST_F(PrivilegedFixture, TheElevatedCopyIsStartedWithExactlyTheTwoArguments) {
  for (const std::string action : {"install-service", "uninstall-service", "start-service", "stop-service",
                                   "update-service", "bootstrap-service"}) {
    SCOPED_TRACE(action);
    std::vector<std::string> parameters;
    // Routes the fake's elevation into the real shellExecuteRunAsSelf, with the executable path
    // and the shell call replaced, so the real joining of the arguments is what gets tested. It is
    // set anew in each pass because it captures that pass's parameters by reference.
    onShellRunAs = [&](const std::vector<std::string>& args) {
      return vk::shellExecuteRunAsSelf(
          args, {.executablePath = []() -> Result<std::string> { return std::string("/opt/v/Vardelkin.exe"); },
                 .shellRunAs =
                     [&](const std::string&, const std::string& p, const std::string&) {
                       parameters.push_back(p);
                       // The reported start is what lets the hand-over go on to post the exit,
                       // checked at the end of the pass.
                       return platform::ElevatedStartOutcome{.started = true, .result = 42};
                     },
                 .runner = nullptr,
                 .log = [this](const std::string& line) { log.push_back(line); }});
    };
    PrivilegedServiceActions actions(deps());
    // The fixture's list outlives the pass; without this the second action would find two posts
    // instead of one.
    posted.clear();
    actions.runPrivilegedServiceAction(action, "label");
    const std::vector<std::string> expected = {"--elevated-gui", "--pending-action=" + action};
    ASSERT_EQ(parameters, std::vector<std::string>{"--elevated-gui --pending-action=" + action});
    EXPECT_EQ(parameters[0], quoteWindowsArgs(expected));
    // On a Windows command line the first word is the program, so one is put in front for the
    // split and dropped again before the comparison.
    std::vector<std::string> split = splitWindowsCommandLine("Vardelkin.exe " + parameters[0]);
    split.erase(split.begin());
    EXPECT_EQ(split, expected);
    EXPECT_EQ(posted.size(), 1u);
  }
}

// A pointer to the member function lets one loop press each of the five buttons. The operation is
// expected in an elevated GUI, the action name in the arguments of a hand-over.
struct HandlerCase {
  const char* name;
  bool (PrivilegedServiceActions::*handler)();
  const char* label;
  const char* operation;
  const char* action;
};

TEST_F(PrivilegedFixture, TheServicePageButtonsQueueTheirActionUnderTheLifecycleKey) {
  const std::vector<HandlerCase> cases = {
      {"install", &PrivilegedServiceActions::installServiceFromGUI, "Установка службы", "install", "install-service"},
      {"uninstall", &PrivilegedServiceActions::uninstallServiceFromGUI, "Удаление службы", "uninstall",
       "uninstall-service"},
      {"start", &PrivilegedServiceActions::startServiceFromGUI, "Запуск службы", "start", "start-service"},
      {"stop", &PrivilegedServiceActions::stopServiceFromGUI, "Остановка службы", "stop 120000", "stop-service"},
      {"update", &PrivilegedServiceActions::updateServiceFileFromGUI, "Обновление файла службы", "update",
       "update-service"},
  };
  for (const HandlerCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool isElevated : {true, false}) {
      elevated = isElevated;
      tasks.clear();
      operations.clear();
      launches.clear();
      log.clear();
      PrivilegedServiceActions actions(deps());
      // The outer parentheses are needed because a call binds tighter than .* does. The true
      // checked here is what the fixture's runTaskKey returned, passed through by the handler.
      EXPECT_TRUE((actions.*c.handler)());
      // One task is queued with or without rights: the choice between running here and handing
      // over is made inside the task's body, not by the button.
      ASSERT_EQ(tasks.size(), 1u);
      EXPECT_EQ(tasks[0].key, "service-lifecycle");
      EXPECT_EQ(tasks[0].label, c.label);
      if (isElevated) {
        EXPECT_EQ(operations, std::vector<std::string>{c.operation});
        EXPECT_EQ(log, (std::vector<std::string>{std::string(c.label) + " direct elevated result: true",
                                                 std::string(c.label) + ": выполнено"}));
      } else {
        EXPECT_EQ(
            launches,
            (std::vector<std::vector<std::string>>{{"--elevated-gui", std::string("--pending-action=") + c.action}}));
        EXPECT_EQ(log, std::vector<std::string>{sformat(kAnnouncement, c.label)});
      }
    }
  }
}

TEST_F(PrivilegedFixture, TheElevatedCopyRunsThePendingActionOnceAsALifecycleTask) {
  elevated = true;
  PrivilegedServiceActions actions(deps({"--elevated-gui", "--pending-action=start-service"}));
  actions.runPendingElevatedActionIfAny();
  // The second call must find the action already taken. Were it run again, there would be two
  // tasks and a second start of the service.
  actions.runPendingElevatedActionIfAny();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].key, "service-lifecycle");
  // The task's label carries the raw action name, while the result lines below use the service
  // page's label. The command line brings the name alone, so the page's label has to be found from
  // it.
  EXPECT_EQ(tasks[0].label, "Автовыполнение elevated action: start-service");
  EXPECT_EQ(operations, std::vector<std::string>{"start"});
  EXPECT_EQ(log, (std::vector<std::string>{"Pending elevated action start-service result: true", kStartDone}));
  EXPECT_EQ(pageLines, std::vector<std::string>{kStartDone});
  EXPECT_EQ(refreshes, std::vector<bool>{true});
  EXPECT_TRUE(launches.empty());
  EXPECT_EQ(exits, 0);
}

// One command line and what it must lead to. Empty lists mean that nothing of that kind may
// happen.
struct PendingCase {
  const char* name;
  std::vector<std::string> args;
  bool elevated;
  std::vector<std::string> tasks;  // labels
  std::vector<std::string> operations;
  std::vector<std::string> log;
  std::vector<bool> refreshes;
};

TEST_F(PrivilegedFixture, ThePendingActionAsGivenOnTheCommandLine) {
  // The two forms of the argument differ in trimming. Joined, "--Pending-Action= update-service "
  // matches in spite of its capitals and gives "update-service". As a separate argument, "
  // start-service" keeps its blank, misses the exact match and ends as an unknown action with a
  // false result. An unknown name still runs as a task, shows a failure and refreshes; a blank
  // value queues nothing.
  const std::vector<PendingCase> cases = {
      {"no pending action", {"--elevated-gui"}, true, {}, {}, {}, {}},
      {"a blank value", {"--pending-action=  "}, true, {}, {}, {}, {}},
      {"the value as the next argument",
       {"--pending-action", "stop-service"},
       true,
       {"Автовыполнение elevated action: stop-service"},
       {"stop 120000"},
       {"Pending elevated action stop-service result: true", "Остановка службы: выполнено"},
       {true}},
      {"the joined form, trimmed",
       {"--Pending-Action= update-service "},
       true,
       {"Автовыполнение elevated action: update-service"},
       {"update"},
       {"Pending elevated action update-service result: true", "Обновление файла службы: выполнено"},
       {true}},
      {"an unknown action is reported false",
       {"--pending-action=format-disk"},
       true,
       {"Автовыполнение elevated action: format-disk"},
       {},
       {"Unknown privileged action: format-disk", "Pending elevated action format-disk result: false",
        "format-disk: не выполнено. Подробности — в журнале службы (кнопка «Журнал»)."},
       {true}},
      {"the next argument is taken unchanged",
       {"--pending-action", " start-service"},
       true,
       {"Автовыполнение elevated action:  start-service"},
       {},
       {"Unknown privileged action:  start-service", "Pending elevated action  start-service result: false",
        " start-service: не выполнено. Подробности — в журнале службы (кнопка «Журнал»)."},
       {true}},
      {"a GUI that is not elevated ignores it",
       {"--elevated-gui", "--pending-action=start-service"},
       false,
       {},
       {},
       {"Pending action start-service ignored: GUI is not elevated"},
       {}},
  };
  for (const PendingCase& c : cases) {
    SCOPED_TRACE(c.name);
    elevated = c.elevated;
    tasks.clear();
    operations.clear();
    log.clear();
    refreshes.clear();
    PrivilegedServiceActions actions(deps(c.args));
    actions.runPendingElevatedActionIfAny();
    std::vector<std::string> labels;
    for (const QueuedTask& t : tasks) labels.push_back(t.label);
    EXPECT_EQ(labels, c.tasks);
    EXPECT_EQ(operations, c.operations);
    EXPECT_EQ(log, c.log);
    EXPECT_EQ(refreshes, c.refreshes);
    // Holds for the case without rights as well: a pending action is not handed over again, since
    // a copy that failed to get its rights would otherwise start another, and so on.
    EXPECT_TRUE(launches.empty());
  }
}

// Whether the shell's tasks ended within a generous bound.
bool tasksEnd(GUIShellState& shell) {
  // The steady clock keeps the bound unaffected by changes of the system time.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (shell.tasks.busyTasks() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  // The count is read once more instead of trusting how the loop ended, so tasks that finish just
  // at the deadline still pass.
  return shell.tasks.busyTasks() == 0;
}

// The hand-over's task runs on its chain thread, and the exit reaches the GUI thread as a posted
// function.
TEST(PrivilegedActionsInAShell, TheHandOverPostsTheExitToTheGUIThread) {
  testing::TempDir dir;
  // Points the local application data at a temporary directory for the length of the test.
  // Declared after the directory, it is restored before the directory is removed.
  testing::ScopedEnv localAppData{"LOCALAPPDATA", dir.path()};
  auto& [ui, shell] = testing::sharedManualUIShell();

  // The log line is written on the task's thread and read on the test's, so both sides take this
  // lock.
  std::mutex mu;
  std::vector<std::string> log;
  testing::FakePrivilegedPorts fake;
  PrivilegedActionDeps d = livePrivilegedActionDeps(fake.ports(), shell, {});
  // Replaced before the dependencies are moved into the actions, which take them over whole.
  d.log = [&](const std::string& line) {
    std::lock_guard guard(mu);
    log.push_back(line);
  };
  PrivilegedServiceActions actions(std::move(d));
  ASSERT_TRUE(actions.startServiceFromGUI());
  // The task writes through references to this test's locals, so it has to end before they are
  // read or go out of scope. Its end does not run the exit: that waits as a post until the next
  // step.
  ASSERT_TRUE(tasksEnd(shell));
  EXPECT_EQ(fake.exits, 0);
  ui.runPosted();
  EXPECT_EQ(fake.exits, 1);
  std::lock_guard guard(mu);
  EXPECT_EQ(log, std::vector<std::string>{sformat(kAnnouncement, "Запуск службы")});
}

// While the service keeps its proxy answering (the Windows DNS could not be given back), the
// actions that end the service ask first, saying the PC would be left without DNS and what to
// change in Windows on which adapter, without the service's own paragraph the page shows already;
// after one, the page, the panel the user looks at and a box say the DNS is left on the proxy
// when Windows still lists it, also when the proxy served until the stop and only the stop's own
// restore failed. Other actions, and a service without a kept proxy, ask nothing.
TEST_F(PrivilegedFixture, EndingTheServiceWhileItsProxyIsKeptAsksFirstAndSaysWhereTheDNSIsLeft) {
  const std::string note = "Системный DNS не восстановлен, поэтому DNS-прокси продолжает отвечать на 127.0.0.1.";
  const std::vector<std::string> ethernet = {"Ethernet"};
  // Two inputs act apart. The note, read before the stop, decides whether a question is asked; the
  // adapters, or a failed reading, decide what is said afterwards. So an empty note with
  // "Ethernet" listed asks nothing and still warns.
  struct Case {
    const char* name;
    std::string keptNote;
    bool answer;
    std::vector<std::string> adaptersOnProxy;
    std::vector<std::string> questions;  // the titles asked
    bool ran;
    std::string line;
    bool unread = false;  // the Windows DNS cannot be read after the stop
  };
  const std::string stop = "Остановка службы";
  const std::vector<Case> cases = {
      {"kept, the user says no", note, false, ethernet, {stop}, false, stop + ": отменено"},
      {"kept, the user goes on, the DNS stays on the proxy",
       note,
       true,
       ethernet,
       {stop},
       true,
       keptProxyServiceStopResultText(stop, ethernet)},
      {"kept, the stop's own restore went through", note, true, {}, {stop}, true, stop + ": выполнено"},
      {"nothing kept, the stop's own restore went through", "", true, {}, {}, true, stop + ": выполнено"},
      {"serving until the stop, whose restore failed",
       "",
       true,
       ethernet,
       {},
       true,
       keptProxyServiceStopResultText(stop, ethernet)},
      // Nothing is known of the DNS: the stop is not said to have given it back.
      {"kept, the user goes on, the DNS cannot be read",
       note,
       true,
       {},
       {stop},
       true,
       keptProxyServiceStopLeftText(stop, WindowsDNSOnProxy{.unread = true}),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    elevated = true;
    operations.clear();
    pageLines.clear();
    asked.clear();
    questions.clear();
    looked.clear();
    boxes.clear();
    keptNote = c.keptNote;
    confirmAnswer = c.answer;
    adapters = c.adaptersOnProxy;
    dnsReadingFails = c.unread;
    PrivilegedServiceActions actions(deps());
    ASSERT_TRUE(actions.stopServiceFromGUI());
    EXPECT_EQ(asked, c.questions);
    EXPECT_EQ(operations.empty(), !c.ran);
    // Calling back() on an empty vector is undefined, so the test stops here if the page got no
    // line.
    ASSERT_FALSE(pageLines.empty());
    EXPECT_EQ(pageLines.back(), c.line);
    // The warning needs a stop that really ran. "No" with "Ethernet" listed gives false, since the
    // proxy still answers; a failed reading gives true even with no adapter known.
    const bool left = c.ran && (c.unread || !c.adaptersOnProxy.empty());
    EXPECT_EQ(looked, left ? std::vector<std::string>{c.line} : std::vector<std::string>{});
    EXPECT_EQ(boxes, left ? std::vector<std::string>{stop + " | " + c.line} : std::vector<std::string>{});
    if (!questions.empty()) {
      EXPECT_EQ(questions[0], keptProxyServiceStopQuestion(c.adaptersOnProxy));
      EXPECT_NE(questions[0].find("компьютер останется без DNS"), std::string::npos);
      EXPECT_NE(questions[0].find("в свойствах сетевого адаптера (IP версии 4 и IP версии 6)"), std::string::npos);
      EXPECT_EQ(questions[0].find(note), std::string::npos) << "the page shows the kept paragraph already";
      // With no adapter known the question has no list to name, so the sentence is looked for in
      // the other rows.
      if (!c.adaptersOnProxy.empty()) {
        EXPECT_NE(questions[0].find("DNS-прокси указан в адаптерах: «Ethernet»."), std::string::npos) << questions[0];
      }
    }
  }
  EXPECT_EQ(keptProxyServiceStopResultText(stop),
            "Остановка службы: выполнено, но DNS Windows остался на DNS-прокси (127.0.0.1), который больше не "
            "отвечает. Верните DNS в свойствах сетевого адаптера Windows.");
  EXPECT_EQ(keptProxyServiceStopLeftText(stop, WindowsDNSOnProxy{.unread = true}),
            "Остановка службы: выполнено, но прочитать DNS Windows не удалось. Если в нём остался DNS-прокси "
            "(127.0.0.1), который больше не отвечает, компьютер сейчас без DNS: в свойствах сетевого адаптера (IP "
            "версии 4 и IP версии 6) уберите 127.0.0.1 и ::1 и выберите автоматическое получение адреса DNS-сервера "
            "или прежние адреса.");
  // A reading that succeeded and lists no adapter gives an empty text: there is nothing to warn
  // of, and the page keeps its plain "выполнено".
  EXPECT_EQ(keptProxyServiceStopLeftText(stop, WindowsDNSOnProxy{}), "");
  // Several adapters are each put in their own quotes and joined by a comma.
  EXPECT_EQ(keptProxyServiceStopResultText(stop, {"Ethernet", "VPN"}),
            "Остановка службы: выполнено, но DNS Windows остался на DNS-прокси (127.0.0.1), который больше не "
            "отвечает: компьютер сейчас без DNS. В свойствах сетевого адаптера «Ethernet», «VPN» (IP версии 4 и IP "
            "версии 6) уберите 127.0.0.1 и ::1 и выберите автоматическое получение адреса DNS-сервера или прежние "
            "адреса.");

  // The removal and the update of the service's file end it too; its start does not.
  for (const auto& [action, asks] : {std::pair<std::string, bool>{"uninstall-service", true},
                                     {"update-service", true},
                                     {"start-service", false},
                                     {"install-service", false}}) {
    SCOPED_TRACE(action);
    // The predicate is asked directly, without running the actions; the stop itself is covered by
    // the rows above.
    EXPECT_EQ(serviceActionStopsTheService(action), asks);
  }
}

// A GUI without rights asks before it hands the action over; the elevated copy that carries it
// out asks again nothing, and says where the DNS is left.
TEST_F(PrivilegedFixture, AHandedOverStopIsAskedOnceBeforeTheHandOver) {
  keptNote = "DNS-прокси продолжает отвечать.";
  confirmAnswer = true;
  adapters = {"Ethernet"};
  elevated = false;
  // The first of two objects over the same fakes: this one plays the GUI without rights, the later
  // one its elevated copy.
  PrivilegedServiceActions handing(deps());
  ASSERT_TRUE(handing.stopServiceFromGUI());
  EXPECT_EQ(asked.size(), 1u);
  ASSERT_EQ(launches.size(), 1u);

  elevated = true;
  // Emptied so that the line checked at the end can come from the copy alone.
  pageLines.clear();
  PrivilegedServiceActions elevatedCopy(deps({"--elevated-gui", "--pending-action=stop-service"}));
  elevatedCopy.runPendingElevatedActionIfAny();
  // The list of questions was not cleared, so a count still at one means the copy asked nothing.
  // The note is still set, so the silence comes from the pending path and not from a missing
  // reason to ask.
  EXPECT_EQ(asked.size(), 1u);
  ASSERT_FALSE(pageLines.empty());
  EXPECT_EQ(pageLines.back(), keptProxyServiceStopResultText("Остановка службы", {"Ethernet"}));
}

}  // namespace
}  // namespace vk
