/*
 * Serves DNS over loopback sockets with replies built from the query's own bytes. start() binds
 * the sockets and gives each lane its own io_context and thread; callbacks then re-arm themselves
 * until stop(). In scripted mode a single lane serves both transports: a query is recorded, takes
 * the next action, and repliesFor turns that into messages which UDP sends one by one and TCP
 * frames into one write. Reflect mode skips the record and the script, so its UDP lanes share only
 * an atomic counter and a read-only record. The script, the default action and the recorded
 * queries are guarded by one mutex, as tests touch them while the lanes run.
 */
#include "fake_upstream.h"

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <functional>
#include <optional>

#include "base/format.h"

#if __has_include(<sys/socket.h>)
#include <sys/socket.h>
#endif

namespace vk::testing {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using boost::system::error_code;

namespace {

// A record parsed once into wire form, so reflect mode need not parse text for each query.
struct PackedA {
  std::array<std::uint8_t, 4> address{};
  std::uint32_t ttl = 0;
};

std::optional<PackedA> packRecord(const FakeARecord& r) {
  error_code ec;
  const auto a = asio::ip::make_address_v4(r.address, ec);
  if (ec) return std::nullopt;
  return PackedA{a.to_bytes(), r.ttl};
}

// A record whose address is not valid IPv4 is left out, and the answer's record count shrinks with
// it.
std::vector<PackedA> packRecords(const std::vector<FakeARecord>& records) {
  std::vector<PackedA> out;
  for (const auto& r : records) {
    if (auto p = packRecord(r)) out.push_back(*p);
  }
  return out;
}

// High byte first, as DNS wants it: 300 goes out as 01 2c.
void putU16(std::vector<std::uint8_t>& out, std::size_t v) {
  out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xff));
  out.push_back(static_cast<std::uint8_t>(v & 0xff));
}

// The end of the first question, or nothing when it cannot be walked.
std::optional<std::size_t> questionEnd(std::span<const std::uint8_t> q) {
  // The header is 12 bytes, and bytes 4 and 5 hold the question count.
  if (q.size() < 12 || (q[4] == 0 && q[5] == 0)) return std::nullopt;
  std::size_t at = 12;
  for (;;) {
    if (at >= q.size()) return std::nullopt;
    const std::uint8_t b = q[at];
    if (b == 0) {
      ++at;
      break;
    }
    // A compression pointer takes two bytes and ends the name.
    if (b >= 0xc0) {
      at += 2;
      break;
    }
    if (b >= 0x40) return std::nullopt;
    // Steps over the length byte and the label. For a name a.b the walk goes 12, 14, 16, and past
    // the zero byte to 17; type and class then end the question at 21.
    at += 1 + static_cast<std::size_t>(b);
  }
  if (at + 4 > q.size()) return std::nullopt;
  return at + 4;
}

// Writes into `out` (kept for its capacity); false when the query has no readable question.
bool buildAnswerInto(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> query,
                     const std::vector<PackedA>& records, int rcode, bool truncated) {
  out.clear();
  const auto end = questionEnd(query);
  if (!end) return false;
  out.push_back(query[0]);
  out.push_back(query[1]);
  // 0x79 keeps the opcode and RD and drops the other flags, so a query byte of 0x01 becomes 0x81,
  // or 0x83 when truncated.
  out.push_back(static_cast<std::uint8_t>(0x80 | (query[2] & 0x79) | (truncated ? 0x02 : 0)));
  out.push_back(static_cast<std::uint8_t>(0x80 | (rcode & 0x0f)));
  // One question whatever the query claimed, because only the first is copied. The last two counts
  // are zero, so additional records of the query, such as EDNS, are not echoed.
  putU16(out, 1);
  putU16(out, records.size());
  putU16(out, 0);
  putU16(out, 0);
  out.insert(out.end(), query.begin() + 12, query.begin() + static_cast<std::ptrdiff_t>(*end));
  for (const PackedA& r : records) {
    // The name is a pointer to offset 12, where the copied question starts. Type A, class IN, the
    // TTL and a data length of 4 follow.
    const std::uint8_t rr[] = {0xc0,
                               0x0c,
                               0x00,
                               0x01,
                               0x00,
                               0x01,
                               static_cast<std::uint8_t>(r.ttl >> 24),
                               static_cast<std::uint8_t>((r.ttl >> 16) & 0xff),
                               static_cast<std::uint8_t>((r.ttl >> 8) & 0xff),
                               static_cast<std::uint8_t>(r.ttl & 0xff),
                               0x00,
                               0x04};
    out.insert(out.end(), std::begin(rr), std::end(rr));
    out.insert(out.end(), r.address.begin(), r.address.end());
  }
  return true;
}

// Both masks are non-zero, so the identifier is sure to differ: 0x1234 becomes 0x4891.
std::vector<std::uint8_t> withWrongID(std::vector<std::uint8_t> msg) {
  if (msg.size() >= 2) {
    msg[0] ^= 0x5a;
    msg[1] ^= 0xa5;
  }
  return msg;
}

// What goes back for one query, in order; empty for silence.
std::vector<std::vector<std::uint8_t>> repliesFor(const FakeDNSAction& action, std::span<const std::uint8_t> query) {
  using K = FakeDNSAction::Kind;
  // Stays empty when the question cannot be read, which the check after the switch turns into
  // silence.
  std::vector<std::uint8_t> reply;
  switch (action.kind) {
    case K::Silence:
      return {};
    case K::Answer:
    case K::WrongIDOnly:
      buildAnswerInto(reply, query, packRecords(action.records), 0, false);
      break;
    case K::Truncated:
      buildAnswerInto(reply, query, {}, 0, true);
      break;
    case K::ServFail:
      buildAnswerInto(reply, query, {}, 2, false);
      break;
    case K::NXDomain:
      buildAnswerInto(reply, query, {}, 3, false);
      break;
    case K::Raw:
      reply = action.raw;
      if (action.copyQueryID && reply.size() >= 2 && query.size() >= 2) {
        reply[0] = query[0];
        reply[1] = query[1];
      }
      break;
  }
  if (reply.empty()) return {};
  if (action.kind == K::WrongIDOnly) return {withWrongID(std::move(reply))};
  std::vector<std::vector<std::uint8_t>> out;
  // Copied before the move below, as both messages come from the same bytes.
  if (action.wrongIDFirst) out.push_back(withWrongID(reply));
  out.push_back(std::move(reply));
  return out;
}

std::vector<std::uint8_t> frameTCP(const FakeDNSAction& action, const std::vector<std::vector<std::uint8_t>>& replies) {
  std::vector<std::uint8_t> out;
  for (const auto& r : replies) {
    // Raw bytes get no length prefix, so a script can send a wrong or partial one over TCP.
    if (action.kind != FakeDNSAction::Kind::Raw) putU16(out, r.size());
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

}  // namespace

FakeDNSAction FakeDNSAction::answer(std::vector<FakeARecord> records) {
  FakeDNSAction a;
  a.records = std::move(records);
  return a;
}
FakeDNSAction FakeDNSAction::silence() {
  FakeDNSAction a;
  a.kind = Kind::Silence;
  return a;
}
FakeDNSAction FakeDNSAction::truncated() {
  FakeDNSAction a;
  a.kind = Kind::Truncated;
  return a;
}
FakeDNSAction FakeDNSAction::servFail() {
  FakeDNSAction a;
  a.kind = Kind::ServFail;
  return a;
}
FakeDNSAction FakeDNSAction::nxDomain() {
  FakeDNSAction a;
  a.kind = Kind::NXDomain;
  return a;
}
FakeDNSAction FakeDNSAction::wrongIDOnly(std::vector<FakeARecord> records) {
  FakeDNSAction a;
  a.kind = Kind::WrongIDOnly;
  a.records = std::move(records);
  return a;
}
FakeDNSAction FakeDNSAction::wrongIDThenRight(std::vector<FakeARecord> records) {
  FakeDNSAction a = answer(std::move(records));
  a.wrongIDFirst = true;
  return a;
}
FakeDNSAction FakeDNSAction::rawBytes(std::vector<std::uint8_t> bytes, bool copyQueryID) {
  FakeDNSAction a;
  a.kind = Kind::Raw;
  a.raw = std::move(bytes);
  a.copyQueryID = copyQueryID;
  return a;
}
// Works on a copy, so it chains onto the factories, as in servFail().after(d), and leaves the
// original action unchanged.
FakeDNSAction FakeDNSAction::after(std::chrono::milliseconds d) const {
  FakeDNSAction a = *this;
  a.delay = d;
  return a;
}

// One UDP socket served by one thread; the first lane also holds the TCP listener.
struct FakeUpstreamLane {
  // Declared first so that the sockets are destroyed before the context they use; the 1 tells Asio
  // that a single thread will run it.
  asio::io_context io{1};
  udp::socket udpSocket{io};
  std::optional<tcp::acceptor> acceptor;
  // Large enough for any UDP datagram, so none is cut short.
  std::array<std::uint8_t, 65536> in{};
  // Overwritten by the next receive; a reply sent later needs its own copy.
  udp::endpoint peer;
  std::vector<std::uint8_t> out;
};

namespace {

// Nothing stores a session: the pending callback's shared pointer keeps it alive, and it ends once
// a read or write fails. The next query is read only after the current reply is written, so
// queries sent back to back on one connection are answered in order.
class TCPSession : public std::enable_shared_from_this<TCPSession> {
 public:
  using Handler =
      std::function<std::pair<FakeDNSAction, std::vector<std::vector<std::uint8_t>>>(std::span<const std::uint8_t>)>;
  TCPSession(tcp::socket socket, Handler handler)
      : socket_(std::move(socket)), timer_(socket_.get_executor()), handler_(std::move(handler)) {}

  void readNext() {
    auto self = shared_from_this();
    asio::async_read(socket_, asio::buffer(prefix_), [self](error_code ec, std::size_t) {
      if (ec) return;
      // The prefix is big-endian: 01 02 means a body of 258 bytes.
      const std::size_t length = (static_cast<std::size_t>(self->prefix_[0]) << 8) | self->prefix_[1];
      self->body_.resize(length);
      asio::async_read(self->socket_, asio::buffer(self->body_), [self](error_code ec2, std::size_t) {
        if (!ec2) self->answer();
      });
    });
  }

 private:
  void answer() {
    auto [action, replies] = handler_(body_);
    // Silence keeps the connection open and goes on to the next query.
    if (replies.empty()) {
      readNext();
      return;
    }
    // Kept in a member because async_write needs the bytes until it completes.
    out_ = frameTCP(action, replies);
    auto self = shared_from_this();
    auto write = [self] {
      asio::async_write(self->socket_, asio::buffer(self->out_), [self](error_code ec, std::size_t) {
        if (!ec) self->readNext();
      });
    };
    if (action.delay.count() > 0) {
      timer_.expires_after(action.delay);
      timer_.async_wait([write](error_code ec) {
        if (!ec) write();
      });
    } else {
      write();
    }
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  Handler handler_;
  std::array<std::uint8_t, 2> prefix_{};
  std::vector<std::uint8_t> body_;
  std::vector<std::uint8_t> out_;
};

}  // namespace

struct FakeUpstream::Impl {
  // Held by pointer, since callbacks and threads keep raw lane addresses that must survive growth
  // of the vector.
  std::vector<std::unique_ptr<FakeUpstreamLane>> lanes;
  std::vector<PackedA> reflect;

  // The receive loop of one lane, as a callback chain (cheap enough for reflect mode). Started
  // before the lane's thread runs; afterwards touched only by that thread.
  static void receive(FakeUpstream* self, FakeUpstreamLane* lane) {
    // Only one receive is pending per lane, so the buffer and peer stay untouched while
    // serveDatagram runs.
    lane->udpSocket.async_receive_from(asio::buffer(lane->in), lane->peer, [self, lane](error_code ec, std::size_t n) {
      if (ec == asio::error::operation_aborted) return;
      // Other errors (a port-unreachable note about an earlier reply): keep serving.
      if (!ec) serveDatagram(self, lane, std::span<const std::uint8_t>(lane->in.data(), n));
      receive(self, lane);
    });
  }

  static void serveDatagram(FakeUpstream* self, FakeUpstreamLane* lane, std::span<const std::uint8_t> query) {
    error_code sendEc;
    // Takes no lock and reuses the lane's reply buffer to keep the cost per query low.
    if (self->options_.reflect) {
      self->count_.fetch_add(1);
      if (buildAnswerInto(lane->out, query, self->impl_->reflect, 0, false)) {
        lane->udpSocket.send_to(asio::buffer(lane->out), lane->peer, 0, sendEc);
      }
      return;
    }
    // Recorded before the reply goes out, so waitForQueries may return while the answer is still
    // unsent or delayed.
    self->recordQuery("udp", query);
    const FakeDNSAction action = self->nextAction();
    auto replies = repliesFor(action, query);
    if (replies.empty()) return;
    if (action.delay.count() <= 0) {
      for (const auto& r : replies) lane->udpSocket.send_to(asio::buffer(r), lane->peer, 0, sendEc);
      return;
    }
    // The callback owns the timer, which would otherwise be cancelled on return. The lane goes on
    // serving meanwhile, so a later query can be answered before a delayed one.
    auto timer = std::make_shared<asio::steady_timer>(lane->io, action.delay);
    timer->async_wait([timer, lane, peer = lane->peer, replies = std::move(replies)](error_code ec) {
      if (ec) return;
      error_code e;
      for (const auto& r : replies) lane->udpSocket.send_to(asio::buffer(r), peer, 0, e);
    });
  }

  static std::pair<FakeDNSAction, std::vector<std::vector<std::uint8_t>>> serveTCP(
      FakeUpstream* self, std::span<const std::uint8_t> query) {
    if (self->options_.reflect) {
      self->count_.fetch_add(1);
      std::vector<std::uint8_t> reply;
      std::vector<std::vector<std::uint8_t>> replies;
      if (buildAnswerInto(reply, query, self->impl_->reflect, 0, false)) replies.push_back(std::move(reply));
      // A default action has no delay and is not Raw, so the session frames the reply with its
      // length and sends it at once.
      return {FakeDNSAction{}, std::move(replies)};
    }
    self->recordQuery("tcp", query);
    FakeDNSAction action = self->nextAction();
    auto replies = repliesFor(action, query);
    return {std::move(action), std::move(replies)};
  }

  static void accept(FakeUpstream* self, FakeUpstreamLane* lane) {
    lane->acceptor->async_accept([self, lane](error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted) return;
      if (!ec) {
        auto session = std::make_shared<TCPSession>(
            std::move(socket), [self](std::span<const std::uint8_t> query) { return serveTCP(self, query); });
        session->readNext();
      }
      // Accepts again after other errors too, so one failed connection does not end the listener.
      accept(self, lane);
    });
  }
};

FakeUpstream::FakeUpstream(FakeUpstreamOptions options)
    : options_(std::move(options)), impl_(std::make_unique<Impl>()) {}

// All sockets are bound before any thread starts, so an early return only has to destroy the
// object, whose stop() finds nothing to join.
Result<std::unique_ptr<FakeUpstream>> FakeUpstream::start(FakeUpstreamOptions options) {
  error_code ec;
  const auto address = asio::ip::make_address(options.address, ec);
  if (ec) return fail("fake upstream: bad address " + options.address);
  std::unique_ptr<FakeUpstream> up(new FakeUpstream(options));
  Impl& impl = *up->impl_;
  if (options.reflect) {
    auto r = packRecord(options.reflectRecord);
    if (!r) return fail("fake upstream: bad reflect record " + options.reflectRecord.address);
    impl.reflect.push_back(*r);
  }
  int lanes = 1;
#ifdef SO_REUSEPORT
  // Without SO_REUSEPORT, or in scripted mode, there is one lane whatever threads says.
  if (options.reflect && options.threads > 1) lanes = options.threads;
#endif
  using ReusePort = asio::detail::socket_option::boolean<SOL_SOCKET,
#ifdef SO_REUSEPORT
                                                         SO_REUSEPORT
#else
                                                         SO_REUSEADDR
#endif
                                                         >;

  // UDP first, then TCP on the same port; with an OS-chosen port, try again when TCP has it.
  std::string lastError;
  for (int attempt = 0; attempt < 20 && impl.lanes.empty(); ++attempt) {
    auto lane = std::make_unique<FakeUpstreamLane>();
    lane->udpSocket.open(address.is_v4() ? udp::v4() : udp::v6(), ec);
    // Every socket sharing the port needs the option before its bind, the first one included.
    if (!ec && lanes > 1) lane->udpSocket.set_option(ReusePort(true), ec);
    if (!ec) lane->udpSocket.bind({address, options.port}, ec);
    if (ec) return fail(sformat("fake upstream: udp bind %s:%d: %s", options.address, options.port, ec.message()));
    // Reads the port back, since with port 0 the OS has only now chosen it; TCP must take the same
    // number.
    const std::uint16_t port = lane->udpSocket.local_endpoint().port();
    lane->acceptor.emplace(lane->io);
    lane->acceptor->open(address.is_v4() ? tcp::v4() : tcp::v6(), ec);
    if (!ec) lane->acceptor->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) lane->acceptor->bind({address, port}, ec);
    if (!ec) lane->acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      lastError = ec.message();
      // With a fixed port another round would only ask for the same one again.
      if (options.port != 0) break;
      continue;
    }
    up->port_ = port;
    impl.lanes.push_back(std::move(lane));
  }
  if (impl.lanes.empty()) return fail("fake upstream: tcp bind: " + lastError);
  // The extra lanes carry UDP only and join the port already chosen; TCP stays on the first.
  for (int i = 1; i < lanes; ++i) {
    auto lane = std::make_unique<FakeUpstreamLane>();
    lane->udpSocket.open(address.is_v4() ? udp::v4() : udp::v6(), ec);
    if (!ec) lane->udpSocket.set_option(ReusePort(true), ec);
    if (!ec) lane->udpSocket.bind({address, up->port_}, ec);
    if (ec) return fail("fake upstream: extra udp socket: " + ec.message());
    impl.lanes.push_back(std::move(lane));
  }

  for (auto& lane : impl.lanes) {
    // Queued before the thread starts, as run() returns at once when a context has no work.
    Impl::receive(up.get(), lane.get());
    FakeUpstreamLane* raw = lane.get();
    up->threads_.emplace_back([raw] { raw->io.run(); });
  }
  Impl::accept(up.get(), impl.lanes.front().get());
  return up;
}

FakeUpstream::~FakeUpstream() { stop(); }

// Must not be called from a serving thread, which would join itself. The sockets stay open, and
// the port taken, until the lanes are destroyed with the object.
void FakeUpstream::stop() {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    stopped_ = true;
  }
  // Every context is stopped before the first join; delayed replies still waiting are never sent.
  for (auto& lane : impl_->lanes) lane->io.stop();
  for (auto& t : threads_) t.join();
  threads_.clear();
}

void FakeUpstream::push(FakeDNSAction action) {
  std::lock_guard lock(mu_);
  script_.push_back(std::move(action));
}

void FakeUpstream::setDefault(FakeDNSAction action) {
  std::lock_guard lock(mu_);
  default_ = std::move(action);
}

FakeDNSAction FakeUpstream::nextAction() {
  std::lock_guard lock(mu_);
  // The default is copied, not used up, so it answers any number of queries.
  if (script_.empty()) return default_;
  FakeDNSAction a = std::move(script_.front());
  script_.pop_front();
  return a;
}

void FakeUpstream::recordQuery(std::string_view transport, std::span<const std::uint8_t> bytes) {
  {
    std::lock_guard lock(mu_);
    queries_.push_back(FakeDNSQuery{std::string(transport), std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
    // Counted under the same lock as the push, so a waiter that sees n queries also finds them in
    // queries().
    count_.fetch_add(1);
  }
  arrived_.notify_all();
}

std::vector<FakeDNSQuery> FakeUpstream::queries() const {
  std::lock_guard lock(mu_);
  return queries_;
}

// Succeeds at once when n queries have already arrived, even with a zero limit.
bool FakeUpstream::waitForQueries(std::size_t n, std::chrono::milliseconds limit) const {
  const auto until = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(mu_);
  // Reflect mode counts without notifying, so look again now and then.
  while (count_.load() < n) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return false;
    arrived_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(10)));
  }
  return true;
}

std::vector<std::uint8_t> FakeUpstream::buildAnswer(std::span<const std::uint8_t> query,
                                                    const std::vector<FakeARecord>& records, int rcode,
                                                    bool truncated) {
  std::vector<std::uint8_t> out;
  if (!buildAnswerInto(out, query, packRecords(records), rcode, truncated)) out.clear();
  return out;
}

// Writes each label with its length in front: a.b becomes 01 61 01 62 00, and a trailing dot gives
// the same bytes. Label lengths are not checked, so the caller must keep them within the DNS limit
// of 63.
std::vector<std::uint8_t> FakeUpstream::buildQuery(std::uint16_t id, std::string_view name, std::uint16_t type) {
  std::vector<std::uint8_t> out;
  putU16(out, id);
  putU16(out, 0x0100);
  putU16(out, 1);
  putU16(out, 0);
  putU16(out, 0);
  putU16(out, 0);
  std::size_t start = 0;
  while (start < name.size()) {
    std::size_t dot = name.find('.', start);
    if (dot == std::string_view::npos) dot = name.size();
    const std::string_view label = name.substr(start, dot - start);
    out.push_back(static_cast<std::uint8_t>(label.size()));
    out.insert(out.end(), label.begin(), label.end());
    start = dot + 1;
  }
  out.push_back(0);
  putU16(out, type);
  putU16(out, 1);
  return out;
}

}  // namespace vk::testing
