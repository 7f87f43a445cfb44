// The proxy's published UDP socket. It is read on every I/O context of the service, each
// through a lane: a descriptor of its own on that context, so the threads never share a
// reactor. Where a socket cannot be served by two contexts (Windows binds it to one completion
// port), it has one lane on one context that all the I/O threads run, read by one read per
// thread. The reader of a lane alone receives on it; the per-datagram tasks started by that
// reader answer through the same lane, whose lock keeps their sends and the reader's stop
// apart from its close.
//
// Where the system moves several datagrams in one call (Linux), a lane reads all the waiting
// queries at once, and the answers queued while its tasks run leave together, in groups or right
// after them as dns_send_pacing.h decides: the peers are woken once per group instead of once per
// datagram.
#pragma once

#include <array>
#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "dnsproxy/dns_send_pacing.h"
#include "dnsproxy/proxy_state.h"

namespace vk {

// The longest query a lane reads; a longer datagram is cut to it.
inline constexpr std::size_t kDNSProxyReadBuffer = 4096;
// Datagrams one batched read takes at most.
inline constexpr std::size_t kDNSProxyReadBatch = 16;
// Datagrams one read takes while the admission queue is full: each of them is refused, and the
// forwardings holding the slots wait behind every refusal read before their replies are taken,
// so an overloaded lane reads one at a time and the slots turn over between its reads.
inline constexpr std::size_t kDNSProxyReadBatchWhenFull = 1;

struct DNSProxyReceived {
  std::size_t size = 0;
  boost::asio::ip::udp::endpoint from;
};

// How I/O threads serve the proxy's socket: `contexts` I/O contexts, each run by
// `threadsPerContext` threads. Where a duplicate of the socket may live on another context,
// one single-threaded context per thread with a lane each; otherwise one context run by every
// thread.
struct DNSProxyIOShape {
  std::size_t contexts = 1;
  int threadsPerContext = 1;
};
DNSProxyIOShape dnsProxyIOShape(int threads);

class DNSProxyLane : public std::enable_shared_from_this<DNSProxyLane> {
 public:
  // Gets the outcome of a queued answer, on the lane's executor. Move-only, so that a
  // completion can own what it stores (an event) without a copy.
  using SentFn = std::move_only_function<void(Status)>;

  explicit DNSProxyLane(boost::asio::ip::udp::socket socket);

  // For the lane's reader only.
  boost::asio::ip::udp::socket& receiveSocket() { return socket_; }
  // True when receiveBatch reads (the platform moves several datagrams per call and tests
  // did not switch it off); otherwise the reader receives one datagram at a time.
  bool batched() const { return batched_; }
  // For tests: the one-datagram ways of a system without batching, on any system.
  void disableBatching() { batched_ = false; }
  // The reader's waits, started under the lock the close takes: a close on another thread then
  // never races a wait's start, and a closed lane ends the wait at once with bad_descriptor.
  boost::asio::awaitable<boost::system::error_code> waitReadable();
  boost::asio::awaitable<std::pair<boost::system::error_code, std::size_t>> receiveFrom(
      boost::asio::mutable_buffer buffer, boost::asio::ip::udp::endpoint& sender);
  // The datagrams waiting now, into buffers[i] and out[i], without waiting: 0 when none waits
  // (then `error` is clear) or on failure. A closed lane fails with bad_descriptor.
  std::size_t receiveBatch(std::span<std::array<std::uint8_t, kDNSProxyReadBuffer>> buffers,
                           std::span<DNSProxyReceived> out, boost::system::error_code& error);

  // One datagram, without waiting: a full send buffer drops the answer and the client retries.
  Status sendTo(std::span<const std::uint8_t> bytes, const boost::asio::ip::udp::endpoint& to);
  // The same, sent after the handlers already queued on the lane's executor have run, together
  // with every answer they queue, or earlier with the answers queued before it when the
  // context's pacing says so (then before this returns); `sent` (may be empty) then gets the
  // outcome.
  void queueSendTo(std::vector<std::uint8_t> bytes, const boost::asio::ip::udp::endpoint& to, SentFn sent);
  // Ends the pending read (from any thread); nothing once the lane is closed.
  void cancelReceive();
  void close();
  bool closed() const;

 private:
  struct Outgoing {
    std::vector<std::uint8_t> bytes;
    boost::asio::ip::udp::endpoint to;
    SentFn sent;
    Status outcome;  // set by the send
  };
  void flush();
  // Under sendMu_: each item's outcome.
  void sendLocked(std::vector<Outgoing>& items);

  boost::asio::ip::udp::socket socket_;
  DNSSendPacing& pacing_;  // its context's
  bool batched_;
  mutable std::mutex sendMu_;
  bool closed_ = false;
  std::vector<Outgoing> queued_;  // under sendMu_; a flush is posted while it is not empty
  // Under sendMu_: the list a flush emptied, kept so that queuing does not allocate anew.
  std::vector<Outgoing> spare_;
};

class DNSProxySocket final : public DNSProxyListener {
 public:
  // The bound socket becomes the first lane, on the socket's own executor.
  explicit DNSProxySocket(boost::asio::ip::udp::socket socket);
  // Adds a lane on another executor, through a duplicate of the first lane's descriptor, where
  // the platform lets a duplicate be served there. Only before the reader starts.
  Status addLane(const boost::asio::any_io_executor& executor);
  // Spreads the socket over the contexts of a shape, the first of them the socket's own: a lane
  // on each of the others, and one read per thread of a context on its lane. Only before the
  // reader starts.
  Status serveOn(std::span<const boost::asio::any_io_executor> contexts, const DNSProxyIOShape& shape);

  std::size_t laneCount() const { return lanes_.size(); }
  // The reads the reader keeps waiting on each lane at once.
  std::size_t readsPerLane() const { return readsPerLane_; }
  void setReadsPerLane(std::size_t reads) { readsPerLane_ = reads < 1 ? 1 : reads; }
  DNSProxyLane& lane(std::size_t index) { return *lanes_[index]; }

  // Raises the stop signal; every lane's reader sees it within a second.
  void stop() override { stopped_.store(true); }
  bool stopRequested() const { return stopped_.load(); }
  // Closes every lane.
  void close() override;

  // For tests: every lane reads and answers one datagram at a time, as without batching.
  void disableBatching();

  // For tests: the next datagram received on any lane is dropped and its read fails with this
  // error, as a Windows socket reports a reset or an oversized datagram.
  void injectReceiveError(boost::system::error_code error);
  // The injected error, once; none by default.
  boost::system::error_code takeInjectedReceiveError();

 private:
  std::vector<std::shared_ptr<DNSProxyLane>> lanes_;
  std::size_t readsPerLane_ = 1;
  std::atomic<bool> stopped_{false};
  // Read for every datagram: a flag the lanes only read, so that the lock is taken only while
  // a test has an error waiting.
  std::atomic<bool> hasInjected_{false};
  std::mutex injectedMu_;
  boost::system::error_code injected_;
};

// The proxy's UDP socket bound to `endpoint` on the first of the contexts and spread over all
// of them (serveOn), with the connection-reset report of Windows switched off (a refusal is
// only logged: the reader goes on after such a failure anyway). Fails with "listen udp
// ADDRESS:PORT: bind: ..." when the address cannot be taken.
Result<std::shared_ptr<DNSProxySocket>> bindDNSProxySocket(const boost::asio::ip::udp::endpoint& endpoint,
                                                           std::span<const boost::asio::any_io_executor> contexts,
                                                           const DNSProxyIOShape& shape,
                                                           const std::function<void(const std::string&)>& log);

}  // namespace vk
