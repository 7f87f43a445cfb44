/*
 * Walks DNSProxyRunState through claims, publications, stops and reader ends, and checks the
 * phase, the predicates read from it and the record that snapshot() copies. Every case builds a
 * fresh state object, so nothing carries over from one to the next. Inside a case the order of
 * calls matters: a claim has to come before the publication for the phase to pass through
 * switching. Where the record must hold a value that no such step put there, the test peer writes
 * the field directly.
 */
#include "dnsproxy/proxy_state.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/fake_clock.h"
#include "support/proxy_phase.h"
#include "support/proxy_state_peer.h"

namespace vk {
namespace {

TEST(ProxyRunState, ClaimRefusedWhileRunningOrClaimed) {
  testing::FakeClock clock;
  DNSProxyRunState s(clock);
  testing::serveForTest(s);
  EXPECT_FALSE(s.claimDNSProxyStart());
  // The refused claim must leave the record alone: a granted one would have written its first
  // stage here.
  EXPECT_EQ(s.snapshot().startStage, "");
  testing::stopForTest(s);
  ASSERT_TRUE(s.claimDNSProxyStart());
  // The slot is still held by the claim just granted, since nothing has finished that start.
  EXPECT_FALSE(s.claimDNSProxyStart());
}

TEST(ProxyRunState, ClaimKeepsListenModeAndIPv6FieldsButClearsErrorAndStop) {
  testing::FakeClock clock;
  DNSProxyRunState s(clock);
  const DNSIPv6SupportStatus ipv6{.Required = true, .Message = "нет IPv6"};
  s.setDNSProxyRuntimeFailure(DNSProxyStartFailure::ipv6Required, "  failed  ", true, ipv6);
  s.requestDNSProxyStop();
  ASSERT_TRUE(s.claimDNSProxyStart());
  // The failure is set up first and then claimed over, so this copy shows what a claim wipes (the
  // error text and the stop request) and what it leaves.
  const auto r = s.snapshot();
  EXPECT_EQ(s.stopRequested(), false);
  EXPECT_EQ(r.lastError, "");
  EXPECT_EQ(r.startStage, "Команда принята");
  // Nothing moves the fake clock after the claim, so the start time can be compared exactly.
  EXPECT_EQ(r.startStartedAt, clock.now());
  // With no socket published the text falls back to the failure code, which shows that the claim
  // cleared the error's words but not its code.
  EXPECT_EQ(dnsProxyListenModeText(r), "ipv6-required");
  EXPECT_TRUE(r.ipv6Required);
  EXPECT_EQ(r.ipv6Support, ipv6);
}

TEST(ProxyRunState, LastErrorAloneKeepsStageAndListenMode) {
  DNSProxyRunState s;
  s.setDNSProxyRuntimeFailure(DNSProxyStartFailure::blocked, "old", false, {});
  s.setDNSProxyStartStage("Сохранение и переключение DNS обоих протоколов");
  s.setDNSProxyLastError("  DNS Ethernet / 2: exit status 1  ");
  const auto r = s.snapshot();
  // Only the outer blanks go; those inside the message stay.
  EXPECT_EQ(r.lastError, "DNS Ethernet / 2: exit status 1");
  EXPECT_EQ(r.startStage, "Сохранение и переключение DNS обоих протоколов");
  EXPECT_EQ(dnsProxyListenModeText(r), "blocked");
}

TEST(ProxyRunState, FinishNamesTheOutcome) {
  struct Case {
    const char* name;
    bool running, stopRequested;
    const char* error;
    const char* stage;
  };
  // The rows fix which outcome wins. A running proxy beats both a stop request and an error, an
  // error beats a stop request ("failed" has both and reads as an error), and a stop request alone
  // means cancelled. With none of the three, the last stage set by the start stays.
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
    // Padded on purpose: the last row reads this stage back without the blanks.
    s.setDNSProxyStartStage(" Проверка шлюза ");
    // Has to follow the claim, which clears the last error.
    testing::DNSProxyStateTestPeer(s).editRecord([&](DNSProxyRuntimeRecord& r) { r.lastError = c.error; });
    if (c.running) testing::serveForTest(s);
    if (c.stopRequested) s.requestDNSProxyStop();
    s.finishDNSProxyStart();
    EXPECT_EQ(s.snapshot().startStage, c.stage);
    EXPECT_EQ(s.startClaimed(), false);
    // In the "serving" row a stop was requested, yet the phase ends as serving: the request is
    // only a flag and moves no phase by itself.
    EXPECT_EQ(s.phase(), c.running ? DNSProxyPhase::serving : DNSProxyPhase::stopped);
  }
}

// The phase through a run: a start publishes while it switches, a stop that cannot restore
// keeps the socket, a start takes the kept run over, a stop closes it; the reader's end closes
// only the published socket.
TEST(ProxyRunState, ThePhaseOfARunAndTheSocketItHolds) {
  DNSProxyRunState s;
  auto socket = std::make_shared<testing::IdleProxyListener>();
  ASSERT_TRUE(s.claimDNSProxyStart());
  EXPECT_EQ(s.phase(), DNSProxyPhase::starting);
  s.publishDNSProxySocket({.socket = socket, .address = "127.0.0.1", .mode = DNSProxyListenMode::ipv4});
  EXPECT_EQ(s.phase(), DNSProxyPhase::switching);
  EXPECT_TRUE(s.running());
  EXPECT_TRUE(s.startClaimed());
  // The status does not tell switching from starting, though running() already differs between the
  // two.
  EXPECT_EQ(dnsProxyPhaseName(s.phase()), "starting");
  s.finishDNSProxyStart();
  EXPECT_EQ(s.phase(), DNSProxyPhase::serving);
  EXPECT_FALSE(s.routingStopped());
  EXPECT_FALSE(s.claimDNSProxyStart());

  // The return value is the phase that was left, not the one entered.
  EXPECT_EQ(s.beginDNSProxyStop(), DNSProxyPhase::serving);
  EXPECT_EQ(s.phase(), DNSProxyPhase::stopping);
  EXPECT_TRUE(s.routingStopped());
  // No one called requestDNSProxyStop() here: being in the stopping phase is enough for this to be
  // true.
  EXPECT_TRUE(s.stopRequested());
  // True because the run was not kept before; the second call brings the same text to a run
  // already kept, so there is nothing new to report.
  EXPECT_TRUE(s.keepDNSProxyServing("не восстановлен"));
  EXPECT_FALSE(s.keepDNSProxyServing("не восстановлен"));
  EXPECT_EQ(dnsProxyPhaseName(s.phase()), "kept_serving");
  EXPECT_TRUE(s.routingStopped());
  // A failure recorded while kept leaves what the status says of the socket.
  s.setDNSProxyRuntimeFailure(DNSProxyStartFailure::gatewayUnavailable, "шлюз недоступен", false, {});
  EXPECT_EQ(dnsProxyListenModeText(s.snapshot()), "ipv4");
  EXPECT_EQ(s.snapshot().listenAddress, "127.0.0.1");
  // Taking over undoes the keep as a whole: routing resumes and the error text goes, and a second
  // attempt finds no kept run.
  EXPECT_TRUE(s.takeOverKeptDNSProxy());
  EXPECT_EQ(s.phase(), DNSProxyPhase::serving);
  EXPECT_FALSE(s.routingStopped());
  EXPECT_EQ(s.snapshot().lastError, "");
  EXPECT_FALSE(s.takeOverKeptDNSProxy());

  // Null is not the published listener, so the serving socket must survive this call.
  EXPECT_FALSE(s.endDNSProxyReader(nullptr));
  EXPECT_EQ(s.phase(), DNSProxyPhase::serving);
  // The reader is recognised by the address of its listener, which is why the raw pointer is
  // enough.
  EXPECT_TRUE(s.endDNSProxyReader(socket.get()));
  EXPECT_EQ(s.phase(), DNSProxyPhase::stopped);
  EXPECT_EQ(s.snapshot().startStage, "Остановлен");
  EXPECT_FALSE(s.closeDNSProxySocket());
}

// A start whose undo keeps the socket stays a start until it ends, so its failure is recorded
// before the status shows the kept proxy.
TEST(ProxyRunState, AStartsOwnKeepTakesEffectWhenTheStartEnds) {
  DNSProxyRunState s;
  ASSERT_TRUE(s.claimDNSProxyStart());
  // Published while the claim is held, so the start still owns the slot when the keep comes.
  testing::serveForTest(s);
  EXPECT_TRUE(s.keepDNSProxyServing("не восстановлен"));
  EXPECT_EQ(s.phase(), DNSProxyPhase::keptWhenStartEnds);
  EXPECT_EQ(dnsProxyPhaseName(s.phase()), "starting");
  EXPECT_TRUE(s.startClaimed());
  EXPECT_TRUE(s.keptServing());
  // Routing stops as soon as the keep is recorded, before the start has ended and while the status
  // still says "starting".
  EXPECT_TRUE(s.routingStopped());
  s.finishDNSProxyStart();
  EXPECT_EQ(s.phase(), DNSProxyPhase::keptServing);
  EXPECT_TRUE(s.running());
}

// The status's "listen_mode": the mode of a published socket, else the code of the last failure.
TEST(ProxyRunState, ListenModeTextOnTheWire) {
  const std::pair<DNSProxyStartFailure, const char*> failures[] = {
      {DNSProxyStartFailure::none, ""},
      {DNSProxyStartFailure::cancelled, "cancelled"},
      {DNSProxyStartFailure::dnsBackupRecovery, "dns-backup-recovery"},
      {DNSProxyStartFailure::gatewayUnavailable, "gateway-unavailable"},
      {DNSProxyStartFailure::vpnDriverBlocked, "vpn-driver-blocked"},
      {DNSProxyStartFailure::vpnDriverProtectionFailed, "vpn-driver-protection-failed"},
      {DNSProxyStartFailure::blocked, "blocked"},
      {DNSProxyStartFailure::ipv6Required, "ipv6-required"},
      {DNSProxyStartFailure::ipv6EnableFailed, "ipv6-enable-failed"},
      {DNSProxyStartFailure::routeNotReady, "route-not-ready"},
  };
  for (const auto& [failure, code] : failures) {
    SCOPED_TRACE(code);
    DNSProxyRunState s;
    s.setDNSProxyRuntimeFailure(failure, "нет", false, {});
    EXPECT_EQ(dnsProxyListenModeText(s.snapshot()), code);
    // No claim precedes this, so the socket goes straight from stopped to serving, and its mode
    // replaces the failure code in the text.
    s.publishDNSProxySocket({.socket = std::make_shared<testing::IdleProxyListener>(),
                             .address = "::1",
                             .mode = DNSProxyListenMode::ipv6Compatible});
    EXPECT_EQ(dnsProxyListenModeText(s.snapshot()), "ipv6-compatible");
    s.setDNSProxyRuntimeFailure(failure, "нет", false, {});
    EXPECT_EQ(dnsProxyListenModeText(s.snapshot()), "ipv6-compatible");
    ASSERT_TRUE(s.closeDNSProxySocket());
    // Empty again for each failure, so neither the code recorded before the publication nor the
    // one recorded during it comes back after the close.
    EXPECT_EQ(dnsProxyListenModeText(s.snapshot()), "");
  }
  EXPECT_EQ(dnsProxyListenModeName(DNSProxyListenMode::ipv4), "ipv4");
}

TEST(ProxyRunState, LocalAddressAndConcurrentClaims) {
  DNSProxyRunState s;
  // With nothing published the address falls back to the IPv4 loopback instead of an empty string.
  EXPECT_EQ(s.currentDNSProxyLocalAddress(), "127.0.0.1");
  testing::DNSProxyStateTestPeer(s).editRecord([](DNSProxyRuntimeRecord& r) { r.listenAddress = "::1"; });
  EXPECT_EQ(s.currentDNSProxyLocalAddress(), "::1");

  std::atomic<int> winners{0};
  std::vector<std::thread> threads;
  // The winner never finishes its start, so a thread that runs late is refused just like one that
  // races it. The counter is atomic because all eight threads add to it.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { winners += s.claimDNSProxyStart() ? 1 : 0; });
  for (auto& t : threads) t.join();
  EXPECT_EQ(winners.load(), 1);
}

}  // namespace
}  // namespace vk
