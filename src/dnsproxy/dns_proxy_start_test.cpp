#include "dnsproxy/dns_proxy_start.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "support/fake_clock.h"
#include "support/fake_gateway_guard.h"
#include "support/fake_ports.h"
#include "support/fake_proxy_work.h"
#include "support/fake_vpn_driver_guard.h"

namespace vk {
namespace {

const DNSIPv6SupportStatus kIPv6Ready{.OK = true, .Required = true, .Ready = true, .Message = "TCP/IPv6 включён"};
const DNSIPv6SupportStatus kIPv6Off{.OK = true,
                                    .Required = true,
                                    .Ready = false,
                                    .Message = "TCP/IPv6 отключён хотя бы на одном интерфейсе, используемом для DNS"};

// Every hook records its call with the stage it ran in; the fields choose the outcomes.
class DNSProxyStartTest : public ::testing::Test {
 public:
  DNSProxyStartTest() {
    dns.ipv6 = dns.ipv6Enabled = kIPv6Ready;
    // Whether Windows lists the proxy after a restore is each test's choice.
    dns.restoreClears = false;
    config.DNSProxyEnabled = true;
    config.Gateway = "127.0.0.9";
    config.MatchDNS = "127.0.0.2";
  }

  void call(const std::string& name) {
    std::lock_guard lock(mu);
    calls.push_back(name + "@" + state.snapshot().startStage);
    if (name != stopAt) return;
    if (stopByService) {
      serviceStopped.store(1);
    } else {
      state.requestDNSProxyStop();
    }
  }
  std::vector<std::string> names() {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const std::string& c : calls) out.push_back(c.substr(0, c.find('@')));
    return out;
  }
  bool called(const std::string& name) {
    const auto n = names();
    return std::find(n.begin(), n.end(), name) != n.end();
  }

  DNSProxyStartHooks hooks() {
    return {.log = [this](const std::string& line) {
      std::lock_guard lock(mu);
      logs.push_back(line);
    }};
  }

  // The fixture's Windows DNS, with the backup check held until `gate` is free.
  std::unique_ptr<testing::FakeSystemDNSPort> systemDNSHeldAtBackup(std::mutex& gate) {
    return std::make_unique<testing::FakeSystemDNSPort>([this, &gate](const std::string& name) {
      if (name == "backup") std::lock_guard wait(gate);  // waits for the gate, then lets it go
      call(name);
    });
  }
  DNSProxyStartPorts ports(SystemDNSPort& systemDNS) {
    return {.systemDNS = systemDNS,
            .vpnDriver = vpnDriver,
            .gateway = gateway,
            .routes = routes,
            .socket = socket,
            .run = run,
            .serviceStopping = serviceStopped};
  }
  bool start() { return lifecycle.startServiceDNSProxy(config); }
  bool logged(const std::string& line) {
    std::lock_guard lock(mu);
    return std::find(logs.begin(), logs.end(), line) != logs.end();
  }

  testing::FakeClock clock;
  DNSProxyRunState state{clock};
  VeskConfig config = defaultConfig();
  std::string stopAt;
  // The stop at stopAt is the service's (the flag that never goes back), not a stop request.
  bool stopByService = false;
  std::atomic<int> serviceStopped{0};
  std::mutex mu;
  std::vector<std::string> calls;
  std::vector<std::string> logs;
  // Every port names its calls into the fixture's journal.
  testing::FakeProxySocket socket{[this](const std::string& name) { call(name); }};
  testing::FakeRouteWork routes{[this](const std::string& name) { call(name); }};
  testing::FakeProxyRun run{[this](const std::string& name) { call(name); }};
  testing::FakeGatewayGuard gateway{[this](const std::string& name) { call(name); }};
  testing::FakeVPNDriverGuard vpnDriver{[this](const std::string& name) { call(name); }};
  // Its outcomes are set by each test; the switch's refusal leaves a last error as netsh's does.
  testing::FakeSystemDNSPort dns{[this](const std::string& name) {
    if (name.starts_with("switch ") && !dns.switchOK) state.setDNSProxyLastError("netsh отказал");
    call(name);
  }};
  DNSProxyLifecycle lifecycle{state, ports(dns), hooks()};
};

TEST_F(DNSProxyStartTest, StagesInOrderToAServingIPv4Proxy) {
  ASSERT_TRUE(start());
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "apply@",
                       "backup@Проверка резервной копии DNS",
                       "ping@Проверка VPN-шлюза",
                       "safety@Проверка VPN-шлюза",
                       "driver@Проверка VPN-драйвера",
                       "consent@Проверка VPN-драйвера",
                       "owners 127.0.0.1@Проверка UDP-порта 53",
                       "bind 127.0.0.1@Проверка UDP-порта 53",
                       "resume routes@Проверка UDP-порта 53",
                       "ping@Проверка маршрута к DNS",
                       "route@Проверка маршрута к DNS",
                       "reader@Проверка маршрута к DNS",
                       "ping@Перенастройка DNS Windows",
                       "safety@Перенастройка DNS Windows",
                       "allows@Перенастройка DNS Windows",
                       "switch 127.0.0.1@Перенастройка DNS Windows",
                       "validator@Запуск фонового контроля",
                       "prewarm dns_proxy_start@Запуск фонового контроля",
                   }));
  const DNSProxyRuntimeRecord r = state.snapshot();
  EXPECT_EQ(r.startStage, "Работает");
  EXPECT_EQ(r.listenAddress, "127.0.0.1");
  EXPECT_EQ(dnsProxyListenModeText(r), "ipv4");
  EXPECT_EQ(r.compatibilityText, "");
  EXPECT_FALSE(r.ipv6Required);
  EXPECT_EQ(r.conn.get(), socket.bound.at(0).get());
  EXPECT_EQ(state.running(), true);
  EXPECT_EQ(state.startClaimed(), false);
  EXPECT_TRUE(logged("DNS Proxy listening on 127.0.0.1:53 mode=ipv4"));
  EXPECT_EQ(gateway.pinged, (std::vector<std::string>{"127.0.0.9", "127.0.0.9", "127.0.0.9"}));

  // A start while serving changes no stage and only makes sure the validator runs.
  calls.clear();
  EXPECT_TRUE(lifecycle.queueServiceDNSProxyStart(config));
  EXPECT_EQ(names(), (std::vector<std::string>{"apply", "validator"}));
}

// The consent path protects the VPN client first; the working values replace a match server that
// is not IPv4 for this start only.
TEST_F(DNSProxyStartTest, ConsentProtectsAndTheMatchServerFallsBackForTheRoute) {
  vpnDriver.consent = true;
  config.MatchDNS = "::1";
  ASSERT_TRUE(start());
  EXPECT_TRUE(std::find(calls.begin(), calls.end(), "protect@Включение защитного режима Neo6") != calls.end());
  EXPECT_TRUE(logged("защита включена"));
  EXPECT_EQ(routes.matchDNS, "8.8.8.8");
}

// A failure at each stage: its code and text, no socket left open, the Windows DNS untouched
// before publication and restored after it.
TEST_F(DNSProxyStartTest, FailuresOfEachStage) {
  struct Case {
    const char* name;
    std::function<void(DNSProxyStartTest&)> arrange;
    std::string code;
    std::string text;
    bool restored;
  };
  const std::string gatewayText =
      "VPN-шлюз 127.0.0.9 недоступен; DNS-прокси и автоматическая маршрутизация приостановлены";
  const std::vector<Case> cases = {
      {"backup", [](DNSProxyStartTest& t) { t.dns.backup = {.Required = true, .Message = "нужно решение о копии"}; },
       "dns-backup-recovery", "нужно решение о копии", false},
      {"gateway", [](DNSProxyStartTest& t) { t.gateway.pings = {false}; }, "gateway-unavailable", gatewayText, false},
      {"driver", [](DNSProxyStartTest& t) { t.vpnDriver.block = "драйвер опасен"; }, "vpn-driver-blocked",
       "драйвер опасен", false},
      {"protection",
       [](DNSProxyStartTest& t) {
         t.vpnDriver.consent = true;
         t.vpnDriver.protectionError = "служба SEVPNCLIENT не запущена";
       },
       "vpn-driver-protection-failed",
       "защита старого драйвера SoftEther не включена; DNS-прокси не запущен: служба SEVPNCLIENT не запущена", false},
      {"route",
       [](DNSProxyStartTest& t) {
         t.routes.outcome.result = DNSRouteResult::failed;
         t.routes.readiness = vk::fail("маршрут не готов");
       },
       "route-not-ready", "маршрут не готов", false},
      {"route gateway",
       [](DNSProxyStartTest& t) {
         t.routes.outcome.result = DNSRouteResult::gatewayUnavailable;
         t.routes.readiness = vk::fail("шлюз недоступен");
       },
       "gateway-unavailable", "шлюз недоступен", false},
      {"gateway before switch",
       [](DNSProxyStartTest& t) {
         t.gateway.pings = {true, true, false};
       },
       "gateway-unavailable", gatewayText + "; локальный DNS не назначен", true},
      {"safety refuses before switch", [](DNSProxyStartTest& t) { t.gateway.allows = false; }, "gateway-unavailable",
       gatewayText + "; локальный DNS не назначен", true},
      {"switch", [](DNSProxyStartTest& t) { t.dns.switchOK = false; }, "blocked",
       "не удалось назначить Windows локальный DNS 127.0.0.1: netsh отказал", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fixture of its own per case: the hooks read its fields.
    struct Local : DNSProxyStartTest {
      void TestBody() override {}
    } t;
    c.arrange(t);
    EXPECT_FALSE(t.start());
    const DNSProxyRuntimeRecord r = t.state.snapshot();
    EXPECT_EQ(dnsProxyListenModeText(r), c.code);
    EXPECT_EQ(r.lastError, c.text);
    EXPECT_EQ(r.startStage, "Ошибка запуска");
    EXPECT_EQ(r.conn, nullptr);
    EXPECT_EQ(r.listenAddress, "");
    EXPECT_EQ(t.state.running(), false);
    EXPECT_EQ(t.socket.open.load(), 0);
    EXPECT_EQ(t.called("restore dns"), c.restored);
    EXPECT_EQ(t.called("restore ipv6"), c.restored);
    // A published socket answers from before the switch until it is closed again.
    EXPECT_EQ(t.called("reader"), c.restored);
  }
}

// A stop arriving during any stage ends the start at its next stop check with "cancelled"; a
// published socket is taken down and the DNS restored by the start's own stop.
TEST_F(DNSProxyStartTest, AStopDuringAnyStageCancels) {
  struct Case {
    std::string stopIn;
    std::string finalStage;
    std::string mode;
    bool restored;
  };
  const std::vector<Case> cases = {
      {"backup", "Ошибка запуска", "cancelled", false},
      {"safety", "Ошибка запуска", "cancelled", false},  // the gateway stage
      {"driver", "Ошибка запуска", "cancelled", false},
      {"consent", "Ошибка запуска", "cancelled", false},
      {"bind 127.0.0.1", "Ошибка запуска", "cancelled", false},
      {"route", "Ошибка запуска", "cancelled", false},
      // Between the resume of the route work and the route stage.
      {"resume routes", "Ошибка запуска", "cancelled", false},
      {"switch 127.0.0.1", "Запуск отменён", "", true},
  };
  for (const bool byService : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(c.stopIn + (byService ? " (the service stops)" : ""));
      struct Local : DNSProxyStartTest {
        void TestBody() override {}
      } t;
      t.stopAt = c.stopIn;
      t.stopByService = byService;
      EXPECT_FALSE(t.start());
      const DNSProxyRuntimeRecord r = t.state.snapshot();
      EXPECT_EQ(r.startStage, c.finalStage);
      EXPECT_EQ(dnsProxyListenModeText(r), c.mode);
      EXPECT_EQ(r.lastError, c.mode.empty() ? "" : kDNSProxyCancelledText);
      EXPECT_EQ(t.socket.open.load(), 0);
      EXPECT_EQ(t.state.running(), false);
      EXPECT_EQ(t.called("restore dns"), c.restored);
      EXPECT_EQ(t.called("reader"), c.restored);
      // The route work a stop halted stays halted: a halt follows the start's last resume.
      const auto n = t.names();
      const auto resumed = std::find(n.rbegin(), n.rend(), "resume routes");
      if (resumed != n.rend()) {
        EXPECT_NE(std::find(n.rbegin(), resumed, "halt routes"), resumed) << c.stopIn;
      }
    }
}

// A stop during the route stage makes the route work refuse: the start was cancelled, not
// failed at the route.
TEST_F(DNSProxyStartTest, AStopThatFailsTheRouteStageIsACancel) {
  stopAt = "route";
  routes.outcome.result = DNSRouteResult::retryLater;
  routes.readiness = vk::fail("не удалось направить DNS совпадений; DNS-прокси остановлен");
  EXPECT_FALSE(start());
  const DNSProxyRuntimeRecord r = state.snapshot();
  EXPECT_EQ(dnsProxyListenModeText(r), "cancelled");
  EXPECT_EQ(r.lastError, kDNSProxyCancelledText);
  EXPECT_EQ(socket.open.load(), 0);
}

// A start whose switch fails and whose undo cannot give the Windows DNS back keeps answering:
// the socket stays open and the last error says both what failed and why it answers on.
TEST_F(DNSProxyStartTest, AStartWhoseUndoCannotRestoreKeepsAnswering) {
  dns.switchOK = false;
  dns.restoreOK = false;
  dns.onProxy = true;
  EXPECT_FALSE(start());
  EXPECT_EQ(state.phase(), DNSProxyPhase::keptServing);
  EXPECT_EQ(socket.open.load(), 1);
  EXPECT_FALSE(called("restore ipv6"));
  const DNSProxyRuntimeRecord r = state.snapshot();
  EXPECT_EQ(r.listenAddress, "127.0.0.1");
  EXPECT_EQ(r.startStage, "Ошибка запуска");
  EXPECT_TRUE(
      r.lastError.starts_with("не удалось назначить Windows локальный DNS 127.0.0.1: netsh отказал. Системный "
                              "DNS не восстановлен, поэтому DNS-прокси продолжает отвечать на 127.0.0.1"))
      << r.lastError;

  // Once the restore goes through, the stop closes it.
  dns.restoreOK = true;
  dns.onProxy = false;
  EXPECT_TRUE(lifecycle.stopServiceDNSProxy());
  EXPECT_EQ(socket.open.load(), 0);
  EXPECT_EQ(state.phase(), DNSProxyPhase::stopped);
}

// A stop that comes while the start switches the Windows DNS waits for the start to undo: the
// restore runs while the socket answers, and the socket closes after it.
TEST_F(DNSProxyStartTest, AStopDuringTheSwitchRestoresBeforeTheSocketCloses) {
  std::mutex gate;
  std::unique_lock hold(gate);
  std::atomic<bool> switching{false};
  std::vector<std::string> order;
  std::mutex orderMu;
  testing::FakeSystemDNSPort systemDNS([&](const std::string& name) {
    if (name.starts_with("switch ")) {
      switching.store(true);
      std::lock_guard wait(gate);
    } else if (name == "restore dns") {
      std::lock_guard lock(orderMu);
      order.push_back(socket.bound.at(0)->closed ? "restore after close" : "restore while open");
    }
  });
  // On the heap, as every lifecycle of a test body: a mutex of the stack keeps its identity for
  // the thread sanitizer after its frame ends, so a later test's mutex at its address would be
  // taken for this one's.
  const auto lifeOwner = std::make_unique<DNSProxyLifecycle>(state, ports(systemDNS), hooks());
  DNSProxyLifecycle& life = *lifeOwner;
  ASSERT_TRUE(life.queueServiceDNSProxyStart(config));
  while (!switching.load()) std::this_thread::yield();
  std::thread stopper([&] { EXPECT_TRUE(life.stopServiceDNSProxy()); });
  while (!state.stopRequested()) std::this_thread::yield();
  EXPECT_FALSE(socket.bound.at(0)->closed);
  hold.unlock();
  stopper.join();
  life.waitForStartTasks();
  EXPECT_TRUE(socket.bound.at(0)->closed);
  EXPECT_EQ(state.phase(), DNSProxyPhase::stopped);
  std::lock_guard lock(orderMu);
  ASSERT_FALSE(order.empty());
  EXPECT_EQ(order.front(), "restore while open");
}

// A stop that comes while the start switches: its wait for the start holds it back, so the
// socket still answers when the switch returns, and the stop closes it only after the restore.
TEST_F(DNSProxyStartTest, TheSocketStillAnswersWhenTheSwitchReturnsUnderAStop) {
  std::atomic<bool> switching{false};
  std::atomic<bool> stopReturned{false};
  std::atomic<bool> openAtSwitchEnd{false};
  testing::FakeSystemDNSPort systemDNS([&](const std::string& name) {
    if (!name.starts_with("switch ")) return;
    switching.store(true);
    // Held until the stop either waits for this start or has done its work.
    while (!stopReturned.load() && state.snapshot().startStage != "Отмена запуска") std::this_thread::yield();
    openAtSwitchEnd.store(!socket.bound.at(0)->closed);
  });
  const auto lifeOwner = std::make_unique<DNSProxyLifecycle>(state, ports(systemDNS), hooks());
  DNSProxyLifecycle& life = *lifeOwner;
  ASSERT_TRUE(life.queueServiceDNSProxyStart(config));
  while (!switching.load()) std::this_thread::yield();
  EXPECT_TRUE(life.stopServiceDNSProxy());
  stopReturned.store(true);
  life.waitForStartTasks();
  EXPECT_TRUE(openAtSwitchEnd.load());
  EXPECT_TRUE(socket.bound.at(0)->closed);
  EXPECT_EQ(state.phase(), DNSProxyPhase::stopped);
}

// A stop that finds nothing running and a start asked while its restore runs: the start waits
// for the stop and then runs, and the stop never closes the start's socket.
TEST_F(DNSProxyStartTest, AStartDuringAStopThatFoundNothingKeepsItsSocket) {
  std::mutex holdMu;
  std::condition_variable held;
  bool startSwitched = false;
  bool startWaits = false;
  auto mark = [&](bool& flag) {
    {
      std::lock_guard lock(holdMu);
      flag = true;
    }
    held.notify_all();
  };
  testing::FakeSystemDNSPort systemDNS([&](const std::string& name) {
    call(name);
    if (name == "restore dns") {
      // The stop's reading of the Windows DNS, held until the start has switched or waits.
      std::unique_lock lock(holdMu);
      held.wait(lock, [&] { return startSwitched || startWaits; });
    } else if (name.starts_with("switch ")) {
      mark(startSwitched);
    }
  });
  DNSProxyStartHooks h = hooks();
  h.log = [&](const std::string& line) {
    if (line == "DNS Proxy start waits for the stop under way") mark(startWaits);
  };
  const auto lifeOwner = std::make_unique<DNSProxyLifecycle>(state, ports(systemDNS), h);
  DNSProxyLifecycle& life = *lifeOwner;
  std::thread stopper([&] { EXPECT_TRUE(life.stopServiceDNSProxy()); });
  while (!called("restore dns")) std::this_thread::yield();
  EXPECT_TRUE(life.queueServiceDNSProxyStart(config));
  stopper.join();
  life.waitForStartTasks();
  ASSERT_EQ(socket.bound.size(), 1u);
  EXPECT_FALSE(socket.bound[0]->closed);
  EXPECT_EQ(state.phase(), DNSProxyPhase::serving);
  EXPECT_EQ(state.snapshot().conn.get(), socket.bound[0].get());
  EXPECT_EQ(state.snapshot().startStage, "Работает");
}

// A stop whose wait for the start runs out says so and stops nothing; the start, still asked to
// stop, gives up at its next stage.
TEST_F(DNSProxyStartTest, AStopWhoseWaitForTheStartRunsOutSaysTheStartGoesOn) {
  std::mutex gate;
  std::unique_lock hold(gate);
  const auto systemDNS = systemDNSHeldAtBackup(gate);
  DNSProxyStartHooks h = hooks();
  h.stopWaitsForStart = std::chrono::milliseconds(20);
  const auto lifeOwner = std::make_unique<DNSProxyLifecycle>(state, ports(*systemDNS), h);
  DNSProxyLifecycle& life = *lifeOwner;
  ASSERT_TRUE(life.queueServiceDNSProxyStart(config));
  const DNSProxyStopResult stop = life.stopServingDNSProxy();
  EXPECT_TRUE(stop.startUnderWay);
  EXPECT_FALSE(stop.ok());
  EXPECT_TRUE(state.startClaimed());
  hold.unlock();
  life.waitForStartTasks();
  EXPECT_EQ(state.phase(), DNSProxyPhase::stopped);
  EXPECT_EQ(state.snapshot().lastError, kDNSProxyCancelledText);
  EXPECT_TRUE(socket.bound.empty());
}

// Once the service stops no start is claimed: asked before, or while the configuration is
// installed (between the look at the flag and the claim, which clears a stop request).
TEST_F(DNSProxyStartTest, NoStartIsClaimedOnceTheServiceStops) {
  struct Case {
    std::string stopIn;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {{"", {}}, {"apply", {"apply"}}};
  for (const bool queued : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(c.stopIn + (queued ? " (queued)" : ""));
      struct Local : DNSProxyStartTest {
        void TestBody() override {}
      } t;
      t.stopByService = true;
      t.stopAt = c.stopIn;
      if (c.stopIn.empty()) t.serviceStopped.store(1);
      EXPECT_FALSE(queued ? t.lifecycle.queueServiceDNSProxyStart(t.config) : t.start());
      t.lifecycle.waitForStartTasks();
      EXPECT_EQ(t.names(), c.calls);
      EXPECT_EQ(t.state.startClaimed(), false);
      EXPECT_EQ(t.state.running(), false);
      EXPECT_EQ(t.state.currentDNSProxyLastError(), kDNSProxyServiceStoppingText);
    }
}

TEST_F(DNSProxyStartTest, AnIPv4OwnerMeansNoIPv4BindAndTheCompatibleMode) {
  socket.owners["127.0.0.1"] = {{.Address = "0.0.0.0", .PID = 4}};
  ASSERT_TRUE(start());
  EXPECT_FALSE(called("bind 127.0.0.1"));
  EXPECT_TRUE(called("bind ::1"));
  EXPECT_TRUE(called("switch ::1"));
  const DNSProxyRuntimeRecord r = state.snapshot();
  EXPECT_EQ(dnsProxyListenModeText(r), "ipv6-compatible");
  EXPECT_EQ(r.listenAddress, "::1");
  EXPECT_EQ(r.compatibilityText,
            "IPv4-порт 53 используется Windows; DNS-прокси работает совместно через ::1 (0.0.0.0:53 PID=4)");
  EXPECT_TRUE(r.ipv6Required);
  EXPECT_TRUE(r.ipv6Support.Ready);
  EXPECT_TRUE(
      logged("DNS Proxy IPv4 compatibility fallback selected before bind: IPv4-порт 53 уже используется: "
             "0.0.0.0:53 PID=4"));
  EXPECT_TRUE(logged("DNS Proxy listening on [::1]:53 mode=ipv6-compatible"));
}

TEST_F(DNSProxyStartTest, TCPIPv6NotReadyWithAndWithoutTheSavedConsent) {
  struct Case {
    bool consent;
    std::string code;
    std::string prefix;
    bool enabled;
  };
  for (const Case& c : {Case{false, "ipv6-required", "", false},
                        Case{true, "ipv6-enable-failed",
                             "Разрешение на IPv6 сохранено, но автоматическое включение не выполнено: ", true}}) {
    SCOPED_TRACE(c.code);
    struct Local : DNSProxyStartTest {
      void TestBody() override {}
    } t;
    t.socket.bindErrors["127.0.0.1"] = "bind: address already in use";
    t.socket.owners["127.0.0.1"] = {};
    t.dns.ipv6 = kIPv6Off;
    t.dns.ipv6Enabled = kIPv6Off;
    t.dns.ipv6Consent = c.consent;
    EXPECT_FALSE(t.start());
    const DNSProxyRuntimeRecord r = t.state.snapshot();
    EXPECT_EQ(dnsProxyListenModeText(r), c.code);
    EXPECT_EQ(r.lastError, c.prefix + kIPv6Off.Message);
    EXPECT_TRUE(r.ipv6Required);
    EXPECT_EQ(r.ipv6Support.Message, kIPv6Off.Message);
    EXPECT_EQ(r.ipv6Support.AutoEnableAllowed, c.consent);
    EXPECT_EQ(t.called("enable ipv6"), c.enabled);
    EXPECT_EQ(t.socket.open.load(), 0);  // the ::1 socket is closed again
    EXPECT_FALSE(t.called("route"));
  }
}

TEST_F(DNSProxyStartTest, TheSavedConsentEnablesTCPIPv6) {
  socket.owners["127.0.0.1"] = {{.Address = "127.0.0.1", .PID = 9}};
  dns.ipv6 = kIPv6Off;
  dns.ipv6Consent = true;
  ASSERT_TRUE(start());
  EXPECT_TRUE(std::find(calls.begin(), calls.end(), "enable ipv6@Включение IPv6 по сохранённому разрешению") !=
              calls.end());
  EXPECT_TRUE(logged("TCP/IPv6: используется сохранённое разрешение этого компьютера"));
  EXPECT_EQ(dnsProxyListenModeText(state.snapshot()), "ipv6-compatible");
  EXPECT_TRUE(state.snapshot().ipv6Support.AutoEnableAllowed);
}

TEST_F(DNSProxyStartTest, BothBindsFailingIsBlockedWithTheOwners) {
  socket.bindErrors["127.0.0.1"] = "отказано";
  socket.bindErrors["::1"] = "занято";
  socket.owners["::1"] = {{.Address = "::", .PID = 12}};
  EXPECT_FALSE(start());
  const DNSProxyRuntimeRecord r = state.snapshot();
  EXPECT_EQ(dnsProxyListenModeText(r), "blocked");
  EXPECT_EQ(r.lastError,
            "оба локальных адреса DNS недоступны: 127.0.0.1:53 — отказано; [::1]:53 — занято; владельцы порта: "
            "[::]:53 PID=12");
  EXPECT_FALSE(r.ipv6Required);
  EXPECT_FALSE(called("inspect required"));
  EXPECT_EQ(socket.open.load(), 0);

  // Without any owner the list is left out.
  socket.owners.clear();
  EXPECT_FALSE(start());
  EXPECT_EQ(state.snapshot().lastError,
            "оба локальных адреса DNS недоступны: 127.0.0.1:53 — отказано; [::1]:53 — занято");
}

TEST_F(DNSProxyStartTest, StopWithAndWithoutRestore) {
  ASSERT_TRUE(start());
  auto first = socket.bound.at(0);
  calls.clear();
  EXPECT_TRUE(lifecycle.stopServiceDNSProxy());
  EXPECT_TRUE(first->stopped);
  EXPECT_TRUE(first->closed);
  EXPECT_EQ(names(),
            (std::vector<std::string>{"halt routes", "stop validator", "restore dns", "read dns", "restore ipv6"}));
  DNSProxyRuntimeRecord r = state.snapshot();
  EXPECT_EQ(r.startStage, "Остановлен");
  EXPECT_EQ(dnsProxyListenModeText(r), "");
  EXPECT_FALSE(r.startStartedAt);
  EXPECT_EQ(state.running(), false);
  EXPECT_TRUE(logged("DNS Proxy stopped"));

  // Nothing runs: the restore is still attempted, both halves, and an earlier failure stays.
  state.setDNSProxyRuntimeFailure(DNSProxyStartFailure::blocked, "было", false, {});
  struct Case {
    bool dns, bindings, ok;
  };
  for (const Case& c : {Case{true, true, true}, Case{false, true, false}, Case{true, false, false}}) {
    dns.restoreOK = c.dns;
    dns.bindingsOK = c.bindings;
    calls.clear();
    EXPECT_EQ(lifecycle.stopServiceDNSProxy(), c.ok);
    EXPECT_EQ(names(), (std::vector<std::string>{"halt routes", "stop validator", "restore dns", "restore ipv6"}));
  }
  r = state.snapshot();
  EXPECT_EQ(r.startStage, "Остановлен");
  EXPECT_EQ(dnsProxyListenModeText(r), "blocked");
  EXPECT_EQ(r.lastError, "было");
}

// A serving proxy is restored while it still answers. When the restore fails while the Windows
// DNS still lists it, it goes on answering, keeps the TCP/IPv6 bindings and says why with what
// to do; a restore that fails but leaves the proxy unused ends the run as usual.
TEST_F(DNSProxyStartTest, AServingProxyWhoseRestoreFailsKeepsAnswering) {
  struct Case {
    const char* name;
    bool dns, usesProxy, kept;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"restored", true, false, false, {"halt routes", "stop validator", "restore dns", "read dns", "restore ipv6"}},
      {"not_restored_still_used", false, true, true, {"halt routes", "stop validator", "restore dns", "read dns"}},
      // The restore said yes, but an adapter still lists the proxy.
      {"restored_still_used", true, true, true, {"halt routes", "stop validator", "restore dns", "read dns"}},
      {"not_restored_unused",
       false,
       false,
       false,
       {"halt routes", "stop validator", "restore dns", "read dns", "restore ipv6"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct Local : DNSProxyStartTest {
      void TestBody() override {}
    } t;
    ASSERT_TRUE(t.start());
    t.dns.restoreOK = c.dns;
    t.dns.onProxy = c.usesProxy;
    t.dns.verdict.Required = true;
    t.dns.verdict.Message = "копии нет";
    t.dns.verdict.BlockReason = "Верните DNS в свойствах «Ethernet».";
    t.calls.clear();
    EXPECT_EQ(t.lifecycle.stopServiceDNSProxy(), c.dns && !c.kept);
    EXPECT_EQ(t.names(), c.calls);
    EXPECT_EQ(t.socket.bound.at(0)->closed, !c.kept);
    EXPECT_EQ(t.state.running(), c.kept);
    const DNSProxyRuntimeRecord r = t.state.snapshot();
    if (c.kept) {
      EXPECT_EQ(r.listenAddress, "127.0.0.1");
      EXPECT_EQ(r.startStage, "Работает");
      EXPECT_EQ(
          r.lastError,
          "Системный DNS не восстановлен, поэтому DNS-прокси продолжает отвечать на 127.0.0.1: без него "
          "Windows осталась бы без DNS. копии нет Верните DNS в свойствах «Ethernet». Когда причина будет устранена, "
          "нажмите «Остановить» ещё раз; подробности в журнале службы.");
      EXPECT_TRUE(t.logged("DNS Proxy kept serving: " + r.lastError));
      // A start takes the kept run over: the route work resumes and the note goes.
      t.calls.clear();
      EXPECT_TRUE(t.lifecycle.queueServiceDNSProxyStart(t.config));
      EXPECT_EQ(t.names(), (std::vector<std::string>{"apply", "resume routes", "validator"}));
      EXPECT_EQ(t.state.snapshot().lastError, "");
      EXPECT_EQ(t.state.stopRequested(), false);
    } else {
      EXPECT_EQ(r.startStage, "Остановлен");
      EXPECT_EQ(r.listenAddress, "");
    }
  }
}

// A queued start answers at once and runs in the background; a second one while it runs is
// accepted and starts nothing.
TEST_F(DNSProxyStartTest, QueuedStartRunsInTheBackground) {
  std::mutex gate;
  std::unique_lock hold(gate);
  const auto systemDNS = systemDNSHeldAtBackup(gate);
  const auto queuedOwner = std::make_unique<DNSProxyLifecycle>(state, ports(*systemDNS), hooks());
  DNSProxyLifecycle& queued = *queuedOwner;
  EXPECT_TRUE(queued.queueServiceDNSProxyStart(config));
  EXPECT_EQ(state.startClaimed(), true);
  EXPECT_TRUE(queued.queueServiceDNSProxyStart(config));
  hold.unlock();
  queued.waitForStartTasks();
  EXPECT_EQ(state.snapshot().startStage, "Работает");
  EXPECT_EQ(socket.bound.size(), 1u);

  // Stop and start again: the new run gets a socket of its own.
  EXPECT_TRUE(queued.stopServiceDNSProxy());
  EXPECT_TRUE(socket.bound[0]->closed);
  EXPECT_TRUE(queued.queueServiceDNSProxyStart(config));
  queued.waitForStartTasks();
  EXPECT_EQ(state.snapshot().startStage, "Работает");
  ASSERT_EQ(socket.bound.size(), 2u);
  EXPECT_EQ(state.snapshot().conn.get(), socket.bound[1].get());
  EXPECT_FALSE(socket.bound[1]->closed);
}

}  // namespace
}  // namespace vk
