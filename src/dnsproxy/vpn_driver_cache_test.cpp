/*
 * Drives the driver cache with a fake clock and a counting inspection, so that ages are exact and
 * each answer shows which inspection made it.
 */
#include "dnsproxy/vpn_driver_cache.h"

#include <gtest/gtest.h>

#include "support/fake_clock.h"

namespace vk {
namespace {

using namespace std::chrono_literals;

// The function returned holds a pointer to this object, so the object must outlive the cache; the
// tests declare it first.
struct CountingInspect {
  int calls = 0;
  std::vector<std::string> gateways;
  VPNDriverRiskInspector::InspectFn fn() {
    return [this](const std::string& gateway) {
      ++calls;
      gateways.push_back(gateway);
      VPNDriverRiskStatus s;
      s.Gateway = gateway;
      // The version is the call number: "1" again means a reused entry, "2" a second inspection.
      s.FileVersion = std::to_string(calls);
      s.InspectError = "failed too";
      return s;
    };
  }
};

// The age limit is exclusive: one nanosecond short of 10 minutes the first entry still answers, at
// exactly 10 minutes it is inspected anew.
TEST(VPNDriverCacheTest, EntriesAreReusedOnlyYoungerThanTheMaximumAge) {
  testing::FakeClock clock;
  CountingInspect inspect;
  VPNDriverRiskInspector cache(inspect.fn(), clock);
  EXPECT_EQ(cache.inspectVPNGatewayDriverRiskCached("127.0.101.1", 10min).FileVersion, "1");
  clock.advance(10min - 1ns);
  // Failed inspections are kept like the others; the key ignores blanks and case.
  EXPECT_EQ(cache.inspectVPNGatewayDriverRiskCached(" 127.0.101.1 ", 10min).FileVersion, "1");
  clock.advance(1ns);
  EXPECT_EQ(cache.inspectVPNGatewayDriverRiskCached("127.0.101.1", 10min).FileVersion, "2");
  EXPECT_EQ(inspect.calls, 2);
}

// The clock stands still here, so even an entry of age zero must not answer a caller that allows
// none.
TEST(VPNDriverCacheTest, AZeroAgeAlwaysInspectsAndOverwrites) {
  testing::FakeClock clock;
  CountingInspect inspect;
  VPNDriverRiskInspector cache(inspect.fn(), clock);
  cache.inspectVPNGatewayDriverRiskCached("127.0.101.1", 0s);
  cache.inspectVPNGatewayDriverRiskCached("127.0.101.1", 0s);
  EXPECT_EQ(inspect.calls, 2);
  // The entry written by the second call answers a caller that allows an age.
  EXPECT_EQ(cache.inspectVPNGatewayDriverRiskCached("127.0.101.1", 10min).FileVersion, "2");
  EXPECT_EQ(inspect.calls, 2);
}

// The third call is answered by the first one's entry, which the second gateway did not displace;
// hence two inspections, not three.
TEST(VPNDriverCacheTest, GatewaysHaveEntriesOfTheirOwn) {
  testing::FakeClock clock;
  CountingInspect inspect;
  VPNDriverRiskInspector cache(inspect.fn(), clock);
  cache.inspectVPNGatewayDriverRiskCached("127.0.101.1", 10min);
  cache.inspectVPNGatewayDriverRiskCached("127.0.102.1", 10min);
  cache.inspectVPNGatewayDriverRiskCached("127.0.101.1", 10min);
  EXPECT_EQ(inspect.gateways, (std::vector<std::string>{"127.0.101.1", "127.0.102.1"}));
}

}  // namespace
}  // namespace vk
