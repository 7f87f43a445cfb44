/*
 * Implements a UDP listener as a set of lanes, where each lane wraps one socket and guards it with
 * one mutex. A reader awaits waitReadable and then calls receiveBatch, or awaits receiveFrom for a
 * single datagram; answers go out at once through sendTo, or pass through queueSendTo into a list
 * that flush empties. The closed flag is tested under the same mutex that close takes, so no call
 * touches the descriptor after it is given up. Binding builds the first lane and serveOn adds one
 * for each further context, which must happen before reading starts.
 */
#include "dnsproxy/dns_proxy_socket.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <utility>

#include "base/format.h"
#include "platform/socket_handle.h"
#include "platform/udp_batch.h"

namespace vk {

namespace {

using boost::asio::ip::udp;

// Copies the raw socket address bytes. The length is clipped to the destination array, so the copy
// cannot overrun it.
platform::UDPAddress toUDPAddress(const udp::endpoint& endpoint) {
  platform::UDPAddress out;
  out.length = static_cast<std::uint32_t>(std::min<std::size_t>(endpoint.size(), out.bytes.size()));
  std::memcpy(out.bytes.data(), endpoint.data(), out.length);
  return out;
}

// The reverse copy. The endpoint has to be told its length through resize, and the clip to its
// capacity keeps both the copy and the resize within bounds.
udp::endpoint fromUDPAddress(const platform::UDPAddress& address) {
  udp::endpoint out;
  const std::size_t length = std::min<std::size_t>(address.length, out.capacity());
  std::memcpy(out.data(), address.bytes.data(), length);
  out.resize(length);
  return out;
}

boost::system::error_code systemError(int error) { return {error, boost::system::system_category()}; }

}  // namespace

DNSProxyLane::DNSProxyLane(udp::socket socket)
    : socket_(std::move(socket)),
      pacing_(DNSSendPacing::of(socket_.get_executor())),
      batched_(platform::udpBatchSupported()) {
  boost::system::error_code ignored;
  // Sends run while sendMu_ is held, so a send that waited for buffer room would also hold up
  // close and the other senders. Non-blocking mode makes it return with an error instead.
  socket_.non_blocking(true, ignored);
}

std::size_t DNSProxyLane::receiveBatch(std::span<std::array<std::uint8_t, kDNSProxyReadBuffer>> buffers,
                                       std::span<DNSProxyReceived> out, boost::system::error_code& error) {
  error.clear();
  std::array<platform::UDPReceiveSlot, kDNSProxyReadBatch> slots;
  // The smallest of the three bounds wins: with 12 buffers and 12 results left, 12 of the 16 slots
  // are offered.
  const std::size_t count = std::min({buffers.size(), out.size(), slots.size()});
  // The slots refer to the caller's buffers, so only sizes and senders are left to copy out after
  // the call.
  for (std::size_t i = 0; i < count; ++i) slots[i].buffer = buffers[i];
  int failure = 0;
  std::size_t got = 0;
  {
    // Under the lock, so a close on another thread never leaves the descriptor's number to a
    // socket opened after it.
    std::lock_guard guard(sendMu_);
    if (closed_) {
      error = boost::asio::error::bad_descriptor;
      return 0;
    }
    got = platform::receiveUDPBatch(static_cast<platform::NativeSocket>(socket_.native_handle()),
                                    std::span(slots.data(), count), failure);
  }
  if (failure != 0) {
    error = systemError(failure);
    return 0;
  }
  for (std::size_t i = 0; i < got; ++i) out[i] = DNSProxyReceived{slots[i].size, fromUDPAddress(slots[i].from)};
  return got;
}

namespace {
// `rest` completes a closed lane's wait after its bad_descriptor (the byte count of a receive).
template <typename Signature, typename Start, typename... Rest>
auto startUnlessClosed(std::mutex& mu, const bool& closed, const boost::asio::any_io_executor& executor, Start start,
                       Rest... rest) {
  // as_tuple hands the error code back as a value, so a cancelled or closed wait does not throw in
  // the reader's coroutine.
  auto token = boost::asio::as_tuple(boost::asio::use_awaitable);
  return boost::asio::async_initiate<decltype(token), Signature>(
      [&mu, &closed, executor, start = std::move(start), rest...](auto handler) mutable {
        // Held only while the operation is started, not while it waits. The mutex and the flag are
        // captured by reference, so the lane must outlive the wait.
        std::lock_guard guard(mu);
        if (!closed) {
          start(std::move(handler));
          return;
        }
        // Posted because the mutex is still held here: a handler run in place could resume the
        // coroutine, call back into the lane and lock the same non-recursive mutex again.
        boost::asio::post(executor, [handler = std::move(handler), rest...]() mutable {
          std::move(handler)(boost::system::error_code(boost::asio::error::bad_descriptor), rest...);
        });
      },
      token);
}
}  // namespace

boost::asio::awaitable<boost::system::error_code> DNSProxyLane::waitReadable() {
  auto [error] = co_await startUnlessClosed<void(boost::system::error_code)>(
      sendMu_, closed_, socket_.get_executor(),
      [this](auto handler) { socket_.async_wait(udp::socket::wait_read, std::move(handler)); });
  co_return error;
}

// The buffer and `sender` are written when the datagram arrives, so both must stay alive until the
// await ends.
boost::asio::awaitable<std::pair<boost::system::error_code, std::size_t>> DNSProxyLane::receiveFrom(
    boost::asio::mutable_buffer buffer, udp::endpoint& sender) {
  auto [error, size] = co_await startUnlessClosed<void(boost::system::error_code, std::size_t)>(
      sendMu_, closed_, socket_.get_executor(),
      [this, buffer, &sender](auto handler) { socket_.async_receive_from(buffer, sender, std::move(handler)); },
      std::size_t{0});
  co_return std::pair{error, size};
}

Status DNSProxyLane::sendTo(std::span<const std::uint8_t> bytes, const udp::endpoint& to) {
  std::lock_guard guard(sendMu_);
  if (closed_) return fail("use of closed network connection");
  boost::system::error_code ec;
  socket_.send_to(boost::asio::buffer(bytes.data(), bytes.size()), to, 0, ec);
  if (ec) return fail(ec.message());
  return {};
}

// The lane must be owned by a shared_ptr, since the posted flush holds a reference that keeps it
// alive until the flush has run.
void DNSProxyLane::queueSendTo(std::vector<std::uint8_t> bytes, const udp::endpoint& to, SentFn sent) {
  bool first = false;
  bool now = false;
  {
    std::lock_guard guard(sendMu_);
    // Read before the push, so only the answer that finds the queue empty posts a flush. Three
    // answers queued in one round give true, false, false: one post, which sends all three.
    first = queued_.empty();
    queued_.push_back(Outgoing{std::move(bytes), to, std::move(sent), {}});
    now = pacing_.leaveNow(queued_.size());
  }
  // Called after the lock is released, because flush takes it again. The `sent` callbacks then run
  // inside this call. If an earlier answer had posted a flush, that one later finds the queue
  // empty or holding newer answers.
  if (now) {
    flush();  // the flush posted for the first of them finds what is queued after
    return;
  }
  // Posted, not run: the handlers ready now run first and queue their answers behind this one.
  if (first) boost::asio::post(socket_.get_executor(), [self = shared_from_this()] { self->flush(); });
}

// Fills in outcomes but calls no callback, since the caller holds sendMu_. An item that leaves
// keeps its default outcome, which is success.
void DNSProxyLane::sendLocked(std::vector<Outgoing>& items) {
  if (closed_) {
    for (Outgoing& item : items) item.outcome = fail("use of closed network connection");
    return;
  }
  if (!batched_) {
    for (Outgoing& item : items) {
      boost::system::error_code ec;
      socket_.send_to(boost::asio::buffer(item.bytes), item.to, 0, ec);
      if (ec) item.outcome = fail(ec.message());
    }
    return;
  }
  const auto native = static_cast<platform::NativeSocket>(socket_.native_handle());
  std::array<platform::UDPSendItem, platform::kUDPBatchMax> batch;
  std::size_t next = 0;
  // Each pass either sends its whole group or steps over one failed item, so the loop ends even if
  // nothing can be sent. With five items and the third refused, the first call sends two, item 2
  // gets the error, and the next pass starts at item 3.
  while (next < items.size()) {
    const std::size_t count = std::min(items.size() - next, batch.size());
    for (std::size_t i = 0; i < count; ++i) {
      batch[i] = platform::UDPSendItem{items[next + i].bytes, toUDPAddress(items[next + i].to)};
    }
    int failure = 0;
    const std::size_t sent = platform::sendUDPBatch(native, std::span(batch.data(), count), failure);
    next += sent;
    // The first one left failed: it is dropped with its error and the rest go on.
    if (sent < count) {
      items[next].outcome = fail(failure != 0 ? systemError(failure).message() : std::string("send failed"));
      ++next;
    }
  }
}

void DNSProxyLane::flush() {
  std::vector<Outgoing> items;
  {
    std::lock_guard guard(sendMu_);
    // The first swap takes the spare list, which is empty but has capacity; the second trades it
    // for the queue. New answers can then be queued while this batch is being reported.
    items.swap(spare_);
    items.swap(queued_);  // the queue goes on in the spare list's room
    sendLocked(items);
  }
  // Run without the lock, so a callback may queue another answer or close the lane.
  for (Outgoing& item : items) {
    if (item.sent) item.sent(std::move(item.outcome));
  }
  // Frees the payloads and callbacks outside the lock but keeps the list's capacity.
  items.clear();
  std::lock_guard guard(sendMu_);
  // Another flush, such as one started from a callback, may already have returned a list, so the
  // roomier of the two is kept. spare_ only ever receives cleared lists, which flush relies on
  // when it swaps.
  if (spare_.capacity() < items.capacity()) spare_.swap(items);
}

void DNSProxyLane::cancelReceive() {
  std::lock_guard guard(sendMu_);
  if (closed_) return;
  boost::system::error_code ignored;
  socket_.cancel(ignored);
}

// Answers still queued are not dropped silently: the flush already posted for them reports each as
// failed. Closing again is harmless.
void DNSProxyLane::close() {
  std::lock_guard guard(sendMu_);
  closed_ = true;
  boost::system::error_code ignored;
  socket_.close(ignored);
}

bool DNSProxyLane::closed() const {
  std::lock_guard guard(sendMu_);
  return closed_;
}

// The error is stored before the flag is raised. Passing a clear error code withdraws one that was
// waiting.
void DNSProxySocket::injectReceiveError(boost::system::error_code error) {
  std::lock_guard guard(injectedMu_);
  injected_ = error;
  hasInjected_.store(static_cast<bool>(error));
}

boost::system::error_code DNSProxySocket::takeInjectedReceiveError() {
  if (!hasInjected_.load()) return {};
  std::lock_guard guard(injectedMu_);
  hasInjected_.store(false);
  // Two readers may both see the flag raised; the exchange under the lock gives the error to one
  // and a clear code to the other.
  return std::exchange(injected_, {});
}

DNSProxySocket::DNSProxySocket(udp::socket socket) {
  lanes_.push_back(std::make_shared<DNSProxyLane>(std::move(socket)));
}

// Four threads give {4, 1} where duplicates can be served elsewhere and {1, 4} where they cannot.
// Zero or a negative count is treated as one thread.
DNSProxyIOShape dnsProxyIOShape(int threads) {
  const int n = threads < 1 ? 1 : threads;
  if (platform::socketDuplicatesServeOtherContexts()) return {static_cast<std::size_t>(n), 1};
  return {1, n};
}

Status DNSProxySocket::addLane(const boost::asio::any_io_executor& executor) {
  if (!platform::socketDuplicatesServeOtherContexts()) {
    return fail("DNS proxy socket: a copy of the socket cannot be served by another I/O context here");
  }
  udp::socket& first = lanes_.front()->receiveSocket();
  boost::system::error_code ec;
  const udp::endpoint local = first.local_endpoint(ec);
  if (ec) return fail(sformat("DNS proxy socket: %s", ec.message()));
  auto copy = platform::duplicateSocketHandle(static_cast<platform::NativeSocket>(first.native_handle()));
  if (!copy) return fail(copy.error());
  udp::socket socket(executor);
  // The new socket owns the duplicate only once assign succeeds, which is why the failure branch
  // closes the handle itself.
  socket.assign(local.protocol(), static_cast<udp::socket::native_handle_type>(*copy), ec);
  if (ec) {
    platform::closeSocketHandle(*copy);  // not adopted: still ours
    return fail(sformat("DNS proxy socket: %s", ec.message()));
  }
  lanes_.push_back(std::make_shared<DNSProxyLane>(std::move(socket)));
  // A lane picks its batching from the platform, so a switch-off made earlier has to be carried
  // over to it.
  if (!lanes_.front()->batched()) lanes_.back()->disableBatching();
  return {};
}

Status DNSProxySocket::serveOn(std::span<const boost::asio::any_io_executor> contexts, const DNSProxyIOShape& shape) {
  // Starts at 1 because the first lane already serves contexts[0]. A failure leaves the lanes
  // added so far in place, and the caller has to close the socket.
  for (std::size_t i = 1; i < contexts.size(); ++i) {
    if (Status added = addLane(contexts[i]); !added) return added;
  }
  setReadsPerLane(static_cast<std::size_t>(shape.threadsPerContext));
  return {};
}

void DNSProxySocket::disableBatching() {
  for (auto& lane : lanes_) lane->disableBatching();
}

void DNSProxySocket::close() {
  for (auto& lane : lanes_) lane->close();
}

Result<std::shared_ptr<DNSProxySocket>> bindDNSProxySocket(const udp::endpoint& endpoint,
                                                           std::span<const boost::asio::any_io_executor> contexts,
                                                           const DNSProxyIOShape& shape,
                                                           const std::function<void(const std::string&)>& log) {
  const std::string address = endpoint.address().to_string();
  // IPv6 addresses are bracketed to keep the port apart, as in [::1]:53.
  const std::string where = endpoint.address().is_v6() ? "[" + address + "]:" + std::to_string(endpoint.port())
                                                       : address + ":" + std::to_string(endpoint.port());
  // Must come before front(), which is undefined on an empty span.
  if (contexts.empty()) return fail(sformat("listen udp %s: no I/O context", where));
  udp::socket socket(contexts.front());
  boost::system::error_code ec;
  socket.open(endpoint.protocol(), ec);
  if (!ec) socket.bind(endpoint, ec);
  if (ec) return fail(sformat("listen udp %s: bind: %s", where, ec.message()));
  if (Status off = platform::disableUDPConnectionReset(static_cast<platform::NativeSocket>(socket.native_handle()));
      !off && log) {
    log(sformat("DNS Proxy %s: %v", where, off.error()));
  }
  auto listener = std::make_shared<DNSProxySocket>(std::move(socket));
  if (Status served = listener->serveOn(contexts, shape); !served) {
    // Closes the lanes that were added before the failure along with the first.
    listener->close();
    return fail(served.error());
  }
  return listener;
}

}  // namespace vk
