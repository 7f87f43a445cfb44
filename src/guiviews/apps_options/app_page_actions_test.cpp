// The applications page's buttons over a scripted service, the real options form over slot
// handles without a window, and the real configuration files in a temporary machine: each
// request's method, path, headers, body and time-out; each answer in the report boxes and the
// log (a report, a refusal, a service that is not there, one that does not answer in time);
// the selection hints; the worker's switches; and the task keys.
#include "guiviews/apps_options/app_page_actions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "approuting/app_records_json.h"
#include "base/format.h"
#include "base/text.h"
#include "core/config_json.h"
#include "guiviews/apps_options/app_page_reports.h"
#include "guiviews/apps_options/gui_config_form.h"
#include "guiviews/apps_options/window_config.h"
#include "guiviews/framework/main_window_description.h"
#include "support/fake_status_ports.h"
#include "support/fake_ui_slots.h"
#include "support/fake_window_ports.h"
#include "support/scripted_dialogs.h"
#include "support/scripted_http_client.h"
#include "support/temp_dir.h"

namespace vk {
namespace {

using namespace std::chrono_literals;
using testing::FakeSlot;
using testing::ScriptedHTTPClient;

// Keys in the "METHOD path" form that the scripted client matches and appRequests() returns. A
// query, where there is one, is appended to the key, so a filtered request needs its own script.
const std::string kConnections = "GET /apps/connections";
const std::string kApply = "POST /apps/routes/apply";
const std::string kList = "GET /apps/routes/list";
const std::string kCleanup = "POST /apps/routes/cleanup";
const std::string kClear = "POST /apps/routes/clear";
const std::string kStart = "POST /apps/autoroute/start";
const std::string kStop = "POST /apps/autoroute/stop";
const std::string kConfig = "POST /config";

// Cyrillic letters and backslashes make the path a test of two escapings: percent-encoding in the
// query and doubled backslashes in the quoted log text.
constexpr const char* kGame = "C:\\Игры\\игра.exe";
// The game's path as a query value.
constexpr const char* kGameQuery = "C%3A%5C%D0%98%D0%B3%D1%80%D1%8B%5C%D0%B8%D0%B3%D1%80%D0%B0.exe";
constexpr const char* kJournal = "C:\\ProgramData\\Vardelkin\\app_routes.json";

ScriptedHTTPClient::Answer json(int status, const JSON& body) { return ScriptedHTTPClient::reply(status, body.dump()); }

// The answer to a stored configuration that the page accepts as confirmed. Tests that leave
// /config unscripted get the "not confirmed" log line instead.
ScriptedHTTPClient::Answer configApplied() {
  return ScriptedHTTPClient::reply(200, R"({"ok":true,"message":"config saved","dns_proxy":{"config_revision":7}})");
}

// The counts match the fixture's two tracked applications, of which one has a process with one
// connection. They reappear in the expected log line as tracked=2, matched_processes=1 and
// connections=1.
ServiceAppConnectionsResponse gameConnections() {
  ServiceAppConnectionsResponse r;
  r.OK = true;
  r.Enabled = true;
  r.AutoRouteRunning = true;
  r.TrackedApps = 2;
  r.MatchedProcesses = 1;
  r.Count = 1;
  r.ManagedRoutes = 1;
  r.Processes = std::vector<AppProcess>{
      {.ProcessID = 4100, .ProcessName = "игра", .ExePath = kGame, .MatchKind = "full-path", .Target = kGame}};
  r.Connections = std::vector<AppConnection>{{.ProcessID = 4100,
                                              .ProcessName = "игра",
                                              .ExePath = kGame,
                                              .LocalAddress = "127.0.10.2",
                                              .LocalPort = 50000,
                                              .RemoteAddress = "203.0.113.10",
                                              .RemotePort = 443,
                                              .State = "ESTABLISHED",
                                              .RouteCandidate = true,
                                              .Protocol = "TCP"}};
  return r;
}

ServiceManagedRoutesResponse oneManagedRoute() {
  ServiceManagedRoutesResponse r;
  r.OK = true;
  r.Count = 1;
  ManagedAppRoute route;
  route.Route = "203.0.113.10/32";
  route.IP = "203.0.113.10";
  route.Gateway = "127.0.0.9";
  route.ProcessName = "игра";
  route.ExePath = kGame;
  route.RemotePort = 443;
  r.Routes = {route};
  return r;
}

// A fixed journal path and a zero UTC offset keep the report's text the same on every machine. The
// page and the expected texts use this same environment.
ManagedRoutesReportEnv managedRoutesReportEnv() {
  return {.journalPath = kJournal, .utcOffset = [](auto) { return 0L; }};
}

std::string managedRoutesReport(const ServiceManagedRoutesResponse& r) {
  return formatManagedRoutesStatus(r, managedRoutesReportEnv());
}

// Builds the page over a real options form, with tasks that wait until a test runs them. A test
// can thus look at the state between a press and the service's answer.
class AppPageActionsTest : public ::testing::Test {
 protected:
  // The start hook stores a task's body instead of running it on a thread. Nothing reaches the
  // service until runTasks() is called, and everything runs on the test's own thread.
  AppPageActionsTest()
      : tasks(GUITaskHooks{.log = [](const std::string&) {},
                           .startThread = [this](std::function<void()> body) { held.push_back(std::move(body)); }}) {
    // Row 0 of the tracked list is the game's full path and row 1 is a bare file name with a
    // space; the cases below choose their target by these rows.
    VeskConfig start = defaultConfig();
    start.Gateway = "127.0.0.9";
    start.AppRouteTTLMinutes = 30;
    start.TrackedApps = {kGame, "My App.exe"};

    GUIConfigFormDeps f;
    f.tasks = &tasks;
    f.dispatch = &dispatch;
    f.http = http;
    f.baseURL = http->baseURL();
    f.prompts = &prompts;
    // The form adds the list and the check boxes, and the page below looks the check boxes up by
    // name, so both work on the same handles. A box ticked by the page is what the form reads.
    f.trackedAppsListBox = &slots.add("trackedAppsListBox", UIKind::listBox);
    f.appMonitorCheck = &slots.add("appMonitorCheck", UIKind::checkBox);
    f.appAutoRouteCheck = &slots.add("appAutoRouteCheck", UIKind::checkBox);
    f.appRouteTTLEdit = &slots.add("appRouteTTLEdit", UIKind::lineEdit);
    // Agrees with the 30 minutes set above, so reading the form does not change the configuration.
    f.appRouteTTLEdit->setText("30");
    // The form's refresh requests land in the same list as the page's own, so a test that expects
    // exactly one refresh covers both.
    f.requestStatusRefresh = [this](bool probe) { refreshes.push_back(probe); };
    f.log = [this](const std::string& line) { logged.push_back(line); };
    // The order matters: the port is built over the form, and the page's dependencies over the
    // port.
    form.emplace(std::move(f), start);
    config.emplace(*form);

    AppPageDeps d(*config, status);
    d.tasks = &tasks;
    d.dispatch = &dispatch;
    d.http = http;
    d.baseURL = http->baseURL();
    d.appConnectionsBox = &slots.add("appConnectionsBox", UIKind::reportBox);
    d.managedRoutesBox = &slots.add("managedRoutesBox", UIKind::reportBox);
    d.appMonitorCheck = slots.slot("appMonitorCheck");
    d.appAutoRouteCheck = slots.slot("appAutoRouteCheck");
    d.managedRoutesReport = managedRoutesReportEnv();
    d.log = [this](const std::string& line) { logged.push_back(line); };
    page.emplace(std::move(d));
    // Drops whatever was logged during construction, so a test sees only the lines of its own
    // presses.
    logged.clear();
  }

  // The cast holds because the handles come from FakeSlots. The name must have been added before,
  // as the result is dereferenced at once.
  FakeSlot& slot(const std::string& name) { return *static_cast<FakeSlot*>(slots.slot(name)); }

  // Runs until nothing is held, not just the bodies present at the start: a route pass starts the
  // list task, which adds a body while the loop runs. A body is taken out of the queue before it
  // is called for the same reason.
  void runTasks() {
    while (!held.empty()) {
      auto body = std::move(held.front());
      held.pop_front();
      body();
    }
  }

  // Cuts off the base address by length, so it fits only requests sent to the current client's
  // address.
  std::string path(const platform::HTTPRequest& r) const { return r.url.substr(http->baseURL().size()); }
  // The requests to the applications endpoints, as "METHOD path".
  std::vector<std::string> appRequests() const {
    std::vector<std::string> out;
    for (const platform::HTTPRequest& r : http->requests()) {
      if (path(r).starts_with("/apps/")) out.push_back(r.method + " " + path(r));
    }
    return out;
  }
  // The configurations sent to the service, in order. A body that does not decode is left out, so
  // the count covers only the readable ones.
  std::vector<VeskConfig> postedConfigs() const {
    std::vector<VeskConfig> out;
    for (const platform::HTTPRequest& r : http->requests()) {
      if (r.method + " " + path(r) != kConfig) continue;
      if (auto c = decodeConfigOver(r.body, VeskConfig{})) out.push_back(*c);
    }
    return out;
  }
  // Compares whole lines, so a changed count or status inside a line makes the search fail.
  bool logHas(const std::string& line) const { return std::find(logged.begin(), logged.end(), line) != logged.end(); }
  // The service's address as the time-out texts name it.
  std::string url(const std::string& p) const { return http->baseURL() + p; }

  // Declared first, so the temporary folders are in place before the form and its files, and are
  // removed after everything that may use them.
  testing::ScopedAppFolders folders;
  // One test replaces this client for every case; path(), url() and appRequests() then follow the
  // new one.
  std::shared_ptr<ScriptedHTTPClient> http = std::make_shared<ScriptedHTTPClient>();
  // Declared before the tasks, whose start hook appends to it, and therefore destroyed after them.
  std::deque<std::function<void()>> held;
  GUITasks tasks;
  GUIDispatch dispatch;  // no window: GUI-thread steps run at once
  testing::FakeSlots slots;
  testing::ScriptedDialogs prompts;
  testing::FakeServiceStatus status;
  // An alias for the fake status port's record, so it has to come after the port it refers to.
  std::vector<bool>& refreshes = status.refreshes;
  std::vector<std::string> logged;
  // The form, the port and the page are optional because their dependencies are put together in
  // the constructor's body, after the members exist.
  std::optional<GUIConfigForm> form;
  std::optional<WindowConfig> config;
  // The port of a page built without the options form.
  testing::FakeWindowConfig noForm;
  // Declared last and so destroyed first, while the ports it refers to still exist.
  std::optional<AppPageActions> page;
};

// Presses all nine buttons against a service that refuses everything, and checks the requests
// alone. The refusals also show that a failed store of the form does not keep the page from
// sending its own request.
TEST_F(AppPageActionsTest, EachButtonSendsItsRequestAsTheServiceRequiresIt) {
  struct Case {
    const char* name;
    std::function<bool(AppPageActions&)> press;
    int row;  // the tracked list's selected row
    std::string request;
    // The connections check has its own time-out of 5 seconds, while the other actions share the
    // 20 seconds of kAppRoutesActionTimeout.
    std::chrono::milliseconds timeout;
    // Whether the first request of the press must be the one that stores the form at /config. The
    // stop and the three managed route actions go to their endpoint directly.
    bool savesTheForm;
  };
  // "routes of all" runs with row 1 selected and still expects a request without a target: the
  // "all" variants ignore the selection. Row 1 gives "?target=My+App.exe", where the space becomes
  // a plus sign.
  const std::vector<Case> cases = {
      {"check all", &AppPageActions::refreshAppConnectionsFromGUI, 0, kConnections, 5s, true},
      {"check selected", &AppPageActions::refreshSelectedAppConnectionsFromGUI, 1, kConnections + "?target=My+App.exe",
       5s, true},
      {"routes of all", &AppPageActions::applyAllAppRoutesFromGUI, 1, kApply, 20s, true},
      {"route of the selected", &AppPageActions::applySelectedAppRoutesFromGUI, 0, kApply + "?target=" + kGameQuery,
       20s, true},
      {"start the worker", &AppPageActions::startBackgroundAppAutoRouteFromGUI, 0, kStart, 20s, true},
      {"stop the worker", &AppPageActions::stopBackgroundAppAutoRouteFromGUI, 0, kStop, 20s, false},
      {"list", &AppPageActions::refreshManagedRoutesFromGUI, 0, kList, 20s, false},
      {"clean up", &AppPageActions::cleanupExpiredRoutesFromGUI, 0, kCleanup, 20s, false},
      {"clear", &AppPageActions::clearAppRoutesFromGUI, 0, kClear, 20s, false},
  };
  // Nothing answers: each request fails at once as a refused connection.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The client's record grows over the whole loop, so the number of earlier requests marks where
    // this case begins. If 4 were recorded before the press, the slice starts at index 4.
    const std::size_t before = http->requests().size();
    slot("trackedAppsListBox").selected = c.row;
    ASSERT_TRUE(c.press(*page));
    runTasks();

    const std::vector<platform::HTTPRequest> all = http->requests();
    const std::vector<platform::HTTPRequest> sent(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    // Steps over the request that stores the form, to reach the one that belongs to the button.
    const auto first =
        std::find_if(sent.begin(), sent.end(), [&](const auto& r) { return path(r).starts_with("/apps/"); });
    ASSERT_NE(first, sent.end());
    EXPECT_EQ(first->method + " " + path(*first), c.request);
    EXPECT_EQ(first->timeout, c.timeout);
    // Holds for the POST requests as well, since their parameters are in the query.
    EXPECT_TRUE(first->body.empty()) << first->body;
    bool jsonBody = false;
    for (const auto& [name, value] : first->headers) {
      // No request may carry an Origin header, whatever the letter case of its name.
      EXPECT_FALSE(equalFold(name, "Origin"));
      if (equalFold(name, "Content-Type")) jsonBody = value == "application/json";
    }
    // The JSON content type is expected on a POST even though its body is empty, and must be
    // missing on a GET.
    EXPECT_EQ(jsonBody, first->method == "POST");
    // The form is stored before the service is asked.
    EXPECT_EQ(path(sent.front()) == "/config", c.savesTheForm);
  }
}

// Covers both kinds of failure: one where the service answers with its own message, and one where
// there is no answer and the client's error text takes its place. Either way the text appears in
// the box and in the log.
TEST_F(AppPageActionsTest, TheConnectionsCheckShowsTheReportOrWhyThereIsNone) {
  const ServiceAppConnectionsResponse found = gameConnections();
  struct Case {
    const char* name;
    int row;
    bool selected;
    std::optional<ScriptedHTTPClient::Answer> answer;  // none: the service never answers
    std::string box;
    std::string logLine;
  };
  const std::string notRead = "API службы недоступен или произошла ошибка чтения соединений: ";
  // The first case selects row 1 and must still log an empty target. In the second the path is
  // logged in quotes, so each backslash of the real path appears doubled, and the box starts with
  // the filter's two lines.
  const std::vector<Case> cases = {
      {"all", 1, false, json(200, toJSON(found)), formatAppConnectionsStatus(found),
       "App Monitor: target=\"\" tracked=2 matched_processes=1 connections=1 enabled=true auto_route_running=true"},
      {"selected", 0, true, json(200, toJSON(found)),
       std::string("Фильтр по выбранному приложению:\r\n") + kGame + "\r\n\r\n" + formatAppConnectionsStatus(found),
       "App Monitor: target=\"C:\\\\Игры\\\\игра.exe\" tracked=2 matched_processes=1 connections=1 enabled=true "
       "auto_route_running=true"},
      {"refused", 0, false, json(500, JSON{{"ok", false}, {"message", "служба занята"}}), notRead + "служба занята",
       "App Monitor error: служба занята"},
      {"not running", 0, false, fail("connection refused"), notRead + "connection refused",
       "App Monitor error: connection refused"},
      {"no answer within 5 s", 0, false, std::nullopt,
       notRead + "GET \"" + url("/apps/connections") + "\": timed out after 5s",
       "App Monitor error: GET \"" + url("/apps/connections") + "\": timed out after 5s"},
  };
  // This one confirmation has to serve the whole loop; the check at the end of the loop would find
  // the "not confirmed" line otherwise.
  http->script(kConfig, {configApplied()});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logged.clear();
    refreshes.clear();
    const std::string request = c.selected ? kConnections + "?target=" + kGameQuery : kConnections;
    if (c.answer) {
      http->script(request, {*c.answer});
    } else {
      // A request that hangs stands for a service that accepts the call but stays silent, and it
      // comes back as the client's time-out error after 5 s.
      http->hang(request);
    }
    slot("trackedAppsListBox").selected = c.row;
    ASSERT_TRUE(c.selected ? page->refreshSelectedAppConnectionsFromGUI() : page->refreshAppConnectionsFromGUI());
    runTasks();
    EXPECT_EQ(slot("appConnectionsBox").text(), c.box);
    // The last line is compared, because storing the form may log lines of its own before it.
    EXPECT_EQ(logged.back(), c.logLine);
    // Exactly one refresh, and a probing one, for failed checks as for good ones. A second request
    // in either branch of the task would show up here.
    EXPECT_EQ(refreshes, std::vector<bool>{true});
    EXPECT_FALSE(logHas("App Monitor: настройки сохранены локально, но служба не подтвердила применение"));
  }

  // A service that does not take the form: said, and the check goes on.
  http->script(kConfig, {json(500, JSON{{"ok", false}})});
  http->script(kConnections, {json(200, toJSON(found))});
  logged.clear();
  ASSERT_TRUE(page->refreshAppConnectionsFromGUI());
  runTasks();
  EXPECT_TRUE(logHas("App Monitor: настройки сохранены локально, но служба не подтвердила применение"));
  EXPECT_EQ(slot("appConnectionsBox").text(), formatAppConnectionsStatus(found));
}

// Without a selection nothing may be started or sent. The hint in the log is the whole effect that
// the user sees.
TEST_F(AppPageActionsTest, TheSelectedVariantsWithoutASelectionOnlySayWhy) {
  struct Case {
    std::function<bool(AppPageActions&)> press;
    std::string hint;
  };
  const std::vector<Case> cases = {
      {&AppPageActions::refreshSelectedAppConnectionsFromGUI,
       "Выберите приложение в списке перед проверкой выбранного."},
      {&AppPageActions::applySelectedAppRoutesFromGUI, "Выберите приложение в списке перед применением маршрутов."},
  };
  for (const Case& c : cases) {
    // The list has two entries, rows 0 and 1. So -1 stands for no selection and 2 for a row just
    // past the end, and both must count as nothing selected.
    for (const int row : {-1, 2}) {
      SCOPED_TRACE(c.hint + " " + std::to_string(row));
      slot("trackedAppsListBox").selected = row;
      logged.clear();
      EXPECT_FALSE(c.press(*page));
      // The whole log is compared, so a second line would fail the test too.
      EXPECT_EQ(logged, std::vector<std::string>{c.hint});
      EXPECT_TRUE(held.empty());
    }
  }
  // Checked after all presses: not even the form was sent to the service, though the handler had
  // already read it.
  EXPECT_TRUE(http->requests().empty());
}

// The box shows the record that came with a reply of any status; a pass without an answer leaves
// the box alone and starts no list.
TEST_F(AppPageActionsTest, ARoutePassReportsWhateverTheServiceAnswered) {
  ServiceAppRoutesResponse added;
  added.OK = true;
  added.Gateway = "127.0.0.9";
  added.Connections = 2;
  added.Candidates = 1;
  added.Added = 1;
  added.Skipped = 1;
  added.ManagedRoutes = 2;
  added.Routes = {"203.0.113.10/32"};
  // OK keeps its default and the counts stay zero. The error text is what makes this report differ
  // from that of an empty record.
  ServiceAppRoutesResponse refused;
  refused.Gateway = "127.0.0.9";
  refused.Errors = {"VPN-шлюз 127.0.0.9 недоступен"};
  struct Case {
    const char* name;
    bool selected;
    std::optional<ScriptedHTTPClient::Answer> answer;  // none: never answers
    std::string box;                                   // empty: the box keeps its text
    std::string logLine;
  };
  const std::string all = "Автоматическая маршрутизация: все приложения";
  const std::string selected = "Автоматическая маршрутизация: выбранное приложение";
  // The 409 case proves that an error status does not hide the record. The 502 case sends HTML,
  // which must read as a record of zeros and not as a transport failure.
  const std::vector<Case> cases = {
      {"all, added", false, json(200, toJSON(added)), formatAppRoutesStatus("", added),
       all + " HTTP 200: added=1 changed=0 already=0 skipped=1 failed=0 managed=2"},
      {"selected, gateway down", true, json(409, toJSON(refused)), formatAppRoutesStatus(kGame, refused),
       selected + " HTTP 409: added=0 changed=0 already=0 skipped=0 failed=0 managed=0"},
      {"not the record", false, ScriptedHTTPClient::reply(502, "<html>Bad Gateway</html>"),
       formatAppRoutesStatus("", ServiceAppRoutesResponse{}),
       all + " HTTP 502: added=0 changed=0 already=0 skipped=0 failed=0 managed=0"},
      {"no answer within 20 s", false, std::nullopt, "",
       all + " error: POST \"" + url("/apps/routes/apply") + "\": timed out after 20s"},
  };
  // Scripted once for the loop, because an answered pass asks for the list by itself.
  http->script(kList, {json(200, toJSON(oneManagedRoute()))});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logged.clear();
    refreshes.clear();
    // A known old text shows whether a box was written at all; an empty box could not tell "left
    // alone" from "cleared".
    slot("appConnectionsBox").setText("прежний отчёт");
    slot("managedRoutesBox").setText("");
    const std::string request = c.selected ? kApply + "?target=" + kGameQuery : kApply;
    if (c.answer) {
      http->script(request, {*c.answer});
    } else {
      http->hang(request);
    }
    slot("trackedAppsListBox").selected = 0;
    // The client is shared by the cases, so the follow-up list is counted as a difference: 1 after
    // an answered pass, 0 after a time-out.
    const int listsBefore = http->count(kList);
    ASSERT_TRUE(c.selected ? page->applySelectedAppRoutesFromGUI() : page->applyAllAppRoutesFromGUI());
    runTasks();
    EXPECT_TRUE(logHas(c.logLine)) << ::testing::PrintToString(logged);
    EXPECT_EQ(slot("appConnectionsBox").text(), c.box.empty() ? "прежний отчёт" : c.box);
    // An answered pass is followed by the managed routes' list.
    EXPECT_EQ(http->count(kList) - listsBefore, c.answer ? 1 : 0);
    // The list runs as a separate task that the pass starts; runTasks() picks it up in the same
    // call, so its table is already there.
    EXPECT_EQ(slot("managedRoutesBox").text(), c.answer ? managedRoutesReport(oneManagedRoute()) : "");
    // The number of refreshes is left open, since an answered pass and the list after it both ask
    // for one. What matters is that each of them probes.
    EXPECT_FALSE(refreshes.empty());
    EXPECT_TRUE(std::all_of(refreshes.begin(), refreshes.end(), [](bool probe) { return probe; }));
    // /config has no script in this test, so storing the form fails in every case. The line must
    // be logged, and the pass has to go on nevertheless.
    EXPECT_TRUE(logHas((c.selected ? selected : all) + ": служба не подтвердила применение настроек"));
  }
}

// The start and the stop treat the switches differently: a start ticks them at the press and
// leaves them so after a refusal, while a stop waits for the service's agreement.
TEST_F(AppPageActionsTest, TheWorkersStartTicksBothSwitchesAndOnlyAnAcceptedStopUnticksOne) {
  http->script(kConfig, {configApplied()});
  FakeSlot& monitor = slot("appMonitorCheck");
  FakeSlot& autoRoute = slot("appAutoRouteCheck");

  struct StartCase {
    const char* name;
    ScriptedHTTPClient::Answer answer;
    std::string logLine;
  };
  // The reply's object is logged as map[...] with its keys in alphabetical order, so "message"
  // comes before "ok" whatever the order in the JSON. The nested "status" object is written in the
  // same way.
  const std::vector<StartCase> starts = {
      {"started", json(200, JSON{{"ok", true}, {"running", true}, {"message", "запущено"}}),
       "Запуск автоматической маршрутизации, HTTP 200: map[message:запущено ok:true running:true]"},
      {"refused", json(409, JSON{{"ok", false}, {"message", "gateway"}, {"status", {{"added", 0}}}}),
       "Запуск автоматической маршрутизации, HTTP 409: map[message:gateway ok:false status:map[added:0]]"},
      {"not running", fail("connection refused"), "Ошибка запуска автоматической маршрутизации: connection refused"},
  };
  for (const StartCase& c : starts) {
    SCOPED_TRACE(c.name);
    // Both the boxes and the configuration are switched off before each start; otherwise the ticks
    // left by the previous case would satisfy the checks.
    monitor.setChecked(false);
    autoRoute.setChecked(false);
    form->guiConfig().AppMonitorEnabled = form->guiConfig().AppAutoRouteEnabled = false;
    http->script(kStart, {c.answer});
    logged.clear();
    ASSERT_TRUE(page->startBackgroundAppAutoRouteFromGUI());
    // Ticked and taken at once, before the service answers.
    EXPECT_TRUE(monitor.checked());
    // The task is still held at this point, so these checks see the state before any request went
    // out.
    EXPECT_TRUE(autoRoute.checked());
    EXPECT_TRUE(form->guiConfig().AppMonitorEnabled);
    EXPECT_TRUE(form->guiConfig().AppAutoRouteEnabled);
    runTasks();
    EXPECT_EQ(logged.back(), c.logLine);
    ASSERT_FALSE(postedConfigs().empty());
    // The last stored configuration must have both switches on, even in the cases where the start
    // itself is refused.
    EXPECT_TRUE(postedConfigs().back().AppMonitorEnabled);
    EXPECT_TRUE(postedConfigs().back().AppAutoRouteEnabled);
    // A refusal shows only in the log and the status panel.
    EXPECT_TRUE(autoRoute.checked());
  }

  struct StopCase {
    const char* name;
    std::optional<ScriptedHTTPClient::Answer> answer;  // none: never answers
    bool switchedOff;
    std::string logLine;
    std::string box;  // the page's report; empty: not written
  };
  // The order of the cases matters. They begin with the switches that the last start left on, and
  // the accepted stop comes last because the earlier ones expect the box to be still ticked. The
  // second and third cases are refusals with status 200, recognised by "ok" being false; the third
  // has no message and gets the fixed sentence.
  const std::vector<StopCase> stops = {
      {"refused", json(500, JSON{{"ok", false}, {"message", "нет"}}), false,
       "Остановка автоматической маршрутизации, HTTP 500: map[message:нет ok:false]",
       "Автоматическая маршрутизация не остановлена: нет"},
      {"not recorded, the worker left running",
       json(200, JSON{{"ok", false}, {"message", "rename"}, {"running", true}}), false,
       "Остановка автоматической маршрутизации, HTTP 200: map[message:rename ok:false running:true]",
       "Автоматическая маршрутизация не остановлена: rename"},
      {"refused without words", json(200, JSON{{"ok", false}}), false,
       "Остановка автоматической маршрутизации, HTTP 200: map[ok:false]",
       "Автоматическая маршрутизация не остановлена: служба не подтвердила остановку"},
      {"no answer within 20 s", std::nullopt, false,
       "Ошибка остановки автоматической маршрутизации: POST \"" + url("/apps/autoroute/stop") +
           "\": timed out after 20s",
       ""},
      {"stopped", json(200, JSON{{"ok", true}, {"running", false}}), true,
       "Остановка автоматической маршрутизации, HTTP 200: map[ok:true running:false]", ""},
  };
  for (const StopCase& c : stops) {
    SCOPED_TRACE(c.name);
    if (c.answer) {
      http->script(kStop, {*c.answer});
    } else {
      http->hang(kStop);
    }
    // Compared again after the press, to show that a stop sends no configuration, whether it is
    // accepted or not.
    const std::size_t configsBefore = postedConfigs().size();
    logged.clear();
    refreshes.clear();
    // Emptied so that an expected empty text means that the stop wrote nothing here.
    slot("appConnectionsBox").setText("");
    ASSERT_TRUE(page->stopBackgroundAppAutoRouteFromGUI());
    runTasks();
    EXPECT_EQ(logged.back(), c.logLine);
    EXPECT_EQ(slot("appConnectionsBox").text(), c.box);
    // The box and the configuration have to agree; a box cleared alone would let the two drift
    // apart.
    EXPECT_EQ(autoRoute.checked(), !c.switchedOff);
    EXPECT_EQ(form->guiConfig().AppAutoRouteEnabled, !c.switchedOff);
    // Stopping the worker leaves the monitor switch on.
    EXPECT_TRUE(monitor.checked());
    // The service stores its own switch; the GUI stores nothing.
    EXPECT_EQ(postedConfigs().size(), configsBefore);
    EXPECT_EQ(refreshes, std::vector<bool>{true});
  }
}

// Checks which box each action writes and, as important, which one it leaves alone. The removal
// reports in the connections box although it concerns the managed routes.
TEST_F(AppPageActionsTest, TheManagedRouteActionsReportTheirAnswers) {
  // Count is 2 while the record lists one route. The report must take its first line from the
  // count and its table from the routes, and the log must say that 2 remain.
  ServiceManagedRoutesResponse cleaned = oneManagedRoute();
  cleaned.Count = 2;
  cleaned.Expired = 1;
  cleaned.Cleared = 1;
  // ManagedRoutes keeps its default of zero, which the log line gives as the number that remains.
  ServiceAppRoutesResponse cleared;
  cleared.OK = true;
  cleared.Cleared = 2;
  cleared.Routes = {"203.0.113.10/32", "198.51.100.7/32"};
  struct Case {
    const char* name;
    std::function<bool(AppPageActions&)> press;
    std::string request;
    std::optional<ScriptedHTTPClient::Answer> answer;  // none: never answers
    const char* box;                                   // the box it writes, or null
    std::string text;
    std::string logLine;
    // Whether the action is followed by a list request: an answered removal is, with a 404 too,
    // but one that timed out is not.
    bool thenLists;
  };
  const std::vector<Case> cases = {
      {"list", &AppPageActions::refreshManagedRoutesFromGUI, kList, json(200, toJSON(oneManagedRoute())),
       "managedRoutesBox", managedRoutesReport(oneManagedRoute()),
       "Получение управляемых маршрутов, HTTP 200: количество=1", false},
      {"list, no answer", &AppPageActions::refreshManagedRoutesFromGUI, kList, std::nullopt, nullptr, "",
       "Ошибка получения управляемых маршрутов: GET \"" + url("/apps/routes/list") + "\": timed out after 20s", false},
      {"clean-up", &AppPageActions::cleanupExpiredRoutesFromGUI, kCleanup, json(200, toJSON(cleaned)),
       "managedRoutesBox", managedRoutesReport(cleaned),
       "Удаление истёкших маршрутов, HTTP 200: истекло=1 удалено=1 ошибок=0 осталось=2", false},
      {"clean-up, not running", &AppPageActions::cleanupExpiredRoutesFromGUI, kCleanup, fail("connection refused"),
       nullptr, "", "Ошибка удаления истёкших маршрутов: connection refused", false},
      {"clear", &AppPageActions::clearAppRoutesFromGUI, kClear, json(200, toJSON(cleared)), "appConnectionsBox",
       formatAppRoutesClearStatus(cleared), "Удаление управляемых маршрутов, HTTP 200: удалено=2 ошибок=0 осталось=0",
       true},
      {"clear, not the record", &AppPageActions::clearAppRoutesFromGUI, kClear, ScriptedHTTPClient::reply(404, ""),
       "appConnectionsBox", formatAppRoutesClearStatus(ServiceAppRoutesResponse{}),
       "Удаление управляемых маршрутов, HTTP 404: удалено=0 ошибок=0 осталось=0", true},
      {"clear, no answer", &AppPageActions::clearAppRoutesFromGUI, kClear, std::nullopt, nullptr, "",
       "Ошибка удаления управляемых маршрутов: POST \"" + url("/apps/routes/clear") + "\": timed out after 20s", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new client for each case makes its record start empty, so the first request and the counts
    // need no offset. The page has to be rebuilt with it, because its dependencies hold the client
    // they were given.
    http = std::make_shared<ScriptedHTTPClient>();
    // These three actions read nothing from the form, so a port without one is enough.
    AppPageDeps d(noForm, status);
    d.tasks = &tasks;
    d.dispatch = &dispatch;
    d.http = http;
    d.baseURL = http->baseURL();
    d.appConnectionsBox = slots.slot("appConnectionsBox");
    d.managedRoutesBox = slots.slot("managedRoutesBox");
    d.managedRoutesReport = managedRoutesReportEnv();
    d.log = [this](const std::string& line) { logged.push_back(line); };
    page.emplace(std::move(d));
    if (c.answer) {
      http->script(c.request, {*c.answer});
    } else {
      http->hang(c.request);
    }
    // Both boxes get an old text, to catch an action that writes to the wrong one.
    for (const char* box : {"appConnectionsBox", "managedRoutesBox"}) slot(box).setText("прежний");
    logged.clear();
    refreshes.clear();
    ASSERT_TRUE(c.press(*page));
    runTasks();
    EXPECT_TRUE(logHas(c.logLine)) << ::testing::PrintToString(logged);
    for (const char* box : {"appConnectionsBox", "managedRoutesBox"}) {
      // A box other than the expected one must keep its old text, except where a list follows:
      // that list has no scripted answer here, so the managed routes' box is not checked.
      if (c.box != nullptr && std::string(c.box) == box) {
        EXPECT_EQ(slot(box).text(), c.text) << box;
      } else if (!c.thenLists) {
        EXPECT_EQ(slot(box).text(), "прежний") << box;
      }
    }
    // The action's own request comes first; a follow-up list may come only after it.
    EXPECT_EQ(appRequests().front(), c.request);
    // The condition covers both ways of asking for the list, as the button's own request and as
    // the follow-up, and either must happen exactly once.
    EXPECT_EQ(http->count(kList), c.thenLists || c.request == kList ? 1 : 0);
    EXPECT_FALSE(refreshes.empty());
  }
}

// Shows the two results of a press during a running task: work under the shared lifecycle key is
// queued, while a repeated list or check is refused.
TEST_F(AppPageActionsTest, TheWorkersSwitchesQueueBehindOtherServiceWorkAndAnActionRunsOnce) {
  // The first chain of each key is held, so its task counts as running.
  ASSERT_TRUE(page->startBackgroundAppAutoRouteFromGUI());
  EXPECT_TRUE(page->stopBackgroundAppAutoRouteFromGUI()) << "queued behind the start";
  // The stop returned true but added no body of its own; it waits inside the chain of the start,
  // which is the one body held so far.
  EXPECT_EQ(held.size(), 1u);
  ASSERT_TRUE(page->refreshManagedRoutesFromGUI());
  EXPECT_FALSE(page->refreshManagedRoutesFromGUI()) << "the list already runs";
  // The check of all applications is refused a second time, while the check of the selected one is
  // accepted, since its key is a different title.
  ASSERT_TRUE(page->refreshAppConnectionsFromGUI());
  EXPECT_FALSE(page->refreshAppConnectionsFromGUI());
  EXPECT_TRUE(page->refreshSelectedAppConnectionsFromGUI()) << "another title, another key";
  // Releases the held chains, and the queued stop runs after its start.
  runTasks();
  EXPECT_EQ(http->count(kStart), 1);
  EXPECT_EQ(http->count(kStop), 1);
  // One request in spite of two presses: the refused one left nothing behind to run later.
  EXPECT_EQ(http->count(kList), 1);
}

// Ties three lists together: the handlers, their published names and the buttons in the window's
// description. A renamed handler would otherwise leave a button without an action.
TEST_F(AppPageActionsTest, EveryActionItServesIsAButtonOfTheWindow) {
  const auto actions = page->actions();
  // Equal sizes together with the lookups below mean that the map has no handler missing from the
  // names.
  ASSERT_EQ(actions.size(), AppPageActions::actionNames().size());
  std::set<std::string> described;
  // Walks the whole tree of controls. It is a std::function captured by reference because the
  // lambda has to call itself for the children.
  const std::function<void(const UINode&)> collect = [&](const UINode& n) {
    if (!n.action.empty()) described.insert(n.action);
    for (const UINode& child : n.children) collect(child);
  };
  collect(mainWindowDescription(MainWindowInputs{}));
  for (const std::string& name : AppPageActions::actionNames()) {
    EXPECT_TRUE(actions.contains(name)) << name;
    EXPECT_TRUE(described.contains(name)) << name;
  }
  // The page finds its controls by name, so the names used in this fixture are checked against
  // those of the real window. The start and stop buttons are included although the page itself
  // holds no handle to them.
  const std::vector<std::string>& names = mainWindowSlotNames();
  for (const char* control : {"appConnectionsBox", "managedRoutesBox", "appMonitorCheck", "appAutoRouteCheck",
                              "trackedAppsListBox", "appAutoRouteStartButton", "appAutoRouteStopButton"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), control), names.end()) << control;
  }
}

}  // namespace
}  // namespace vk
