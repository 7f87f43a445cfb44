/*
 * Exercises the live configuration with counting effects in place of the real ones, so each test
 * can tell which reaction an installation set off. The fixture points ProgramData at a temporary
 * folder, where the tests that start from a file save it first. Covered are the revision rules,
 * the first read that installs the file, an installation landing in the middle of that read, and
 * the per-thread copy.
 */
#include "core/live_config.h"

#include <gtest/gtest.h>

#include "core/config_files.h"
#include "platform/environment.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace vk {
namespace {

// The order of the members matters: programData takes the path of dir, and live keeps a reference
// to clock, so both dir and clock must be built earlier and destroyed later.
class LiveConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    live.setEffects({
        .forgetOwnedRoutesAndRecheck = [this](auto) { ++forgets; },
        .recheckCachedDomains = [this](auto) { ++rechecks; },
        .proxyRunning = [this] { return running; },
        .prewarmDNSDomainRules = [this](const std::string& reason) { prewarms.push_back(reason); },
        .log = [this](const std::string& line) { logs.push_back(line); },
    });
  }

  testing::TempDir dir;
  testing::ScopedEnv programData{"ProgramData", dir.path()};
  testing::FakeClock clock;
  ActiveDNSProxyConfig live{clock};
  int forgets = 0, rechecks = 0;
  bool running = false;
  std::vector<std::string> prewarms, logs;
};

// The first installation always counts as changed, so it rechecks the domains, but with nothing
// installed before there are no routes to forget. The log line shows the reason as given, spaces
// included, while the stored reason is trimmed.
TEST_F(LiveConfigTest, FirstInstallationIsRevisionOneWithoutForgettingRoutes) {
  auto r = live.applyServiceDNSProxyConfig(" config_update ", defaultConfig());
  EXPECT_EQ(r.revision, 1u);
  EXPECT_TRUE(r.changed);
  EXPECT_EQ(forgets, 0);
  EXPECT_EQ(rechecks, 1);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0],
            "DNS Proxy config applied: revision=1 reason= config_update  rules=7 gateway=192.168.101.1 "
            "match_dns=8.8.8.8 other_dns=original-system");
  EXPECT_EQ(live.currentServiceDNSProxyConfig().reason, "config_update");
}

TEST_F(LiveConfigTest, RevisionMovesOnlyForProxyRelevantChanges) {
  VeskConfig base = defaultConfig();
  base.DomainSuffixes = {"a.example"};
  live.applyServiceDNSProxyConfig("service_start", base);
  // Set only after the base installation, so that one logs a line but prewarms nothing.
  running = true;

  struct Step {
    const char* name;
    std::function<void(VeskConfig&)> change;
    std::uint64_t revision;
    int forgets, rechecks;
  };
  // The steps build on each other, and the numbers are running totals that start at revision 1
  // with one recheck from the base. The gateway step, for example, goes from revision 2 to 3 and
  // from 0 to 1 forgets, while rechecks stay at 2 because only one of the two effects runs.
  const Step steps[] = {
      {"same again", [](VeskConfig&) {}, 1, 0, 1},
      {"switch only", [](VeskConfig& c) { c.DNSProxyEnabled = true; }, 1, 0, 1},
      {"ttl and apps", [](VeskConfig& c) { c.AppRouteTTLMinutes = 5, c.TrackedApps = {"x.exe"}; }, 1, 0, 1},
      {"rule case only", [](VeskConfig& c) { c.DomainSuffixes = {"A.Example"}; }, 1, 0, 1},
      {"rule list", [](VeskConfig& c) { c.DomainSuffixes = {"b.example"}; }, 2, 0, 2},
      {"gateway", [](VeskConfig& c) { c.Gateway = "127.0.0.2"; }, 3, 1, 2},
      {"match dns", [](VeskConfig& c) { c.MatchDNS = "127.0.0.3"; }, 4, 2, 2},
  };
  VeskConfig current = base;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.change(current);
    auto r = live.applyServiceDNSProxyConfig("config_update", current);
    EXPECT_EQ(r.revision, s.revision);
    EXPECT_EQ(forgets, s.forgets);
    EXPECT_EQ(rechecks, s.rechecks);
    // Whatever the revision, the live copy is the new one.
    EXPECT_EQ(*live.currentServiceDNSProxyConfig().config, normalizeConfigValues(current));
  }
  // Four lines are the base plus the three steps that moved the revision; the prewarms are those
  // three alone.
  EXPECT_EQ(logs.size(), 4u);
  EXPECT_EQ(prewarms, (std::vector<std::string>{"config_update", "config_update", "config_update"}));
}

TEST_F(LiveConfigTest, FirstReadInstallsTheFileOnce) {
  VeskConfig saved = defaultConfig();
  saved.Gateway = "127.0.0.9";
  ASSERT_TRUE(saveServiceConfig(saved));
  auto first = live.currentServiceDNSProxyConfig();
  EXPECT_EQ(first.revision, 1u);
  EXPECT_EQ(first.reason, "runtime_init");
  EXPECT_EQ(first.config->Gateway, "127.0.0.9");
  auto second = live.currentServiceDNSProxyConfig();
  EXPECT_EQ(second.revision, 1u);
  // One log line for two reads shows that the second read installed nothing.
  EXPECT_EQ(logs.size(), 1u);
}

// An installation that lands while the first read installs the file: the read gives one
// installation whole, never the revision of one with the rules of the other.
TEST_F(LiveConfigTest, FirstReadNeverMixesTwoInstallations) {
  VeskConfig saved = defaultConfig();
  saved.DomainSuffixes = {"from-file.com"};
  ASSERT_TRUE(saveServiceConfig(saved));
  VeskConfig other = defaultConfig();
  other.DomainSuffixes = {"from-api.com"};
  bool raced = false;
  // Replaces the whole set of effects, so the fixture's counters stay still here. The log effect
  // runs after the first installation has released the lock, which lets it install another one
  // from inside. That inner installation logs too, and the flag stops it from starting a third.
  live.setEffects({.log = [&](const std::string&) {
    if (std::exchange(raced, true)) return;
    clock.advance(std::chrono::seconds(5));
    live.applyServiceDNSProxyConfig("config_update", other);
  }});
  const LiveConfigSnapshot snap = live.currentServiceDNSProxyConfig();
  ASSERT_TRUE(raced);
  // The file became revision 1 and the inner installation revision 2 before the read came back.
  // All four values must belong to the second one, including the time, which is five seconds
  // later.
  EXPECT_EQ(snap.revision, 2u);
  EXPECT_EQ(snap.reason, "config_update");
  EXPECT_EQ(snap.appliedAt, clock.now());
  EXPECT_EQ(snap.config->DomainSuffixes, std::vector<std::string>{"from-api.com"});
}

// The query road's copy follows every installation at once, the first read's included.
TEST_F(LiveConfigTest, TheThreadCopyFollowsEveryInstallation) {
  ASSERT_TRUE(saveServiceConfig(defaultConfig()));
  const auto first = live.threadServiceDNSProxyConfig();  // the first read installs the file
  EXPECT_EQ(first->revision, 1u);
  EXPECT_EQ(first->reason, "runtime_init");
  VeskConfig next = defaultConfig();
  next.Gateway = "127.0.0.77";
  live.applyServiceDNSProxyConfig("config_update", next);
  const auto copy = live.threadServiceDNSProxyConfig();
  EXPECT_EQ(copy->revision, 2u);
  EXPECT_EQ(copy->config->Gateway, "127.0.0.77");
  EXPECT_EQ(copy->reason, "config_update");
  // Installed again unchanged: the revision stays, the configuration is the new one.
  live.applyServiceDNSProxyConfig("config_update", next);
  EXPECT_EQ(live.threadServiceDNSProxyConfig()->revision, 2u);
  // Compares pointers, not contents: the two configurations are equal, but the thread's copy must
  // hold the newly installed object. The older one is kept alive by copy, so its address cannot
  // have been reused.
  EXPECT_NE(live.threadServiceDNSProxyConfig()->config, copy->config);
}

}  // namespace
}  // namespace vk
