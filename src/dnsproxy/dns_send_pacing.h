// When the datagrams queued by one I/O context's handlers leave: the answers to the clients and
// the queries to the upstream servers.
//
// While the context keeps up with its listening socket, every kEarlyGroup queued datagrams leave
// at once, so that the upstream and the clients get work while the round of handlers goes on
// instead of after its end: a query then waits behind a few others, not behind the whole round.
// Once the context falls behind (its last read took as many queries as one read can), the
// datagrams of a round leave together at its end, in as few calls as the system takes, since
// then the calls per datagram cost the most. The context's reader says which holds.
//
// While requests wait for an admission slot, a query toward an upstream server leaves at once,
// however far the context has fallen behind: it holds a slot until its answer is back, and
// every moment it waits for the round's end is a moment more for every waiter.
//
// Include only inside the proxy: this header pulls in Asio.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>
#include <cstddef>

namespace vk {

class DNSSendPacing : public boost::asio::execution_context::service {
 public:
  using key_type = DNSSendPacing;
  static inline boost::asio::execution_context::id id;
  static constexpr std::size_t kEarlyGroup = 4;

  explicit DNSSendPacing(boost::asio::execution_context& ctx) : boost::asio::execution_context::service(ctx) {}

  static DNSSendPacing& of(const boost::asio::any_io_executor& ex) {
    return boost::asio::use_service<DNSSendPacing>(boost::asio::query(ex, boost::asio::execution::context));
  }

  // The reader's last read: whether it filled its batch, so that more queries wait.
  void setBehind(bool behind) { behind_.store(behind, std::memory_order_relaxed); }
  // With `queued` datagrams waiting for the round's end: whether they leave now.
  bool leaveNow(std::size_t queued) const { return queued >= kEarlyGroup && !behind_.load(std::memory_order_relaxed); }
  // The reader's last look at the admission queue: whether requests wait for a slot.
  void setSlotsAwaited(bool awaited) { slotsAwaited_.store(awaited, std::memory_order_relaxed); }
  // The same for the queries toward the upstream servers.
  bool queryLeavesNow(std::size_t queued) const {
    return slotsAwaited_.load(std::memory_order_relaxed) || leaveNow(queued);
  }

 private:
  void shutdown() override {}
  std::atomic<bool> behind_{false};
  std::atomic<bool> slotsAwaited_{false};
};

}  // namespace vk
