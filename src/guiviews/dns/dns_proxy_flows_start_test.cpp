// The staged start over a scripted service: an already running proxy, each stage shown once,
// failed polls that keep the last status, the texts of a start that ended without a proxy,
// the refusals of the start request and the 180 s deadline on the fake clock; then the
// TCP/IPv6 road: the backup decision first, the stored consent, the question, the enabling,
// the second start and the rollback.
#include "guiviews/dns/dns_proxy_flows_start.h"

#include <gtest/gtest.h>

#include "guiviews/dns/dns_proxy_flows_ipv6.h"
#include "guiviews/status/gui_status_clients.h"
#include "support/dns_proxy_flow_fixture.h"
#include "systemdns/dns_ipv6_status_json.h"

namespace vk::testing {
namespace {

using namespace std::chrono_literals;

// Neither running nor starting: the state that ends the polling with an error. The two texts
// decide which reason that error gives.
ServiceDNSProxyStatus ended(std::string lastError, std::string message) {
  ServiceDNSProxyStatus s = proxyStatus(false, false);
  s.LastError = std::move(lastError);
  s.Message = std::move(message);
  return s;
}

using StartRequestTest = DNSProxyFlowTest;

// The reply's status already says running and not starting, so the loop returns on its first
// check: no poll, no stage, and one request in all.
TEST_F(StartRequestTest, AlreadyRunningSucceedsAtOnceWithoutStages) {
  http->script(kStartPath, {startReply(proxyStatus(true, false))});
  const DNSProxyStartOutcome out = requestDNSProxyStart(deps);
  // The message is streamed only when the expectation fails, so an empty error is not
  // dereferenced.
  EXPECT_FALSE(out.error) << out.error->message();
  EXPECT_TRUE(out.status.Running);
  EXPECT_EQ(http->count(kFastStatusPath), 0);
  EXPECT_FALSE(logHas("DNS Proxy start stage"));
  const auto requests = http->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, "");
  EXPECT_EQ(requests[0].timeout, 8s);
}

// The first stage comes with the start reply and is shown before any poll. Polls one and two
// repeat it, the second with blanks around it that trimming removes. Poll three brings a new stage
// with Running already true; Starting keeps the loop going until poll five.
TEST_F(StartRequestTest, EachStageIsShownOnce) {
  http->script(kStartPath, {startReply(proxyStatus(false, true, "проверка порта"))});
  http->script(kFastStatusPath,
               {statusReply(proxyStatus(false, true, "проверка порта")),
                statusReply(proxyStatus(false, true, "  проверка порта ")),
                statusReply(proxyStatus(true, true, "переключение DNS")),
                statusReply(proxyStatus(true, true, "переключение DNS")), statusReply(proxyStatus(true, false, ""))});
  const DNSProxyStartOutcome out = requestDNSProxyStart(deps);
  EXPECT_FALSE(out.error);
  EXPECT_EQ(http->count(kFastStatusPath), 5);
  EXPECT_EQ(logCount("DNS Proxy start stage: проверка порта"), 1);
  EXPECT_EQ(logCount("DNS Proxy start stage: переключение DNS"), 1);
  // The last stage stays in the label even though the start succeeded, because the request does
  // not write its outcome there.
  EXPECT_EQ(label(), "Запуск DNS-Прокси: переключение DNS…");
  // The simple lines carry the guided start's step number in front, which the page's own line does
  // not have.
  for (UISlot* simple : deps.simpleStatusLabels)
    EXPECT_EQ(simple->text(), "[3/5] Запуск DNS-Прокси: переключение DNS…");
  // Each poll waited its 750 ms on the clock.
  EXPECT_EQ(clock.steadyNow().time_since_epoch(), 5 * 750ms);
}

TEST_F(StartRequestTest, AFailedPollKeepsTheLastStatus) {
  // Neither of the two bad answers may end the start, though each says "not running".
  http->script(kStartPath, {startReply(proxyStatus(false, true, "запуск"))});
  // The four bad polls fail in different ways: no connection, a status whose OK is false, HTTP 500
  // around a well-formed status, and a body that is not JSON. Taking the second or the third at
  // its word would end the start, as both say neither running nor starting.
  ServiceDNSProxyStatus notOK = ended("ошибка, которой нельзя верить", "");
  notOK.OK = false;
  http->script(kFastStatusPath, {fail("connection refused"), statusReply(notOK),
                                 ScriptedHTTPClient::reply(500, dumpCompact(serviceDNSProxyStatusJSON(ended("", "")))),
                                 ScriptedHTTPClient::reply(200, "not json"), statusReply(proxyStatus(true, false))});
  const DNSProxyStartOutcome out = requestDNSProxyStart(deps);
  EXPECT_FALSE(out.error) << out.error->message();
  EXPECT_EQ(http->count(kFastStatusPath), 5);
  // The status kept through the bad polls still holds the same stage, so it is not shown again.
  EXPECT_EQ(logCount("DNS Proxy start stage: запуск"), 1);
}

// The order of reasons: the last error wins over a message, a blank error lets the message
// through, and the status reply's standard message counts as no reason, just like a blank one.
// Texts are trimmed before use.
TEST_F(StartRequestTest, EndedWithoutProxyTexts) {
  struct Case {
    ServiceDNSProxyStatus last;
    std::string want;
  };
  const Case cases[] = {
      {ended("  bind 127.0.0.1:53: занято  ", "что-то ещё"), "bind 127.0.0.1:53: занято"},
      {ended(" ", " служба остановила запуск "), "служба остановила запуск"},
      {ended("", "dns proxy runtime status"), "служба завершила запуск без работающего DNS-прокси"},
      {ended("", "  "), "служба завершила запуск без работающего DNS-прокси"},
  };
  for (const Case& c : cases) {
    // Starting with a stage makes the loop poll, so the text under test comes from a polled status
    // and not from the start reply.
    http->script(kStartPath, {startReply(proxyStatus(false, true, "этап"))});
    http->script(kFastStatusPath, {statusReply(c.last)});
    const DNSProxyStartOutcome out = requestDNSProxyStart(deps);
    ASSERT_TRUE(out.error) << c.want;
    EXPECT_EQ(out.error->message(), c.want);
    // The outcome carries the last status whole, error or not; the TCP/IPv6 road needs its fields
    // to tell why the start failed.
    EXPECT_EQ(out.status, c.last);
  }
}

// Each case leaves before the polling loop, which the poll count of zero after the loop confirms
// for all of them together.
TEST_F(StartRequestTest, RefusedStartRequests) {
  // The message here must lose to the last error, and the blanks around the error must be gone
  // from the result.
  ServiceDNSProxyStatus withError = ended("  порт занят ", "dns proxy runtime status");
  // Used under two HTTP codes: with 500 the error is only "HTTP 500", with 200 it is this message,
  // because the code is checked before "ok".
  JSON notSaved = JSON::object();
  notSaved["message"] = "config.json: доступ запрещён";
  notSaved["ok"] = false;
  notSaved["status"] = serviceDNSProxyStatusJSON(proxyStatus(false, false));
  // A message of one blank is passed over, so the choice falls to the status's last error.
  JSON blankMessage = JSON::object();
  blankMessage["ok"] = false;
  blankMessage["message"] = " ";
  blankMessage["status"] = serviceDNSProxyStatusJSON(withError);
  // With no message and both status texts empty, nothing is left but the placeholder.
  JSON nothing = JSON::object();
  nothing["ok"] = false;
  nothing["status"] = serviceDNSProxyStatusJSON(ended("", ""));
  struct Case {
    std::string name;
    std::vector<ScriptedHTTPClient::Answer> answers;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"transport", {fail("connection refused")}, "connection refused"},
      {"switch not saved", {ScriptedHTTPClient::reply(500, dumpCompact(notSaved))}, "HTTP 500"},
      {"message", {ScriptedHTTPClient::reply(200, dumpCompact(notSaved))}, "config.json: доступ запрещён"},
      {"last error", {ScriptedHTTPClient::reply(202, dumpCompact(blankMessage))}, "порт занят"},
      {"status message", {ScriptedHTTPClient::reply(202, dumpCompact(nothing))}, "не задан"},
  };
  for (const Case& c : cases) {
    http->script(kStartPath, c.answers);
    const DNSProxyStartOutcome out = requestDNSProxyStart(deps);
    ASSERT_TRUE(out.error) << c.name;
    EXPECT_EQ(out.error->message(), c.want) << c.name;
  }
  EXPECT_EQ(http->count(kFastStatusPath), 0);

  // A 200 whose body is not JSON fails in decoding. No status could be read, so the outcome holds
  // the empty failed one.
  http->script(kStartPath, {ScriptedHTTPClient::reply(200, "<html>")});
  const DNSProxyStartOutcome undecodable = requestDNSProxyStart(deps);
  ASSERT_TRUE(undecodable.error);
  EXPECT_EQ(undecodable.status, failedServiceDNSProxyStatus(""));
}

// After 240 pauses of 750 ms exactly 180 s have passed, which is not yet past the deadline; pause
// 241 brings 180.75 s and ends the loop. Hence the strict lower bound and the upper bound of one
// interval more.
TEST_F(StartRequestTest, GivesUpAfterThreeMinutesOnTheClock) {
  http->script(kStartPath, {startReply(proxyStatus(false, true, "ожидание адаптера"))});
  http->script(kFastStatusPath, {statusReply(proxyStatus(false, true, "ожидание адаптера"))});
  const auto began = clock.steadyNow();
  const DNSProxyStartOutcome out = requestDNSProxyStart(deps);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->message(), "служба не завершила запуск за 3 минуты (этап: ожидание адаптера)");
  const auto took = clock.steadyNow() - began;
  EXPECT_GT(took, 180s);
  EXPECT_LE(took, 180s + 750ms);
  // The same stage is seen on every poll but reaches the log once.
  EXPECT_EQ(logCount("DNS Proxy start stage: ожидание адаптера"), 1);
}

// All polls fail, so the status of the start reply stays: starting, with no stage. The deadline is
// the only way out, and its text needs a placeholder for the stage.
TEST_F(StartRequestTest, DeadlineWithoutStageSaysSo) {
  http->script(kStartPath, {startReply(proxyStatus(false, true, ""))});
  http->script(kFastStatusPath, {fail("connection refused")});
  const DNSProxyStartOutcome out = requestDNSProxyStart(deps);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->message(), "служба не завершила запуск за 3 минуты (этап: не задан)");
}

// ---- TCP/IPv6 ----

DNSIPv6InterfaceStatus ipv6If(std::int64_t index, std::string alias, bool enabled) {
  DNSIPv6InterfaceStatus i;
  i.InterfaceIndex = index;
  i.InterfaceAlias = std::move(alias);
  i.Enabled = enabled;
  i.Detected = true;
  return i;
}

// A start that failed for want of TCP/IPv6: required but not ready. The argument says whether the
// service already holds the consent, which decides between asking and giving up. One interface is
// off and one is on, so the two can be told apart.
ServiceDNSProxyStatus needsIPv6(bool consentStored) {
  ServiceDNSProxyStatus s = ended("порт 53 на 127.0.0.1 занят службой Windows", "");
  s.IPv6Required = true;
  s.IPv6Ready = false;
  s.IPv6AutoEnableAllowed = consentStored;
  s.IPv6Interfaces = {ipv6If(12, "Ethernet", false), ipv6If(4, "VPN", true)};
  return s;
}

ScriptedHTTPClient::Answer ipv6Reply(int status, bool ok, bool required, bool ready, bool allowed,
                                     std::string message) {
  // The HTTP code and the fields are set apart from each other, so a case can pair a 200 and "ok"
  // with a status that is not ready or has no stored consent.
  DNSIPv6SupportStatus s;
  s.OK = ok;
  s.Required = required;
  s.Ready = ready;
  s.AutoEnableAllowed = allowed;
  s.Message = std::move(message);
  return ScriptedHTTPClient::reply(status, dumpCompact(toJSON(s)));
}

// Sets the switch and its box on before each test, so that a rollback shows as a change and its
// absence as none. The backup decision is scripted as not due, which lets the start go ahead
// unless a test scripts another answer.
class IPv6ConsentTest : public DNSProxyFlowTest {
 protected:
  IPv6ConsentTest() {
    http->script(kBackupPath, {backupNotDue()});
    http->script(kStopPath, {stopReply(true, false)});
    gui.DNSProxyEnabled = true;
    deps.dnsProxyEnabledCheck->setChecked(true);
  }
  // The first start ends for want of TCP/IPv6; a second one, when it comes, ends with `then`.
  void scriptFirstStartNeedsIPv6(bool consentStored, const ServiceDNSProxyStatus& then) {
    // The one start reply serves a second start as well. The polls are told apart by order: the
    // first gets the TCP/IPv6 failure, the second gets `then`.
    http->script(kStartPath, {startReply(proxyStatus(false, true, "проверка IPv6"))});
    http->script(kFastStatusPath, {statusReply(needsIPv6(consentStored)), statusReply(then)});
  }
  // The stop count runs from the beginning of the test, so this fits a test with a single
  // rollback; one with several has to compare counts before and after.
  void expectRolledBack() {
    EXPECT_EQ(http->count(kStopPath), 1);
    EXPECT_FALSE(gui.DNSProxyEnabled);
    EXPECT_FALSE(deps.dnsProxyEnabledCheck->checked());
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_FALSE(saved[0].DNSProxyEnabled);
  }
  // The stored configuration must stay untouched too: a failure outside the consent road leaves
  // the user's choice to run the proxy as it was.
  void expectNotRolledBack() {
    EXPECT_EQ(http->count(kStopPath), 0);
    EXPECT_TRUE(gui.DNSProxyEnabled);
    EXPECT_TRUE(deps.dnsProxyEnabledCheck->checked());
    EXPECT_TRUE(saved.empty());
  }
};

// The 404 leaves the backup decision open, and the start must not be posted while it is: the start
// count stays zero.
TEST_F(IPv6ConsentTest, AnUnsettledBackupDecisionStopsBeforeTheStart) {
  http->script(kBackupPath, {ScriptedHTTPClient::reply(404, "404 page not found")});
  const DNSProxyStartOutcome out = startDNSProxyWithIPv6Consent(deps);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->message(), "служба не поддерживает проверку резервной копии DNS; обновите файл службы");
  EXPECT_EQ(http->count(kStartPath), 0);
}

TEST_F(IPv6ConsentTest, OtherFailuresAreReturnedWithoutAQuestion) {
  http->script(kStartPath, {startReply(proxyStatus(false, true, "x"))});
  // Required and ready at once: TCP/IPv6 is not what the start lacked. The service's error comes
  // back unchanged, nobody is asked, and the switch stays on although the start failed.
  ServiceDNSProxyStatus ready = needsIPv6(false);
  ready.IPv6Ready = true;
  http->script(kFastStatusPath, {statusReply(ready)});
  const DNSProxyStartOutcome out = startDNSProxyWithIPv6Consent(deps);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->message(), "порт 53 на 127.0.0.1 занят службой Windows");
  EXPECT_TRUE(prompts.asked.empty());
  expectNotRolledBack();
}

TEST_F(IPv6ConsentTest, AStoredConsentAsksNothingAndStopsNothing) {
  // The second status says running, so a second start would succeed; the error and the start count
  // of one show that none was made. Asking again or enabling again would not help when the consent
  // is already stored.
  scriptFirstStartNeedsIPv6(true, proxyStatus(true, false));
  const DNSProxyStartOutcome out = startDNSProxyWithIPv6Consent(deps);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->message(),
            "разрешение на IPv6 уже сохранено; повторное подтверждение не требуется. Причина ошибки: порт 53 на "
            "127.0.0.1 занят службой Windows");
  EXPECT_TRUE(prompts.asked.empty());
  EXPECT_EQ(http->count(kIPv6EnablePath), 0);
  EXPECT_EQ(http->count(kStartPath), 1);
  expectNotRolledBack();
}

TEST_F(IPv6ConsentTest, RefusalStopsTheProxyAndSwitchesItOff) {
  scriptFirstStartNeedsIPv6(false, proxyStatus(true, false));
  // The answer No. The enabling must not be requested after it, yet the proxy is stopped and
  // switched off, so the configuration does not keep asking for a proxy that cannot start.
  prompts.answers = {false};
  const DNSProxyStartOutcome out = startDNSProxyWithIPv6Consent(deps);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->message(), "пользователь не разрешил включение TCP/IPv6");
  // The status of the failed first start stays in the outcome beside the new error text.
  EXPECT_TRUE(out.status.IPv6Required);
  ASSERT_EQ(prompts.asked.size(), 1u);
  EXPECT_EQ(prompts.asked[0].title, "Требуется поддержка IPv6");
  EXPECT_EQ(prompts.asked[0].icon, MessageIcon::warning);
  EXPECT_EQ(http->count(kIPv6EnablePath), 0);
  expectRolledBack();
}

// What counts as failed enabling: no connection, a refusal with its reason, "ok" without
// readiness, readiness without a stored consent, and a body that cannot be decoded. The third has
// a blank message and so ends in the placeholder; the fourth fails in spite of "ok" and its
// cheerful message.
TEST_F(IPv6ConsentTest, FailedEnablingRollsBack) {
  struct Case {
    ScriptedHTTPClient::Answer reply;
    std::string want;
  };
  const Case cases[] = {
      {fail("connection refused"), "не удалось включить TCP/IPv6: connection refused"},
      {ipv6Reply(500, false, false, false, false, "Разрешение не сохранено; настройки не изменены: доступ запрещён"),
       "не удалось включить TCP/IPv6: Разрешение не сохранено; настройки не изменены: доступ запрещён"},
      {ipv6Reply(200, true, true, false, true, " "), "не удалось включить TCP/IPv6: не задан"},
      {ipv6Reply(200, true, true, true, false, "готово"),
       "не удалось включить TCP/IPv6: служба не подтвердила сохранение разрешения IPv6; обновите файл службы до "
       "версии интерфейса"},
      {ScriptedHTTPClient::reply(404, "404 page not found"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    // All cases share one fixture, and the rollback of the case before left the switch off, the
    // box unticked and a configuration saved. Without this reset the checks below would pass on
    // those leftovers.
    gui.DNSProxyEnabled = true;
    deps.dnsProxyEnabledCheck->setChecked(true);
    saved.clear();
    http->script(kStopPath, {stopReply(true, false)});
    // The count grows over the cases, so each one checks for one stop more than before it.
    const int stopsBefore = http->count(kStopPath);
    scriptFirstStartNeedsIPv6(false, proxyStatus(true, false));
    http->script(kIPv6EnablePath, {c.reply});
    prompts.answers = {true};
    const DNSProxyStartOutcome out = startDNSProxyWithIPv6Consent(deps);
    ASSERT_TRUE(out.error);
    // An empty want stands for the case whose reason is the decoder's own text; only the prefix is
    // checked there.
    if (!c.want.empty()) {
      EXPECT_EQ(out.error->message(), c.want);
    } else {
      EXPECT_TRUE(out.error->message().starts_with("не удалось включить TCP/IPv6: ")) << out.error->message();
    }
    EXPECT_EQ(http->count(kStopPath), stopsBefore + 1);
    EXPECT_FALSE(gui.DNSProxyEnabled);
    EXPECT_FALSE(deps.dnsProxyEnabledCheck->checked());
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_FALSE(saved[0].DNSProxyEnabled);
  }
}

// The whole road once through: first start, question, enabling, pause, second start. The outcome
// is the second start's, so the first one's error is gone and the switch stays on.
TEST_F(IPv6ConsentTest, AgreementEnablesAndStartsAgainAfterAPause) {
  scriptFirstStartNeedsIPv6(false, proxyStatus(true, false));
  http->script(kIPv6EnablePath, {ipv6Reply(200, true, true, true, true, "TCP/IPv6 включён")});
  prompts.answers = {true};
  const DNSProxyStartOutcome out = startDNSProxyWithIPv6Consent(deps);
  EXPECT_FALSE(out.error) << out.error->message();
  EXPECT_TRUE(out.status.Running);
  EXPECT_EQ(http->count(kStartPath), 2);
  expectNotRolledBack();
  // The enabling's request, exactly.
  for (const platform::HTTPRequest& r : http->requests()) {
    // The list also holds the backup, start and status requests, so the enabling is picked out by
    // the end of its path.
    if (r.url.ends_with("/dns/ipv6/enable")) {
      EXPECT_EQ(r.body, R"({"remember_on_this_computer":true})");
      EXPECT_EQ(r.body.size(), 34u);
      EXPECT_EQ(r.timeout, 40s);
    }
  }
  // One poll before the question, 1.2 s before the second start, one poll after it.
  EXPECT_EQ(clock.steadyNow().time_since_epoch(), 750ms + 1200ms + 750ms);
}

// The enabling worked, so the error is the second start's own text without the prefix about
// TCP/IPv6. The proxy still does not run, and the rollback follows as it does after a refusal.
TEST_F(IPv6ConsentTest, AFailedSecondStartRollsBack) {
  scriptFirstStartNeedsIPv6(false, ended("второй запуск не удался", ""));
  http->script(kIPv6EnablePath, {ipv6Reply(200, true, true, true, true, "")});
  prompts.answers = {true};
  const DNSProxyStartOutcome out = startDNSProxyWithIPv6Consent(deps);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->message(), "второй запуск не удался");
  expectRolledBack();
}

// A repair's start leaves its outcome where its stages were, not the last stage.
TEST_F(IPv6ConsentTest, ARepairsStartShowsHowItEnded) {
  // One reply for each of the two repair starts below: the first ends with an error that is passed
  // on unchanged, the second with a running proxy.
  http->script(kStartPath, {startReply(proxyStatus(false, true, "проверка маршрута к DNS")),
                            startReply(proxyStatus(false, true, "проверка маршрута к DNS"))});
  http->script(kFastStatusPath, {statusReply(ended("шлюз не отвечает", "")), statusReply(proxyStatus(true, false))});
  const Status failed = startDNSProxyForRepair(deps);
  ASSERT_FALSE(failed);
  EXPECT_EQ(label(), "Ошибка запуска DNS-Прокси: шлюз не отвечает");
  // A repair is not the guided start, so the simple lines get the same text as the page, without a
  // step number. Otherwise they would go on showing the stage about the route.
  for (UISlot* simple : deps.simpleStatusLabels) EXPECT_EQ(simple->text(), label());

  // The second start settles the backup decision anew before it posts, so that path needs an
  // answer again.
  http->script(kBackupPath, {backupNotDue()});
  EXPECT_TRUE(startDNSProxyForRepair(deps));
  EXPECT_TRUE(label().starts_with("DNS-Прокси запущен · ")) << label();
  for (UISlot* simple : deps.simpleStatusLabels) EXPECT_EQ(simple->text(), label());
}

TEST(DNSIPv6ConsentText, ListsTheInterfacesWithTCPIPv6Off) {
  ServiceDNSProxyStatus s;
  // Three entries for three rules: an alias is trimmed, an interface with TCP/IPv6 on is left out,
  // and a blank alias gets the placeholder while its index still tells the user which interface is
  // meant.
  s.IPv6Interfaces = {ipv6If(12, " Ethernet 2 ", false), ipv6If(4, "VPN", true), ipv6If(7, "  ", false)};
  EXPECT_EQ(dnsIPv6ConsentText(s),
            "IPv4-порт DNS уже используется системной службой Windows для Hyper-V/ICS. Для безопасной совместной "
            "работы DNS-прокси требуется включить компонент «IP версии 6 (TCP/IPv6)» на следующих интерфейсах:\r\n"
            "\r\n"
            "• Ethernet 2 (#12)\r\n"
            "• не задан (#7)\r\n"
            "\r\n"
            "Разрешить автоматическое включение TCP/IPv6 на этом компьютере? Разрешение будет сохранено для службы: "
            "после перезагрузки и переподключения VPN повторный вопрос не появится. Оно действует только для "
            "интерфейсов, нужных DNS-прокси.\r\n"
            "\r\n"
            "Сетевое подключение или VPN могут кратковременно переподключиться. После остановки DNS-прокси "
            "программа вернёт исходное состояние IPv6 и DNS; разрешение при этом сохранится.");

  // With no interface off there is nothing to list, and a general bullet takes the list's place so
  // that the sentence before it does not end in nothing.
  s.IPv6Interfaces = {ipv6If(4, "VPN", true)};
  const std::string text = dnsIPv6ConsentText(s);
  EXPECT_NE(text.find("интерфейсах:\r\n\r\n• интерфейсы, используемые для DNS\r\n\r\nРазрешить"), std::string::npos);
}

// Writes a status and reads it back, with values chosen so that a field lost on the way shows:
// three flags true or false against each other, a nested interface, an error and a message.
TEST(DNSIPv6SupportStatusDecoding, ReadsWhatTheServiceWrites) {
  DNSIPv6SupportStatus s;
  s.AutoEnableAllowed = true;
  s.OK = true;
  s.Required = true;
  s.Ready = false;
  s.Interfaces = {ipv6If(3, "Wi-Fi", false)};
  s.Interfaces[0].AdapterStatus = "Up";
  s.Errors = {"ms_tcpip6: отказ"};
  s.Message = "включение не завершено";
  auto decoded = fromJSON<DNSIPv6SupportStatus>(toJSON(s));
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(*decoded, s);
  // A wrong type is an error and not a default: "yes" is not taken for true, and an array is not
  // taken for an empty object.
  EXPECT_FALSE(fromJSON<DNSIPv6SupportStatus>(JSON{{"ok", "yes"}}));
  EXPECT_FALSE(fromJSON<DNSIPv6SupportStatus>(JSON::array()));
}

}  // namespace
}  // namespace vk::testing
