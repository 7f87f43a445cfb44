// The gateway fail-safe of the real service on a simulated machine: the VPN gateway stops
// answering while the proxy runs, and within the fail-safe's time the proxy is stopped and every
// interface's DNS is back as it was before the start; once the gateway answers again the proxy
// runs again, the Windows DNS points at it again, and the reconciliation keeps working.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "e2e/dns_proxy_e2e_fixture.h"
#include "support/eventually.h"

namespace vk {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;
using testing::kSystemDNS;
using testing::kVPNGateway;

constexpr const char* kEnforcedLine = "VPN gateway fail-safe enforced: gateway=127.0.10.1 unavailable_for=";

class GatewayFailSafeE2ETest : public testing::DNSProxyE2ETest {
 protected:
  void setGatewayAnswers(bool answers) {
    ASSERT_TRUE(machine->withState(winsim::Doc::network, [answers](json& doc) {
      doc["reachability"][kVPNGateway] = answers;
      return Status{};
    }));
  }
  std::string serviceLog() const { return testing::readFile(programData("service.log")); }
  bool exists(const std::string& name) const { return std::filesystem::exists(programData(name)); }
  // Polls until `done` holds; the gateway's ten seconds, the 2 s checks and the pings through the
  // stand-in need a while, so the bound is generous.
  bool eventually(const std::function<bool()>& done, std::chrono::seconds bound = 120s) {
    return testing::eventually(done, bound, 200ms);
  }
  json adapterDNS(int ifIndex) {
    auto doc = machine->readState(winsim::Doc::network);
    EXPECT_TRUE(doc);
    if (doc) {
      for (const json& adapter : (*doc)["adapters"]) {
        if (adapter["ifIndex"] == ifIndex) return adapter["dns"];
      }
    }
    return json();
  }
  static bool listsProxy(const json& dns) { return dns.dump().find("127.0.0.1") != std::string::npos; }
  // Every adapter's IPv4 DNS names the proxy.
  bool dnsOnProxy() {
    const json all = dnsSettings();
    for (const json& dns : all) {
      if (!listsProxy(dns["ipv4"])) return false;
    }
    return !all.empty();
  }
  std::size_t countOf(const std::string& text) const {
    const std::string log = serviceLog();
    std::size_t n = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  // A second ordinary adapter plugged in, its DNS from its own DHCP server.
  void plugInAdapter(int ifIndex, const std::string& dnsServer) {
    ASSERT_TRUE(machine->withState(winsim::Doc::network, [&](json& doc) {
      json adapter = doc["adapters"][0];
      adapter["guid"] = "{0D3C2B1A-5E4F-4A6B-8C7D-9E0F1A2B3C4D}";
      adapter["ifIndex"] = ifIndex;
      adapter["alias"] = "Ethernet 2";
      adapter["ipv4"]["addresses"] = json::array({"127.0.30.2/24"});
      adapter["ipv4"]["gateway"] = "";
      adapter["dns"]["ipv4"] = {{"source", "dhcp"}, {"dhcpServers", json::array({dnsServer})}, {"nameServer", ""}};
      doc["adapters"].push_back(adapter);
      return Status{};
    }));
  }
};

TEST_F(GatewayFailSafeE2ETest, ALostGatewayStopsTheProxyAndRestoresTheDNSAndItsReturnStartsItAgain) {
  const json original = dnsSettings();
  startService();
  const json started = startProxy();
  ASSERT_EQ(started["running"], true) << started.dump();
  ASSERT_TRUE(dnsOnProxy());
  ASSERT_TRUE(exists("dns_backup.json"));

  setGatewayAnswers(false);
  ASSERT_TRUE(eventually([&] { return call("GET", "/dns-proxy/status?fast=1")["running"] == false; }))
      << call("GET", "/dns-proxy/status?fast=1").dump();
  ASSERT_TRUE(eventually([&] { return !exists("dns_backup.json") && countOf(kEnforcedLine) > 0; })) << serviceLog();
  EXPECT_EQ(dnsSettings(), original);
  EXPECT_FALSE(exists("dns_guard.json") &&
               json::parse(testing::readFile(programData("dns_guard.json")))["active"] == true);
  EXPECT_NE(serviceLog().find("dns_restored=true ipv6_restored=true"), std::string::npos) << serviceLog();
  const json blocked = call("GET", "/dns-proxy/status?fast=1");
  EXPECT_EQ(blocked["listen_mode"], "gateway-unavailable") << blocked.dump();
  EXPECT_EQ(blocked["listen"], "");
  EXPECT_EQ(blocked["last_error"],
            "VPN-шлюз 127.0.10.1 недоступен; DNS-прокси и автоматическая маршрутизация приостановлены");
  EXPECT_EQ(call("GET", "/status")["gateway_fail_safe"], true);
  // With nothing left to stop, the later checks only record the failure again.
  const std::size_t enforced = countOf(kEnforcedLine);
  std::this_thread::sleep_for(5s);
  EXPECT_EQ(countOf(kEnforcedLine), enforced);
  EXPECT_EQ(dnsSettings(), original);

  setGatewayAnswers(true);
  ASSERT_TRUE(eventually([&] {
    const json s = call("GET", "/dns-proxy/status?fast=1");
    return s["running"] == true && s["starting"] == false;
  })) << serviceLog();
  EXPECT_NE(serviceLog().find("VPN gateway fail-safe released: gateway=127.0.10.1 is available again"),
            std::string::npos);
  const json resumed = call("GET", "/dns-proxy/status?fast=1");
  EXPECT_EQ(resumed["listen"], "127.0.0.1:53") << resumed.dump();
  EXPECT_EQ(resumed["listen_mode"], "ipv4");
  EXPECT_EQ(resumed["last_error"], "");
  EXPECT_EQ(resumed["start_stage"], "Работает");
  EXPECT_TRUE(eventually([&] { return dnsOnProxy(); })) << dnsSettings().dump();
  EXPECT_TRUE(exists("dns_backup.json"));
  EXPECT_EQ(call("GET", "/status")["gateway_fail_safe"], false);

  // The reconciliation still works: an adapter plugged in now is switched to the proxy too.
  plugInAdapter(12, "192.0.2.99");
  ASSERT_TRUE(eventually([&] { return listsProxy(adapterDNS(12)["ipv4"]); })) << adapterDNS(12).dump();
  EXPECT_EQ(call("GET", "/dns-proxy/status?fast=1")["running"], true);

  const json stopped = call("POST", "/dns-proxy/stop");
  EXPECT_EQ(stopped["ok"], true) << stopped.dump();
  const json after = dnsSettings();
  ASSERT_EQ(after.size(), original.size() + 1);
  for (std::size_t i = 0; i < original.size(); ++i) EXPECT_EQ(after[i], original[i]) << i;
  EXPECT_EQ(adapterDNS(12)["ipv4"]["source"], "dhcp");
  EXPECT_EQ(adapterDNS(12)["ipv4"]["dhcpServers"], json::array({"192.0.2.99"}));
  EXPECT_FALSE(listsProxy(adapterDNS(12)));
}

// The restore fails on one interface: the log line and the status say so, the proxy answers on
// where Windows still lists it, the backup stays, and the next checks try again until the restore
// goes through.
TEST_F(GatewayFailSafeE2ETest, ARestoreThatFailsKeepsTheProxyAnsweringAndIsRetried) {
  const json original = dnsSettings();
  startService();
  const json started = startProxy();
  ASSERT_EQ(started["running"], true) << started.dump();

  const std::string vpnInterface = "name=" + std::to_string(testing::kVPNIfIndex);
  writeFaults(json::array({failingNetsh(json::array({"set", vpnInterface}), "The parameter is incorrect.")}));
  setGatewayAnswers(false);
  ASSERT_TRUE(eventually([&] { return countOf("dns_restored=false") > 0; })) << serviceLog();
  const json kept = call("GET", "/dns-proxy/status?fast=1");
  EXPECT_EQ(kept["state"], "kept_serving") << kept.dump();
  EXPECT_EQ(kept["running"], true);
  EXPECT_TRUE(exists("dns_backup.json"));
  EXPECT_TRUE(kept["last_error"].get<std::string>().starts_with(
      "VPN-шлюз 127.0.10.1 недоступен; DNS-прокси и автоматическая маршрутизация приостановлены. Системный DNS не "
      "восстановлен, поэтому DNS-прокси продолжает отвечать на 127.0.0.1"))
      << kept.dump();
  EXPECT_NE(dnsSettings(), original);
  expectNoDeadProxy();
  // Each 2 s check tries again while the Windows DNS still names the proxy.
  ASSERT_TRUE(eventually([&] { return countOf("dns_restored=false") >= 2; })) << serviceLog();
  expectNoDeadProxy();

  std::filesystem::remove(machine->dir() + "/faults.json");
  ASSERT_TRUE(eventually([&] { return dnsSettings() == original && !exists("dns_backup.json"); }))
      << dnsSettings().dump() << serviceLog();
  EXPECT_TRUE(eventually([&] { return countOf("dns_restored=true ipv6_restored=true") > 0; })) << serviceLog();
  const json stopped = call("GET", "/dns-proxy/status?fast=1");
  EXPECT_EQ(stopped["running"], false) << stopped.dump();
  EXPECT_EQ(stopped["last_error"],
            "VPN-шлюз 127.0.10.1 недоступен; DNS-прокси и автоматическая маршрутизация приостановлены");
}

// Every DHCP restore refused while the gateway is lost: the proxy answers on for as long as the
// fault lasts; once the gateway is back the machine is as the configuration asks (the proxy
// serving, the Windows DNS on it), and a stop after the fault restores exactly.
TEST_F(GatewayFailSafeE2ETest, ALostGatewayWhoseRestoreIsRefusedNeverLeavesADeadDNS) {
  const json original = dnsSettings();
  startService();
  const json started = startProxy();
  ASSERT_EQ(started["running"], true) << started.dump();
  writeFaults(json::array({failingNetsh("source=dhcp")}));

  setGatewayAnswers(false);
  ASSERT_TRUE(eventually([&] { return countOf(kEnforcedLine) > 0; })) << serviceLog();
  EXPECT_TRUE(dnsOnProxy()) << dnsSettings().dump();
  expectNoDeadProxy();
  EXPECT_EQ(call("GET", "/dns-proxy/status?fast=1")["state"], "kept_serving");

  setGatewayAnswers(true);
  ASSERT_TRUE(eventually([&] { return call("GET", "/dns-proxy/status?fast=1")["state"] == "serving"; }))
      << call("GET", "/dns-proxy/status?fast=1").dump() << serviceLog();
  EXPECT_TRUE(dnsOnProxy()) << dnsSettings().dump();
  expectNoDeadProxy();

  std::filesystem::remove(machine->dir() + "/faults.json");
  const json stopped = call("POST", "/dns-proxy/stop");
  EXPECT_EQ(stopped["ok"], true) << stopped.dump();
  EXPECT_EQ(dnsSettings(), original);
}

}  // namespace
}  // namespace vk
