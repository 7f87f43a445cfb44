// A proxy kept because the Windows DNS could not be given back outlives the service's end: the
// service that starts again (with the proxy off) keeps one answering while its restore fails.
#include <gtest/gtest.h>

#include "e2e/dns_proxy_e2e_fixture.h"
#include "support/eventually.h"

namespace vk {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

enum class ServiceEnd { stop, kill };

class KeptProxyRestartE2ETest : public testing::DNSProxyE2ETest, public ::testing::WithParamInterface<ServiceEnd> {};

TEST_P(KeptProxyRestartE2ETest, AKeptProxyAnswersAgainOnceTheServiceIsBack) {
  const json original = dnsSettings();
  writeFaults(json::array({failingNetsh("source=dhcp")}));
  startService();
  ASSERT_EQ(startProxy()["running"], true);
  const json kept = call("POST", "/dns-proxy/stop");
  ASSERT_EQ(kept["status"]["state"], "kept_serving") << kept.dump();

  if (GetParam() == ServiceEnd::stop) {
    ASSERT_TRUE(manager->stop(testing::kServiceNameE2E));
  } else {
    crashService();
  }
  ASSERT_TRUE(listedProxyAddresses().contains("127.0.0.1")) << dnsSettings().dump();
  ASSERT_TRUE(manager->start(testing::kServiceNameE2E));
  ASSERT_TRUE(manager->waitForState(testing::kServiceNameE2E, kServiceRunning, 60s));
  const json again = waitForStatus([](const json& s) { return s["state"] == "kept_serving"; });
  EXPECT_EQ(again["state"], "kept_serving") << again.dump();
  EXPECT_EQ(again["enabled"], false) << again.dump();
  EXPECT_EQ(proxyFaultOn("127.0.0.1"), "");
  // Each later check tries the restore again and keeps the proxy while it fails.
  call("POST", "/recovery/status");
  EXPECT_EQ(proxyFaultOn("127.0.0.1"), "");

  std::filesystem::remove(machine->dir() + "/faults.json");
  expectStopRestores(original);
}

INSTANTIATE_TEST_SUITE_P(StopAndKill, KeptProxyRestartE2ETest, ::testing::Values(ServiceEnd::stop, ServiceEnd::kill),
                         [](const auto& info) { return info.param == ServiceEnd::stop ? "Stop" : "Kill"; });

}  // namespace
}  // namespace vk
