// Whether the proxy may change host routes now. A stop halts the route work: it waits for the
// route.exe runs already under way and lets no further one begin, so that nothing of the table
// changes once the stop has answered; a start resumes it. Every route.exe run of the proxy
// passes here, and the long reconciliations ask halted() between routes to end early.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace vk {

inline constexpr const char* kDNSRouteWorkHaltedText = "DNS-прокси остановлен; маршрут не изменён";

class DNSRouteWorkGate {
 public:
  // Held across one run; empty (false) when the work is halted.
  class Pass {
   public:
    Pass() = default;
    explicit Pass(DNSRouteWorkGate* gate) : gate_(gate) {}
    Pass(Pass&& other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    Pass& operator=(Pass&&) = delete;
    ~Pass() {
      if (gate_ != nullptr) gate_->leave();
    }
    explicit operator bool() const { return gate_ != nullptr; }

   private:
    DNSRouteWorkGate* gate_ = nullptr;
  };

  Pass enter();
  // Blocks until the runs under way have ended; from its start no run begins. Idempotent.
  void halt();
  void resume();
  bool halted() const { return halted_.load(); }

 private:
  void leave();

  std::mutex mu_;
  std::condition_variable idle_;
  int running_ = 0;  // under mu_
  std::atomic<bool> halted_{false};
};

}  // namespace vk
