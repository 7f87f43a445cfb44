#include "dnsproxy/dns_route_work_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vk {
namespace {

using namespace std::chrono_literals;

// The halt returns only after the run under way has ended, and from its start no run begins;
// a resume lets runs in again.
TEST(DNSRouteWorkGateTest, AHaltWaitsForTheRunUnderWayAndAdmitsNoneAfter) {
  DNSRouteWorkGate gate;
  std::atomic<bool> release{false};
  std::atomic<bool> runEnded{false};
  std::atomic<bool> entered{false};
  std::thread run([&] {
    const DNSRouteWorkGate::Pass pass = gate.enter();
    ASSERT_TRUE(pass);
    entered = true;
    while (!release.load()) std::this_thread::sleep_for(1ms);
    runEnded = true;
  });
  while (!entered.load()) std::this_thread::sleep_for(1ms);

  std::atomic<bool> halted{false};
  std::thread halter([&] {
    gate.halt();
    EXPECT_TRUE(runEnded.load());
    halted = true;
  });
  while (!gate.halted()) std::this_thread::sleep_for(1ms);
  // Halting: the run still holds its pass and nothing new gets one.
  EXPECT_FALSE(gate.enter());
  EXPECT_FALSE(halted.load());
  release = true;
  run.join();
  halter.join();
  EXPECT_TRUE(halted.load());
  EXPECT_FALSE(gate.enter());

  gate.resume();
  EXPECT_FALSE(gate.halted());
  EXPECT_TRUE(gate.enter());
  gate.halt();  // nothing under way: at once
  EXPECT_TRUE(gate.halted());
}

}  // namespace
}  // namespace vk
