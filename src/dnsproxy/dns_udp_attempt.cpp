#include "dnsproxy/dns_udp_attempt.h"

#include <algorithm>
#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <memory>
#include <mutex>
#include <utility>

#include "dnsproxy/dns_exchange.h"
#include "dnsproxy/dns_send_pacing.h"
#include "dnsproxy/dns_timer.h"
#include "platform/udp_batch.h"

namespace vk {

namespace asio = boost::asio;
using asio::ip::udp;
using boost::system::error_code;

namespace {

// Room for any UDP datagram.
constexpr std::size_t kDatagramRoom = 65535;
// Datagrams read at once from one socket.
constexpr std::size_t kReadBatch = 16;
// Attempts in flight on one socket at most; a busier moment opens another.
constexpr std::size_t kSocketInFlight = 64;

// An intrusive list of attempts through one of their links.
template <DNSUDPAttempt::Link DNSUDPAttempt::*L>
class AttemptList {
 public:
  bool empty() const { return head_ == nullptr; }
  DNSUDPAttempt* front() const { return head_; }
  DNSUDPAttempt* back() const { return tail_; }

  // Links `a` right after `before`, or first when `before` is null.
  void insertAfter(DNSUDPAttempt* before, DNSUDPAttempt& a) {
    DNSUDPAttempt::Link& link = a.*L;
    link.prev = before;
    link.next = before != nullptr ? (before->*L).next : head_;
    if (link.next != nullptr) {
      (link.next->*L).prev = &a;
    } else {
      tail_ = &a;
    }
    if (before != nullptr) {
      (before->*L).next = &a;
    } else {
      head_ = &a;
    }
    link.linked = true;
  }
  void pushBack(DNSUDPAttempt& a) { insertAfter(tail_, a); }

  // False when `a` was not in the list.
  bool unlink(DNSUDPAttempt& a) {
    DNSUDPAttempt::Link& link = a.*L;
    if (!link.linked) return false;
    if (link.prev != nullptr) {
      (link.prev->*L).next = link.next;
    } else {
      head_ = link.next;
    }
    if (link.next != nullptr) {
      (link.next->*L).prev = link.prev;
    } else {
      tail_ = link.prev;
    }
    link = {};
    return true;
  }

  static DNSUDPAttempt* previous(const DNSUDPAttempt& a) { return (a.*L).prev; }
  static DNSUDPAttempt* next(const DNSUDPAttempt& a) { return (a.*L).next; }

 private:
  DNSUDPAttempt* head_ = nullptr;
  DNSUDPAttempt* tail_ = nullptr;
};

using SendList = AttemptList<&DNSUDPAttempt::sendLink>;
using DeadlineList = AttemptList<&DNSUDPAttempt::deadlineLink>;
using ChannelList = AttemptList<&DNSUDPAttempt::channelLink>;

std::uint16_t queryID(std::span<const std::uint8_t> message) {
  return message.size() >= 2 ? static_cast<std::uint16_t>((message[0] << 8) | message[1]) : 0;
}

// A send error that belongs to the one datagram; any other is the socket's (an unreachable
// port reported for an earlier datagram, a closed socket) and ends every attempt on it.
bool datagramError(const error_code& ec) {
  return ec == asio::error::message_size || ec == asio::error::would_block || ec == asio::error::try_again ||
         ec == asio::error::no_buffer_space;
}

}  // namespace

// Ends its attempt once; left in the slot after that, it does nothing.
struct DNSUDPAttempt::Cancel {
  DNSUDPAttempt* attempt;
  void operator()(asio::cancellation_type);
};

// One connected socket toward one server and the attempts in flight on it.
struct DNSUDPChannel {
  DNSUDPChannel(const asio::any_io_executor& ex, const udp::endpoint& server) : socket(ex), endpoint(server) {}

  udp::socket socket;
  const udp::endpoint endpoint;
  ChannelList attempts;
  int uses = 0;
  bool retired = false;                    // takes no new attempt; closed once its attempts and its read have ended
  bool reading = false;                    // a wait for its datagrams is pending
  std::unique_ptr<std::uint8_t[]> single;  // where the system reads one datagram at a time: the pending read's room
};

// The deadlines of one clock on one context, in the order they come due, and the one timer
// set for the earliest.
struct DNSUDPAttemptDeadlines {
  const Clock* clock = nullptr;
  asio::any_io_executor executor;
  DeadlineList attempts;
  std::optional<DNSDeadlineTimer> timer;
  DNSUDPAttempt::Deadline armedAt;
  std::uint64_t generation = 0;  // of the timer in place; a replaced timer's ring is ignored
};

// The in-flight attempts of one context: the round's sends, the sockets with their attempts, and
// per clock the deadlines in the order they come due with one timer for the earliest. Lives and
// dies with its context.
class DNSUDPAttemptLists : public asio::execution_context::service {
 public:
  using key_type = DNSUDPAttemptLists;
  static inline asio::execution_context::id id;

  explicit DNSUDPAttemptLists(asio::execution_context& ctx)
      : asio::execution_context::service(ctx),
        pacing_(asio::use_service<DNSSendPacing>(ctx)),
        batched_(platform::udpBatchSupported()) {}

  static DNSUDPAttemptLists& of(const asio::any_io_executor& ex) {
    return asio::use_service<DNSUDPAttemptLists>(asio::query(ex, asio::execution::context));
  }

  void useOneDatagramCalls() {
    std::lock_guard lock(mu_);
    batched_ = false;
  }

  // Makes the attempt, or sets its error when no socket can carry it.
  void add(const asio::any_io_executor& ex, const Clock& clock, const udp::endpoint& server, DNSUDPAttempt& a) {
    bool flushNow = false;
    bool sendNow = false;
    {
      std::lock_guard lock(mu_);
      if (shutDown_) {
        end(a, asio::error::operation_aborted);
        return;
      }
      // What may fail comes first, while the attempt is in no list.
      DNSUDPChannel* channel = channelFor(ex, server, a.id_, a.error_);
      if (channel == nullptr) {
        a.ended_ = true;
        return;
      }
      DNSUDPAttemptDeadlines& queue = queueFor(ex, clock);
      if (!queue.timer || a.deadline_ < queue.armedAt) arm(queue, a.deadline_);
      if (!channel->reading) read(*channel);
      a.deadlines_ = &queue;
      a.channel_ = channel;
      channel->attempts.pushBack(a);
      if (++channel->uses >= DNSUDPAttempt::kSocketUses) channel->retired = true;
      // Nearly every attempt comes due after all the others of its clock: the walk stops at once.
      DNSUDPAttempt* before = queue.attempts.back();
      while (before != nullptr && before->deadline_ > a.deadline_) before = DeadlineList::previous(*before);
      queue.attempts.insertAfter(before, a);
      flushNow = sends_.empty();
      sends_.pushBack(a);
      sendNow = pacing_.queryLeavesNow(++sendsQueued_);
    }
    if (sendNow) flush();  // the flush posted for the first of them finds what is queued after
    if (!flushNow) return;
    // Posted, not run: the handlers ready now run first and queue their sends behind this one.
    try {
      asio::post(ex, [this] { flush(); });
    } catch (...) {
      remove(a);  // the attempt that is not made leaves nothing in the lists
      throw;
    }
  }

  void wait(DNSUDPAttempt& a, DNSUDPAttempt::Handler handler, asio::cancellation_slot slot,
            const asio::any_io_executor& ex) {
    std::lock_guard lock(mu_);
    a.executor_ = ex;
    if (a.ended_) {
      complete(a.executor_, std::move(handler), a.error_);
      return;
    }
    a.handler_.emplace(std::move(handler));
    if (slot.is_connected()) {
      a.slot_ = slot;
      slot.template emplace<DNSUDPAttempt::Cancel>(DNSUDPAttempt::Cancel{&a});
    }
  }

  // The awaiting coroutine's cancellation, from its slot.
  void cancel(DNSUDPAttempt& a) {
    std::lock_guard lock(mu_);
    a.slot_ = {};  // its handler is running: it cannot be cleared from here
    end(a, asio::error::operation_aborted);
  }

  // The attempt's destruction.
  void remove(DNSUDPAttempt& a) {
    std::lock_guard lock(mu_);
    unlinkAll(a);
    if (a.slot_.is_connected()) a.slot_.clear();
  }

 private:
  // Under mu_.
  void unlinkSend(DNSUDPAttempt& a) {
    if (sends_.unlink(a)) --sendsQueued_;
  }

  // Under mu_: takes the attempt off every list, and ends the read of a socket left without
  // attempts, so that nothing keeps the context running for it.
  void unlinkAll(DNSUDPAttempt& a) {
    unlinkSend(a);
    if (DNSUDPAttemptDeadlines* queue = a.deadlines_) {
      // Nothing left to watch: no timer keeps the context running. Otherwise the timer stays as
      // it is, and one that rings for an attempt already gone sets itself for the next.
      if (queue->attempts.unlink(a) && queue->attempts.empty()) queue->timer.reset();
    }
    // An attempt that has left its socket never looks at it again: the socket may be gone.
    if (DNSUDPChannel* channel = std::exchange(a.channel_, nullptr)) {
      channel->attempts.unlink(a);
      if (channel->attempts.empty() && channel->reading) {
        error_code ignored;
        channel->socket.cancel(ignored);  // its read ends with operation_aborted and settles it
      }
    }
  }

  // Under mu_: the attempt's outcome, handed to its waiting coroutine if there is one yet.
  void end(DNSUDPAttempt& a, error_code ec) {
    if (a.ended_) return;
    unlinkAll(a);
    a.ended_ = true;
    a.error_ = ec;
    if (a.slot_.is_connected()) a.slot_.clear();
    a.slot_ = {};
    if (a.handler_) {
      DNSUDPAttempt::Handler handler = std::move(*a.handler_);
      a.handler_.reset();
      if (answered_ != nullptr) {
        answered_->push_back(Ended{a.executor_, std::move(handler), ec});
      } else {
        complete(a.executor_, std::move(handler), ec);
      }
    }
  }

  // Posted, never run inline: the coroutine resumes after whatever ended its attempt.
  static void complete(const asio::any_io_executor& ex, DNSUDPAttempt::Handler handler, error_code ec) {
    asio::post(ex, [h = std::move(handler), ec]() mutable { std::move(h)(ec); });
  }

  // An attempt ended by its socket's read, whose coroutine resumes once the read is done.
  struct Ended {
    asio::any_io_executor executor;
    DNSUDPAttempt::Handler handler;
    error_code ec;
  };

  // Under mu_: a socket toward `server` that can carry an attempt with this identifier, or a
  // new one; null with `ec` set when none can be opened.
  DNSUDPChannel* channelFor(const asio::any_io_executor& ex, const udp::endpoint& server, std::uint16_t queryId,
                            error_code& ec) {
    for (const std::unique_ptr<DNSUDPChannel>& c : channels_) {
      if (c->retired || c->endpoint != server) continue;
      std::size_t inFlight = 0;
      bool taken = false;
      for (DNSUDPAttempt* other = c->attempts.front(); other != nullptr && !taken; other = ChannelList::next(*other)) {
        taken = other->id_ == queryId;
        ++inFlight;
      }
      if (!taken && inFlight < kSocketInFlight) return c.get();
    }
    auto channel = std::make_unique<DNSUDPChannel>(ex, server);
    channel->socket.open(server.protocol(), ec);
    // Connected: the kernel drops datagrams from any other source.
    if (!ec) channel->socket.connect(server, ec);
    // A send that would have to wait is a failed attempt, never a wait of its own.
    if (!ec) channel->socket.non_blocking(true, ec);
    if (ec) return nullptr;
    channels_.push_back(std::move(channel));
    return channels_.back().get();
  }

  // Under mu_: waits for the socket's datagrams.
  void read(DNSUDPChannel& c) {
    c.reading = true;
    if (batched_) {
      c.socket.async_wait(udp::socket::wait_read, [this, &c](const error_code& ec) { readable(c, ec, nullptr); });
      return;
    }
    if (!c.single) c.single = std::make_unique<std::uint8_t[]>(kDatagramRoom);
    c.socket.async_receive(asio::buffer(c.single.get(), kDatagramRoom),
                           [this, &c](const error_code& ec, std::size_t n) { readable(c, ec, &n); });
  }

  // The socket's wait ended (or its one-datagram read, with `received`): hands the datagrams
  // waiting on it, up to one read's batch, to their attempts, then waits again while attempts
  // remain.
  //
  // The coroutines of the attempts it ended resume right here, on their own thread once the
  // lock is dropped, rather than a round of the event loop later: each one holds an admission
  // slot until it has answered its client, and under load a round is long.
  void readable(DNSUDPChannel& c, error_code ec, const std::size_t* received) {
    std::vector<Ended> answered;
    {
      std::lock_guard lock(mu_);
      answered_ = &answered;
      c.reading = false;
      if (!ec && received != nullptr) deliver(c, std::span<const std::uint8_t>(c.single.get(), *received));
      if (!ec && !c.attempts.empty()) ec = drain(c);
      if (ec && ec != asio::error::operation_aborted) failSocket(c, ec);
      if (!c.attempts.empty()) {
        if (!shutDown_) read(c);
      } else if (c.retired) {
        close(c);
      }
      answered_ = nullptr;
    }
    // `c` may be gone from here on. Dispatched: inline on the coroutine's own executor, posted
    // to it from any other thread.
    for (Ended& e : answered) {
      asio::dispatch(e.executor, [h = std::move(e.handler), ec = e.ec]() mutable { std::move(h)(ec); });
    }
  }

  // Under mu_: a socket error says nothing of which attempt it belongs to, so it ends them all,
  // and the socket serves no more.
  void failSocket(DNSUDPChannel& c, const error_code& ec) {
    c.retired = true;
    while (DNSUDPAttempt* a = c.attempts.front()) end(*a, ec);
  }

  // Under mu_: the send of `a` failed with `ec`.
  void sendFailed(DNSUDPAttempt& a, const error_code& ec) {
    if (datagramError(ec)) {
      end(a, ec);
    } else {
      failSocket(*a.channel_, ec);
    }
  }

  // Under mu_: the datagrams waiting on the socket now, kReadBatch at most, so that a socket
  // that never runs dry (a flood) cannot hold the thread: more are read through the next wait,
  // after the handlers that are ready. A read error, if any.
  error_code drain(DNSUDPChannel& c) {
    if (!batched_) {
      for (std::size_t i = 1; i < kReadBatch && !c.attempts.empty(); ++i) {  // the wait's own read was the first
        error_code ec;
        const std::size_t n = c.socket.receive(asio::buffer(c.single.get(), kDatagramRoom), 0, ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) return {};
        if (ec) return ec;
        deliver(c, std::span<const std::uint8_t>(c.single.get(), n));
      }
      return {};
    }
    if (!buffers_) buffers_ = std::make_unique<Buffers>();
    std::array<platform::UDPReceiveSlot, kReadBatch> slots;
    for (std::size_t i = 0; i < kReadBatch; ++i) slots[i].buffer = (*buffers_)[i];
    int failure = 0;
    const std::size_t got =
        platform::receiveUDPBatch(static_cast<platform::NativeSocket>(c.socket.native_handle()), slots, failure);
    for (std::size_t i = 0; i < got; ++i)
      deliver(c, std::span<const std::uint8_t>(slots[i].buffer.data(), slots[i].size));
    return failure != 0 ? error_code(failure, boost::system::system_category()) : error_code();
  }

  // Under mu_: the datagram answers the attempt with its identifier if its question is that
  // attempt's too; anything else is dropped.
  void deliver(DNSUDPChannel& c, std::span<const std::uint8_t> datagram) {
    const std::uint16_t answerId = queryID(datagram);
    for (DNSUDPAttempt* a = c.attempts.front(); a != nullptr; a = ChannelList::next(*a)) {
      if (a->id_ != answerId) continue;
      if (dnsResponseMatchesQuery(a->query_, datagram)) {
        a->answer_.assign(datagram.begin(), datagram.end());
        end(*a, {});
      }
      return;
    }
  }

  // Under mu_: the socket goes, with nothing left on it.
  void close(DNSUDPChannel& c) {
    auto it = std::find_if(channels_.begin(), channels_.end(), [&c](const auto& p) { return p.get() == &c; });
    if (it == channels_.end()) return;
    std::swap(*it, channels_.back());
    channels_.pop_back();
  }

  DNSUDPAttemptDeadlines& queueFor(const asio::any_io_executor& ex, const Clock& clock) {
    for (const std::unique_ptr<DNSUDPAttemptDeadlines>& q : queues_) {
      if (q->clock == &clock) return *q;
    }
    queues_.push_back(std::make_unique<DNSUDPAttemptDeadlines>());
    queues_.back()->clock = &clock;
    queues_.back()->executor = ex;
    return *queues_.back();
  }

  // Under mu_.
  void arm(DNSUDPAttemptDeadlines& queue, DNSUDPAttempt::Deadline at) {
    queue.timer.reset();  // a wait still pending ends with operation_aborted and is ignored
    queue.timer.emplace(queue.executor, *queue.clock, at);
    queue.armedAt = at;
    const std::uint64_t generation = ++queue.generation;
    queue.timer->async_wait([this, &queue, generation](const error_code& ec) {
      if (!ec) ring(queue, generation);
    });
  }

  // Ends every attempt that has come due and sets the timer for the next one.
  void ring(DNSUDPAttemptDeadlines& queue, std::uint64_t generation) {
    std::lock_guard lock(mu_);
    if (generation != queue.generation) return;
    queue.timer.reset();
    const DNSUDPAttempt::Deadline now = queue.clock->steadyNow();
    while (DNSUDPAttempt* due = queue.attempts.front()) {
      if (due->deadline_ > now) {
        arm(queue, due->deadline_);
        return;
      }
      due->channel_->retired = true;  // its answer may still come: no later query meets it
      end(*due, asio::error::timed_out);
    }
  }

  // The round's sends, back to back, those of one socket in one call where the system can.
  void flush() {
    std::lock_guard lock(mu_);
    std::array<platform::UDPSendItem, platform::kUDPBatchMax> items;
    std::array<DNSUDPAttempt*, platform::kUDPBatchMax> batch{};
    while (DNSUDPAttempt* first = sends_.front()) {
      DNSUDPChannel& c = *first->channel_;
      if (!batched_) {
        unlinkSend(*first);
        error_code ec;
        c.socket.send(asio::buffer(first->query_.data(), first->query_.size()), 0, ec);
        if (ec) sendFailed(*first, ec);
        continue;
      }
      std::size_t count = 0;
      for (DNSUDPAttempt* a = first; a != nullptr && a->channel_ == &c && count < items.size();
           a = SendList::next(*a)) {
        batch[count] = a;
        items[count] = platform::UDPSendItem{a->query_, {}};
        ++count;
      }
      int failure = 0;
      const std::size_t sent = platform::sendUDPBatch(static_cast<platform::NativeSocket>(c.socket.native_handle()),
                                                      std::span(items.data(), count), failure);
      for (std::size_t i = 0; i < sent; ++i) unlinkSend(*batch[i]);
      // A send that stopped short is tried again from where it stopped, so that the one that
      // cannot leave fails first and alone, with its error, and the rest go on.
      if (sent == 0) {
        sendFailed(*first, failure != 0 ? error_code(failure, boost::system::system_category())
                                        : error_code(asio::error::fault));
      }
    }
  }

  void shutdown() override {
    std::vector<DNSUDPAttempt::Handler> waiting;
    std::vector<std::unique_ptr<DNSUDPChannel>> channels;
    {
      std::lock_guard lock(mu_);
      shutDown_ = true;
      for (const std::unique_ptr<DNSUDPAttemptDeadlines>& q : queues_) q->timer.reset();
      for (const std::unique_ptr<DNSUDPChannel>& c : channels_) {
        for (DNSUDPAttempt* a = c->attempts.front(); a != nullptr; a = ChannelList::next(*a)) {
          if (a->slot_.is_connected()) a->slot_.clear();
          a->slot_ = {};
          if (a->handler_) waiting.push_back(std::move(*a->handler_));
          a->handler_.reset();
        }
      }
    }
    // Their coroutines go with them; their attempts leave the lists as they go.
    waiting.clear();
    std::lock_guard lock(mu_);
    channels.swap(channels_);
    for (std::unique_ptr<DNSUDPChannel>& c : channels) {
      error_code ignored;
      c->socket.close(ignored);
    }
  }

  using Buffers = std::array<std::array<std::uint8_t, kDatagramRoom>, kReadBatch>;

  DNSSendPacing& pacing_;  // its context's
  bool batched_;
  std::mutex mu_;
  bool shutDown_ = false;
  SendList sends_;
  std::size_t sendsQueued_ = 0;                                  // in sends_
  std::vector<std::unique_ptr<DNSUDPAttemptDeadlines>> queues_;  // one per clock seen, rarely more than one
  std::vector<std::unique_ptr<DNSUDPChannel>> channels_;
  std::unique_ptr<Buffers> buffers_;        // the room of one socket's read, shared: reads run one at a time
  std::vector<Ended>* answered_ = nullptr;  // under mu_: set while a read hands out answers
};

void DNSUDPAttempt::Cancel::operator()(asio::cancellation_type) {
  if (DNSUDPAttempt* a = std::exchange(attempt, nullptr)) a->lists_->cancel(*a);
}

DNSUDPAttempt::DNSUDPAttempt(const asio::any_io_executor& ex, const Clock& clock, Deadline deadline,
                             const udp::endpoint& server, std::span<const std::uint8_t> query)
    : lists_(&DNSUDPAttemptLists::of(ex)), executor_(ex), query_(query), id_(queryID(query)), deadline_(deadline) {
  lists_->add(ex, clock, server, *this);
}

void DNSUDPAttempt::useOneDatagramCalls(const asio::any_io_executor& ex) {
  DNSUDPAttemptLists::of(ex).useOneDatagramCalls();
}

DNSUDPAttempt::~DNSUDPAttempt() { lists_->remove(*this); }

void DNSUDPAttempt::wait(Handler handler, asio::cancellation_slot slot, const asio::any_io_executor& ex) {
  lists_->wait(*this, std::move(handler), slot, ex);
}

}  // namespace vk
