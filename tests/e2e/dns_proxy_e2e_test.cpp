// The DNS proxy's whole road over the real service of a simulated machine, in a network of the
// test's own: POST /dns-proxy/start, a client asking 127.0.0.1:53 for a matched and an unmatched
// name, and POST /dns-proxy/stop putting the Windows DNS back exactly.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <future>
#include <thread>

#include "base/format.h"
#include "e2e/dns_proxy_e2e_fixture.h"
#include "winsim/journal.h"
#include "winsim/udp_table.h"

namespace vk {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;
using testing::DNSProxyE2ETest;
using testing::FakeDNSAction;
using testing::FakeUpstream;
using testing::kMatchDNS;
using testing::kSystemDNS;

TEST_F(DNSProxyE2ETest, StartAskStopRestoresTheDNSExactly) {
  const json original = dnsSettings();
  startService();

  const platform::HTTPResponse started = send("POST", "/dns-proxy/start");
  EXPECT_TRUE(started.status == 202 || started.status == 200) << started.body;
  const json startReply = json::parse(started.body, nullptr, false);
  EXPECT_EQ(startReply["accepted"], true);
  const json status = waitForStatus([](const json& s) { return s["running"] == true && s["starting"] == false; });
  ASSERT_EQ(status["running"], true) << status.dump();
  EXPECT_EQ(status["start_stage"], "Работает");
  EXPECT_EQ(status["listen"], "127.0.0.1:53");
  EXPECT_EQ(status["listen_mode"], "ipv4");
  EXPECT_EQ(call("GET", "/dns-proxy/status")["system_dns_localhost"], true);
  EXPECT_NE(dnsSettings(), original);

  // The rule warm-up asks the match server too: every query gets the same answer.
  matchServer->setDefault(FakeDNSAction::answer({{"203.0.113.10", 300}}));
  const auto matched = FakeUpstream::buildQuery(0x5151, "www.example.com");
  std::set<std::string> routesAtAnswer;
  auto reply = ask(matched, &routesAtAnswer);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, FakeUpstream::buildAnswer(matched, {{"203.0.113.10", 300}}));
  EXPECT_TRUE(routesAtAnswer.contains("203.0.113.10 via 127.0.10.1")) << ::testing::PrintToString(routesAtAnswer);
  EXPECT_TRUE(routesAtAnswer.contains(std::string(kMatchDNS) + " via 127.0.10.1"));

  const std::set<std::string> routesBefore = hostRoutes();
  const std::size_t matchQueries = matchServer->queryCount();
  const auto unmatched = FakeUpstream::buildQuery(0x5252, "www.other.org");
  reply = ask(unmatched);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, FakeUpstream::buildAnswer(unmatched, {{testing::kOrdinaryDNSAnswer, 300}}));  // the ordinary DNS's
  EXPECT_EQ(hostRoutes(), routesBefore);
  EXPECT_EQ(matchServer->queryCount(), matchQueries);
  // The client's two queries (the validator's own re-checks of cached names come in between).
  // Each event is stored just after its answer has left, so they are polled for.
  json events;
  auto eventOf = [&events](const std::string& domain) {
    if (!events.is_object() || !events["events"].is_array()) return json();
    for (const json& e : events["events"]) {
      if (e["domain"] == domain) return e;
    }
    return json();
  };
  for (int i = 0; i < 600; ++i) {
    if (i > 0) std::this_thread::sleep_for(100ms);
    events = call("GET", "/dns-proxy/events");
    if (!eventOf("www.example.com").is_null() && !eventOf("www.other.org").is_null()) break;
  }
  ASSERT_FALSE(eventOf("www.example.com").is_null()) << events.dump();
  ASSERT_FALSE(eventOf("www.other.org").is_null()) << events.dump();
  const json matchedEvent = eventOf("www.example.com");
  const json unmatchedEvent = eventOf("www.other.org");
  EXPECT_EQ(matchedEvent["matched"], true) << events.dump();
  EXPECT_EQ(matchedEvent["upstream"], kMatchDNS) << events.dump();
  EXPECT_EQ(unmatchedEvent["matched"], false) << events.dump();
  EXPECT_EQ(unmatchedEvent["upstream"], kSystemDNS) << events.dump();

  const json stopped = call("POST", "/dns-proxy/stop");
  EXPECT_EQ(stopped["ok"], true) << stopped.dump();
  EXPECT_EQ(stopped["status"]["running"], false);
  EXPECT_EQ(stopped["status"]["start_stage"], "Остановлен");
  EXPECT_EQ(dnsSettings(), original);
  const json saved = json::parse(testing::readFile(programData("config.json")));
  EXPECT_EQ(saved["dns_proxy_enabled"], false);

  // Start again: the new run serves, the old reader's end did not clear it.
  const json again = startProxy();
  ASSERT_EQ(again["running"], true) << again.dump();
  std::this_thread::sleep_for(1500ms);  // longer than a read deadline of the old reader
  EXPECT_EQ(call("GET", "/dns-proxy/status?fast=1")["running"], true);
  const auto matchedAgain = FakeUpstream::buildQuery(0x5353, "mail.example.com");
  reply = ask(matchedAgain);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, FakeUpstream::buildAnswer(matchedAgain, {{"203.0.113.10", 300}}));
  EXPECT_EQ(call("POST", "/dns-proxy/stop")["ok"], true);
  EXPECT_EQ(dnsSettings(), original);
}

// With the proxy enabled in the configuration the service's first recovery check starts it: no
// request is needed for the proxy to serve, and the service's stop puts the DNS back.
TEST_F(DNSProxyE2ETest, AnEnabledProxyStartsWithTheService) {
  json config = readConfig();
  config["dns_proxy_enabled"] = true;
  writeConfig(config);
  const json original = dnsSettings();
  startService();

  const json status = waitForStatus([](const json& s) { return s["running"] == true && s["starting"] == false; });
  ASSERT_EQ(status["running"], true) << status.dump();
  EXPECT_EQ(status["listen"], "127.0.0.1:53");
  // Its log line: a later check (the re-run a network change at start asks for, the watchdog)
  // may have replaced its stored result already.
  auto log = [this] { return testing::readFile(programData("service.log")); };
  const std::string firstCheck = "Recovery check service_start: actions=[start_dns_proxy] errors=[]";
  for (int i = 0; i < 600 && log().find(firstCheck) == std::string::npos; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_NE(log().find(firstCheck), std::string::npos) << log();
  const json recovery = call("GET", "/recovery/status");
  EXPECT_EQ(recovery["errors"], json::array()) << recovery.dump();
  EXPECT_EQ(recovery["system_dns_localhost"], true);
  EXPECT_EQ(recovery["dns_guard_active"], true);
  // The fast status takes the Windows DNS verdict from the last check.
  EXPECT_EQ(call("GET", "/dns-proxy/status?fast=1")["system_dns_localhost"], true);

  matchServer->setDefault(FakeDNSAction::answer({{"203.0.113.10", 300}}));
  const auto matched = FakeUpstream::buildQuery(0x7171, "www.example.com");
  auto reply = ask(matched);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, FakeUpstream::buildAnswer(matched, {{"203.0.113.10", 300}}));

  ASSERT_TRUE(manager->stop(testing::kServiceNameE2E));
  EXPECT_EQ(dnsSettings(), original);
}

// Queries sent to the proxy's own address come back to the proxy: posted as the match DNS
// server, it and the other addresses no server holds are refused and nothing changes;
// hand-edited into the file, it reads as the default and the service says so. None is routed.
TEST_F(DNSProxyE2ETest, TheProxysOwnAddressIsRefusedAsTheMatchDNSServer) {
  json config = readConfig();
  config["dns_proxy_enabled"] = true;
  writeConfig(config);
  startService();
  const json status = waitForStatus([](const json& s) { return s["running"] == true && s["starting"] == false; });
  ASSERT_EQ(status["running"], true) << status.dump();

  const std::string file = testing::readFile(programData("config.json"));
  const json served = call("GET", "/config");
  for (const char* address : {"127.0.0.1", "::ffff:127.0.0.1", "0.0.0.0", "224.0.0.251"}) {
    SCOPED_TRACE(address);
    json body = served;
    body["match_dns"] = address;
    const platform::HTTPResponse reply = send("POST", "/config", body.dump());
    EXPECT_EQ(reply.status, 400) << reply.body;
    EXPECT_NE(reply.body.find(std::string("DNS совпадений «") + address + "» не принят"), std::string::npos)
        << reply.body;
    EXPECT_EQ(testing::readFile(programData("config.json")), file);
    EXPECT_EQ(call("GET", "/config"), served);
  }

  config = readConfig();
  config["match_dns"] = "127.0.0.1";
  writeConfig(config);
  EXPECT_EQ(call("GET", "/config")["match_dns"], "8.8.8.8");
  const std::string said = "config.json: DNS совпадений «127.0.0.1» не принят";
  EXPECT_NE(testing::readFile(programData("service.log")).find(said), std::string::npos);

  // The proxy still forwards matched names to the server it was given.
  matchServer->setDefault(FakeDNSAction::answer({{"203.0.113.10", 300}}));
  const auto matched = FakeUpstream::buildQuery(0x5151, "www.example.com");
  auto answer = ask(matched);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, FakeUpstream::buildAnswer(matched, {{"203.0.113.10", 300}}));
  for (const std::string& route : hostRoutes()) {
    EXPECT_FALSE(route.starts_with("127.0.0.1 ") || route.starts_with("0.0.0.0 ") || route.starts_with("224."))
        << route;
  }
  ASSERT_TRUE(manager->stop(testing::kServiceNameE2E));
}

// Another program on 0.0.0.0:53: no IPv4 bind, the proxy serves on [::1]:53 with TCP/IPv6 on,
// and the Windows DNS points at ::1 until the stop.
TEST_F(DNSProxyE2ETest, AnIPv4OwnerOfPort53GivesTheCompatibleMode) {
  ASSERT_TRUE(winsim::setSimUDPRows(*machine, {{"0.0.0.0", 53, 4}}));
  const json original = dnsSettings();
  startService();
  const json status = startProxy();
  ASSERT_EQ(status["running"], true) << status.dump();
  EXPECT_EQ(status["listen"], "[::1]:53");
  EXPECT_EQ(status["listen_mode"], "ipv6-compatible");
  EXPECT_EQ(status["compatible_mode"], true);
  EXPECT_EQ(status["ipv6_required"], true);
  EXPECT_EQ(status["ipv6_ready"], true);
  EXPECT_EQ(status["compatibility_text"],
            "IPv4-порт 53 используется Windows; DNS-прокси работает совместно через ::1 (0.0.0.0:53 PID=4)");
  const json full = call("GET", "/dns-proxy/status");
  EXPECT_EQ(full["port_conflict"], false);  // nobody else on :: or ::1

  matchServer->setDefault(FakeDNSAction::answer({{"203.0.113.10", 300}}));
  const auto matched = FakeUpstream::buildQuery(0x6161, "www.example.com");
  auto reply = ask(matched, nullptr, "::1");
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, FakeUpstream::buildAnswer(matched, {{"203.0.113.10", 300}}));

  EXPECT_EQ(call("POST", "/dns-proxy/stop")["ok"], true);
  EXPECT_EQ(dnsSettings(), original);
}

// The same with TCP/IPv6 off and no saved consent: the start fails with "ipv6-required" and
// leaves no socket behind.
TEST_F(DNSProxyE2ETest, TCPIPv6OffWithoutConsentIsRequiredAndLeavesNoSocket) {
  ASSERT_TRUE(winsim::setSimUDPRows(*machine, {{"127.0.0.1", 53, 4}}));
  ASSERT_TRUE(machine->withState(winsim::Doc::network, [](json& doc) {
    for (json& adapter : doc["adapters"]) adapter["bindings"] = {{"ms_tcpip6", false}};
    return Status{};
  }));
  const json original = dnsSettings();
  startService();
  const json status = startProxy();
  EXPECT_EQ(status["listen_mode"], "ipv6-required") << status.dump();
  EXPECT_EQ(status["start_stage"], "Ошибка запуска");
  EXPECT_EQ(status["ipv6_required"], true);
  EXPECT_EQ(status["running"], false);
  EXPECT_NE(status["last_error"].get<std::string>().find("; IPv4-порт 53 занят: 127.0.0.1:53 PID=4"),
            std::string::npos);
  EXPECT_TRUE(status.contains("ipv6_interfaces"));
  EXPECT_EQ(dnsSettings(), original);
  // [::1]:53 is free again. The start asked for enabled the proxy, so the recovery check retries
  // it and holds the port for the moment of each try; a socket left behind would hold it for good.
  boost::asio::io_context io;
  boost::system::error_code ec;
  for (int i = 0; i < 100; ++i) {
    if (i > 0) std::this_thread::sleep_for(100ms);
    boost::asio::ip::udp::socket probe(io);
    probe.open(boost::asio::ip::udp::v6(), ec);
    if (!ec) probe.bind({boost::asio::ip::make_address("::1"), 53}, ec);
    if (!ec) break;
  }
  EXPECT_FALSE(ec) << ec.message();
}

// A start step that hangs (the VPN driver inspection's PowerShell run) keeps the start pending,
// and the API goes on answering meanwhile.
TEST_F(DNSProxyE2ETest, TheAPIAnswersWhileAStartStepHangs) {
  testing::writeFile(machine->dir() + "/faults.json",
                     json{{"rules", json::array({{{"program", "powershell.exe"},
                                                  {"args_contains", "vardelkin:vpn-driver-inspect"},
                                                  {"action", "hang"}}})}}
                         .dump());
  // The native inspection must fail for the script to run: the VPN adapter has no registry entry
  // in this machine, so it does.
  startService();
  EXPECT_EQ(send("POST", "/dns-proxy/start").status, 202);
  const json pending = waitForStatus([](const json& s) { return s["start_stage"] == "Проверка VPN-драйвера"; });
  ASSERT_EQ(pending["start_stage"], "Проверка VPN-драйвера") << pending.dump();
  std::this_thread::sleep_for(500ms);
  for (int i = 0; i < 3; ++i) {
    const platform::HTTPResponse status = send("GET", "/status");
    EXPECT_EQ(status.status, 200);
    const json fast = call("GET", "/dns-proxy/status?fast=1");
    EXPECT_EQ(fast["starting"], true);
    EXPECT_EQ(fast["message"], "Запуск DNS-прокси: Проверка VPN-драйвера");
  }
}

// The backup removed while the proxy runs: the stop cannot put the originals back, so the proxy
// goes on answering on the address Windows still uses. Its answer, the backup verdict and the
// service log say that the local DNS has no backup, and nothing claims one was kept; once the
// user has put the DNS back as the advice says, the stop it names goes through.
TEST_F(DNSProxyE2ETest, ABackupRemovedWhileTheProxyRunsKeepsItAnsweringUntilTheDNSIsBack) {
  const json original = dnsSettings();
  startService();
  const json status = startProxy();
  ASSERT_EQ(status["running"], true) << status.dump();
  ASSERT_TRUE(std::filesystem::remove(programData("dns_backup.json")));

  const json stopped = call("POST", "/dns-proxy/stop");
  EXPECT_EQ(stopped["ok"], false) << stopped.dump();
  EXPECT_EQ(stopped["status"]["running"], true) << stopped.dump();
  EXPECT_NE(stopped.value("message", "").find("продолжает отвечать на 127.0.0.1"), std::string::npos) << stopped.dump();
  EXPECT_NE(stopped.value("message", "").find("«Остановить»"), std::string::npos) << stopped.dump();
  expectNoDeadProxy();
  // What to do comes in an order that works: the check is refused while the proxy answers on.
  EXPECT_EQ(stopped.value("message", "").find("«Проверить»"), std::string::npos) << stopped.dump();
  EXPECT_EQ(stopped["status"]["state"], "kept_serving") << stopped.dump();
  const std::string unbacked = "В Windows остался локальный DNS без подтверждённых исходных настроек.";
  const json& verdict = stopped["status"]["backup_recovery"];
  EXPECT_EQ(verdict["required"], true) << stopped.dump();
  EXPECT_EQ(verdict["message"], unbacked);
  EXPECT_NE(verdict.value("block_reason", "").find("«Ethernet» (IPv4), «Ethernet» (IPv6)"), std::string::npos)
      << verdict.dump();
  const json asked = call("GET", "/dns/backup/recovery");
  EXPECT_EQ(asked["required"], true) << asked.dump();
  EXPECT_EQ(asked["message"], unbacked);
  const json fast = call("GET", "/dns-proxy/status?fast=1");
  EXPECT_EQ(fast["backup_recovery"]["message"], unbacked);
  EXPECT_EQ(fast["enabled"], false) << fast.dump();
  EXPECT_EQ(fast["last_error"], stopped["message"]) << fast.dump();

  // The user stopped the routing: a matched name goes to the ordinary DNS server, and no route
  // changes.
  const std::set<std::string> routesKept = hostRoutes();
  const std::size_t matchQueries = matchServer->queryCount();
  ASSERT_TRUE(ask(FakeUpstream::buildQuery(0x6363, "kept.example.com")));
  EXPECT_EQ(upstreamOf("kept.example.com"), kSystemDNS);
  EXPECT_EQ(matchServer->queryCount(), matchQueries);
  EXPECT_EQ(hostRoutes(), routesKept);
  // The live events say so: the proxy is kept, and the name matched but was not routed.
  const json live = call("GET", "/dns-proxy/events");
  EXPECT_EQ(live.value("kept_serving", false), true) << live.dump();
  json keptEvent;
  for (const json& e : live["events"])
    if (e["domain"] == "kept.example.com") keptEvent = e;
  EXPECT_EQ(keptEvent.value("routing_stopped", false), true) << keptEvent.dump();
  EXPECT_EQ(keptEvent.value("matched", true), false) << keptEvent.dump();
  EXPECT_FALSE(keptEvent.value("matched_rule", "").empty()) << keptEvent.dump();

  // A check after the stop tries the restore again, finds the same and keeps the proxy, for the
  // reason it has, not a route's.
  const json check = call("POST", "/recovery/status");
  EXPECT_NE(check.dump().find(unbacked), std::string::npos) << check.dump();
  EXPECT_EQ(check.dump().find("маршрут не изменён"), std::string::npos) << check.dump();
  EXPECT_EQ(check.dump().find("резервная копия сохранена"), std::string::npos) << check.dump();
  EXPECT_EQ(call("GET", "/dns-proxy/status?fast=1")["backup_recovery"]["required"], true);
  expectNoDeadProxy();
  const std::string log = testing::readFile(programData("service.log"));
  EXPECT_EQ(log.find("backup retained"), std::string::npos) << log;
  EXPECT_NE(log.find("DNS backup recovery: " + unbacked), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(programData("dns_backup.json")));

  // The user gives Ethernet its automatic DNS back in Windows, then stops again.
  setDNSSettings(original);
  expectStopRestores(original);
}

// Every restore command of netsh failing: the stop answers that the DNS was not restored, the
// proxy answers on, and the stop after the fault has gone restores exactly.
TEST_F(DNSProxyE2ETest, ARestoreThatNetshRefusesKeepsTheProxyAnswering) {
  const json original = dnsSettings();
  startService();
  const json status = startProxy();
  ASSERT_EQ(status["running"], true) << status.dump();
  testing::writeFile(machine->dir() + "/faults.json",
                     json({{"rules", json::array({{{"program", "netsh.exe"},
                                                   {"args_contains", "set dnsservers"},
                                                   {"action", "fail"},
                                                   {"exit_code", 1},
                                                   {"output", "The requested operation requires elevation."}}})}})
                         .dump());

  const json stopped = call("POST", "/dns-proxy/stop");
  EXPECT_EQ(stopped["ok"], false) << stopped.dump();
  EXPECT_EQ(stopped["status"]["running"], true) << stopped.dump();
  EXPECT_NE(stopped.value("message", "").find("Системный DNS не восстановлен"), std::string::npos) << stopped.dump();
  expectNoDeadProxy();
  EXPECT_NE(testing::readFile(programData("service.log")).find("DNS Proxy kept serving: "), std::string::npos);

  std::filesystem::remove(machine->dir() + "/faults.json");
  expectStopRestores(original);
}

// With the proxy kept because netsh refuses every restore, the executable's --stop-service says
// before it acts that the PC will be left without DNS and which Windows setting to change, stops
// the service, and says afterwards that the Windows DNS stays on the proxy.
TEST_F(DNSProxyE2ETest, StopServiceWithAKeptProxyWarnsFirstAndSaysTheDNSStaysOnTheProxy) {
  startService();
  const json status = startProxy();
  ASSERT_EQ(status["running"], true) << status.dump();
  writeFaults(json::array({failingNetsh("set dnsservers")}));
  const json stopped = call("POST", "/dns-proxy/stop");
  ASSERT_EQ(stopped["status"]["state"], "kept_serving") << stopped.dump();

  // The service's stop cannot give the Windows DNS back either, so the machine is left on a
  // 127.0.0.1 that nothing answers: that is what this test is about.
  deadDNSArranged = true;
  auto out =
      runner->run({.program = testing::besideTest("Vardelkin.exe"), .args = {"--stop-service"}, .timeout = 200s});
  EXPECT_FALSE(out.startError);
  const std::string& output = out.output;
  EXPECT_EQ(out.exitCode, 0) << output;

  const std::size_t warning = output.find("компьютер останется без DNS");
  const std::size_t setting = output.find("сетевого адаптера (IP версии 4");
  const std::size_t outcome = output.find("DNS Windows остался на DNS-прокси");
  ASSERT_NE(warning, std::string::npos) << output;
  ASSERT_NE(setting, std::string::npos) << output;
  ASSERT_NE(outcome, std::string::npos) << output;
  EXPECT_LT(warning, outcome) << output;
  EXPECT_LT(setting, outcome) << output;
  // Warned before it acted: the service logs its stop into the same log after the warning.
  const std::string log = testing::readFile(programData("service.log"));
  const std::size_t warnedAt = log.find("компьютер останется без DNS");
  const std::size_t stoppingAt = log.find(" service stopping. ");
  ASSERT_NE(warnedAt, std::string::npos) << log;
  ASSERT_NE(stoppingAt, std::string::npos) << log;
  EXPECT_LT(warnedAt, stoppingAt) << log;

  auto record = manager->waitForState(testing::kServiceNameE2E, kServiceStopped, 60s);
  ASSERT_TRUE(record) << record.error().message();
  EXPECT_FALSE(listedProxyAddresses().empty()) << dnsSettings().dump();
}

// A stop that comes while the start switches the Windows DNS, with every restore refused: the
// switch completes after the stop, and the proxy answers on wherever Windows now lists it.
TEST_F(DNSProxyE2ETest, AStopDuringTheSwitchWhoseRestoreFailsLeavesTheProxyAnswering) {
  const json original = dnsSettings();
  writeFaults(json::array(
      {{{"program", "netsh.exe"}, {"args_contains", "address=127.0.0.1"}, {"action", "delay"}, {"delay_ms", 1500}},
       failingNetsh("source=dhcp")}));
  startService();
  send("POST", "/dns-proxy/start");
  const json switching =
      waitForStatus([](const json& s) { return s["start_stage"] == "Сохранение и переключение DNS обоих протоколов"; });
  ASSERT_EQ(switching["starting"], true) << switching.dump();

  const json stopped = call("POST", "/dns-proxy/stop");
  EXPECT_EQ(stopped["ok"], false) << stopped.dump();
  waitForStatus([](const json& s) { return s["starting"] == false; });
  expectNoDeadProxy();
  const json kept = call("GET", "/dns-proxy/status?fast=1");
  EXPECT_EQ(kept["state"], "kept_serving") << kept.dump();
  EXPECT_EQ(kept["running"], true);

  std::filesystem::remove(machine->dir() + "/faults.json");
  expectStopRestores(original);
}

// A start whose switch fails on one interface and whose undo cannot give the other back: the
// start fails, and the proxy answers on where Windows still lists it.
TEST_F(DNSProxyE2ETest, AStartWhoseUndoCannotRestoreLeavesTheProxyAnswering) {
  const json original = dnsSettings();
  const std::string vpnInterface = "name=" + std::to_string(testing::kVPNIfIndex);
  writeFaults(
      json::array({failingNetsh(json::array({vpnInterface, "address=127.0.0.1"}), "The parameter is incorrect."),
                   failingNetsh("source=dhcp")}));
  startService();
  const json status = startProxy();
  EXPECT_NE(status["last_error"].get<std::string>().find("не удалось назначить Windows локальный DNS 127.0.0.1"),
            std::string::npos)
      << status.dump();
  ASSERT_NE(dnsSettings(), original);
  expectNoDeadProxy();
  EXPECT_EQ(call("GET", "/dns-proxy/status?fast=1")["running"], true);

  std::filesystem::remove(machine->dir() + "/faults.json");
  expectStopRestores(original);
}

// A crash while the proxy ran, then a backup cut short and a guard file that is not JSON: the
// text that guides the user out names an action that works, and following it brings the
// proxy back.
TEST_F(DNSProxyE2ETest, TheAdviceAfterACrashWithABrokenBackupNamesAnActionThatWorks) {
  const json original = dnsSettings();
  startService();
  const json status = startProxy();
  ASSERT_EQ(status["running"], true) << status.dump();
  crashService();
  const std::string backup = testing::readFile(programData("dns_backup.json"));
  testing::writeFile(programData("dns_backup.json"), backup.substr(0, backup.size() / 2));
  testing::writeFile(programData("dns_guard.json"), "{\"active\": tr");

  ASSERT_TRUE(manager->start(testing::kServiceNameE2E));
  ASSERT_TRUE(manager->waitForState(testing::kServiceNameE2E, kServiceRunning, 60s));
  // The new process reports running before its API listens.
  bool answering = false;
  for (int i = 0; i < 600 && !answering; ++i) {
    auto ping = http->send({.method = "GET", .url = serviceAPIBaseURL() + "/ping", .timeout = 5s});
    answering = ping && ping->status == 200;
    if (!answering) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(answering) << testing::readFile(programData("service.log"));
  // What the window shows of the backup's verdict, and what a start refuses with.
  const json waiting = waitForStatus([](const json& s) { return s["backup_recovery"]["required"] == true; });
  ASSERT_EQ(waiting["backup_recovery"]["required"], true) << waiting.dump();
  const json refused = startProxy();
  ASSERT_EQ(refused["running"], false) << refused.dump();
  EXPECT_EQ(refused["listen_mode"], "dns-backup-recovery") << refused.dump();
  const std::string advice = waiting["backup_recovery"].value("message", "") + " " +
                             waiting["backup_recovery"].value("block_reason", "") + " " +
                             refused.value("last_error", "");
  // «Запустить» advised: it has to start the proxy.
  EXPECT_EQ(advice.find("«Запустить»"), std::string::npos)
      << "the advice names «Запустить», which refuses with: " << refused.value("last_error", "");
  // «Проверить» advised, once the reason is put right: the check offers the current settings.
  ASSERT_NE(advice.find("«Проверить»"), std::string::npos) << advice;
  EXPECT_NE(advice.find("«Ethernet»"), std::string::npos) << advice;
  // The user puts back IPv4 alone: the switch's empty IPv6 list is no original to adopt.
  json ipv4Only = dnsSettings();
  for (std::size_t i = 0; i < ipv4Only.size() && i < original.size(); ++i) ipv4Only[i]["ipv4"] = original[i]["ipv4"];
  ASSERT_NE(ipv4Only, original) << "the switch left IPv6 as it was";
  setDNSSettings(ipv4Only);
  const json halfway = call("GET", "/dns/backup/recovery");
  EXPECT_EQ(halfway["can_adopt"], false) << halfway.dump();
  EXPECT_NE(halfway.value("block_reason", "").find("«Ethernet» (IPv6)"), std::string::npos) << halfway.dump();
  setDNSSettings(original);
  const json verdict = call("GET", "/dns/backup/recovery");
  ASSERT_EQ(verdict["can_adopt"], true) << verdict.dump();
  platform::HTTPRequest adopt{.method = "POST",
                              .url = serviceAPIBaseURL() + "/dns/backup/adopt",
                              .headers = {{"Content-Type", "application/json"}},
                              .body = json({{"confirm_current_dns", true}, {"token", verdict["token"]}}).dump(),
                              .timeout = 30s};
  auto adopted = http->send(adopt);
  ASSERT_TRUE(adopted) << adopted.error().message();
  EXPECT_EQ(adopted->status, 200) << adopted->body;

  const json started = startProxy();
  EXPECT_EQ(started["running"], true) << started.dump();
  expectStopRestores(original);
}

// Route work of a large answer ends with the stop: once the stop has answered, no route.exe
// run begins.
TEST_F(DNSProxyE2ETest, NoRouteChangesAfterTheStopHasAnswered) {
  startService();
  const json status = startProxy();
  ASSERT_EQ(status["running"], true) << status.dump();
  constexpr int kRecords = 3740;
  std::vector<testing::FakeARecord> huge;
  for (int i = 0; i < kRecords; ++i) huge.push_back({sformat("198.18.%d.%d", i / 250, i % 250 + 1), 300});
  matchServer->setDefault(FakeDNSAction::answer(huge));
  boost::asio::io_context io;
  boost::asio::ip::udp::socket client(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  client.send_to(boost::asio::buffer(FakeUpstream::buildQuery(0x7000, "many.example.com")),
                 {boost::asio::ip::make_address("127.0.0.1"), 53});
  // Under way: more routes than a couple of turns hold.
  for (int i = 0; i < 1200 && routeExeRuns() <= 40; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_GT(routeExeRuns(), 40u);

  const json stopped = call("POST", "/dns-proxy/stop");
  EXPECT_EQ(stopped["ok"], true) << stopped.dump();
  const std::size_t atReply = routeExeRuns();
  EXPECT_LT(atReply, static_cast<std::size_t>(kRecords)) << "the large answer was done before the stop";
  // Longer than several route fixes of the loaded machine: any further run would show.
  std::size_t now = atReply;
  for (int i = 0; i < 30 && now == atReply; ++i) {
    std::this_thread::sleep_for(100ms);
    now = routeExeRuns();
  }
  EXPECT_EQ(now, atReply) << "route.exe ran after the stop had answered";
  const std::string log = testing::readFile(programData("service.log"));
  EXPECT_EQ(log.find("DNS Proxy route verified", log.rfind("DNS Proxy stopped")), std::string::npos);
}

// The backup removed while the proxy runs: the next check cannot tell the interface's own
// servers any more, and the unmatched names keep going to the one remembered at the start.
TEST_F(DNSProxyE2ETest, ABackupRemovedWhileTheProxyRunsKeepsTheUnmatchedNamesForwarded) {
  startService();
  const json started = startProxy();
  ASSERT_EQ(started["running"], true) << started.dump();
  ASSERT_TRUE(ask(FakeUpstream::buildQuery(0x6161, "www.other.org")));
  EXPECT_EQ(upstreamOf("www.other.org"), kSystemDNS);

  ASSERT_TRUE(std::filesystem::remove(programData("dns_backup.json")));
  const json check = call("POST", "/recovery/status");
  EXPECT_NE(check.dump().find("В Windows остался локальный DNS без подтверждённых исходных настроек."),
            std::string::npos)
      << check.dump();
  const json status = call("GET", "/dns-proxy/status");
  EXPECT_EQ(status["running"], true) << status.dump();
  EXPECT_EQ(status["system_upstreams"], json::array({kSystemDNS})) << status.dump();
  ASSERT_TRUE(ask(FakeUpstream::buildQuery(0x6262, "mail.other.org")));
  EXPECT_EQ(upstreamOf("mail.other.org"), kSystemDNS);
}

// While a stop gives the Windows DNS back (its netsh held), the proxy answers as a kept one does:
// a matched name goes to the ordinary DNS, since the route work is halted. A start asked meanwhile
// waits for the stop, whose restore then fails, and takes the kept proxy over: it serves as asked,
// and its matched names get their routes again.
TEST_F(DNSProxyE2ETest, AStopsRestoreSendsMatchedNamesToTheOrdinaryDNSAndAStartWaitsForIt) {
  const json original = dnsSettings();
  startService();
  const json status = startProxy();
  ASSERT_EQ(status["running"], true) << status.dump();
  writeFaults(
      json::array({{{"program", "netsh.exe"}, {"args_contains", "source=dhcp"}, {"nth", 1}, {"action", "hang"}}}));
  const std::string netsh = machine->dir() + "/bin/netsh.exe";
  auto stopping = std::async(std::launch::async, [this] { return call("POST", "/dns-proxy/stop"); });
  for (int i = 0; i < 600 && standInsOf(netsh).empty(); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_FALSE(standInsOf(netsh).empty()) << "the restore's netsh never ran";
  ASSERT_EQ(call("GET", "/dns-proxy/status?fast=1")["state"], "stopping");

  const std::size_t matchQueries = matchServer->queryCount();
  ASSERT_TRUE(ask(FakeUpstream::buildQuery(0x6363, "late.example.com")));
  EXPECT_EQ(upstreamOf("late.example.com"), kSystemDNS);
  EXPECT_EQ(matchServer->queryCount(), matchQueries);

  const platform::HTTPResponse started = send("POST", "/dns-proxy/start");
  EXPECT_TRUE(started.status == 200 || started.status == 202) << started.body;
  endStandInsOf(netsh);
  const json stopped = stopping.get();
  EXPECT_EQ(stopped["ok"], false) << stopped.dump();
  const json serving = waitForStatus([](const json& s) { return s["state"] == "serving"; });
  ASSERT_EQ(serving["state"], "serving") << serving.dump();
  matchServer->setDefault(FakeDNSAction::answer({{"203.0.113.20", 300}}));
  const auto matched = FakeUpstream::buildQuery(0x6464, "again.example.com");
  std::set<std::string> routesAtAnswer;
  auto reply = ask(matched, &routesAtAnswer);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, FakeUpstream::buildAnswer(matched, {{"203.0.113.20", 300}}));
  EXPECT_TRUE(routesAtAnswer.contains("203.0.113.20 via 127.0.10.1")) << ::testing::PrintToString(routesAtAnswer);

  std::filesystem::remove(machine->dir() + "/faults.json");
  expectStopRestores(original);
}

}  // namespace
}  // namespace vk
