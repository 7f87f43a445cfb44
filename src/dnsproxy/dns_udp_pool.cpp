#include "dnsproxy/dns_udp_pool.h"

#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>
#include <map>
#include <mutex>
#include <vector>

namespace vk {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// Idle sockets kept per server: enough for the outstanding queries of a busy moment.
constexpr std::size_t kKeptPerEndpoint = 256;

// Lives and dies with its context, so no pooled socket outlives the reactor it is registered with.
class UDPPoolService : public asio::execution_context::service {
 public:
  using key_type = UDPPoolService;
  static inline asio::execution_context::id id;

  explicit UDPPoolService(asio::execution_context& ctx) : asio::execution_context::service(ctx) {}

  dnsUDPSocketLease::Pooled take(const asio::ip::udp::endpoint& endpoint) {
    std::lock_guard lock(mu_);
    auto it = idle_.find(endpoint);
    if (it == idle_.end() || it->second.empty()) return {};
    dnsUDPSocketLease::Pooled out = std::move(it->second.back());
    it->second.pop_back();
    return out;
  }

  // Keeps the socket unless the pool is full or closed.
  void give(const asio::ip::udp::endpoint& endpoint, dnsUDPSocketLease::Pooled pooled) {
    std::lock_guard lock(mu_);
    if (shutDown_) return;
    std::vector<dnsUDPSocketLease::Pooled>& kept = idle_[endpoint];
    if (kept.size() < kKeptPerEndpoint) kept.push_back(std::move(pooled));
  }

 private:
  void shutdown() override {
    std::map<asio::ip::udp::endpoint, std::vector<dnsUDPSocketLease::Pooled>> closing;
    {
      std::lock_guard lock(mu_);
      shutDown_ = true;
      closing.swap(idle_);
    }
  }

  std::mutex mu_;
  bool shutDown_ = false;
  std::map<asio::ip::udp::endpoint, std::vector<dnsUDPSocketLease::Pooled>> idle_;
};

UDPPoolService& poolOf(const asio::any_io_executor& ex) {
  return asio::use_service<UDPPoolService>(asio::query(ex, asio::execution::context));
}

}  // namespace

dnsUDPSocketLease dnsUDPSocketLease::take(const asio::any_io_executor& ex, const asio::ip::udp::endpoint& endpoint,
                                          error_code& ec) {
  UDPPoolService& pool = poolOf(ex);
  Pooled pooled = pool.take(endpoint);
  if (!pooled.socket) {
    pooled.socket = std::make_unique<Socket>(ex);
    pooled.socket->open(endpoint.protocol(), ec);
    // Connected: the kernel drops datagrams from any other source.
    if (!ec) pooled.socket->connect(endpoint, ec);
    // A send that would have to wait is a failed attempt, never a wait of its own.
    if (!ec) pooled.socket->non_blocking(true, ec);
  }
  return dnsUDPSocketLease(&pool, endpoint, std::move(pooled));
}

dnsUDPSocketLease::~dnsUDPSocketLease() {
  if (!socket_ || !reusable_ || uses_ + 1 >= kMaxUses) return;
  // A datagram that came after the answer (a copy of it) stays queued: the next query's read
  // drops it by the answer check, as it drops any datagram that is not its answer. Looking for
  // one here would cost a system call per query.
  static_cast<UDPPoolService*>(pool_)->give(endpoint_, Pooled{std::move(socket_), uses_ + 1});
}

}  // namespace vk
