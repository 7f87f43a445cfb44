/*
 * One mutex covers both the halted check and the run count, so a run is either counted before a
 * halt begins or refused.
 */
#include "dnsproxy/dns_route_work_gate.h"

namespace vk {

DNSRouteWorkGate::Pass DNSRouteWorkGate::enter() {
  std::lock_guard lock(mu_);
  if (halted_.load()) return Pass();
  ++running_;
  return Pass(this);
}

void DNSRouteWorkGate::leave() {
  std::lock_guard lock(mu_);
  if (--running_ == 0) idle_.notify_all();
}

void DNSRouteWorkGate::halt() {
  std::unique_lock lock(mu_);
  halted_.store(true);
  // The wait releases mu_; otherwise leave() could never lower the count.
  idle_.wait(lock, [this] { return running_ == 0; });
}

void DNSRouteWorkGate::resume() {
  std::lock_guard lock(mu_);
  halted_.store(false);
}

}  // namespace vk
