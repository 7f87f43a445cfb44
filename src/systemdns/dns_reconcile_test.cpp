/*
 * Runs the reconciliation against a simulated Windows network and checks both its result and what
 * it leaves on the machine. A typical test lays out adapters, switches them to the local DNS,
 * which saves their original servers and remembers the upstreams, then changes the network and
 * reconciles. The switch and the reconciler share state_, clock_ and the machine, so the switch
 * has to come first wherever a backup or remembered upstreams are expected. The service, the
 * gateway and the TCP/IPv6 consent are plain fixture fields that the hooks read at each call.
 */
#include "systemdns/dns_reconcile.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/app_paths.h"
#include "support/dns_machine_fixture.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "systemdns/dns_backup_file.h"
#include "systemdns/dns_switch.h"
#include "systemdns/dns_windows.h"
#include "winsim/journal.h"
#include "winsim/network_model.h"

namespace vk {
namespace {

using namespace std::chrono_literals;

class DNSReconcileTest : public DNSMachineTest {
 protected:
  void SetUp() override {
    DNSMachineTest::SetUp();
    config_.DNSProxyEnabled = true;
    config_.Gateway = "127.0.0.77";
  }
  // The service's side as the fixture's fields set it, counting the IPv6 enables and the flushes.
  class FakeHooks final : public DNSReconcileHooks {
   public:
    // Keeps a reference to the fixture, so a field changed later is seen by a reconciler that
    // already exists.
    explicit FakeHooks(DNSReconcileTest& t) : t_(t) {}
    bool serviceStopping() override { return t_.stopping_; }
    bool proxyRunning() override { return t_.running_; }
    bool stopRequested() override { return t_.stopRequested_; }
    VeskConfig loadServiceConfig() override { return t_.config_; }
    // Reads the simulated machine, so a reconciliation sees what earlier switches and plugIn calls
    // really left there.
    Result<std::vector<DNSBackupItem>> readCurrent() override { return readSystemDNSNative(); }
    // Only the configured gateway answers; a probe of another address counts as unavailable.
    bool gatewayAvailableFresh(const std::string& g) override { return g == t_.config_.Gateway && t_.gatewayUp_; }
    bool gatewaySafetyAllows(const std::string&) override { return t_.safetyAllows_; }
    bool ipv6AutoEnableAllowed() override { return t_.ipv6Consent_; }
    DNSIPv6SupportStatus inspectRequiredDNSIPv6Support() override { return t_.ipv6Inspect_; }
    DNSIPv6SupportStatus enableRequiredDNSIPv6Support() override {
      ++t_.ipv6Enables_;
      return t_.ipv6Enable_ ? t_.ipv6Enable_() : DNSIPv6SupportStatus{};
    }
    void rememberDNSIPv6Support(const DNSIPv6SupportStatus& s) override { t_.ipv6Remembered_.push_back(s); }
    Status flushWindowsDNSCache() override {
      ++t_.flushes_;
      return {};
    }

   private:
    DNSReconcileTest& t_;
  };
  // Tests may build a new reconciler for each call: what one run remembers for the next is in
  // state_, not in the reconciler.
  DNSReconciler makeReconciler() {
    return DNSReconciler(state_, std::make_unique<LiveDNSTransactionIO>(*runner_, clock_),
                         std::make_unique<FakeHooks>(*this), clock_);
  }
  // A failed ASSERT leaves only this helper, and the calling test goes on; the same holds for
  // plugIn.
  void switchToLocal(const std::string& local) {
    SystemDNSSwitch sw(state_, *runner_, {}, clock_);
    ASSERT_TRUE(sw.switchSystemDNSToLocal(local));
  }
  // A new adapter appears beside what the machine has now.
  void plugIn(const SimAdapterSpec& spec, bool tcpip6 = true) {
    // The adapter and its default route arrive in one change of state. With tcpip6 false the
    // adapter comes with its TCP/IPv6 binding off.
    auto st = machine_.withState(winsim::Doc::network, [&](SimJSON& doc) {
      SimJSON adapter = simAdapter(spec);
      if (!tcpip6) adapter["bindings"] = {{"ms_tcpip6", false}};
      doc["adapters"].push_back(adapter);
      doc["routes"].push_back(simDefaultRoute(spec.index));
      return Status{};
    });
    ASSERT_TRUE(st) << st.error().message();
  }
  // The result points into items and is valid only as long as that vector lives; null when no
  // record has both the index and the family.
  const DNSBackupItem* find(const std::vector<DNSBackupItem>& items, std::int64_t index, std::int64_t family) {
    for (const DNSBackupItem& i : items) {
      if (i.InterfaceIndex == index && i.AddressFamily == family) return &i;
    }
    return nullptr;
  }
  std::vector<std::string> serversOf(std::int64_t index, std::int64_t family) {
    auto now = readSystemDNSNative();
    EXPECT_TRUE(now);
    const DNSBackupItem* item = now ? find(*now, index, family) : nullptr;
    return item != nullptr ? item->servers() : std::vector<std::string>{"<none>"};
  }
  // Tests compare two sizes to see whether a step ran commands; a journal that cannot be read
  // counts as empty.
  std::size_t journalSize() {
    return winsim::readJournal(machine_).value_or(std::vector<winsim::JournalEntry>{}).size();
  }
  std::string serviceLog() const {
    return testing::fileExists(serviceLogPath()) ? testing::readFile(serviceLogPath()) : std::string();
  }

  // The order of these members matters: the variable is set before the runner and the state are
  // built, and temp_ exists already because it is inherited.
  testing::ScopedEnv programData_{"ProgramData", temp_.file("ProgramData")};
  std::unique_ptr<platform::ProcessRunner> runner_ = platform::makeProcessRunner();
  testing::FakeClock clock_;
  // Built from clock_, so it has to stay declared after it.
  SystemDNSState state_{clock_};
  VeskConfig config_;
  // The defaults let a reconciliation pass its checks; a test flips just the flag it is about.
  bool stopping_ = false, running_ = true, stopRequested_ = false, gatewayUp_ = true, safetyAllows_ = true;
  bool ipv6Consent_ = false;
  DNSIPv6SupportStatus ipv6Inspect_{.OK = true, .Required = true, .Ready = true};
  std::function<DNSIPv6SupportStatus()> ipv6Enable_;
  int ipv6Enables_ = 0;
  std::vector<DNSIPv6SupportStatus> ipv6Remembered_;
  int flushes_ = 0;
};

// Ethernet has the lower metric, 10 against 50, and stays primary. So the new adapter is
// re-pointed while the upstreams remain 192.0.2.7.
TEST_F(DNSReconcileTest, ANewAdapterIsSwitchedOnItsOwnWithItsOriginalsBackedUp) {
  setNetwork(simNetwork({{.index = 7, .alias = "Ethernet", .dns4 = dhcpDNS({"192.0.2.7"}), .metric = 10}}));
  switchToLocal("127.0.0.1");
  plugIn({.index = 9, .alias = "USB Ethernet", .dns4 = dhcpDNS({"192.0.2.9"}), .metric = 50});
  ASSERT_EQ(serversOf(9, 2), std::vector<std::string>{"192.0.2.9"});

  DNSReconciler r = makeReconciler();
  auto switched = r.reconcileRunningSystemDNS("127.0.0.1", config_);
  ASSERT_TRUE(switched) << switched.error().message();
  EXPECT_TRUE(*switched);
  EXPECT_EQ(serversOf(9, 2), std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(serversOf(7, 2), std::vector<std::string>{"127.0.0.1"});
  auto backup = loadDNSSnapshot(dnsBackupPath());
  ASSERT_TRUE(backup);
  const DNSBackupItem* original = find(*backup, 9, 2);
  ASSERT_NE(original, nullptr);
  EXPECT_EQ(original->servers(), std::vector<std::string>{"192.0.2.9"});
  EXPECT_TRUE(readDNSGuard().Active);
  // Only flushes made through the reconciler's hooks are counted, so the one of switchToLocal
  // would not show here.
  EXPECT_EQ(flushes_, 1);
  EXPECT_EQ(state_.systemDNSUpstreams.currentSystemDNSUpstreams().first, std::vector<std::string>{"192.0.2.7"});
  EXPECT_NE(serviceLog().find("DNS обновлён после изменения активных адаптеров: интерфейс=Ethernet серверы=192.0.2.7"),
            std::string::npos);

  // Nothing left to re-point: no change, no flush.
  switched = r.reconcileRunningSystemDNS("127.0.0.1", config_);
  // Every interface is on the proxy and the primary is the same, so this run ends before the
  // gateway is probed.
  ASSERT_TRUE(switched) << switched.error().message();
  EXPECT_FALSE(*switched);
  EXPECT_EQ(flushes_, 1);
}

TEST_F(DNSReconcileTest, NothingIsReadWhenTheProxyIsNotWanted) {
  setNetwork(simNetwork({{.index = 7, .dns4 = dhcpDNS({"192.0.2.7"})}}));
  // Each case trips one condition of stillWanted. The answer is a plain false, not an error.
  struct Case {
    const char* name;
    bool stopping, running, enabled;
  } cases[] = {{"service stopping", true, true, true},
               {"proxy not running", false, false, true},
               {"proxy disabled in the file", false, true, false}};
  for (const Case& c : cases) {
    stopping_ = c.stopping;
    running_ = c.running;
    config_.DNSProxyEnabled = c.enabled;
    const std::size_t before = journalSize();
    auto switched = makeReconciler().reconcileRunningSystemDNS("127.0.0.1", config_);
    ASSERT_TRUE(switched) << c.name;
    EXPECT_FALSE(*switched) << c.name;
    // The adapter was never switched in this test, so an unchanged journal and its own server show
    // that the run stopped at once.
    EXPECT_EQ(journalSize(), before) << c.name;
    EXPECT_EQ(serversOf(7, 2), std::vector<std::string>{"192.0.2.7"}) << c.name;
  }
}

TEST_F(DNSReconcileTest, AGatewayLostOrALateStopLeavesTheNewAdapterAlone) {
  setNetwork(simNetwork({{.index = 7, .dns4 = dhcpDNS({"192.0.2.7"}), .metric = 10}}));
  switchToLocal("127.0.0.1");
  plugIn({.index = 9, .alias = "USB Ethernet", .dns4 = dhcpDNS({"192.0.2.9"}), .metric = 50});

  // The probe and the fail-safe are tested in one condition and give the same message, so each is
  // turned off alone.
  gatewayUp_ = false;
  auto r = makeReconciler().reconcileRunningSystemDNS("127.0.0.1", config_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "VPN-шлюз недоступен перед назначением локального DNS");
  gatewayUp_ = true;
  safetyAllows_ = false;
  r = makeReconciler().reconcileRunningSystemDNS("127.0.0.1", config_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "VPN-шлюз недоступен перед назначением локального DNS");
  safetyAllows_ = true;
  // A stop request is looked at only after the gateway checks, hence both flags are back on. It
  // ends the run quietly with false instead of an error.
  stopRequested_ = true;
  r = makeReconciler().reconcileRunningSystemDNS("127.0.0.1", config_);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_EQ(serversOf(9, 2), std::vector<std::string>{"192.0.2.9"});
}

TEST_F(DNSReconcileTest, WithoutAPrimaryInterfaceTheErrorComesAfterTheGrace) {
  setNetwork(simNetwork({{.index = 7, .dns4 = dhcpDNS({"192.0.2.7"})}}));
  switchToLocal("127.0.0.1");
  // The cable is pulled: no default route, no primary interface.
  ASSERT_TRUE(machine_.withState(winsim::Doc::network, [](SimJSON& doc) {
    doc["routes"] = SimJSON::array();
    // Both the route and the adapter's gateway go, so nothing marks the adapter as primary.
    doc["adapters"][0]["ipv4"]["gateway"] = "";
    return Status{};
  }));
  DNSReconciler r = makeReconciler();
  // The first run starts the grace period; the next ones come 10 and 14 seconds into it and report
  // no change.
  for (auto step : {0s, 10s, 4s}) {
    clock_.advance(step);
    auto result = r.reconcileRunningSystemDNS("127.0.0.1", config_);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_FALSE(*result);
  }
  // This makes exactly 15 seconds. The grace covers only less than that, so the error is due now,
  // not a second later.
  clock_.advance(1s);
  auto late = r.reconcileRunningSystemDNS("127.0.0.1", config_);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message(), "исходный DNS активного интерфейса не найден после изменения сети");
  // The adapter's originals are in the backup, so the loss is believed and the remembered servers
  // are cleared, unlike when the backup is missing.
  EXPECT_TRUE(state_.systemDNSUpstreams.currentSystemDNSUpstreams().first.empty());
}

// Ethernet was already put on the proxy by the first switch. Nothing needs re-pointing, so the
// result is false even though the upstreams move and the cache is flushed.
TEST_F(DNSReconcileTest, APrimaryChangeOnlyMovesTheUpstreamsAndFlushes) {
  setNetwork(simNetwork({{.index = 5, .alias = "Wi-Fi", .dns4 = dhcpDNS({"192.0.2.5"}), .metric = 10, .ifType = 71},
                         {.index = 7, .alias = "Ethernet", .dns4 = dhcpDNS({"192.0.2.7"}), .metric = 40}}));
  switchToLocal("127.0.0.1");
  EXPECT_EQ(state_.systemDNSUpstreams.currentSystemDNSUpstreams().second, "Wi-Fi");
  // Wi-Fi goes: Ethernet is primary now.
  ASSERT_TRUE(machine_.withState(winsim::Doc::network, [](SimJSON& doc) {
    // Wi-Fi was listed first, so it is adapter 0; its routes are removed as well, leaving only
    // those of Ethernet.
    doc["adapters"][0]["status"] = "Down";
    SimJSON routes = SimJSON::array();
    for (const SimJSON& r : doc["routes"]) {
      if (r["ifIndex"] != 5) routes.push_back(r);
    }
    doc["routes"] = routes;
    return Status{};
  }));
  const std::size_t before = journalSize();
  auto r = makeReconciler().reconcileRunningSystemDNS("127.0.0.1", config_);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(*r);
  EXPECT_EQ(state_.systemDNSUpstreams.currentSystemDNSUpstreams(),
            std::make_pair(std::vector<std::string>{"192.0.2.7"}, std::string("Ethernet")));
  EXPECT_EQ(flushes_, 1);
  EXPECT_NE(serviceLog().find("DNS обычных запросов после изменения сети: интерфейс=Ethernet серверы=[192.0.2.7]"),
            std::string::npos);
  // Only reads ran: no netsh set.
  const auto journal = winsim::readJournal(machine_).value_or(std::vector<winsim::JournalEntry>{});
  // Starts at the entries added by this run, since the earlier ones include the switch. The verb
  // is the third argument, and shorter command lines are passed over.
  for (std::size_t i = before; i < journal.size(); ++i) {
    const auto& args = journal[i].args;
    EXPECT_FALSE(args.size() > 2 && (args[2] == "set" || args[2] == "add")) << journal[i].program;
  }
}

TEST_F(DNSReconcileTest, ALocalDNSWithoutABackupRecordStopsTheReconciliation) {
  setNetwork(simNetwork({{.index = 7, .dns4 = dhcpDNS({"192.0.2.7"}), .metric = 10}}));
  switchToLocal("127.0.0.1");
  // The adapter arrives already set to the proxy's address, so its real servers are unknown and
  // the backup has no record for it.
  plugIn({.index = 9, .alias = "USB Ethernet", .dns4 = staticDNS("127.0.0.1"), .metric = 50});
  auto r = makeReconciler().reconcileRunningSystemDNS("127.0.0.1", config_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "В Windows остался локальный DNS без подтверждённых исходных настроек.");
  // The verdict stays in state_ besides being returned; a later run that finds every local DNS
  // backed clears it.
  EXPECT_TRUE(state_.backupRecovery.currentDNSBackupRecovery().Required);
}

// The backup removed while the proxy runs: the interface on the proxy shows no servers of its
// own, and the remembered ones keep serving the unmatched names.
TEST_F(DNSReconcileTest, ABackupRemovedWhileRunningKeepsTheRememberedUpstreams) {
  setNetwork(simNetwork({{.index = 7, .alias = "Ethernet", .dns4 = dhcpDNS({"192.0.2.7"}), .metric = 10}}));
  switchToLocal("127.0.0.1");
  const auto remembered = state_.systemDNSUpstreams.currentSystemDNSUpstreams();
  ASSERT_EQ(remembered.first, std::vector<std::string>{"192.0.2.7"});
  ASSERT_TRUE(std::filesystem::remove(dnsBackupPath()));
  // Each round advances a full grace period. Had the first recorded the missing servers, the
  // upstreams would be empty; instead both rounds stop at the missing backup and keep the servers
  // and the alias.
  for (int check = 0; check < 2; ++check) {
    clock_.advance(kNoUpstreamGrace);
    auto r = makeReconciler().reconcileRunningSystemDNS("127.0.0.1", config_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "В Windows остался локальный DNS без подтверждённых исходных настроек.");
    EXPECT_EQ(state_.systemDNSUpstreams.currentSystemDNSUpstreams(), remembered);
  }
  // The log line for a change of upstreams must not appear, because the selection is not touched
  // at all.
  EXPECT_EQ(serviceLog().find("DNS обычных запросов после изменения сети"), std::string::npos) << serviceLog();
}

TEST_F(DNSReconcileTest, AnIPv6ProxyNeedsTCPIPv6OnTheNewAdapter) {
  const std::string suffix =
      ". Для нового интерфейса включите TCP/IPv6 или остановите и запустите DNS-прокси, чтобы подтвердить включение.";
  setNetwork(simNetwork({{.index = 7, .dns4 = dhcpDNS({"192.0.2.7"}), .metric = 10}}));
  switchToLocal("::1");
  plugIn({.index = 9, .alias = "USB Ethernet", .dns4 = dhcpDNS({"192.0.2.9"}), .metric = 50}, false);
  // The trailing space is there on purpose: the message is trimmed before the suffix is joined, so
  // the text reads "USB Ethernet. Для".
  ipv6Inspect_ = {.OK = true, .Required = true, .Ready = false, .Message = "TCP/IPv6 выключен: USB Ethernet "};

  // No consent: asked, not enabled, nothing re-pointed.
  auto r = makeReconciler().reconcileRunningSystemDNS("::1", config_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "TCP/IPv6 выключен: USB Ethernet" + suffix);
  EXPECT_EQ(ipv6Enables_, 0);
  // The status is remembered even though the run fails, with the consent as it was at that moment.
  ASSERT_EQ(ipv6Remembered_.size(), 1u);
  EXPECT_FALSE(ipv6Remembered_[0].AutoEnableAllowed);
  EXPECT_EQ(serversOf(9, 2), std::vector<std::string>{"192.0.2.9"});

  // A saved consent: the binding goes on first, then the adapter is switched.
  ipv6Consent_ = true;
  // Enabling also turns the binding on in the simulated network, so the switch that follows finds
  // IPv6 on adapter 9. EXPECT is used because ASSERT cannot return from a lambda that yields a
  // value.
  ipv6Enable_ = [this] {
    EXPECT_TRUE(machine_.withState(winsim::Doc::network,
                                   [](SimJSON& doc) { return winsim::simSetTCPIP6Binding(doc, simGUID(9), true); }));
    return DNSIPv6SupportStatus{.OK = true, .Required = true, .Ready = true};
  };
  r = makeReconciler().reconcileRunningSystemDNS("::1", config_);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(*r);
  EXPECT_EQ(ipv6Enables_, 1);
  // The enabling's own status does not set this flag; the reconciler does so before remembering
  // it.
  EXPECT_TRUE(ipv6Remembered_.back().AutoEnableAllowed);
  EXPECT_EQ(serversOf(9, 23), std::vector<std::string>{"::1"});

  // An enabling that fails keeps its own message, without the request to enable.
  plugIn({.index = 11, .alias = "USB Ethernet 2", .dns4 = dhcpDNS({"192.0.2.11"}), .metric = 60}, false);
  ipv6Enable_ = [] { return DNSIPv6SupportStatus{.OK = false, .Required = true, .Message = "отказано"}; };
  r = makeReconciler().reconcileRunningSystemDNS("::1", config_);
  ASSERT_FALSE(r);
  // The suffix is added only without consent. Here consent was given and the enabling itself
  // failed, so asking for it would mislead.
  EXPECT_EQ(r.error().message(), "отказано");
}

}  // namespace
}  // namespace vk
