#include "dnsproxy/dns_proxy_reader.h"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <vector>

#include "core/service_log.h"

namespace vk {
namespace asio = boost::asio;

namespace {

using LogFn = std::function<void(const std::string&)>;

// Shared by the lanes of one socket: a read error on one ends them all, as the socket is one.
struct ReaderShared {
  std::shared_ptr<DNSProxySocket> listener;
  std::atomic<bool> readFailed{false};
  bool ending() const { return listener->stopRequested() || readFailed.load(); }
};

struct LaneState {
  std::atomic<bool> done{false};
};

asio::awaitable<void> handleOne(std::shared_ptr<DNSProxySocket> listener, std::size_t lane, DNSQueryHandler& handler,
                                DNSMessage datagram, asio::ip::udp::endpoint client) {
  co_await handler.handleDNSProxyPacket(listener->lane(lane), std::move(datagram), client);
}

// Once a second, until the lane's loop is done: when the socket is ending, cancel the lane's
// pending read. A read is never raced against a timer of its own, which would cost a timer and
// a cancellation per datagram. The cancel repeats, so a read started just after one (on a
// multi-threaded executor) ends at the next.
asio::awaitable<void> watchLane(std::shared_ptr<ReaderShared> shared, std::size_t lane,
                                std::shared_ptr<LaneState> state) {
  asio::steady_timer tick(co_await asio::this_coro::executor);
  while (!state->done) {
    tick.expires_after(std::chrono::seconds(1));
    co_await tick.async_wait(asio::as_tuple(asio::use_awaitable));
    if (state->done) break;
    if (shared->ending()) shared->listener->lane(lane).cancelReceive();
  }
}

asio::awaitable<void> readLane(std::shared_ptr<ReaderShared> shared, std::size_t lane, DNSQueryHandler& handler,
                               const LogFn& log) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto state = std::make_shared<LaneState>();
  asio::co_spawn(executor, watchLane(shared, lane, state), asio::detached);
  DNSProxyLane& socket = shared->listener->lane(lane);
  std::array<std::uint8_t, kDNSProxyReadBuffer> buffer{};
  asio::steady_timer pause(executor);
  int failuresInRow = 0;
  while (!shared->ending()) {
    asio::ip::udp::endpoint sender;
    auto [error, size] = co_await socket.receiveSocket().async_receive_from(asio::buffer(buffer), sender,
                                                                            asio::as_tuple(asio::use_awaitable));
    if (!error) error = shared->listener->takeInjectedReceiveError();
    if (error) {
      if (shared->ending()) break;  // the watch cancelled the read
      if (dnsProxyReadEndsReader(error) || socket.closed()) {
        log(sformat("DNS Proxy read error: %v", error.message()));
        shared->readFailed.store(true);
        break;
      }
      // A reset reported for an earlier reply, an oversized datagram: that datagram is lost, the
      // socket serves on. A run of them yields the thread rather than spin.
      if (++failuresInRow >= kDNSProxyReadFailurePause) {
        failuresInRow = 0;
        pause.expires_after(std::chrono::milliseconds(20));
        co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      }
      continue;
    }
    failuresInRow = 0;
    asio::co_spawn(executor,
                   handleOne(shared->listener, lane, handler,
                             DNSMessage(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size)), sender),
                   asio::detached);
  }
  state->done.store(true);
}

}  // namespace

bool dnsProxyReadEndsReader(const boost::system::error_code& error) {
  return error == asio::error::bad_descriptor || error == asio::error::not_socket || error == asio::error::shut_down ||
         error == asio::error::operation_aborted;
}

asio::awaitable<void> runDNSProxyReader(std::shared_ptr<DNSProxySocket> listener, DNSQueryHandler& handler,
                                        DNSProxyRunState& state, DNSProxyReaderHooks hooks) {
  const LogFn log = [&hooks](const std::string& line) {
    if (hooks.log) {
      hooks.log(line);
    } else {
      serviceLogf("%s", line);
    }
  };
  auto shared = std::make_shared<ReaderShared>();
  shared->listener = listener;

  using LaneOp = decltype(asio::co_spawn(std::declval<asio::any_io_executor>(), std::declval<asio::awaitable<void>>(),
                                         asio::deferred));
  std::vector<LaneOp> lanes;
  for (std::size_t i = 0; i < listener->laneCount(); ++i) {
    const asio::any_io_executor executor = listener->lane(i).receiveSocket().get_executor();
    lanes.push_back(asio::co_spawn(executor, readLane(shared, i, handler, log), asio::deferred));
  }
  co_await asio::experimental::make_parallel_group(std::move(lanes))
      .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);

  listener->close();
  bool wasPublished = false;
  {
    std::lock_guard guard(state.dnsProxyStateMu);
    if (state.dnsProxyRuntime.conn.get() == listener.get()) {
      state.dnsProxyRuntime.conn.reset();
      state.dnsProxyRuntime.listenAddress.clear();
      state.dnsProxyRunning.store(0);
      wasPublished = true;
    }
  }
  if (wasPublished && hooks.onPublishedReaderExit) hooks.onPublishedReaderExit();
}

}  // namespace vk
