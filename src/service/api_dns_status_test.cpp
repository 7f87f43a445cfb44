/*
 * Checks the DNS proxy's status first by building snapshots directly, as whole JSON texts and as
 * single fields, and then through the HTTP routes for status, events, start and stop. Fake probes
 * count their calls and give different answers in the fast and full modes, so a test sees both
 * which source was read and that its answer was used. For start and stop, a hook on the port calls
 * moves the run state in place of a real proxy, and the replies are checked along with the saved
 * file. Probes and context pointers are set before the server starts.
 */
#include "service/api_dns_status.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "base/format.h"
#include "core/build_info.h"
#include "core/config_files.h"
#include "platform/session.h"
#include "support/api_test_support.h"
#include "support/proxy_phase.h"
#include "support/proxy_state_peer.h"

namespace vk {
namespace {

using namespace std::chrono_literals;

// The record's fixed process fields, as the golden texts write them.
std::string withProcess(std::string golden) {
  // Fills in the two values that differ between builds and runs. Each search begins again at the
  // front of the text, so a value must not contain its own mark, or the loop would not end.
  for (auto [mark, value] : {std::pair<std::string, std::string>{"@BUILD@", std::string(buildLabel)},
                             {"@PID@", std::to_string(platform::currentProcessId())}}) {
    for (auto at = golden.find(mark); at != std::string::npos; at = golden.find(mark))
      golden.replace(at, mark.size(), value);
  }
  return golden;
}

// The probes read the fixture's members through this, so a test can change the backup verdict or
// the parallel LAN text after SetUp and the next snapshot shows it.
class DNSProxyStatusTest : public testing::APIServerFixture {
 protected:
  void SetUp() override {
    probes.backupRecovery = [this] {
      ++probeCalls;
      return backup;
    };
    probes.ipv6AutoEnableAllowed = [] { return true; };
    probes.parallelLANs = [this] { return parallelLANs; };
    probes.softEtherProtection = [] {
      return SoftEtherProtectionStatus{.Required = true, .Active = true, .Message = "защита включена"};
    };
    // Answers false where the full probe answers true, so the field's value alone tells which of
    // the two was asked.
    probes.lastRecoverySystemDNSLocalhost = [this] {
      ++fastReads;
      return false;
    };
    probes.systemDNSLocalhost = [this] {
      ++fullReads;
      // Counted apart from the other full reads: the events poll may look up port owners but must
      // not come here.
      ++windowsDNSReads;
      return true;
    };
    probes.portConflictsForAddress = [this](const std::string& address) {
      ++fullReads;
      askedAddress = address;
      // The owner's address differs from the "::1" asked about, so the conflict text proves that
      // it names the owner's binding and not the listen address.
      return std::vector<DNSPortBinding>{{.Address = "::", .PID = 900}};
    };
    probes.portConflicts = [this] {
      ++fullReads;
      // One IPv4 and one IPv6 owner, to cover the separator and the brackets in a single text.
      return std::vector<DNSPortBinding>{{.Address = "127.0.0.1", .PID = 4}, {.Address = "::1", .PID = 77}};
    };
  }

  // The three null pointers are the routes, the cache and the queue, which is why the golden texts
  // show zero managed routes, zero cached domains and an idle forward queue.
  ServiceDNSProxyStatus snapshot(bool inspect) {
    return currentDNSProxyStatusSnapshot(
        {live, runState, events, health, upstreams, clock, nullptr, nullptr, nullptr, &probes}, inspect);
  }
  // Compares the dumped text and not parsed values, so a changed key order or a key that should be
  // left out fails as well.
  std::string golden(bool inspect) { return serviceDNSProxyStatusJSON(snapshot(inspect)).dump(); }

  DNSProxyStatusProbes probes;
  DNSBackupRecoveryStatus backup;
  std::string parallelLANs;
  std::string askedAddress;
  std::atomic<int> probeCalls{0};
  std::atomic<int> fastReads{0};
  std::atomic<int> fullReads{0};
  std::atomic<int> windowsDNSReads{0};
};

// Before the first start: nothing listens, nothing is remembered; the interface list and the
// parallel LAN text are left out, the empty upstream list is null.
TEST_F(DNSProxyStatusTest, GoldenBeforeTheFirstStart) {
  // The first configuration applied gets revision 1, and the reason given here comes back as
  // config_apply_reason.
  live.applyServiceDNSProxyConfig("service_start", defaultConfig());
  EXPECT_EQ(
      golden(false),
      withProcess(
          R"({"backup_recovery":{"required":false,"can_adopt":false,"message":""},"ok":true,"enabled":false,)"
          R"("running":false,"starting":false,"state":"stopped","start_stage":"","start_started_at":"","build":"@BUILD@",)"
          R"("pid":@PID@,)"
          R"("listen":"","listen_mode":"","compatible_mode":false,"compatibility_text":"","last_error":"",)"
          R"("ipv6_required":false,"ipv6_ready":false,"ipv6_auto_enable_allowed":true,"gateway":"192.168.101.1",)"
          R"("match_dns":"8.8.8.8","other_dns":"","system_upstreams":null,"system_dns_source":"",)"
          R"("upstream_health":[{"server":"8.8.8.8","state":"unknown","requests":0,"failures":0,"recoveries":0,)"
          R"("consecutive_failures":0,"checked_at":"","transport":""}],)"
          R"("forward_queue":{"active":0,"waiting":0,"background":0},"config_revision":1,)"
          R"("config_applied_at":"2023-11-14T22:13:20Z","config_apply_reason":"service_start","domain_rules":7,)"
          R"("common_rules":0,"personal_rules":0,"query_count":0,"match_count":0,"system_dns_localhost":false,)"
          R"("managed_routes":0,"cached_domains":0,"cache_last_checked_at":"","port_conflict":false,)"
          R"("port_conflict_count":0,"port_conflict_text":"",)"
          R"("softether_protection":{"required":true,"active":true,"hard_minimum":false,"message":"защита включена"},)"
          R"("message":"dns proxy runtime status"})"));
  // The fast snapshot must not touch a full-mode probe, even though all of them are set.
  EXPECT_EQ(fullReads.load(), 0);
}

// Serving on ::1 in full mode: the interfaces and the parallel LAN text appear, the conflicts
// are those of the listen address, the Windows DNS is read now.
TEST_F(DNSProxyStatusTest, GoldenServingInCompatibleModeInspected) {
  VeskConfig config = defaultConfig();
  config.DNSProxyEnabled = true;
  config.Gateway = "127.0.0.9";
  config.MatchDNS = "127.0.0.2";
  // Two common suffixes and one personal one give common_rules 2 and personal_rules 1, while
  // domain_rules stays at the default configuration's 7: the three lists are counted separately.
  config.CommonDomainSuffixes = {"a.com", "b.com"};
  config.PersonalDomainSuffixes = {"c.com"};
  live.applyServiceDNSProxyConfig("dns_proxy_start", config);
  upstreams.rememberSystemDNSUpstreams({"127.0.0.3", "127.0.0.4"}, "Ethernet");
  parallelLANs = "Wi-Fi 127.0.0.5";
  testing::serveForTest(runState);
  // Writes the record directly, so the test can set a compatible-mode listener without opening a
  // socket.
  testing::DNSProxyStateTestPeer(runState).editRecord([&](DNSProxyRuntimeRecord& r) {
    r.listenAddress = "::1";
    r.listenMode = DNSProxyListenMode::ipv6Compatible;
    r.compatibilityText = "IPv4-порт 53 используется Windows";
    r.startStage = "Работает";
    r.startStartedAt = clock.now();  // kept, but not shown after the start
    r.ipv6Required = true;
    r.ipv6Support = {.OK = true,
                     .Required = true,
                     .Ready = true,
                     .Interfaces = {{.InterfaceIndex = 7,
                                     .InterfaceAlias = "Ethernet",
                                     .AdapterStatus = "Up",
                                     .Detected = true,
                                     .Enabled = true,
                                     .InterfaceGUID = "0b0c"}}};
  });
  // Five queries, two of them matched: the golden text expects query_count 5 and match_count 2.
  for (bool matched : {true, true, false, false, false}) events.countDNSProxyQuery(matched);
  backup.Required = true;
  backup.Message = "нужно решение";

  EXPECT_EQ(
      golden(true),
      withProcess(
          R"({"backup_recovery":{"required":true,"can_adopt":false,"message":"нужно решение"},"ok":true,)"
          R"("enabled":true,"running":true,"starting":false,"state":"serving","start_stage":"Работает",)"
          R"("start_started_at":"",)"
          R"("build":"@BUILD@","pid":@PID@,"listen":"[::1]:53","listen_mode":"ipv6-compatible",)"
          R"("compatible_mode":true,"compatibility_text":"IPv4-порт 53 используется Windows","last_error":"",)"
          R"("ipv6_required":true,"ipv6_ready":true,"ipv6_auto_enable_allowed":true,)"
          R"("ipv6_interfaces":[{"interface_index":7,"interface_alias":"Ethernet","adapter_status":"Up",)"
          R"("detected":true,"enabled":true}],"gateway":"127.0.0.9","match_dns":"127.0.0.2",)"
          R"("other_dns":"127.0.0.3, 127.0.0.4","system_upstreams":["127.0.0.3","127.0.0.4"],)"
          R"("system_dns_source":"Ethernet","parallel_lans":"Wi-Fi 127.0.0.5",)"
          R"("upstream_health":[{"server":"127.0.0.2","state":"unknown","requests":0,"failures":0,"recoveries":0,)"
          R"("consecutive_failures":0,"checked_at":"","transport":""},{"server":"127.0.0.3","state":"unknown",)"
          R"("requests":0,"failures":0,"recoveries":0,"consecutive_failures":0,"checked_at":"","transport":""},)"
          R"({"server":"127.0.0.4","state":"unknown","requests":0,"failures":0,"recoveries":0,)"
          R"("consecutive_failures":0,"checked_at":"","transport":""}],)"
          R"("forward_queue":{"active":0,"waiting":0,"background":0},"config_revision":1,)"
          R"("config_applied_at":"2023-11-14T22:13:20Z","config_apply_reason":"dns_proxy_start","domain_rules":7,)"
          R"("common_rules":2,"personal_rules":1,"query_count":5,"match_count":2,"system_dns_localhost":true,)"
          R"("managed_routes":0,"cached_domains":0,"cache_last_checked_at":"","port_conflict":true,)"
          R"("port_conflict_count":1,"port_conflict_text":"[::]:53 PID=900",)"
          R"("softether_protection":{"required":true,"active":true,"hard_minimum":false,"message":"защита включена"},)"
          R"("message":"dns proxy runtime status"})"));
  // The probe gets the bare address, not the display form "[::1]:53".
  EXPECT_EQ(askedAddress, "::1");
  // Full mode reads the Windows DNS now and does not fall back on the remembered answer.
  EXPECT_EQ(fastReads.load(), 0);
}

// A blocked start in full mode lists every other owner of port 53; the fast mode none. A start
// under way shows its claim time and stage.
TEST_F(DNSProxyStatusTest, ConflictsOfABlockedStartAndTheStartingMessage) {
  live.applyServiceDNSProxyConfig("service_start", defaultConfig());
  // A blocked failure with no proxy running is the one state in which every owner of the port is
  // listed instead of those colliding with one address.
  runState.setDNSProxyRuntimeFailure(DNSProxyStartFailure::blocked, "оба локальных адреса DNS недоступны", false, {});
  ServiceDNSProxyStatus full = snapshot(true);
  EXPECT_TRUE(full.PortConflict);
  EXPECT_EQ(full.PortConflictCount, 2);
  EXPECT_EQ(full.PortConflictText, "127.0.0.1:53 PID=4, [::1]:53 PID=77");
  // The error text stands as the message because it outranks both the start stage and the default
  // text.
  EXPECT_EQ(full.Message, "оба локальных адреса DNS недоступны");
  EXPECT_TRUE(full.SystemDNSLocalhost);
  // The run state is the same as for the full snapshot, so the differences come from the mode
  // alone: no conflict lookup, and the remembered false in place of the fresh true.
  ServiceDNSProxyStatus fast = snapshot(false);
  EXPECT_FALSE(fast.PortConflict);
  EXPECT_EQ(fast.PortConflictCount, 0);
  EXPECT_EQ(fast.PortConflictText, "");
  EXPECT_FALSE(fast.SystemDNSLocalhost);

  // An error would win over the stage in the message, so the stage text expected below also shows
  // that a new claim no longer reports the earlier failure.
  ASSERT_TRUE(runState.claimDNSProxyStart());
  runState.setDNSProxyStartStage("Проверка VPN-шлюза");
  const ServiceDNSProxyStatus starting = snapshot(false);
  EXPECT_TRUE(starting.Starting);
  EXPECT_EQ(starting.StartStartedAt, "2023-11-14T22:13:20Z");
  EXPECT_EQ(starting.Message, "Запуск DNS-прокси: Проверка VPN-шлюза");
  // A stage of spaces counts as unset, and the message falls back to its placeholder text.
  runState.setDNSProxyStartStage("  ");
  EXPECT_EQ(snapshot(false).Message, "Запуск DNS-прокси: не задан");
  // A caller's own reading of the Windows DNS wins in either mode.
  EXPECT_TRUE(currentDNSProxyStatusSnapshot(
                  {live, runState, events, health, upstreams, clock, nullptr, nullptr, nullptr, &probes}, false, true)
                  .SystemDNSLocalhost);
}

// GET /dns-proxy/status: only a first "fast" value of exactly "1" gives the fast mode.
TEST_F(DNSProxyStatusTest, FastOnlyForExactlyOne) {
  ctx.statusProbes = &probes;
  start();
  // The value is compared as text and not read as a number, so "01" and "+1" are not fast. Of
  // repeated keys the first decides: "?fast=1&fast=0" is fast and "?fast=0&fast=1" is not. The key
  // is case-sensitive.
  struct Case {
    const char* query;
    bool fast;
  } cases[] = {{"?fast=1", true},         {"?fast=1&fast=0", true}, {"", false},
               {"?fast=true", false},     {"?fast=01", false},      {"?fast=", false},
               {"?fast=0&fast=1", false}, {"?fast=+1", false},      {"?FAST=1", false}};
  for (const Case& c : cases) {
    // The counters are cleared for each row, since the checks below ask only whether this one
    // request raised them.
    fastReads = 0;
    fullReads = 0;
    auto r = get(std::string("/dns-proxy/status") + c.query);
    ASSERT_EQ(r.status, 200) << c.query;
    const JSON body = bodyJSON(r);
    EXPECT_EQ(body["message"], "dns proxy runtime status") << c.query;
    EXPECT_EQ(fastReads.load() > 0, c.fast) << c.query;
    // Checked in both directions: a fast request must leave the full probes alone, and a full one
    // must use them.
    EXPECT_EQ(fullReads.load() > 0, !c.fast) << c.query;
  }
  EXPECT_EQ(postJSON("/dns-proxy/status").status, 405);
}

// GET /dns-proxy/events carries the full status's port-53 fields, found the same way, but does
// not read the Windows DNS on every poll of the live view.
TEST_F(DNSProxyStatusTest, EventsCarryThePortConflictsOfTheFullStatus) {
  ctx.statusProbes = &probes;
  start();
  live.applyServiceDNSProxyConfig("service_start", defaultConfig());
  struct Case {
    const char* state;
    std::function<void()> enter;
    bool conflict;
    const char* text;
  };
  // The rows share one run state and run in order, so each enter step starts from what the row
  // before left behind.
  const Case cases[] = {
      {"never started", [] {}, false, ""},
      {"serving on ::1",
       [this] {
         testing::DNSProxyStateTestPeer(runState).editRecord([](DNSProxyRuntimeRecord& r) {
           r.listenAddress = "::1";
           r.listenMode = DNSProxyListenMode::ipv6Compatible;
         });
         testing::serveForTest(runState);
       },
       true, "[::]:53 PID=900"},
      {"start blocked",
       [this] {
         // The proxy has to stop first: while it serves with an address, only conflicts with that
         // address are looked up, and the list of all owners would not appear.
         testing::stopForTest(runState);
         runState.setDNSProxyRuntimeFailure(DNSProxyStartFailure::blocked, "оба локальных адреса DNS недоступны", false,
                                            {});
       },
       true, "127.0.0.1:53 PID=4, [::1]:53 PID=77"},
      {"stopped after serving",
       [this] {
         // Clearing the failure matters here, because a blocked failure left in the record would
         // go on listing owners for a stopped proxy.
         runState.setDNSProxyRuntimeFailure(DNSProxyStartFailure::none, "", false, {});
         testing::stopForTest(runState);
       },
       false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    c.enter();
    const JSON full = bodyJSON(get("/dns-proxy/status"));
    EXPECT_EQ(full["port_conflict"], c.conflict);
    EXPECT_EQ(full["port_conflict_text"], c.text);
    // The full status just requested has read the Windows DNS itself, so the count is cleared
    // before the events request is measured.
    windowsDNSReads = 0;
    auto r = get("/dns-proxy/events");
    ASSERT_EQ(r.status, 200);
    const JSON reply = bodyJSON(r);
    EXPECT_EQ(reply["port_conflict"], c.conflict);
    EXPECT_EQ(reply["port_conflict_text"], c.text);
    EXPECT_EQ(windowsDNSReads.load(), 0);
  }
}

}  // namespace
}  // namespace vk

namespace vk {
namespace {

// The start and stop handlers over the proxy's fake: the switch is saved first, the status code
// follows the fast status, not "accepted".
class DNSProxyStartStopAPITest : public testing::APIServerFixture {
 protected:
  void SetUp() override {
    // The context gets the operations lock and the stopping flag before start(), so the handlers
    // have them from the first request on.
    ctx.serviceOperationMu = &operationMu;
    ctx.serviceStopping = &stopping;
    onPortCall = [this](const std::string& call) {
      if (call == "queue start") {
        ++starts;
        // Stands for a start that is already serving when the handler reads the status for its
        // reply; without it the proxy is still not running at that moment.
        if (runOnStart) testing::serveForTest(runState);
      } else if (call == "stop") {
        ++stops;
        // Taken at the moment of the call, because the stop below changes the run state: it shows
        // whether the stop was requested before the port was asked to carry it out.
        stopSawRequest = runState.stopRequested();
        stopHeldLock = !operationMu.try_lock();
        if (!stopHeldLock) operationMu.unlock();
        testing::stopForTest(runState);
      }
    };
    start();
  }

  std::mutex operationMu;
  std::atomic<int> stopping{0};
  int starts = 0;
  int stops = 0;
  bool runOnStart = false;
  bool stopSawRequest = false;
  bool stopHeldLock = false;
};

TEST_F(DNSProxyStartStopAPITest, StartSavesTheSwitchAndAnswersByTheFastStatus) {
  // The code is 200 only if the proxy already runs when the reply is built. Accepted but not yet
  // running gives 202, and so does a refusal; "accepted" and "ok" in the body tell those two
  // apart.
  struct Case {
    bool accept;
    bool runs;
    int status;
  } cases[] = {{true, false, 202}, {false, false, 202}, {true, true, 200}};
  for (const Case& c : cases) {
    proxyControl.accepts = c.accept;
    runOnStart = c.runs;
    // Puts each row back to a stopped proxy, so "running" can only come from this row's start.
    testing::stopForTest(runState);
    auto r = postJSON("/dns-proxy/start");
    EXPECT_EQ(r.status, c.status) << r.body;
    const JSON body = bodyJSON(r);
    EXPECT_EQ(keysOf(body), (std::vector<std::string>{"accepted", "ok", "status"}));
    EXPECT_EQ(body["accepted"], c.accept);
    EXPECT_EQ(body["ok"], c.accept);
    EXPECT_EQ(body["status"]["running"], c.runs);
    EXPECT_TRUE(loadServiceConfig().DNSProxyEnabled);
    // The queued start must carry the switch too, not only the file.
    EXPECT_TRUE(proxyControl.queuedWith.DNSProxyEnabled);
  }
  EXPECT_EQ(get("/dns-proxy/start").status, 405);
}

TEST_F(DNSProxyStartStopAPITest, StartSaveFailureStartsNothing) {
  // ProgramData points at an ordinary file, so no folder can be made below it and saving the
  // configuration fails.
  testing::writeFile(dir.file("not-a-folder"), "x");
  testing::ScopedEnv unwritable("ProgramData", dir.file("not-a-folder"));
  auto r = postJSON("/dns-proxy/start");
  EXPECT_EQ(r.status, 500);
  const JSON body = bodyJSON(r);
  EXPECT_EQ(body["ok"], false);
  EXPECT_FALSE(body["message"].get<std::string>().empty());
  EXPECT_TRUE(body["status"].is_object());
  // The save comes before the queueing, so a failed save leaves the port without a start call.
  EXPECT_EQ(starts, 0);
}

// Once the service stops, a start would outlive the stop's restore: it is refused, and the
// switch is not recorded for the next run either.
TEST_F(DNSProxyStartStopAPITest, StartWhileTheServiceStopsIsRefusedAndRecordsNothing) {
  // Any value but zero means the service is stopping. The refusal still answers 202, because the
  // code follows the running state; the body carries the refusal and its reason.
  stopping = 1;
  auto r = postJSON("/dns-proxy/start");
  EXPECT_EQ(r.status, 202) << r.body;
  const JSON body = bodyJSON(r);
  EXPECT_EQ(body["accepted"], false) << r.body;
  EXPECT_EQ(body["ok"], false);
  EXPECT_EQ(body["message"], "служба останавливается");
  EXPECT_EQ(body["status"]["running"], false);
  EXPECT_EQ(starts, 0);
  EXPECT_FALSE(loadServiceConfig().DNSProxyEnabled);
}

// The stop also installs the file it saved: the status's "enabled" says the proxy is off, so
// the window offers its start again.
TEST_F(DNSProxyStartStopAPITest, StopClearsTheSwitchAsksFirstAndRestoresUnderTheOperationsLock) {
  // The switch is turned on both in the file and in the live configuration, so the checks below
  // can show that a stop clears it in each.
  VeskConfig enabled = defaultConfig();
  enabled.DNSProxyEnabled = true;
  ASSERT_TRUE(saveServiceConfig(enabled));
  // The revision is kept to show later that clearing the switch does not count as a new
  // configuration.
  const std::uint64_t revision = live.applyServiceDNSProxyConfig("dns_proxy_start", enabled).revision;
  struct Case {
    DNSProxyStopResult result;
    const char* message;  // empty: none
  };
  // A default result means that everything was restored, and each row clears the flags of one
  // outcome. In the last row both restores are false too, yet the start under way decides the
  // message: a proxy that may still come up must not be reported as stopped.
  const Case cases[] = {
      {{}, ""},
      {{.dnsRestored = false}, "DNS-прокси остановлен, но системный DNS не восстановлен точно."},
      // Only the TCP/IPv6 bindings: the reply does not say the DNS was left.
      {{.bindingsRestored = false},
       "DNS-прокси остановлен, системный DNS восстановлен, но исходное состояние TCP/IPv6 не восстановлено."},
      // The wait for a start under way ran out: nothing claims the proxy stopped.
      {{.dnsRestored = false, .bindingsRestored = false, .startUnderWay = true},
       "Запуск DNS-прокси ещё не завершился, поэтому DNS-прокси не остановлен"},
  };
  for (const Case& c : cases) {
    proxyControl.stopped = c.result;
    auto r = postJSON("/dns-proxy/stop");
    EXPECT_EQ(r.status, 200);
    const JSON body = bodyJSON(r);
    // A clean stop has no "message" key at all, rather than an empty one.
    const std::vector<std::string> keys =
        c.result.ok() ? std::vector<std::string>{"ok", "status"} : std::vector<std::string>{"ok", "message", "status"};
    EXPECT_EQ(keysOf(body), keys);
    EXPECT_EQ(body["ok"], c.result.ok());
    // Only the beginning is compared, so details may follow it. Every text starts with an empty
    // prefix, so for the first row the key list above is what proves that there is no message.
    EXPECT_TRUE(body.value("message", "").starts_with(c.message)) << r.body;
    EXPECT_EQ(body["status"]["enabled"], false);
    // Asked again in a separate request, to show that the live configuration was changed and not
    // just the stop's own reply.
    EXPECT_EQ(bodyJSON(get("/dns-proxy/status?fast=1"))["enabled"], false);
  }
  // Only the switch changed: the proxy's revision and its reason stay.
  const LiveConfigSnapshot installed = live.currentServiceDNSProxyConfig();
  EXPECT_EQ(installed.revision, revision);
  EXPECT_EQ(installed.reason, "dns_proxy_start");
  // One call for each of the four rows: the port is asked even when the restore then fails or a
  // start is still under way.
  EXPECT_EQ(stops, 4);
  EXPECT_TRUE(stopSawRequest);
  EXPECT_TRUE(stopHeldLock);
  EXPECT_FALSE(loadServiceConfig().DNSProxyEnabled);
}

// The recovery check follows the file, so a stop the file does not record would come undone
// within seconds: the proxy keeps running, nothing is asked to stop, and the reply gives the
// save's error. Once the file can be written again the same request stops it.
TEST_F(DNSProxyStartStopAPITest, AStopTheFileCannotRecordStopsNothingAndSaysWhy) {
  VeskConfig enabled = defaultConfig();
  enabled.DNSProxyEnabled = true;
  ASSERT_TRUE(saveServiceConfig(enabled));
  // The file's bytes are kept, so the refused stop can be shown to leave it exactly as it was.
  const std::string recorded = testing::readFile(serviceConfigPath());
  testing::serveForTest(runState);
  testing::ScopedEnv machine{"VARDELKIN_WINSIM", dir.file("winsim")};
  // Makes the first rename onto a path ending in config.json fail. The enabled configuration was
  // saved before this, so the rename that fails is the first stop's, and the second stop's save
  // goes through.
  testing::writeFile(dir.file("winsim/faults.json"),
                     R"({"file_hooks": [{"path_suffix": "config.json", "op": "rename", "action": "fail", "nth": 1}]})");

  const auto refused = postJSON("/dns-proxy/stop");
  // A refused stop still answers 200; "ok" and the message carry the failure.
  EXPECT_EQ(refused.status, 200);
  const JSON r = bodyJSON(refused);
  EXPECT_EQ(keysOf(r), (std::vector<std::string>{"message", "ok", "status"}));
  EXPECT_EQ(r["ok"], false);
  EXPECT_FALSE(r["message"].get<std::string>().empty());
  EXPECT_EQ(r["status"]["running"], true);
  EXPECT_EQ(r["status"]["enabled"], true);
  EXPECT_EQ(stops, 0);
  // Not even the request flag may be raised: a proxy that keeps running must not be left marked as
  // stopping.
  EXPECT_EQ(runState.stopRequested(), false);
  EXPECT_EQ(testing::readFile(serviceConfigPath()), recorded);

  // The same request with nothing reset in between: the failed attempt must leave no state that
  // blocks a later stop.
  const JSON stopped = bodyJSON(postJSON("/dns-proxy/stop"));
  EXPECT_EQ(stopped["ok"], true);
  EXPECT_FALSE(stopped.contains("message"));
  EXPECT_EQ(stopped["status"]["running"], false);
  // The total over both requests, so the single call belongs to the second one.
  EXPECT_EQ(stops, 1);
  EXPECT_FALSE(loadServiceConfig().DNSProxyEnabled);
}

}  // namespace
}  // namespace vk
