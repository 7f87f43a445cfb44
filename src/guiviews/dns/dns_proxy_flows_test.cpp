// The page's start, stop and restore tasks over a scripted service: the gateway and driver
// checks with the consent, the configuration hand-over (revision 0 included), the texts of
// every outcome, the switch and check boxes left behind, the task order under one key, and the
// schedule of the rules re-synchronisation after a start.
#include "guiviews/dns/dns_proxy_flows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ranges>

#include "core/config_json.h"
#include "guiviews/dns/dns_proxy_flows_rules.h"
#include "support/dns_proxy_flow_fixture.h"

namespace vk::testing {
namespace {

using namespace std::chrono_literals;

// The configuration the service received in its last POST /config.
VeskConfig postedConfig(const ScriptedHTTPClient& http) {
  // Walks the requests from the newest back, so after several hand-overs the last one counts. The
  // list is bound to a name ahead of the loop, which keeps it alive even if requests() returns a
  // temporary.
  for (const auto& requests = http.requests(); const platform::HTTPRequest& r : std::views::reverse(requests)) {
    if (r.method == "POST" && r.url.ends_with("/config")) {
      auto config = decodeConfigOver(r.body, VeskConfig{});
      EXPECT_TRUE(config) << config.error().message();
      // The expectation above is not fatal, so a body that does not decode marks the test failed
      // and the caller carries on with a default configuration.
      return config.value_or(VeskConfig{});
    }
  }
  // Also not fatal: the caller then compares against defaults, where a check for "switched off"
  // may hold by itself. This recorded failure is what keeps such a test from passing.
  ADD_FAILURE() << "no POST /config";
  return {};
}

// Adds a rules port that succeeds at once, so a start that works is followed by exactly one
// refresh attempt. The tests of the retry schedule use the base fixture and install their own
// hooks instead.
class DNSProxyFlowsTest : public DNSProxyFlowTest {
 protected:
  DNSProxyFlowsTest() {
    deps.window.rules = &rulesResync;
    rulesResync.onRefreshOnline = [this] {
      ++rulesAttempts;
      // A result without an error counts as a successful refresh, which ends the retries after the
      // first attempt.
      return RulesOperationResult{};
    };
    rulesResync.onApply = [] { return DomainRulesApplyOutcome{.serviceApplied = true}; };
  }
  DNSProxyFlows flows() { return DNSProxyFlows(deps); }
  // Counts the online refreshes; zero after runTasks() means that no re-synchronisation was
  // attempted.
  int rulesAttempts = 0;
};

TEST_F(DNSProxyFlowsTest, StartShowsTheRunningProxyAndResyncsTheRules) {
  scriptReadyService();
  ServiceDNSProxyStatus running = proxyStatus(true, false);
  running.CompatibleMode = true;
  running.Listen = "[::1]:53";
  running.ListenMode = "ipv6";
  // The start reply is not running yet and carries a stage text; the running state comes only from
  // the fast status path. The test therefore covers the waiting part of the start as well.
  http->script(kStartPath, {startReply(proxyStatus(false, true, "запуск"))});
  http->script(kFastStatusPath, {statusReply(running)});
  liveLog = true;
  form.Gateway = " 127.0.0.9 ";

  DNSProxyFlows f = flows();
  ASSERT_TRUE(f.startDNSProxyFromGUI());
  // The handler's own part, before the task runs.
  EXPECT_TRUE(deps.dnsProxyEnabledCheck->checked());
  EXPECT_EQ(label(), "Применение настроек и запуск DNS-Прокси…");
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_TRUE(gui.DNSProxyEnabled);
  EXPECT_EQ(gui.Gateway, "127.0.0.9");
  // Until runTasks() the handler has changed only the window; the traffic to the service belongs
  // to the queued task.
  EXPECT_EQ(http->requests().size(), 0u);

  runTasks();
  EXPECT_EQ(pinged, std::vector<std::string>{"127.0.0.9"});
  EXPECT_EQ(inspections, 1);
  EXPECT_EQ(label(), "DNS-Прокси запущен · совместимый режим Hyper-V/ICS · [::1]:53 · rev 7 · правил 12");
  EXPECT_EQ(logCount("Запуск DNS-Прокси через службу: running=true listen=[::1]:53 mode=ipv6 revision=7 rules=12"), 1);
  // The stage went to the simple lines too, and so does the outcome.
  for (UISlot* simple : deps.simpleStatusLabels) EXPECT_EQ(simple->text(), label());
  // One entry although two statuses arrived: the pending start reply does not reach the lamps,
  // only the polled running one does. The size is asserted first because the next lines index the
  // vector.
  ASSERT_EQ(shownProxy.size(), 1u);
  EXPECT_TRUE(shownProxy[0].Running);
  EXPECT_EQ(shownProxy[0].Listen, "[::1]:53");
  EXPECT_TRUE(postedConfig(*http).DNSProxyEnabled);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_TRUE(saved[0].DNSProxyEnabled);
  EXPECT_EQ(liveRefreshes, 1);
  // The resync is queued by the start's own task, and the same runTasks() call carries it out too.
  EXPECT_EQ(rulesAttempts, 1);
  EXPECT_TRUE(std::find(taskLog.begin(), taskLog.end(),
                        "== Задача начата: Повторная синхронизация доменных правил ==") != taskLog.end());
  // Only the first refresh is compared, because the resync that follows asks for one of its own
  // with false.
  EXPECT_EQ(refreshes.front(), true);
  EXPECT_TRUE(deps.dnsProxyEnabledCheck->checked());
}

TEST_F(DNSProxyFlowsTest, AnUnansweringGatewayClearsTheSwitchWithTheBox) {
  gatewayAnswers = false;
  DNSProxyFlows f = flows();
  ASSERT_TRUE(f.startDNSProxyFromGUI());
  // Shows that the handler did set the switch, so the false expected after the tasks is a real
  // rollback and not the initial value.
  ASSERT_TRUE(gui.DNSProxyEnabled);
  runTasks();
  EXPECT_EQ(label(), "Запуск не выполнен: VPN-шлюз 127.0.0.9 недоступен; системный DNS не изменён");
  EXPECT_FALSE(deps.dnsProxyEnabledCheck->checked());
  // A later save of the GUI's configuration must not switch the proxy back on.
  EXPECT_FALSE(gui.DNSProxyEnabled);
  // The gateway check comes before everything else: with no answer there is no request to the
  // service, no driver inspection and no saved configuration.
  EXPECT_TRUE(http->requests().empty());
  EXPECT_EQ(inspections, 0);
  EXPECT_TRUE(saved.empty());
  EXPECT_EQ(refreshes, std::vector<bool>{true});
}

TEST_F(DNSProxyFlowsTest, RefusedDriverConsentSwitchesEverythingOff) {
  scriptReadyService();
  driver = riskyDriver();
  // The monitor and the automatic routing are on beforehand, in the configuration and in the
  // boxes, so that the refusal has something to switch off besides the proxy.
  gui.AppMonitorEnabled = true;
  gui.AppAutoRouteEnabled = true;
  deps.appMonitorCheck->setChecked(true);
  deps.appAutoRouteCheck->setChecked(true);
  prompts.answers = {false};
  DNSProxyFlows f = flows();
  f.startDNSProxyFromGUI();
  runTasks();

  EXPECT_EQ(label(), "Запуск отменён: пользователь не подтвердил работу с обнаруженным драйвером Neo6");
  ASSERT_EQ(prompts.asked.size(), 1u);
  EXPECT_EQ(prompts.asked[0].title, kRiskyDriverDialogTitle);
  EXPECT_EQ(prompts.asked[0].text, riskyVPNDriverDialogText(driver));
  EXPECT_EQ(prompts.asked[0].icon, MessageIcon::error);
  // A refusal still posts a configuration, the one with all three switches off, so the service
  // does not keep the old values. Only the backup and the start are left out, as the counts at the
  // end check.
  const VeskConfig posted = postedConfig(*http);
  EXPECT_FALSE(posted.DNSProxyEnabled || posted.AppMonitorEnabled || posted.AppAutoRouteEnabled);
  ASSERT_EQ(saved.size(), 1u);
  // The stored, the posted and the window's configuration must be equal as a whole; if one
  // differed, a later save could bring a switch back.
  EXPECT_EQ(saved[0], posted);
  EXPECT_EQ(gui, posted);
  for (UISlot* box : {deps.dnsProxyEnabledCheck, deps.appMonitorCheck, deps.appAutoRouteCheck}) {
    EXPECT_FALSE(box->checked());
  }
  EXPECT_EQ(http->count(kStartPath), 0);
  EXPECT_EQ(http->count(kBackupPath), 0);
}

TEST_F(DNSProxyFlowsTest, AgreedDriverConsentTravelsWithTheConfiguration) {
  scriptReadyService();
  driver = riskyDriver();
  http->script(kStartPath, {startReply(proxyStatus(true, false))});
  prompts.answers = {true};
  DNSProxyFlows f = flows();
  f.startDNSProxyFromGUI();
  runTasks();

  const VeskConfig posted = postedConfig(*http);
  EXPECT_TRUE(posted.AllowRiskyVPNDriver);
  // The consent is stored as the fingerprint of the driver found, not just as a yes, so it can be
  // compared with the driver at the next start.
  EXPECT_EQ(posted.RiskyVPNDriverConsent, deps.consentStore->fingerprint(driver));
  EXPECT_TRUE(gui.AllowRiskyVPNDriver);
  EXPECT_EQ(gui.RiskyVPNDriverConsent, posted.RiskyVPNDriverConsent);
  // Only the beginning is compared; the rest of the line comes from the fixture's default status
  // values.
  EXPECT_TRUE(label().starts_with("DNS-Прокси запущен · основной режим")) << label();

  // The consent now matches: the next start asks nothing.
  f.startDNSProxyFromGUI();
  runTasks();
  // Still the one question from the first start. Only one answer was scripted, and the second
  // start has to manage without another.
  EXPECT_EQ(prompts.asked.size(), 1u);
}

// Both cases fail at POST /config. Revision 0 is an accepted reply that still counts as a failure,
// since the service applied nothing while running; the HTTP 500 case takes its text from the
// "message" of the body.
TEST_F(DNSProxyFlowsTest, HandOverFailuresStopBeforeTheStart) {
  struct Case {
    std::string name;
    ScriptedHTTPClient::Answer reply;
    std::string want;
  };
  const Case cases[] = {
      {"revision 0", configReply(0),
       "Не удалось применить настройки: работающая служба не поддерживает горячее применение; обновите файл службы"},
      {"refused", ScriptedHTTPClient::reply(500, R"({"ok":false,"message":"config.json: диск заполнен"})"),
       "Не удалось применить настройки: config.json: диск заполнен"},
  };
  for (const Case& c : cases) {
    // The saves are counted per case, so the previous case's entry has to go first.
    saved.clear();
    http->script(kConfigPath, {c.reply});
    DNSProxyFlows f = flows();
    f.startDNSProxyFromGUI();
    runTasks();
    EXPECT_EQ(label(), c.want) << c.name;
    // Stored locally all the same.
    EXPECT_EQ(saved.size(), 1u) << c.name;
  }
  // The request counts are never reset, so these two checks after the loop cover both cases.
  EXPECT_EQ(http->count(kBackupPath), 0);
  EXPECT_EQ(http->count(kStartPath), 0);
}

TEST_F(DNSProxyFlowsTest, AFailedStartIsShownAndLogged) {
  scriptReadyService();
  // The reply leaves the start pending at stage "a"; the failure is learned only from the next
  // status, which is neither running nor starting and names its LastError.
  http->script(kStartPath, {startReply(proxyStatus(false, true, "a"))});
  ServiceDNSProxyStatus stopped = proxyStatus(false, false);
  stopped.LastError = "адаптер VPN не найден";
  http->script(kFastStatusPath, {statusReply(stopped)});
  DNSProxyFlows f = flows();
  f.startDNSProxyFromGUI();
  runTasks();
  EXPECT_EQ(label(), "Ошибка запуска DNS-Прокси: адаптер VPN не найден");
  EXPECT_EQ(logCount("Запуск DNS-Прокси через службу error: адаптер VPN не найден"), 1);
  // The stage "a" was shown in the simple lines; the failure replaces it there.
  for (UISlot* simple : deps.simpleStatusLabels) {
    EXPECT_EQ(simple->text(), "Ошибка запуска DNS-Прокси: адаптер VPN не найден");
  }
  // The rules are synchronised only after a start that succeeded.
  EXPECT_EQ(rulesAttempts, 0);
  EXPECT_EQ(refreshes.back(), true);
}

TEST_F(DNSProxyFlowsTest, StopOutcomes) {
  struct Case {
    std::string name;
    ScriptedHTTPClient::Answer reply;
    std::string want;
    // True needs HTTP 200 and either a confirmed stop or a message from the service. "not stopped"
    // and "kept answering" both report a running proxy, and only the message of the second turns
    // the switch off.
    bool switchedOff;
    // Empty skips the log check, as in the transport case, where no HTTP reply exists to be
    // logged.
    std::string logLine;
    // The proxy's running flag the lamps get from the reply; none: the reply gave no status.
    std::optional<bool> shownRunning;
  };
  // The body alone does not decide: in "error status" it says ok and not running, yet HTTP 500
  // keeps the switch on and gives the lamps nothing. A body that is not JSON is logged as
  // running=false but is likewise not taken for a status.
  const Case cases[] = {
      {"transport", fail("connection refused"), "Ошибка остановки DNS-Прокси: connection refused", false, "",
       std::nullopt},
      {"stopped", stopReply(true, false), "DNS-Прокси остановлен, системный DNS восстановлен", true,
       "Остановка DNS-Прокси через службу HTTP 200: running=false", false},
      {"not stopped", stopReply(false, true), "DNS-Прокси не остановлен: HTTP 200", false,
       "Остановка DNS-Прокси через службу HTTP 200: running=true", true},
      // The service's own words: the proxy kept answering, or stopped without the exact restore.
      // The switch was recorded off either way.
      {"kept answering", stopReply(false, true, 200, "Системный DNS не восстановлен, поэтому ..."),
       "DNS-Прокси: Системный DNS не восстановлен, поэтому ...", true,
       "Остановка DNS-Прокси через службу HTTP 200: running=true", true},
      {"error status", stopReply(true, false, 500), "DNS-Прокси не остановлен: HTTP 500", false,
       "Остановка DNS-Прокси через службу HTTP 500: running=false", std::nullopt},
      {"not json", ScriptedHTTPClient::reply(200, "stopped"), "DNS-Прокси не остановлен: HTTP 200", false,
       "Остановка DNS-Прокси через службу HTTP 200: running=false", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An earlier case may have switched the proxy off. Each case starts from on, so that both
    // outcomes can be told apart.
    gui.DNSProxyEnabled = true;
    deps.dnsProxyEnabledCheck->setChecked(true);
    logged.clear();
    refreshes.clear();
    shownProxy.clear();
    http->script(kStopPath, {c.reply});
    DNSProxyFlows f = flows();
    ASSERT_TRUE(f.stopDNSProxyFromGUI());
    runTasks();
    EXPECT_EQ(label(), c.want);
    // The simple lines may show this page's last start: the stop's outcome replaces it there.
    for (UISlot* simple : deps.simpleStatusLabels) EXPECT_EQ(simple->text(), c.want);
    EXPECT_EQ(gui.DNSProxyEnabled, !c.switchedOff);
    EXPECT_EQ(deps.dnsProxyEnabledCheck->checked(), !c.switchedOff);
    if (!c.logLine.empty()) {
      EXPECT_EQ(logCount(c.logLine), 1);
    }
    // An absent flag demands that the lamps were not touched at all, which is different from being
    // told that the proxy is stopped.
    ASSERT_EQ(shownProxy.size(), c.shownRunning ? 1u : 0u);
    if (c.shownRunning) EXPECT_EQ(shownProxy[0].Running, *c.shownRunning);
    EXPECT_EQ(refreshes.front(), true);
  }
  // The service's stop handler stores the switch; the GUI does not.
  EXPECT_TRUE(saved.empty());
  // The window waits as long as the service's stop may take (80 s with one netsh that hangs).
  for (const platform::HTTPRequest& r : http->requests()) EXPECT_GE(r.timeout, kDNSProxyStopAnswersWithin);
}

// The reply is logged, and the page's line says whether the DNS is back: a refusal ("ok" false,
// with or without the service's words) is no silent success.
TEST_F(DNSProxyFlowsTest, RestoreLogsTheReplyAndSaysInThePageWhetherTheDNSIsBack) {
  struct Case {
    ScriptedHTTPClient::Answer reply;
    std::string want;
    std::string line;
  };
  // The log prints the reply's keys in sorted order, whatever their order in the body, and a body
  // that is not a JSON object as map[]. For the page's line the detail is the service's message,
  // else its "dns" text, else a fixed phrase. An empty object with HTTP 200 is a failure too,
  // because "ok" has to be present and true.
  const Case cases[] = {
      {ScriptedHTTPClient::reply(200, R"({"ok":true,"localhost":false,"dns":"DNS: 192.0.2.53"})"),
       "Восстановление DNS через службу HTTP 200: map[dns:DNS: 192.0.2.53 localhost:false ok:true]",
       "Системный DNS восстановлен · DNS: 192.0.2.53"},
      {ScriptedHTTPClient::reply(200, R"({"ok":false,"localhost":true,"dns":"DNS: 127.0.0.1"})"),
       "Восстановление DNS через службу HTTP 200: map[dns:DNS: 127.0.0.1 localhost:true ok:false]",
       "Системный DNS не восстановлен: DNS: 127.0.0.1 — подробности в журнале службы"},
      {ScriptedHTTPClient::reply(200, R"({"ok":false,"message":"нет резервной копии"})"),
       "Восстановление DNS через службу HTTP 200: map[message:нет резервной копии ok:false]",
       "Системный DNS не восстановлен: нет резервной копии — подробности в журнале службы"},
      {ScriptedHTTPClient::reply(200, "{}"), "Восстановление DNS через службу HTTP 200: map[]",
       "Системный DNS не восстановлен: служба не подтвердила восстановление — подробности в журнале службы"},
      {ScriptedHTTPClient::reply(404, "404 page not found"), "Восстановление DNS через службу HTTP 404: map[]",
       "Системный DNS не восстановлен: HTTP 404"},
      {fail("connection refused"), "Восстановление DNS через службу error: connection refused",
       "Системный DNS не восстановлен: connection refused"},
  };
  for (const Case& c : cases) {
    logged.clear();
    refreshes.clear();
    http->script(kRestorePath, {c.reply});
    DNSProxyFlows f = flows();
    ASSERT_TRUE(f.restoreDNSFromGUI());
    runTasks();
    EXPECT_EQ(logCount(c.want), 1) << c.want;
    EXPECT_EQ(refreshes.front(), true);
    EXPECT_EQ(label(), c.line);
  }
}

TEST_F(DNSProxyFlowsTest, AStopRequestedDuringAStartWaitsForIt) {
  scriptReadyService();
  http->script(kStartPath, {startReply(proxyStatus(true, false))});
  http->script(kStopPath, {stopReply(true, false)});
  DNSProxyFlows f = flows();
  ASSERT_TRUE(f.startDNSProxyFromGUI());
  ASSERT_TRUE(f.stopDNSProxyFromGUI());
  // Both actions were accepted and neither has sent anything, so the order seen below is the order
  // of the queue.
  EXPECT_TRUE(http->requests().empty());
  runTasks();
  const auto requests = http->requests();
  ASSERT_FALSE(requests.empty());
  // The last request being the stop, together with a count of one, proves that no request of the
  // start came after it.
  EXPECT_TRUE(requests.back().url.ends_with("/dns-proxy/stop"));
  EXPECT_EQ(http->count(kStopPath), 1);
  EXPECT_EQ(label(), "DNS-Прокси остановлен, системный DNS восстановлен");
}

// With the rules server out of reach the re-synchronisation retries for most of a minute; it
// is no user action, so the buttons are the user's, and the user's stop makes it give way
// instead of it applying the rules over the stop.
TEST_F(DNSProxyFlowsTest, TheRulesRetryLeavesTheStopToTheUser) {
  scriptReadyService();
  http->script(kStartPath, {startReply(proxyStatus(true, false))});
  http->script(kStopPath, {stopReply(true, false)});
  // Declared ahead of the hooks, which capture it by reference, and filled only after they are
  // installed. The hooks refer to locals of this test, so the tasks must be finished before it
  // returns.
  std::optional<DNSProxyFlows> f;
  int applies = 0;
  // Starts at -1 so that the zero expected below can only come from a refresh that really ran.
  int userActionsDuringRetry = -1;
  rulesResync.onApply = [&] {
    ++applies;
    return DomainRulesApplyOutcome{.serviceApplied = true};
  };
  rulesResync.onRefreshOnline = [&] {
    ++rulesAttempts;
    // Read before the stop is requested, since the stop is itself a user action and would be
    // counted.
    userActionsDuringRetry = tasks.userActions();
    if (rulesAttempts == 1) {
      EXPECT_TRUE(f->stopDNSProxyFromGUI());
      // The stop's chain starts at once, beside the retry.
      runTasks();
    }
    // An error would normally lead to a pause and another attempt. Here the stop has come in
    // between, so the attempt count stays at 1 and nothing is applied.
    return RulesOperationResult{{}, Error("сервер правил недоступен")};
  };
  f.emplace(deps);
  ASSERT_TRUE(f->startDNSProxyFromGUI());
  runTasks();
  EXPECT_EQ(userActionsDuringRetry, 0);
  EXPECT_EQ(http->count(kStopPath), 1);
  EXPECT_EQ(label(), "DNS-Прокси остановлен, системный DNS восстановлен");
  EXPECT_EQ(rulesAttempts, 1);
  EXPECT_EQ(applies, 0);
  EXPECT_EQ(logCount("Повторная синхронизация доменных правил прервана: выполняется действие пользователя"), 1);
  EXPECT_EQ(tasks.busyTasks(), 0);
  EXPECT_EQ(tasks.userActions(), 0);
}

// ---- the rules after a start ----

TEST_F(DNSProxyFlowTest, RulesResyncSchedule) {
  struct Case {
    std::string name;
    int failures;  // attempts that fail before one succeeds (4: none succeeds)
    std::chrono::seconds paused;
  };
  const Case cases[] = {
      {"at once", 0, 0s},
      {"second attempt", 1, 3s},
      {"fourth attempt", 3, 43s},
      {"never", 4, 43s},
  };
  deps.window.rules = &rulesResync;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int attempts = 0;
    std::vector<std::string> statuses;
    int editorRefreshes = 0;
    refreshes.clear();
    logged.clear();
    rulesResync.onRefreshOnline = [&] {
      RulesOperationResult r;
      // With failures = 1 the first call gives 1 <= 1 and fails, the second gives 2 <= 1 and
      // succeeds.
      if (++attempts <= c.failures) {
        r.Err = Error(sformat("сервер недоступен %d", attempts));
      } else {
        r.Result.CommonRules = 40;
        r.Result.PersonalRules = 2;
        r.Result.EffectiveRules = 41;
        r.Result.CommonVersion = "v9";
      }
      return r;
    };
    rulesResync.onApply = [] { return DomainRulesApplyOutcome{.serviceApplied = true}; };
    rulesResync.onRefreshEditors = [&] { ++editorRefreshes; };
    rulesResync.onStatus = [&](const std::string& text) { statuses.push_back(text); };
    const auto began = clock.steadyNow();
    // Called directly rather than through the task queue, so the time passed on the fixture's
    // clock is the sum of the pauses alone.
    retryDomainRulesOnlineAfterDNSReady(deps);
    EXPECT_EQ(clock.steadyNow() - began, c.paused);
    // Three failures give min(4, 4) and four give min(5, 4): four attempts either way, the last
    // one succeeding or not.
    EXPECT_EQ(attempts, std::min(c.failures + 1, 4));
    for (int i = 1; i <= std::min(c.failures, 4); ++i) {
      EXPECT_EQ(logCount(sformat("Повторная синхронизация доменных правил, попытка %d/4: сервер недоступен %d", i, i)),
                1);
    }
    if (c.failures < 4) {
      // Comparing the whole list also proves that no interim status was shown while the attempts
      // were failing.
      EXPECT_EQ(statuses, std::vector<std::string>{"Доменные правила применены и синхронизированы"});
      EXPECT_EQ(logCount("Доменные правила синхронизированы после запуска DNS: common=40 personal=2 effective=41 "
                         "version=v9 service=true localErr=<nil>"),
                1);
      EXPECT_EQ(editorRefreshes, 1);
      EXPECT_EQ(refreshes, std::vector<bool>{false});
    } else {
      EXPECT_EQ(statuses,
                std::vector<std::string>{"Доменные правила применены локально; сервер списков пока недоступен"});
      // The closing line names the error of the last attempt, hence the number 4, and comes in
      // addition to the four lines of the single attempts.
      EXPECT_EQ(logCount("Сервер доменных правил остаётся недоступен после повторных попыток: сервер недоступен 4"), 1);
      EXPECT_EQ(editorRefreshes, 0);
      EXPECT_TRUE(refreshes.empty());
    }
  }
}

// Each outcome has one flaw only: the service did not apply the rules, or the local write failed.
// Either is enough for the remark, although the refresh itself succeeded.
TEST_F(DNSProxyFlowTest, RulesResyncWithARemarkOnTheApply) {
  const DomainRulesApplyOutcome outcomes[] = {
      {.serviceApplied = false, .localError = std::nullopt},
      {.serviceApplied = true, .localError = Error("config.json: доступ запрещён")},
  };
  deps.window.rules = &rulesResync;
  for (const DomainRulesApplyOutcome& outcome : outcomes) {
    std::vector<std::string> statuses;
    logged.clear();
    rulesResync.onRefreshOnline = [] { return RulesOperationResult{}; };
    rulesResync.onApply = [&] { return outcome; };
    rulesResync.onStatus = [&](const std::string& text) { statuses.push_back(text); };
    retryDomainRulesOnlineAfterDNSReady(deps);
    EXPECT_EQ(statuses,
              std::vector<std::string>{"Список получен с сервера; локальное применение завершено с замечанием"});
    // The log must tell the two flaws apart where the status text does not: "service=false
    // localErr=<nil>" for the first, "service=true" with the error's text for the second.
    EXPECT_TRUE(logHas(sformat("service=%v localErr=%s", outcome.serviceApplied,
                               outcome.localError ? outcome.localError->message() : std::string("<nil>"))));
  }
}

}  // namespace
}  // namespace vk::testing
