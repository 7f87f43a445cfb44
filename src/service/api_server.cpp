#include "service/api_server.h"

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/text.h"
#include "core/service_log.h"
#include "platform/http_client.h"
#include "platform/socket_handle.h"
#include "service/api_http.h"

namespace vk {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr int kIOThreads = 2;
constexpr std::size_t kMaxConnections = kServiceAPIMaxConnections;
// A connection whose request is in a handler cannot make room for a new one, so requests other
// than the window's status poll and ping may be in handlers on this many connections at once
// (a further one gets 503): the rest of the table can always make room for those two.
constexpr std::size_t kKeptForStatus = 32;
constexpr std::size_t kMaxOtherHandlers = kMaxConnections - kKeptForStatus;
// When every connection at the cap is in a handler or still waits for its first reply, nobody
// can make room: a new connection is still taken, up to this many beyond the cap, and is served
// only the status poll and ping (anything else gets 503), so the window's poll is never refused.
// Beyond them the server takes no connection until there is room again: the system holds the
// newcomers in its queue, so none is closed without a reply.
constexpr std::size_t kStatusOverflow = kKeptForStatus;
constexpr std::size_t kMaxTaken = kMaxConnections + kStatusOverflow;
// How often a server out of room looks again whether a connection has gone or can make room.
constexpr std::chrono::milliseconds kRoomRecheck{10};

bool alwaysServed(std::string_view path) { return path == "/status" || path == "/ping"; }
// Handlers that wait (rule tests, the recovery check, a stop) each hold a thread for as long
// as they wait, and a quick request must never queue behind them: a thread is made whenever
// none is free. A connection has at most one request in a handler, so one thread per admitted
// connection, plus room for the tasks that run after a reply, is never reached by waiting.
constexpr std::size_t kMaxWorkers = 2 * kMaxConnections;
// Threads beyond a few that have had nothing to do for this long end.
constexpr std::size_t kKeptWorkers = 4;
constexpr std::chrono::seconds kWorkerIdleEnd{30};
// After a reply that leaves request bytes unread, the connection is half-closed and drained
// for a moment, so the client reads the reply instead of a reset. A client that sends without
// waiting for "100 Continue" (ours does) may still be writing a refused body of twice the
// largest cap; draining it costs no memory, and a close before its end would fail its write.
constexpr std::chrono::seconds kLingerTime{2};
constexpr std::size_t kMaxLingerBytes = 2 * kMaxConfigBytes;

// The bytes the request bodies in progress hold together. A body takes its share before its
// read begins (its announced length, or its route's cap when none is announced, which is what
// the read may grow to) and gives it back once its handler is done with it.
class BodyBudget {
 public:
  explicit BodyBudget(std::size_t total) : free_(total) {}

  class Share {
   public:
    Share() = default;
    Share(BodyBudget* budget, std::size_t bytes) : budget_(budget), bytes_(bytes) {}
    Share(Share&& other) noexcept : budget_(std::exchange(other.budget_, nullptr)), bytes_(other.bytes_) {}
    Share& operator=(Share&& other) noexcept {
      if (this != &other) {
        release();
        budget_ = std::exchange(other.budget_, nullptr);
        bytes_ = other.bytes_;
      }
      return *this;
    }
    ~Share() { release(); }
    void release() {
      if (budget_) std::exchange(budget_, nullptr)->free_.fetch_add(bytes_);
    }

   private:
    BodyBudget* budget_ = nullptr;
    std::size_t bytes_ = 0;
  };

  std::optional<Share> take(std::size_t bytes) {
    std::size_t available = free_.load();
    do {
      if (bytes > available) return std::nullopt;
    } while (!free_.compare_exchange_weak(available, available - bytes));
    return Share(this, bytes);
  }

 private:
  std::atomic<std::size_t> free_;
};

// Threads made on demand (up to a bound) whenever no thread is free; each task runs to its
// end on one of them.
class RequestWorkers {
 public:
  explicit RequestWorkers(std::size_t maxThreads) : max_(maxThreads) {}
  ~RequestWorkers() { stop(); }
  RequestWorkers(const RequestWorkers&) = delete;
  RequestWorkers& operator=(const RequestWorkers&) = delete;

  void submit(std::function<void()> task) {
    std::vector<std::thread> ended;
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      tasks_.push_back(std::move(task));
      ended.swap(ended_);
      const bool spawned = tasks_.size() > idle_ && threads_.size() < max_ && spawn();
      if (!spawned) cv_.notify_one();
    }
    reap(ended);
  }

  bool idle() const {
    std::lock_guard lock(mu_);
    return tasks_.empty() && busy_ == 0;
  }

  // Queued tasks are dropped; running ones are waited for.
  void stop() {
    std::deque<std::function<void()>> dropped;
    std::vector<std::thread> all;
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      dropped.swap(tasks_);
      all.swap(ended_);
      for (auto& [id, t] : threads_) all.push_back(std::move(t));
      threads_.clear();
    }
    cv_.notify_all();
    for (auto& t : all) {
      if (t.joinable()) t.join();
    }
  }

 private:
  // Under the lock. Out of threads, the task waits for a busy one instead.
  bool spawn() {
    try {
      std::thread worker([this] { run(); });
      const std::thread::id id = worker.get_id();
      threads_.emplace(id, std::move(worker));
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }

  static void reap(std::vector<std::thread>& ended) {
    for (auto& t : ended) t.join();
  }

  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      ++idle_;
      const bool woken = cv_.wait_for(lock, kWorkerIdleEnd, [&] { return stopping_ || !tasks_.empty(); });
      --idle_;
      if (stopping_) return;
      if (!woken) {
        if (threads_.size() <= kKeptWorkers) continue;
        // Handed over for joining by the next submit (or the stop); this thread ends now.
        auto self = threads_.find(std::this_thread::get_id());
        ended_.push_back(std::move(self->second));
        threads_.erase(self);
        return;
      }
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      ++busy_;
      lock.unlock();
      task();
      task = nullptr;  // its captures go before the lock is taken again
      lock.lock();
      --busy_;
    }
  }

  const std::size_t max_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  std::unordered_map<std::thread::id, std::thread> threads_;
  std::vector<std::thread> ended_;
  std::size_t idle_ = 0;
  std::size_t busy_ = 0;
  bool stopping_ = false;
};

std::string peerText(const tcp::endpoint& ep) {
  const asio::ip::address address = ep.address();
  const std::string port = std::to_string(ep.port());
  if (address.is_v6()) return "[" + address.to_string() + "]:" + port;
  return address.to_string() + ":" + port;
}

class Session;

}  // namespace

struct ServiceAPIServer::Impl {
  Impl(ServiceAPIContext& ctx, ServiceAPIServerSeams testSeams)
      : context(ctx), seams(std::move(testSeams)), env{ctx, ctx.clock.now(), ctx.clock.steadyNow()} {}
  // Under sessionsMu, with the cap reached: of the sessions that have had a reply and wait on
  // their peers (for a request, a body or the taking of a reply), the one whose client holds
  // the most, the most requests on the connection and then the longest wait, is told to close;
  // null when every one runs a handler or still waits for its first reply.
  std::shared_ptr<Session> evictOneLocked();
  // Under sessionsMu: whether a new connection can be taken, now or by making room.
  bool roomLocked() const;
  ~Impl();

  Status listen();
  // Binds, or logs why not and tries again after a while: the port may be held for a time by
  // another program.
  void listenOrRetry();
  void accept();
  void onAccept(beast::error_code ec, tcp::socket socket);
  void forEachSession(const std::function<void(const std::shared_ptr<Session>&)>& fn);
  bool sessionsGone() {
    std::lock_guard lock(sessionsMu);
    return sessions.empty();
  }
  Status shutdown();
  // Closes every connection and ends the I/O threads; handlers still running are left.
  void stopIO();

  ServiceAPIContext& context;
  const ServiceAPIServerSeams seams;
  APIEnv env;
  std::atomic<std::uint16_t> boundPort{0};
  std::atomic<bool> draining{false};
  // On the accept strand: the failure last logged, so that a port held for long is told once.
  std::string lastListenError;
  // Declared before the sessions, whose shares go back to it.
  BodyBudget bodyBudget{context.bodyBudgetBytes};

  // Declared before the I/O objects: sessions destroyed with the io_context unregister here.
  std::mutex sessionsMu;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions;
  // Sessions told to close to make room for new connections, not yet gone.
  std::size_t evicting = 0;
  // Requests in handlers, the status poll and ping left out.
  std::atomic<std::size_t> otherHandlers{0};

  asio::io_context io{kIOThreads};
  // The acceptor and its retry timer are touched by accept completions and by the stop, which
  // may run on different I/O threads.
  asio::strand<asio::io_context::executor_type> acceptStrand = asio::make_strand(io);
  tcp::acceptor acceptor{acceptStrand};
  asio::steady_timer acceptRetry{acceptStrand};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::vector<std::thread> ioThreads;
  bool ioStopped = false;
  // Destroyed first: its tasks hold sessions, whose sockets need the io_context.
  RequestWorkers workers{kMaxWorkers};
};

namespace {

bool hostAllowed(const APIRequest& request, std::uint16_t port) {
  std::optional<std::string> host;
  for (const auto& [name, value] : request.headers) {
    if (!platform::http_detail::equalFoldASCII(name, "Host")) continue;
    if (host) return false;  // more than one
    host = value;
  }
  if (!host) return false;
  const std::string_view text = *host;
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || text.substr(colon + 1) != std::to_string(port)) return false;
  const std::string_view name = text.substr(0, colon);
  return name == "127.0.0.1" || platform::http_detail::equalFoldASCII(name, "localhost");
}

// Browsers name the page's origin on cross-origin requests and every POST, and say where a
// request comes from in Sec-Fetch-Site; the system's own clients send neither. A request the
// user typed into the address bar is "none".
bool fromWebPage(const APIRequest& request) {
  for (const auto& [name, value] : request.headers) {
    if (platform::http_detail::equalFoldASCII(name, "Origin")) return true;
    if (platform::http_detail::equalFoldASCII(name, "Sec-Fetch-Site") &&
        !platform::http_detail::equalFoldASCII(trimSpace(value), "none")) {
      return true;
    }
  }
  return false;
}

bool isJSONClientPost(const APIRequest& request) {
  if (fromWebPage(request)) return false;
  const std::string header = request.header("Content-Type").value_or("");
  std::string_view type = std::string_view(header).substr(0, header.find(';'));
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  return type == "application/json";
}

APIReply errorReply(int status, std::string_view message) {
  APIReply reply;
  writeJSON(reply, status, apiErrorReply(message));
  return reply;
}

bool isDisconnect(const beast::error_code& ec) {
  return ec == http::error::end_of_stream || ec == http::error::partial_message || ec == asio::error::eof ||
         ec == asio::error::connection_reset || ec == asio::error::connection_aborted ||
         ec == asio::error::operation_aborted || ec == asio::error::broken_pipe;
}

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(ServiceAPIServer::Impl& server, tcp::socket socket)
      : server_(server), socket_(std::move(socket)), timer_(socket_.get_executor()) {
    beast::error_code ec;
    const tcp::endpoint peer = socket_.remote_endpoint(ec);
    if (!ec) peer_ = peerText(peer);
  }
  ~Session() {
    std::lock_guard lock(server_.sessionsMu);
    server_.sessions.erase(this);
    if (evicted_) --server_.evicting;
  }

  void start() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->readHeader(); });
  }
  // From the shutdown: connections waiting for a request that has not begun are closed.
  void closeIfIdle() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      if (self->phase_ == Phase::Header && self->buffer_.size() == 0 && self->parser_ && !self->parser_->got_some()) {
        self->closeNow();
      }
    });
  }
  void forceClose() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->closeNow(); });
  }

  // Under the server's sessionsMu, to choose whom to evict. A connection is never cut off
  // before its first request has had its reply (or its 503): a client sending late, the
  // window's status poll on a loaded machine among them, would be left without a status line.
  // Later requests on a connection get no such shield, or pipelined pings never read could
  // hold their connections.
  bool evictable() const { return phase_.load() != Phase::Handler && answered_.load(); }
  std::int64_t waitingSince() const { return phaseSince_.load(); }
  std::uint32_t requestsBegun() const { return requestsBegun_.load(); }
  // Taken beyond the cap: only the status poll and ping are served on it.
  void markOverflow() { overflow_ = true; }
  bool evicted() const { return evicted_; }
  const std::string& peer() const { return peer_; }
  // Under the server's sessionsMu.
  void markEvicted() {
    evicted_ = true;
    ++server_.evicting;
  }
  // The choice is final: a chosen session never enters a handler (enterHandler), so the
  // table never holds more than the cap.
  void closeEvicted() {
    asio::post(socket_.get_executor(),
               [self = shared_from_this()] { self->closeNow(self->phase_.load() == Phase::Writing); });
  }

 private:
  enum class Phase { Start, Header, Body, Handler, Writing, Linger };

  void setPhase(Phase phase) {
    phase_ = phase;
    phaseSince_ = std::chrono::steady_clock::now().time_since_epoch().count();
  }

  void readHeader() {
    if (closed_) return;
    if (server_.draining) return closeNow();
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(kServiceAPIMaxHeaderBytes));
    parser_->body_limit(boost::none);  // each route's cap is applied once the path is known
    request_ = APIRequest{};
    request_.peer = peer_;
    bodyTimedOut_ = false;
    setPhase(Phase::Header);
    armTimer(server_.context.timeouts.headerRead);
    http::async_read_header(socket_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
  }

  void onHeader(beast::error_code ec) {
    if (closed_) return;
    cancelTimer();
    if (ec) {
      if (ec == http::error::header_limit) return send(errorReply(431, "request header too large"), true);
      if (isDisconnect(ec) || !parser_->got_some()) return closeNow();
      return send(errorReply(400, "malformed HTTP request"), true);
    }
    const auto& req = parser_->get();
    readAPIRequestHead(req, request_);
    head_ = request_.method == "HEAD";
    keepAlive_ = req.keep_alive();
    const bool bodyPending = !parser_->is_done();
    requestsBegun_.fetch_add(1);

    APIReply refused;
    if (!localhostOnly(refused, request_)) return send(std::move(refused), bodyPending);
    // A page in a browser can reach 127.0.0.1 under a name of its own (DNS rebinding); only
    // requests addressed to this server by its loopback names are served.
    if (!hostAllowed(request_, server_.boundPort)) return send(errorReply(403, "localhost only"), bodyPending);
    const APIRoute* route = findServiceAPIRoute(request_.path);
    const unsigned method = request_.method == "GET" ? kAPIGet : request_.method == "POST" ? kAPIPost : 0u;
    // A page in a browser may send requests here without reading the replies; a GET that
    // runs outside programs is reason enough to serve none of them, whatever the method.
    if (fromWebPage(request_)) {
      // A POST its route takes is answered in the route's own form.
      if (route && (route->methods & method & kAPIPost) != 0) {
        return refuse(*route, APIRefusal::NotJSONClient, bodyPending);
      }
      writeStandardAPIRefusal(APIRefusal::NotJSONClient, request_, refused);
      return send(std::move(refused), bodyPending);
    }
    if (!route) {
      writeNotFound(refused);
      return send(std::move(refused), bodyPending);
    }
    std::optional<APIRefusal> refusal;
    if ((route->methods & method) == 0) {
      refusal = APIRefusal::Method;
    } else if (method == kAPIPost && !isJSONClientPost(request_)) {
      refusal = APIRefusal::NotJSONClient;
    }
    if (refusal) return refuse(*route, *refusal, bodyPending);

    if (!bodyPending) return dispatch(*route);
    const auto length = parser_->content_length();
    if (length && *length > route->maxBodyBytes) return refuse(*route, APIRefusal::BodyTooLarge);
    bodyShare_ = server_.bodyBudget.take(length ? static_cast<std::size_t>(*length) : route->maxBodyBytes);
    if (!bodyShare_) {
      APIReply busy = errorReply(503, kServiceAPIBusyMessage);
      busy.headers.emplace_back("Retry-After", "1");
      return send(std::move(busy), true);
    }
    parser_->body_limit(route->maxBodyBytes);
    auto expect = request_.header("Expect");
    if (expect && platform::http_detail::equalFoldASCII(*expect, "100-continue") && req.version() >= 11) {
      continue_.emplace(http::status::continue_, req.version());
      setPhase(Phase::Body);
      armTimer(server_.context.timeouts.bodyRead);
      return http::async_write(socket_, *continue_,
                               [self = shared_from_this(), route](beast::error_code wec, std::size_t) {
                                 if (self->closed_) return;
                                 if (wec) return self->closeNow();
                                 self->readBody(*route);
                               });
    }
    setPhase(Phase::Body);
    armTimer(server_.context.timeouts.bodyRead);
    readBody(*route);
  }

  // The route's own form of the refusal where it has one.
  void refuse(const APIRoute& route, APIRefusal refusal, bool closeAfter = true) {
    APIReply reply;
    (route.refusal ? route.refusal : writeStandardAPIRefusal)(refusal, request_, reply);
    send(std::move(reply), closeAfter);
  }

  void readBody(const APIRoute& route) {
    http::async_read(
        socket_, buffer_, *parser_,
        [self = shared_from_this(), r = &route](beast::error_code ec, std::size_t) { self->onBody(ec, *r); });
  }

  void onBody(beast::error_code ec, const APIRoute& route) {
    if (closed_) return;
    cancelTimer();
    if (bodyTimedOut_) return send(errorReply(400, "request body not received in time"), true);
    if (ec == http::error::body_limit) return refuse(route, APIRefusal::BodyTooLarge);
    if (ec) {
      if (isDisconnect(ec)) return closeNow();
      return send(errorReply(400, "malformed request body"), true);
    }
    request_.body = std::move(parser_->get().body());
    dispatch(route);
  }

  // Under the lock that the choice of whom to evict takes: a session is either chosen before it
  // gets here or never chosen while its handler runs.
  bool enterHandler() {
    std::lock_guard lock(server_.sessionsMu);
    if (evicted_) return false;
    setPhase(Phase::Handler);
    return true;
  }

  bool takeHandlerSlot() {
    std::size_t busy = server_.otherHandlers.load();
    do {
      if (busy >= kMaxOtherHandlers) return false;
    } while (!server_.otherHandlers.compare_exchange_weak(busy, busy + 1));
    return true;
  }

  void dispatch(const APIRoute& route) {
    const bool counted = !alwaysServed(route.path);
    if (counted && (overflow_ || !takeHandlerSlot())) {
      APIReply busy = errorReply(503, kServiceAPIHandlersBusyMessage);
      busy.headers.emplace_back("Retry-After", "1");
      return send(std::move(busy), false);
    }
    if (!enterHandler()) {
      if (counted) server_.otherHandlers.fetch_sub(1);
      return closeNow();
    }
    server_.workers.submit([self = shared_from_this(), handler = route.handler, counted] {
      APIReply reply;
      try {
        handler(self->server_.env, self->request_, reply);
      } catch (const std::exception& e) {
        reply = errorReply(500, e.what());
      } catch (...) {
        reply = errorReply(500, "internal error");
      }
      // The body's memory goes now, not when the reply has been taken.
      std::string().swap(self->request_.body);
      self->bodyShare_.reset();
      if (counted) self->server_.otherHandlers.fetch_sub(1);
      asio::post(self->socket_.get_executor(),
                 [self, r = std::move(reply)]() mutable { self->send(std::move(r), false); });
    });
  }

  void send(APIReply reply, bool closeAfter) {
    releaseBody();
    std::function<void()> after = std::move(reply.afterReply);
    if (closed_) {
      if (after) server_.workers.submit(std::move(after));
      return;
    }
    const unsigned version = parser_ ? parser_->get().version() : 11;
    response_.emplace(static_cast<http::status>(reply.status), version);
    if (!reply.contentType.empty()) response_->set(http::field::content_type, reply.contentType);
    for (auto& [name, value] : reply.headers) response_->set(name, value);
    const bool keep = keepAlive_ && !closeAfter && !server_.draining;
    response_->keep_alive(keep);
    if (head_) {
      response_->content_length(reply.body.size());  // HEAD: the length of the body it would get
    } else {
      response_->body() = std::move(reply.body);
      response_->prepare_payload();
    }
    setPhase(Phase::Writing);
    armTimer(server_.context.timeouts.write);
    http::async_write(socket_, *response_,
                      [self = shared_from_this(), keep, after = std::move(after)](beast::error_code ec, std::size_t) {
                        self->onWritten(ec, keep, after);
                      });
  }

  void onWritten(beast::error_code ec, bool keep, const std::function<void()>& after) {
    if (after) server_.workers.submit(after);
    response_.reset();
    if (closed_) return;
    cancelTimer();
    if (ec) return closeNow();
    answered_ = true;
    if (!keep) return lingerClose();
    readHeader();
  }

  void lingerClose() {
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return closeNow();
    setPhase(Phase::Linger);
    armTimer(kLingerTime);
    drain();
  }

  void drain() {
    socket_.async_read_some(asio::buffer(scratch_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      if (self->closed_) return;
      self->drained_ += n;
      if (ec || self->drained_ > kMaxLingerBytes) return self->closeNow();
      self->drain();
    });
  }

  void armTimer(std::chrono::milliseconds d) {
    const unsigned generation = ++timerGeneration_;
    timer_.expires_after(d);
    timer_.async_wait([self = shared_from_this(), generation](beast::error_code ec) {
      if (ec || generation != self->timerGeneration_ || self->closed_) return;
      self->onTimeout();
    });
  }

  void cancelTimer() {
    ++timerGeneration_;
    timer_.cancel();
  }

  void onTimeout() {
    if (phase_ == Phase::Body) {
      // The read ends with operation_aborted; onBody then answers.
      bodyTimedOut_ = true;
      beast::error_code ec;
      socket_.cancel(ec);
      return;
    }
    // A header that did not come in time, a reply not taken in time, or the end of a
    // lingering close.
    closeNow(phase_.load() == Phase::Writing);
  }

  // On the strand, while no handler holds the request and no read is under way. A closed
  // session gives its share back when it goes.
  void releaseBody() {
    std::string().swap(request_.body);
    if (parser_) std::string().swap(parser_->get().body());
    bodyShare_.reset();
  }

  // `abort`: the peer is not taking what was sent. The connection is reset instead of being
  // left to the system with the unsent reply queued behind a FIN that never gets through.
  void closeNow(bool abort = false) {
    if (closed_) return;
    closed_ = true;
    cancelTimer();
    beast::error_code ec;
    if (abort) {
      socket_.set_option(asio::socket_base::linger(true, 0), ec);
    } else {
      socket_.shutdown(tcp::socket::shutdown_both, ec);
    }
    socket_.close(ec);
  }

  ServiceAPIServer::Impl& server_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  std::string peer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<http::response<http::empty_body>> continue_;
  std::optional<http::response<http::string_body>> response_;
  APIRequest request_;
  std::optional<BodyBudget::Share> bodyShare_;
  std::atomic<Phase> phase_{Phase::Start};
  std::atomic<std::int64_t> phaseSince_{std::chrono::steady_clock::now().time_since_epoch().count()};
  bool evicted_ = false;   // under the server's sessionsMu
  bool overflow_ = false;  // set before the session starts
  std::atomic<std::uint32_t> requestsBegun_{0};
  std::atomic<bool> answered_{false};  // a whole reply has been written
  unsigned timerGeneration_ = 0;
  bool bodyTimedOut_ = false;
  bool closed_ = false;
  bool head_ = false;
  bool keepAlive_ = false;
  std::array<char, 4096> scratch_{};
  std::size_t drained_ = 0;
};

}  // namespace

ServiceAPIServer::Impl::~Impl() {
  stopIO();
  workers.stop();
}

Status ServiceAPIServer::Impl::listen() {
  const std::string label = "listen tcp 127.0.0.1:" + std::to_string(context.port);
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), context.port);
  beast::error_code ec;
  const auto failed = [&](const std::string& step) {
    beast::error_code ignored;
    acceptor.close(ignored);
    return fail(label + step + ec.message());
  };
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return failed(": ");
  // A restarted service binds while its old connections linger; a refusal shows at the bind.
  (void)platform::allowListenerRebind(static_cast<platform::NativeSocket>(acceptor.native_handle()));
  acceptor.bind(endpoint, ec);
  if (ec) return failed(": bind: ");
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return failed(": listen: ");
  const std::uint16_t port = acceptor.local_endpoint(ec).port();
  if (ec) return failed(": ");
  boundPort = port;
  return {};
}

void ServiceAPIServer::Impl::listenOrRetry() {
  if (draining) return;
  Status listening = listen();
  if (listening) {
    if (!lastListenError.empty())
      serviceLogf("Service API listening on http://127.0.0.1:%v after retrying", boundPort.load());
    lastListenError.clear();
    return accept();
  }
  if (listening.error().message() != lastListenError) {
    lastListenError = listening.error().message();
    serviceLogf("Service API error: %v; trying again every %v ms until the port is free", lastListenError,
                context.timeouts.bindRetry.count());
  }
  acceptRetry.expires_after(context.timeouts.bindRetry);
  acceptRetry.async_wait([this](beast::error_code ec) {
    if (!ec) listenOrRetry();
  });
}

void ServiceAPIServer::Impl::accept() {
  if (draining) return;
  bool room = false;
  {
    std::lock_guard lock(sessionsMu);
    room = roomLocked();
  }
  if (!room) {
    acceptRetry.expires_after(kRoomRecheck);
    acceptRetry.async_wait([this](beast::error_code ec) {
      if (!ec) accept();
    });
    return;
  }
  acceptor.async_accept(asio::make_strand(io),
                        [this](beast::error_code ec, tcp::socket socket) { onAccept(ec, std::move(socket)); });
}

void ServiceAPIServer::Impl::onAccept(beast::error_code ec, tcp::socket socket) {
  if (draining || ec == asio::error::operation_aborted) return;
  if (ec) {
    // Out of descriptors and the like: wait a moment instead of spinning.
    acceptRetry.expires_after(std::chrono::milliseconds(100));
    acceptRetry.async_wait([this](beast::error_code wec) {
      if (!wec && !draining) accept();
    });
    return;
  }
  std::shared_ptr<Session> session;
  std::shared_ptr<Session> evicted;
  {
    std::lock_guard lock(sessionsMu);
    // Clients that hold their connections (replies never read, requests never finished,
    // one request after another) must not lock the others out: the one holding the most
    // makes room.
    if (sessions.size() - evicting >= kMaxConnections) evicted = evictOneLocked();
    // Room was there when the accept began; should the one that could make it have entered a
    // handler since, the connection is still taken, one beyond the bound at most, and the next
    // accept waits for room.
    const std::size_t kept = sessions.size() - evicting;
    session = std::make_shared<Session>(*this, std::move(socket));
    if (kept >= kMaxConnections) session->markOverflow();
    sessions.emplace(session.get(), session);
  }
  if (evicted) {
    if (seams.evictionChosen) seams.evictionChosen(evicted->peer());
    evicted->closeEvicted();
  }
  session->start();
  accept();
}

bool ServiceAPIServer::Impl::roomLocked() const {
  if (sessions.size() - evicting < kMaxTaken) return true;
  for (const auto& [raw, weak] : sessions) {
    if (!weak.expired() && !raw->evicted() && raw->evictable()) return true;
  }
  return false;
}

std::shared_ptr<Session> ServiceAPIServer::Impl::evictOneLocked() {
  // Raw pointers: a session in the table is not destroyed while the lock is held, and an owner
  // made here and dropped under the lock would run that destructor, which takes the lock.
  Session* most = nullptr;
  for (auto& [raw, weak] : sessions) {
    if (weak.expired() || raw->evicted() || !raw->evictable()) continue;
    if (!most || raw->requestsBegun() > most->requestsBegun() ||
        (raw->requestsBegun() == most->requestsBegun() && raw->waitingSince() < most->waitingSince())) {
      most = raw;
    }
  }
  if (!most) return nullptr;
  std::shared_ptr<Session> chosen = sessions[most].lock();
  if (chosen) chosen->markEvicted();
  return chosen;
}

void ServiceAPIServer::Impl::forEachSession(const std::function<void(const std::shared_ptr<Session>&)>& fn) {
  std::vector<std::shared_ptr<Session>> live;
  {
    std::lock_guard lock(sessionsMu);
    for (auto& [raw, weak] : sessions) {
      if (auto s = weak.lock()) live.push_back(std::move(s));
    }
  }
  for (const auto& s : live) fn(s);
}

Status ServiceAPIServer::Impl::shutdown() {
  if (ioStopped) return {};
  draining = true;
  asio::post(acceptStrand, [this] {
    beast::error_code ec;
    acceptor.close(ec);
    acceptRetry.cancel();
  });
  forEachSession([](const std::shared_ptr<Session>& s) { s->closeIfIdle(); });

  const auto deadline = std::chrono::steady_clock::now() + context.timeouts.shutdown;
  bool drained = false;
  while (!(drained = sessionsGone() && workers.idle()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  Status result;
  if (!drained) {
    result = fail("context deadline exceeded");
    serviceLogf("Service API shutdown error: %v", result.error());
  }
  stopIO();
  return result;
}

void ServiceAPIServer::Impl::stopIO() {
  if (ioStopped) return;
  ioStopped = true;
  draining = true;
  asio::post(acceptStrand, [this] {
    beast::error_code ec;
    acceptor.close(ec);
    acceptRetry.cancel();
  });
  forEachSession([](const std::shared_ptr<Session>& s) { s->forceClose(); });
  work.reset();
  // Every socket and timer is closed or cancelled now, so run() ends on its own; a moment
  // later it is stopped in any case.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (!io.stopped() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  io.stop();
  for (auto& t : ioThreads) {
    if (t.joinable()) t.join();
  }
}

ServiceAPIServer::ServiceAPIServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ServiceAPIServer::~ServiceAPIServer() = default;
std::uint16_t ServiceAPIServer::port() const { return impl_->boundPort; }

Result<std::unique_ptr<ServiceAPIServer>> startServiceAPIServer(ServiceAPIContext& context,
                                                                ServiceAPIServerSeams seams) {
  auto impl = std::make_unique<ServiceAPIServer::Impl>(context, std::move(seams));
  serviceLogf("Service API listening on http://%s", "127.0.0.1:" + std::to_string(context.port));
  impl->work.emplace(asio::make_work_guard(impl->io));
  // Before the I/O threads run, so nothing else touches the acceptor yet; bound before the
  // return when the port is free, so that the caller can name it at once.
  impl->listenOrRetry();
  for (int i = 0; i < kIOThreads; ++i) impl->ioThreads.emplace_back([io = &impl->io] { io->run(); });
  return std::make_unique<ServiceAPIServer>(std::move(impl));
}

Status shutdownServiceAPIServer(ServiceAPIServer* server) {
  if (!server) return {};
  return server->impl_->shutdown();
}

}  // namespace vk
