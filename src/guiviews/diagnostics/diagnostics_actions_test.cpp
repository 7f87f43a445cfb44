// The report actions of the system-status page and the service page's recovery check over a
// scripted service, a fake clock and slot handles without a window: the first and last texts,
// the report box, the log lines, the validation stamp, the task keys, and the saved report's
// name, folder, content and what it must never hold.
#include "guiviews/diagnostics/diagnostics_actions.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>

#include "base/json.h"
#include "core/app_paths.h"
#include "domainrules/domain_secret.h"
#include "domainrules/rules_store.h"
#include "guiviews/diagnostics/diagnostics_report_file.h"
#include "guiviews/diagnostics/diagnostics_report_text.h"
#include "guiviews/diagnostics/shown_reports.h"
#include "guiviews/framework/gui_shell_state.h"
#include "guiviews/framework/main_window_description.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "support/diagnostics_reports.h"
#include "support/fake_clock.h"
#include "support/fake_diagnostics_ports.h"
#include "support/fake_status_ports.h"
#include "support/fake_ui_slots.h"
#include "support/manual_ui.h"
#include "support/scripted_http_client.h"
#include "support/temp_dir.h"

namespace vk::diagnostics_actions_test {
namespace {

using testing::ScriptedHTTPClient;

// The digit of the query tells the two POSTs apart, so counting requests under each key shows
// whether an action asked for recovery.
const std::string kQueue = "POST /diagnostics/report?recovery=0";
const std::string kQueueWithRecovery = "POST /diagnostics/report?recovery=1";
const std::string kState = "GET /diagnostics/report";
const std::string kRecovery = "POST /recovery/status";
// Kept in plain form so that the saved file can be searched for it; the fixture stores only its
// protected form in the rules state.
constexpr const char* kSecret = "plain-installation-secret-5d1e";

// Takes the generation from the report itself, so the wait in queryDiagnosticsReport finds its
// generation reached on the first look. A report that is no longer collecting then ends the query
// after this one POST, with no GET and no sleep on the fake clock.
ScriptedHTTPClient::Answer queued(const ServiceDiagnosticsReport& r) {
  const JSON body{{"ok", true}, {"generation", r.Generation}, {"report", serviceDiagnosticsReportJSON(r)}};
  return ScriptedHTTPClient::reply(202, dumpCompactHTMLSafe(body));
}

// Starts from the full report, whose log line counts two errors, and puts an empty error list in
// their place. That is why the expected log lines for this report end with "ошибок=0".
ServiceDiagnosticsReport healthy() {
  ServiceDiagnosticsReport r = testing::fullDiagnosticsReport();
  r.OK = true;
  r.Summary = "Система в норме";
  r.Errors.emplace();
  return r;
}

// Runs the handlers and their tasks on one thread in two steps: a handler call leaves the body of
// its task chain in held, and runTasks() executes it. Between the two a test can check what the
// handler did by itself. Tests change deps first and construct DiagnosticsActions afterwards,
// since the constructor takes deps by value and later edits would not reach it.
class DiagnosticsActionsTest : public ::testing::Test {
 protected:
  // The local instant 2026-02-03 09:05:07 is what gives the saved reports their "20260203_090507"
  // name.
  DiagnosticsActionsTest()
      : clock(testing::localInstant(2026, 2, 3, 9, 5, 7)),
        tasks(GUITaskHooks{.log = [this](const std::string& line) { taskLog.push_back(line); },
                           .startThread = [this](std::function<void()> body) { held.push_back(std::move(body)); }}) {
    DiagnosticsActionDeps& d = deps;
    d.tasks = &tasks;
    d.dispatch = &dispatch;
    d.http = http;
    d.baseURL = http->baseURL();
    d.clock = &clock;
    d.reportLabel = &slots.add("diagnosticsReportLabel");
    d.reportBox = &slots.add("diagnosticsReportBox", UIKind::reportBox);
    d.simpleStatusLabels = {&slots.add("simpleStatusLabels.0"), &slots.add("simpleStatusLabels.1")};
    d.reportsFolder = dir.file("reports");
    d.log = [this](const std::string& line) { logged.push_back(line); };

    // companions and rules are references into the context double, so whatever is set here, or
    // later in a test, is what the double holds as its answer.
    companions.info.Installed = true;
    companions.info.State = "Running";
    companions.info.StartMode = "Auto";
    companions.info.ProcessId = 4242;
    companions.file.ServiceExe = "C:\\ProgramData\\Vardelkin\\VardelkinService.exe";
    companions.file.ServiceFileBuild = "15.13.35-network-link-changes";
    companions.file.ServiceAPIBuild = "15.13.35-network-link-changes";
    rules.SchemaVersion = 1;
    rules.InstallationID = "inst-0c41a9";
    rules.ProtectedSecret = protectDomainSecret(kSecret).value();
    // Two common rules and one personal rule: the saved JSON must show them as the counts 2 and 1,
    // with 3 effective rules.
    rules.CommonRules = {"example.com", "example.org"};
    rules.PersonalRules = {"personal.example"};
    rules.CommonVersion = "v42";
  }

  // Runs the chains started so far, and the tasks they take up, on this thread.
  void runTasks() {
    // The body is moved out and popped before it runs, because a running body may start another
    // chain and push to held. The loop goes on until no chain is left, including those started on
    // the way.
    while (!held.empty()) {
      auto body = std::move(held.front());
      held.pop_front();
      body();
    }
  }
  std::string label() const { return deps.reportLabel->text(); }
  std::string box() const { return deps.reportBox->text(); }
  // Uses the same formatter as the actions, so these tests check where the text goes and what
  // surrounds it, not its wording. It reads companions and rules at the moment of the call, so a
  // test that changes them must do so before both the action and this call.
  std::string expectedText(const ServiceDiagnosticsReport& r) const {
    return formatDiagnosticsReport(r, companions.info, companions.file, rules);
  }

  testing::TempDir dir;
  std::shared_ptr<ScriptedHTTPClient> http = std::make_shared<ScriptedHTTPClient>();
  testing::FakeClock clock;
  // Declared before tasks, together with taskLog, since the hooks of tasks write to both: members
  // are destroyed in reverse order, so the two outlive it.
  std::deque<std::function<void()>> held;
  std::vector<std::string> taskLog;
  GUITasks tasks;
  GUIDispatch dispatch;  // no window: every text is applied at once
  testing::FakeSlots slots;
  testing::FakeDiagnosticsContext context;
  testing::FakeServiceStatus status;
  testing::FakeControlSetupStamp stamp;
  // The four references below are short names for fields of the doubles; resetting one, as with
  // stamps = 0, resets the double itself. They must stay declared after the doubles they bind to.
  DiagnosticsCompanions& companions = context.companionsAnswer;
  DomainRulesState& rules = context.rulesAnswer;
  int& stamps = stamp.stamps;
  std::vector<bool>& refreshes = status.refreshes;
  std::vector<std::string> logged;
  // Binds references to context, status and stamp, so it has to come after them.
  DiagnosticsActionDeps deps{context, status, stamp};
};

TEST_F(DiagnosticsActionsTest, TheRefreshShowsTheReportWithoutChangingAnything) {
  // Only the query without recovery gets an answer here.
  http->script(kQueue, {queued(healthy())});
  DiagnosticsActions actions(deps);
  EXPECT_TRUE(actions.refreshSystemStatusFromGUI());
  EXPECT_EQ(label(), "Обновление подробного отчёта…");
  EXPECT_EQ(refreshes, std::vector<bool>{true});  // asked at once, before the task
  runTasks();
  EXPECT_EQ(box(), expectedText(healthy()));
  EXPECT_EQ(label(), "Подробный отчёт обновлён без изменения состояния системы");
  EXPECT_EQ(logged, std::vector<std::string>{"Обновление состояния системы: api=true итог=Система в норме ошибок=0"});
  EXPECT_EQ(http->count(kQueueWithRecovery), 0);
  EXPECT_EQ(stamps, 0);
  // Still a single request after the task has run: the refresh asks for a new status pass at the
  // press and not again at the end.
  EXPECT_EQ(refreshes, std::vector<bool>{true});
}

// Each page action's report is the one the window keeps beside the facts: once a later pass sees
// the proxy started, a report of it stopped goes, whichever action put it up.
TEST_F(DiagnosticsActionsTest, EachPageReportGoesOnceALaterPassSeesTheProxyTheOtherWay) {
  // Has to be set before the loop, as each DiagnosticsActions built there copies deps and shares
  // this one record.
  deps.shownReports = std::make_shared<ShownReports>(dispatch, slots, clock);
  ServiceDiagnosticsReport stopped = healthy();
  stopped.DNSProxy.Running = false;
  using Action = bool (DiagnosticsActions::*)();
  for (const Action action :
       {&DiagnosticsActions::refreshSystemStatusFromGUI, &DiagnosticsActions::collectDiagnosticsFromGUI,
        &DiagnosticsActions::saveDiagnosticsReportFromGUI}) {
    // Both queries are scripted because the loop does not know which one an action sends: the
    // self-diagnosis asks with recovery, the other two without.
    http->script(kQueue, {queued(stopped)});
    http->script(kQueueWithRecovery, {queued(stopped)});
    DiagnosticsActions actions(deps);
    EXPECT_TRUE((actions.*action)());
    runTasks();
    ASSERT_FALSE(box().empty());
    // Without this step the pass would begin at the very instant the report was shown, and would
    // not count as a later one.
    clock.advance(std::chrono::seconds(1));
    GUIStatusSnapshot started;
    started.ProxyOK = true;
    // The report says the proxy is stopped and the pass says it runs; this disagreement is what
    // makes the report outdated.
    started.ProxyStatus.Running = true;
    started.PassBegan = clock.steadyNow();
    deps.shownReports->judge(started);
    // Both widgets must change together: an empty box under a line that still announces a finished
    // report would mislead.
    EXPECT_EQ(box(), "");
    EXPECT_EQ(label(), kDiagnosticsReportPrompt);
  }
}

// No answer is scripted, so the POST fails with "connection refused". That error text travels as
// the summary of a failed report and comes out in the log line, while the box gets the note, an
// empty line and the formatted failed report.
TEST_F(DiagnosticsActionsTest, AReportThatDidNotArriveIsShownWithTheNote) {
  DiagnosticsActions actions(deps);
  actions.refreshSystemStatusFromGUI();
  runTasks();
  const ServiceDiagnosticsReport zero = failedServiceDiagnosticsReport("connection refused");
  EXPECT_EQ(box(), "API диагностики службы недоступен или вернул ошибку.\r\n\r\n" + expectedText(zero));
  EXPECT_EQ(label(), "Подробный отчёт получен не полностью");
  EXPECT_EQ(logged,
            std::vector<std::string>{"Обновление состояния системы: api=false итог=connection refused ошибок=0"});
}

// A stamp needs both conditions, an answer and OK in it. The "attention" case has the answer
// without OK and the "silent" case has neither, so both expect 0.
TEST_F(DiagnosticsActionsTest, TheSelfDiagnosisStampsOnlyAHealthyAnsweredReport) {
  struct Case {
    const char* name;
    std::optional<ServiceDiagnosticsReport> report;  // none: the service does not answer
    int stamps;
    std::string label, log;
  };
  const Case cases[] = {
      {"healthy", healthy(), 1, "Самодиагностика завершена: Система в норме",
       "Самодиагностика: ok=true итог=Система в норме ошибок=0"},
      {"attention", testing::fullDiagnosticsReport(), 0, "Самодиагностика завершена: Требует внимания",
       "Самодиагностика: ok=false итог=Требует внимания ошибок=2"},
      {"silent", std::nullopt, 0, "Самодиагностика не завершена: API службы недоступен",
       "Самодиагностика: ok=false итог=connection refused ошибок=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so the counters and logs of the previous case must go before
    // the next one starts.
    stamps = 0;
    refreshes.clear();
    logged.clear();
    // An empty list of answers stands for the silent service, which the client reports as
    // "connection refused".
    http->script(kQueueWithRecovery,
                 c.report ? std::vector{queued(*c.report)} : std::vector<ScriptedHTTPClient::Answer>{});
    DiagnosticsActions actions(deps);
    EXPECT_TRUE(actions.collectDiagnosticsFromGUI());
    EXPECT_EQ(label(), "Самодиагностика и восстановление…");
    // Unlike the plain refresh, this action asks for the status pass only once its task has run,
    // when recovery may already have changed the state.
    EXPECT_TRUE(refreshes.empty());
    runTasks();
    EXPECT_EQ(label(), c.label);
    EXPECT_EQ(logged, std::vector<std::string>{c.log});
    EXPECT_EQ(stamps, c.stamps);
    EXPECT_EQ(refreshes, std::vector<bool>{true});
    // The note must open the box exactly when no report arrived; an answered report with errors
    // goes without it.
    EXPECT_EQ(box().starts_with("API диагностики службы недоступен"), !c.report.has_value());
  }
  // No case may fall back to the query without recovery.
  EXPECT_EQ(http->count(kQueue), 0);
}

// The first request starts a chain at once, the second waits behind it and the third takes the
// place of the second. All three presses return true, since being queued counts as accepted even
// for the request that is later replaced.
TEST_F(DiagnosticsActionsTest, ThePageActionsShareOneKeyAndANewerRequestReplacesAWaitingOne) {
  http->script(kQueue, {queued(healthy())});
  http->script(kQueueWithRecovery, {queued(healthy())});
  DiagnosticsActions actions(deps);
  EXPECT_TRUE(actions.refreshSystemStatusFromGUI());
  EXPECT_TRUE(actions.collectDiagnosticsFromGUI());     // waits
  EXPECT_TRUE(actions.saveDiagnosticsReportFromGUI());  // replaces the waiting one
  // One body for three presses: waiting work is taken up by the running chain and starts no thread
  // of its own.
  EXPECT_EQ(held.size(), 1u);
  runTasks();
  EXPECT_EQ(http->count(kQueueWithRecovery), 0);
  // Two queries without recovery, one from the refresh and one from the save; the replaced
  // self-diagnosis sent none.
  EXPECT_EQ(http->count(kQueue), 2);
  EXPECT_NE(std::find(taskLog.begin(), taskLog.end(), "== Задача завершена: Обновление состояния системы =="),
            taskLog.end());
  EXPECT_NE(std::find(taskLog.begin(), taskLog.end(), "== Задача завершена: Сохранение отчёта о системе =="),
            taskLog.end());
  // A replaced task must leave no start line either, or the log would show a task that never ends.
  EXPECT_EQ(std::find(taskLog.begin(), taskLog.end(), "== Задача начата: Самодиагностика системы =="), taskLog.end());
}

TEST_F(DiagnosticsActionsTest, TheSavedReportHoldsTheTextAndTheJSON) {
  http->script(kQueue, {queued(testing::fullDiagnosticsReport())});
  DiagnosticsActions actions(deps);
  EXPECT_TRUE(actions.saveDiagnosticsReportFromGUI());
  EXPECT_EQ(label(), "Подготовка отчёта…");
  runTasks();

  // The name follows from the fixture's clock, so the test can open the file without searching the
  // folder.
  const std::string path = platform::joinPath(dir.file("reports"), "Vardelkin_diagnostics_20260203_090507.txt");
  ASSERT_TRUE(testing::fileExists(path));
  const std::string content = testing::readFile(path);
  const std::string text = expectedText(testing::fullDiagnosticsReport());
  const std::string separator = "\r\n\r\n===== JSON =====\r\n";
  ASSERT_TRUE(content.starts_with(text + separator));
  ASSERT_TRUE(content.ends_with("}\r\n"));
  // Cuts out the JSON between the separator and the final line break; the 2 is the length of that
  // closing "\r\n".
  const std::string json =
      content.substr(text.size() + separator.size(), content.size() - text.size() - separator.size() - 2);
  auto parsed = parseJSON(json, json.size());
  ASSERT_TRUE(parsed) << parsed.error().message();
  // Dumping the parsed value again must give the same characters, which fixes the layout and the
  // escaping as well as the data.
  EXPECT_EQ(json, dumpIndentedHTMLSafe(*parsed));  // two-space indentation
  std::vector<std::string> keys;
  for (const auto& [key, value] : parsed->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"domain_rules", "service_file", "service_info", "service_report"}));
  // The rules appear here only as numbers and versions: 2 common and 1 personal make 3 effective,
  // and no domain is listed.
  EXPECT_EQ(dumpCompact((*parsed)["domain_rules"]),
            R"({"common_admin_blocked":false,"common_rules":2,"common_updated_at":"","common_version":"v42",)"
            R"("effective_rules":3,"last_sync_at":"","last_sync_error":"","personal_rules":1})");
  EXPECT_EQ(dumpCompact((*parsed)["service_info"]),
            R"({"Installed":true,"Name":"VardelkinService","State":"Running","StartMode":"Auto","ProcessId":4242,)"
            R"("PathName":""})");
  EXPECT_EQ((*parsed)["service_file"]["service_exe"], companions.file.ServiceExe);
  // Decoding the saved block and comparing it with the source shows that no field of the report is
  // lost or changed on its way into the file.
  auto report = decodeServiceDiagnosticsReport((*parsed)["service_report"]);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(*report, testing::fullDiagnosticsReport());

  // The box shows the whole file, JSON part included, so what the user sees is what was saved.
  EXPECT_EQ(box(), content);
  // The page's own verdict stands in its header; the line tells only where the report went.
  EXPECT_EQ(label(), "Отчёт сохранён: " + path);
  // The two flags are independent: the service answered, hence API=true, but its report is not OK,
  // hence исправно=false.
  EXPECT_EQ(logged, std::vector<std::string>{"Отчёт о системе сохранён: " + path + ", исправно=false, API=true"});
  // Nothing else is left in the folder, no temporary file either.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(platform::toFsPath(dir.file("reports"))),
                          std::filesystem::directory_iterator()),
            1);
}

// Searches the finished file for the values themselves and then for the key names, so a secret
// saved under another key would be found too.
TEST_F(DiagnosticsActionsTest, TheSavedReportHoldsNoSecretOfTheRulesState) {
  // The last exchange failed: its text is saved as stored, so it must be the only trace.
  rules.LastSyncError = "сервер недоступен";
  http->script(kQueue, {queued(testing::fullDiagnosticsReport())});
  DiagnosticsActions actions(deps);
  actions.saveDiagnosticsReportFromGUI();
  runTasks();
  const std::string content =
      testing::readFile(platform::joinPath(dir.file("reports"), "Vardelkin_diagnostics_20260203_090507.txt"));
  // Comes first to prove that the rules state did reach the file; otherwise the searches below
  // would pass on a file that lacks that block.
  ASSERT_NE(content.find("сервер недоступен"), std::string::npos);
  // Three values to look for: the secret in plain form, its protected form and the installation's
  // identifier.
  for (const std::string& secret : {std::string(kSecret), rules.ProtectedSecret, rules.InstallationID}) {
    EXPECT_EQ(content.find(secret), std::string::npos) << secret;
  }
  // The last two patterns end in an opening bracket: a count such as "personal_rules": 1 is
  // allowed, a list of the domains is not.
  for (const char* key : {"protected_secret", "installation_id", "personal_rules\": [", "common_rules\": ["}) {
    EXPECT_EQ(content.find(key), std::string::npos) << key;
  }
  EXPECT_EQ(box().find(rules.ProtectedSecret), std::string::npos);
}

TEST_F(DiagnosticsActionsTest, TheDefaultFolderIsMadeInThePerUserFolder) {
  testing::ScopedAppFolders folders;
  // An empty folder makes the action choose the default one; ScopedAppFolders has to be in place
  // first, because that default lies under appDataDir().
  deps.reportsFolder.clear();
  http->script(kQueue, {queued(healthy())});
  DiagnosticsActions actions(deps);
  actions.saveDiagnosticsReportFromGUI();
  runTasks();
  const std::string path =
      platform::joinPath(platform::joinPath(appDataDir(), "diagnostics"), "Vardelkin_diagnostics_20260203_090507.txt");
  EXPECT_EQ(diagnosticsReportsFolder(), platform::joinPath(appDataDir(), "diagnostics"));
  EXPECT_TRUE(testing::fileExists(path));
  EXPECT_EQ(label(), "Отчёт сохранён: " + path);
}

// The query succeeds and only the write fails. The new text must not replace the old one in the
// box, since the box would then show a report that was not saved.
TEST_F(DiagnosticsActionsTest, AFailedSaveKeepsTheBoxAndSaysWhy) {
  deps.writeFile = [](const std::string&, std::string_view) -> Status { return fail("диск заполнен"); };
  deps.reportBox->setText("прежний отчёт");
  http->script(kQueue, {queued(healthy())});
  DiagnosticsActions actions(deps);
  actions.saveDiagnosticsReportFromGUI();
  runTasks();
  EXPECT_EQ(box(), "прежний отчёт");
  EXPECT_EQ(label(), "Не удалось сохранить отчёт: диск заполнен");
  EXPECT_EQ(logged, std::vector<std::string>{"Ошибка сохранения отчёта о системе: диск заполнен"});
}

// A silent service does not stop the save. The file begins directly with the formatted failed
// report, without the note that the refresh puts in the box, and the log line records API=false.
TEST_F(DiagnosticsActionsTest, AReportThatDidNotArriveIsStillSaved) {
  DiagnosticsActions actions(deps);
  actions.saveDiagnosticsReportFromGUI();
  runTasks();
  const std::string path = platform::joinPath(dir.file("reports"), "Vardelkin_diagnostics_20260203_090507.txt");
  ASSERT_TRUE(testing::fileExists(path));
  EXPECT_TRUE(testing::readFile(path).starts_with(expectedText(failedServiceDiagnosticsReport("connection refused"))));
  EXPECT_EQ(logged, std::vector<std::string>{"Отчёт о системе сохранён: " + path + ", исправно=false, API=false"});
}

// Fractions of a second are dropped, not rounded: 09:05:07.999 still gives 090507. The last second
// of a year keeps its own date, and single digits are padded with zeros. Instants built from local
// time make the result independent of the machine's time zone.
TEST(DiagnosticsReportFileName, LocalDateAndTime) {
  EXPECT_EQ(diagnosticsReportFileName(testing::localInstant(2026, 2, 3, 9, 5, 7) + std::chrono::milliseconds(999)),
            "Vardelkin_diagnostics_20260203_090507.txt");
  EXPECT_EQ(diagnosticsReportFileName(testing::localInstant(2031, 12, 31, 23, 59, 59)),
            "Vardelkin_diagnostics_20311231_235959.txt");
}

TEST_F(DiagnosticsActionsTest, TheRecoveryCheckWritesItsBlockToTheLog) {
  // The answer mixes known and unknown words on purpose. " Service_Start " is recognised despite
  // its spaces and capitals, and "cleanup_expired_routes:2" keeps its number in the translated
  // text. An error with no translation is written as it came, spaces included, which is why two
  // spaces follow the "|" in the expected line.
  http->script(kRecovery,
               {ScriptedHTTPClient::reply(
                   200, R"({"ok":false,"reason":" Service_Start ","checked_at":"2026-02-03T06:05:00Z",)"
                        R"("dns_proxy_enabled":true,"dns_proxy_running":false,"system_dns_localhost":true,)"
                        R"("dns_guard_active":false,"app_auto_route_enabled":true,"app_auto_route_running":true,)"
                        R"("managed_routes":4,"expired_cleared":2,"expired_failed":1,)"
                        R"("actions":["start_dns_proxy","cleanup_expired_routes:2"],)"
                        R"("errors":["failed to restore DNS from backup/fallback"," другое "]})")});
  DiagnosticsActions actions(deps);
  EXPECT_TRUE(actions.showRecoveryStatusFromGUI());
  // The first check has not run yet, its body is still in held, and that already makes its key
  // busy. The count of one request below confirms that the refused press sent nothing.
  EXPECT_FALSE(actions.showRecoveryStatusFromGUI());  // refused while it runs
  runTasks();
  EXPECT_EQ(logged, (std::vector<std::string>{
                        "===== состояние восстановления =====",
                        "исправно=false причина=запуск службы проверено=2026-02-03T06:05:00Z",
                        "DNS: включён=true работает=false локальный=true защита=false",
                        "автоматическая маршрутизация: включена=true работает=true маршрутов=4 удалено_истёкших=2 "
                        "ошибок=1",
                        "действия: запущен DNS-Прокси, удалены истёкшие маршруты: 2",
                        "ошибки: не удалось восстановить DNS из резервной копии |  другое ",
                        "===== конец состояния восстановления =====",
                    }));
  EXPECT_EQ(refreshes, std::vector<bool>{true});
  EXPECT_EQ(http->count(kRecovery), 1);
  EXPECT_EQ(http->requests().front().timeout, kServiceRecoveryCheckTimeout);
}

// Two failures with different outcomes. With no connection there is nothing to print but the error
// line. With a 502 whose body is not JSON, runServiceRecoveryCheck returns an empty status, so the
// full block appears with false and zero values and without the lines for actions and errors.
TEST_F(DiagnosticsActionsTest, TheRecoveryCheckOfASilentOrConfusedService) {
  DiagnosticsActions actions(deps);
  actions.showRecoveryStatusFromGUI();
  runTasks();
  EXPECT_EQ(logged, std::vector<std::string>{"Ошибка проверки восстановления: connection refused"});
  EXPECT_EQ(refreshes, std::vector<bool>{true});

  logged.clear();
  http->script(kRecovery, {ScriptedHTTPClient::reply(502, "Bad Gateway")});
  // Accepted again although the title is the same, because the first task has ended and freed its
  // key.
  actions.showRecoveryStatusFromGUI();
  runTasks();
  EXPECT_EQ(logged, (std::vector<std::string>{
                        "===== состояние восстановления =====",
                        "исправно=false причина=не указана проверено=",
                        "DNS: включён=false работает=false локальный=false защита=false",
                        "автоматическая маршрутизация: включена=false работает=false маршрутов=0 удалено_истёкших=0 "
                        "ошибок=0",
                        "===== конец состояния восстановления =====",
                    }));
}

TEST(DiagnosticsLiveDeps, TheWindowsPiecesByTheirNames) {
  testing::ManualUI ui;
  GUIShellState shell(ui, [] { return nullptr; });
  testing::FakeSlots window;
  // Slots are added under the names of the window's description, so a name the live deps ask for
  // but the window does not describe would show up here.
  for (const std::string& name : mainWindowSlotNames()) window.add(name);
  testing::FakeDiagnosticsContext context;
  testing::FakeServiceStatus status;
  testing::FakeControlSetupStamp stamp;
  const DiagnosticsActionDeps d = liveDiagnosticsActionDeps(shell, window, context, status, stamp);
  ASSERT_NE(d.reportLabel, nullptr);
  EXPECT_EQ(d.reportLabel, window.slot("diagnosticsReportLabel"));
  ASSERT_NE(d.reportBox, nullptr);
  EXPECT_EQ(d.reportBox, window.slot("diagnosticsReportBox"));
  EXPECT_EQ(d.simpleStatusLabels, (std::vector<UISlot*>{window.slot(simpleLayoutSlots().statusLabel),
                                                        window.slot(simpleTabSlots().statusLabel)}));
  // The comparison above would also hold for two null pointers, so each label is checked
  // separately.
  EXPECT_NE(d.simpleStatusLabels[0], nullptr);
  EXPECT_NE(d.simpleStatusLabels[1], nullptr);
  EXPECT_EQ(d.tasks, &shell.tasks);
  EXPECT_EQ(d.dispatch, &shell.dispatch);
  ASSERT_NE(d.http, nullptr);
  EXPECT_EQ(d.baseURL, serviceAPIBaseURL());
  EXPECT_EQ(&d.report, &context);
  EXPECT_EQ(&d.stamp, &stamp);
  // Checks the status port by its effect: a request made through the deps must arrive at the
  // double passed in.
  d.status.requestStatusRefresh(true);
  EXPECT_EQ(status.refreshes, std::vector<bool>{true});
}

// The labels that show the stages are the simple-mode lines followed by the report label, the same
// order that diagnosticsStageLabels gives.
TEST_F(DiagnosticsActionsTest, TheQueryEnvironmentOfTheActions) {
  const DiagnosticsQueryEnv env = diagnosticsQueryEnv(deps);
  EXPECT_EQ(env.http, http.get());
  EXPECT_EQ(env.clock, &clock);
  EXPECT_EQ(env.stageLabels,
            (std::vector<UISlot*>{slots.slot("simpleStatusLabels.0"), slots.slot("simpleStatusLabels.1"),
                                  slots.slot("diagnosticsReportLabel")}));
}

}  // namespace
}  // namespace vk::diagnostics_actions_test
