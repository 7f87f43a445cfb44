#include "dnsproxy/dns_proxy_reader.h"

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <tuple>
#include <vector>

#include "core/service_log.h"
#include "dnsproxy/dns_queue.h"

namespace vk {
namespace asio = boost::asio;

// Shared by the lanes of one socket: a read error on one ends them all, as the socket is one.
// Outside the unnamed namespace: the reader's coroutine frame holds it.
struct ReaderShared {
  std::shared_ptr<DNSProxySocket> listener;
  std::atomic<bool> readFailed{false};
  bool ending() const { return listener->stopRequested() || readFailed.load(); }
};

namespace {

using LogFn = std::function<void(const std::string&)>;

struct LaneState {
  std::atomic<bool> done{false};
};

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

// What a lane does after a failed read: go on (true) or end the reader (false).
struct ReadFailures {
  int inRow = 0;
};

asio::awaitable<bool> afterReadError(ReaderShared& shared, DNSProxyLane& socket, const boost::system::error_code& error,
                                     ReadFailures& failures, asio::steady_timer& pause, const LogFn& log) {
  if (shared.ending()) co_return false;  // the watch cancelled the read
  if (dnsProxyReadEndsReader(error) || socket.closed()) {
    log(sformat("DNS Proxy read error: %v", error.message()));
    shared.readFailed.store(true);
    co_return false;
  }
  // A reset reported for an earlier reply, an oversized datagram: that datagram is lost, the
  // socket serves on. A run of them yields the thread rather than spin.
  if (++failures.inRow >= kDNSProxyReadFailurePause) {
    failures.inRow = 0;
    pause.expires_after(std::chrono::milliseconds(20));
    co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  co_return true;
}

void spawnHandler(const std::shared_ptr<ReaderShared>& shared, std::size_t lane, DNSQueryHandler& handler,
                  const asio::any_io_executor& executor, const std::uint8_t* bytes, std::size_t size,
                  const asio::ip::udp::endpoint& sender) {
  // The completion holds the lane until the handler is done with it: the lane's own count,
  // which only its thread touches, rather than the socket's, which every lane would share.
  DNSProxyLane& socket = shared->listener->lane(lane);
  asio::co_spawn(
      executor,
      handler.handleDNSProxyPacket(socket, DNSMessage(bytes, bytes + static_cast<std::ptrdiff_t>(size)), sender),
      [held = socket.shared_from_this()](std::exception_ptr) {});
}

// What a lane's read loop works with, whichever way it reads.
struct LaneReading {
  LaneReading(std::shared_ptr<ReaderShared> shared_, std::size_t lane_, DNSQueryHandler& handler_, const LogFn& log_,
              const asio::any_io_executor& executor_)
      : shared(std::move(shared_)),
        lane(lane_),
        handler(handler_),
        log(log_),
        executor(executor_),
        socket(shared->listener->lane(lane)),
        pacing(DNSSendPacing::of(executor)),
        pause(executor) {}

  // Before each read: false once the socket is ending. The reader never waits for its handlers.
  bool ready() const { return !shared->ending(); }
  // After a failed read: false when the reader ends.
  asio::awaitable<bool> failed(const boost::system::error_code& error) {
    co_return co_await afterReadError(*shared, socket, error, failures, pause, log);
  }
  void spawn(const std::uint8_t* bytes, std::size_t size, const asio::ip::udp::endpoint& sender) {
    failures.inRow = 0;
    spawnHandler(shared, lane, handler, executor, bytes, size, sender);
  }

  std::shared_ptr<ReaderShared> shared;
  std::size_t lane;
  DNSQueryHandler& handler;
  const LogFn& log;
  asio::any_io_executor executor;
  DNSProxyLane& socket;
  DNSSendPacing& pacing;
  asio::steady_timer pause;
  ReadFailures failures;
};

// One datagram per read, through the socket layer's own receive.
asio::awaitable<void> readOneAtATime(LaneReading& r) {
  std::array<std::uint8_t, kDNSProxyReadBuffer> buffer{};
  while (r.ready()) {
    asio::ip::udp::endpoint sender;
    auto [error, size] = co_await r.socket.receiveFrom(asio::buffer(buffer), sender);
    if (!error) error = r.shared->listener->takeInjectedReceiveError();
    if (error) {
      if (!co_await r.failed(error)) break;
      continue;
    }
    r.spawn(buffer.data(), size, sender);
  }
}

// Every datagram waiting at once; a wait for readability only when none is.
asio::awaitable<void> readBatches(LaneReading& r) {
  auto buffers = std::make_unique<std::array<std::array<std::uint8_t, kDNSProxyReadBuffer>, kDNSProxyReadBatch>>();
  std::array<DNSProxyReceived, kDNSProxyReadBatch> received;
  while (r.ready()) {
    boost::system::error_code error;
    // No more than the admission queue would take: a query read beyond that is refused, and
    // each refusal is a reply sent and a query more read while the slots' answers wait.
    const std::size_t room = r.handler.admissionRoom();
    const std::size_t want = std::clamp(room, kDNSProxyReadBatchWhenFull, received.size());
    r.pacing.setSlotsAwaited(room < kDNSQueueMaxWaiters);
    const std::size_t count = r.socket.receiveBatch(*buffers, std::span(received).first(want), error);
    r.pacing.setBehind(count == want);
    if (!error && count == 0) {
      error = co_await r.socket.waitReadable();
      if (!error) continue;
    }
    if (error) {
      if (!co_await r.failed(error)) break;
      continue;
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (const boost::system::error_code injected = r.shared->listener->takeInjectedReceiveError()) {
        if (!co_await r.failed(injected)) co_return;
        continue;
      }
      r.spawn((*buffers)[i].data(), received[i].size, received[i].from);
    }
    // The batch's handlers go first, so their queries leave before more are read; a lane
    // that drained the socket alone would hold every waiting query back behind its whole
    // backlog while the other lanes idle.
    if (count < want) {
      error = co_await r.socket.waitReadable();
      if (error && !co_await r.failed(error)) break;
    } else {
      co_await asio::post(r.executor, asio::use_awaitable);
    }
  }
}

asio::awaitable<void> readLane(std::shared_ptr<ReaderShared> shared, std::size_t lane, DNSQueryHandler& handler,
                               const LogFn& log) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto state = std::make_shared<LaneState>();
  asio::co_spawn(executor, watchLane(shared, lane, state), asio::detached);
  LaneReading reading(shared, lane, handler, log, executor);
  if (reading.socket.batched()) {
    co_await readBatches(reading);
  } else {
    co_await readOneAtATime(reading);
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
    for (std::size_t read = 0; read < listener->readsPerLane(); ++read) {
      lanes.push_back(asio::co_spawn(executor, readLane(shared, i, handler, log), asio::deferred));
    }
  }
  co_await asio::experimental::make_parallel_group(std::move(lanes))
      .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);

  // The published socket goes through the run state, which closes it; one never published is
  // only this reader's.
  const bool wasPublished = state.endDNSProxyReader(listener.get());
  if (!wasPublished) listener->close();
  if (wasPublished && hooks.onPublishedReaderExit) hooks.onPublishedReaderExit();
}

}  // namespace vk
