#include "dnsproxy/proxy_state.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/fake_clock.h"

namespace vk {
namespace {

TEST(ProxyRunState, ClaimRefusedWhileRunningOrClaimed) {
  testing::FakeClock clock;
  DNSProxyRunState s(clock);
  s.dnsProxyRunning = 1;
  EXPECT_FALSE(s.claimDNSProxyStart());
  EXPECT_EQ(s.snapshot().startStage, "");
  s.dnsProxyRunning = 0;
  ASSERT_TRUE(s.claimDNSProxyStart());
  EXPECT_FALSE(s.claimDNSProxyStart());
}

TEST(ProxyRunState, ClaimKeepsListenModeAndIPv6FieldsButClearsErrorAndStop) {
  testing::FakeClock clock;
  DNSProxyRunState s(clock);
  const DNSIPv6SupportStatus ipv6{.Required = true, .Message = "нет IPv6"};
  s.setDNSProxyRuntimeFailure("ipv6-not-ready", "  failed  ", true, ipv6);
  s.dnsProxyStopRequested = 1;
  ASSERT_TRUE(s.claimDNSProxyStart());
  const auto r = s.snapshot();
  EXPECT_EQ(s.dnsProxyStopRequested.load(), 0);
  EXPECT_EQ(r.lastError, "");
  EXPECT_EQ(r.startStage, "Команда принята");
  EXPECT_EQ(r.startStartedAt, clock.now());
  EXPECT_EQ(r.listenMode, "ipv6-not-ready");
  EXPECT_TRUE(r.ipv6Required);
  EXPECT_EQ(r.ipv6Support, ipv6);
}

TEST(ProxyRunState, LastErrorAloneKeepsStageAndListenMode) {
  DNSProxyRunState s;
  s.setDNSProxyRuntimeFailure("bind-failed", "old", false, {});
  s.setDNSProxyStartStage("Сохранение и переключение DNS обоих протоколов");
  s.setDNSProxyLastError("  DNS Ethernet / 2: exit status 1  ");
  const auto r = s.snapshot();
  EXPECT_EQ(r.lastError, "DNS Ethernet / 2: exit status 1");
  EXPECT_EQ(r.startStage, "Сохранение и переключение DNS обоих протоколов");
  EXPECT_EQ(r.listenMode, "bind-failed");
}

TEST(ProxyRunState, FinishNamesTheOutcome) {
  struct Case {
    const char* name;
    bool running, stopRequested;
    const char* error;
    const char* stage;
  };
  const Case cases[] = {
      {"serving", true, true, "x", "Работает"},
      {"cancelled", false, true, "", "Запуск отменён"},
      {"failed", false, true, "bind failed", "Ошибка запуска"},
      {"failed without stop", false, false, "bind failed", "Ошибка запуска"},
      {"nothing to say", false, false, "", "Проверка шлюза"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DNSProxyRunState s;
    ASSERT_TRUE(s.claimDNSProxyStart());
    s.setDNSProxyStartStage(" Проверка шлюза ");
    {
      std::lock_guard g(s.dnsProxyStateMu);
      s.dnsProxyRuntime.lastError = c.error;
    }
    s.dnsProxyRunning = c.running ? 1 : 0;
    s.dnsProxyStopRequested = c.stopRequested ? 1 : 0;
    s.finishDNSProxyStart();
    EXPECT_EQ(s.snapshot().startStage, c.stage);
    EXPECT_EQ(s.dnsProxyStartClaimed.load(), 0);
  }
}

TEST(ProxyRunState, LocalAddressAndConcurrentClaims) {
  DNSProxyRunState s;
  EXPECT_EQ(s.currentDNSProxyLocalAddress(), "127.0.0.1");
  {
    std::lock_guard g(s.dnsProxyStateMu);
    s.dnsProxyRuntime.listenAddress = "::1";
  }
  EXPECT_EQ(s.currentDNSProxyLocalAddress(), "::1");

  std::atomic<int> winners{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { winners += s.claimDNSProxyStart() ? 1 : 0; });
  for (auto& t : threads) t.join();
  EXPECT_EQ(winners.load(), 1);
}

}  // namespace
}  // namespace vk
