// A small HTTP/1.1 server on 127.0.0.1 (a free port) for client tests. One I/O thread; each
// request is recorded, then answered as the handler says: a normal reply, silence, a reply cut
// off in its body, an endless body, or an immediate close. Header-only so that test binaries
// of any folder can use it; it pulls in Boost.Asio.
#pragma once

// Asio's scheduler trips -Wnull-dereference once inlined into our code.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <boost/asio.hpp>
#pragma GCC diagnostic pop
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/ascii.h"

namespace vk::testing {

// Takes each connection through a chain of asynchronous steps: accept, readHead, readBody, then
// answer, which records the filled-in ReceivedRequest, calls the test's handler and acts on the
// ServerReply it returns. A connection serves one request. The pending callbacks own the
// connection, so it goes away once its chain ends, unless answer() parks it in held_. The test's
// thread and the I/O thread share requests_, guarded by mu_.
struct ReceivedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The name matches in any ASCII case and the first of several equal headers wins; nullopt tells
  // an absent header from an empty one.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (equalFoldASCII(key, name)) return value;
    }
    return std::nullopt;
  }
};

struct ServerReply {
  enum class Kind {
    Respond,         // status, headers and body, then close
    Hang,            // read the request, never answer
    PartialAndHang,  // status, headers and the body as given, then silence
    Endless,         // status and headers, then body bytes until the client leaves
    Close,           // close right after reading the request
  };
  Kind kind = Kind::Respond;
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Respond adds "Content-Length" unless the headers name one.
  bool addContentLength = true;

  static ServerReply text(int status, std::string body, std::string contentType = "text/plain") {
    ServerReply r;
    r.status = status;
    r.body = std::move(body);
    r.headers.emplace_back("Content-Type", std::move(contentType));
    return r;
  }
  static ServerReply json(int status, std::string body) {
    return text(status, std::move(body), "application/json; charset=utf-8");
  }
  // Leaves status 200, no headers and an empty body, which is enough for Hang and Close.
  static ServerReply of(Kind kind) {
    ServerReply r;
    r.kind = kind;
    return r;
  }
};

class LoopbackHTTPServer {
 public:
  using Handler = std::function<ServerReply(const ReceivedRequest&)>;

  explicit LoopbackHTTPServer(Handler handler)
      : handler_(std::move(handler)),
        acceptor_(io_, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), 0)) {
    // Binding to port 0 let the system choose, so the real number has to be read back.
    port_ = acceptor_.local_endpoint().port();
    // Must be queued before the thread starts: run() returns at once when the io_context has no
    // work.
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  // stop() abandons pending operations, so held or endless connections cannot block the join. The
  // join comes before the members are destroyed because the callbacks use them through `this`; a
  // handler still running delays it.
  ~LoopbackHTTPServer() {
    io_.stop();
    thread_.join();
  }
  LoopbackHTTPServer(const LoopbackHTTPServer&) = delete;
  LoopbackHTTPServer& operator=(const LoopbackHTTPServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(std::string_view path) const { return baseURL() + std::string(path); }

  // Returns a copy, so the test can read it while further requests arrive. Waits while a handler
  // runs, since answer() holds the same lock.
  std::vector<ReceivedRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  using tcp = boost::asio::ip::tcp;
  using error_code = boost::system::error_code;

  // Asynchronous reads and writes only refer to their buffers, so the buffers live here and each
  // callback that continues the chain captures the shared_ptr. The input buffer holds at most 1 <<
  // 20 bytes (1 MiB), and a request's head must end within that.
  struct Connection : std::enable_shared_from_this<Connection> {
    Connection(LoopbackHTTPServer& s, tcp::socket sock) : server(s), socket(std::move(sock)) {}
    LoopbackHTTPServer& server;
    tcp::socket socket;
    boost::asio::streambuf input{1 << 20};
    std::string output;
    std::string chunk;
    ReceivedRequest request;
  };

  void accept() {
    acceptor_.async_accept([this](error_code ec, tcp::socket socket) {
      if (ec) return;
      auto c = std::make_shared<Connection>(*this, std::move(socket));
      readHead(c);
      // readHead() only starts a read, so the next client is accepted at once and a silent
      // connection does not hold up others.
      accept();
    });
  }

  static std::string trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return std::string(s);
  }

  void readHead(const std::shared_ptr<Connection>& c) {
    boost::asio::async_read_until(c->socket, c->input, "\r\n\r\n", [this, c](error_code ec, std::size_t n) {
      if (ec) return;
      std::string head(boost::asio::buffers_begin(c->input.data()),
                       boost::asio::buffers_begin(c->input.data()) + static_cast<std::ptrdiff_t>(n));
      // The read may have run past the blank line; n counts only up to its end, so any first bytes
      // of the body stay in the input for readBody().
      c->input.consume(n);
      std::size_t pos = head.find("\r\n");
      const std::string line = head.substr(0, pos);
      const std::size_t sp1 = line.find(' ');
      const std::size_t sp2 = line.find(' ', sp1 + 1);
      c->request.method = line.substr(0, sp1);
      // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from 4:
      // "/a".
      c->request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
      // pos stays on the line break before the next header, hence the + 2; the empty line ends the
      // list.
      while (pos + 2 < head.size()) {
        const std::size_t next = head.find("\r\n", pos + 2);
        const std::string h = head.substr(pos + 2, next - pos - 2);
        pos = next;
        if (h.empty()) break;
        const std::size_t colon = h.find(':');
        c->request.headers.emplace_back(trim(h.substr(0, colon)), trim(h.substr(colon + 1)));
      }
      // Without Content-Length the body is recorded as empty.
      std::size_t length = 0;
      if (auto v = c->request.header("Content-Length")) length = std::stoul(*v);
      readBody(c, length);
    });
  }

  // With length 10 and 4 bytes already buffered, reads exactly 6 more and calls itself, now taking
  // the first branch. A client that leaves before that is neither recorded nor answered.
  void readBody(const std::shared_ptr<Connection>& c, std::size_t length) {
    const std::size_t have = c->input.size();
    if (have >= length) {
      c->request.body.assign(boost::asio::buffers_begin(c->input.data()),
                             boost::asio::buffers_begin(c->input.data()) + static_cast<std::ptrdiff_t>(length));
      c->input.consume(length);
      answer(c);
      return;
    }
    boost::asio::async_read(c->socket, c->input, boost::asio::transfer_exactly(length - have),
                            [this, c, length](error_code ec, std::size_t) {
                              if (!ec) readBody(c, length);
                            });
  }

  static std::string head(const ServerReply& r, bool withLength) {
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " Status\r\n";
    bool named = false;
    for (const auto& [k, v] : r.headers) {
      out += k + ": " + v + "\r\n";
      // Compared exactly: a reply that spells the name in another case gets a second length
      // header.
      named = named || k == "Content-Length";
    }
    if (withLength && !named) out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    return out + "Connection: close\r\n\r\n";
  }

  void answer(const std::shared_ptr<Connection>& c) {
    // Recording comes before the reply is sent, so a client that has its answer finds its request
    // in requests(). The handler runs under mu_ and must not call requests() itself.
    const ServerReply reply = [&] {
      std::lock_guard lock(mu_);
      requests_.push_back(c->request);
      return handler_(c->request);
    }();
    switch (reply.kind) {
      case ServerReply::Kind::Respond:
        c->output = head(reply, reply.addContentLength) + reply.body;
        boost::asio::async_write(c->socket, boost::asio::buffer(c->output), [c](error_code, std::size_t) {
          error_code ignored;
          // Closing also marks the end of a body sent without Content-Length.
          c->socket.shutdown(tcp::socket::shutdown_send, ignored);
          c->socket.close(ignored);
        });
        break;
      case ServerReply::Kind::Hang:
        // Without this reference the socket would close when the callback returns, and the client
        // would see a disconnect instead of silence.
        held_.push_back(c);
        break;
      case ServerReply::Kind::PartialAndHang:
        held_.push_back(c);
        // No length is added here: to make the client wait, the test names one larger than the
        // body, say 10 for "abc", leaving 7 bytes owed.
        c->output = head(reply, false) + reply.body;
        boost::asio::async_write(c->socket, boost::asio::buffer(c->output), [](error_code, std::size_t) {});
        break;
      case ServerReply::Kind::Endless:
        c->output = head(reply, false);
        c->chunk.assign(64 << 10, 'x');
        boost::asio::async_write(c->socket, boost::asio::buffer(c->output), [this, c](error_code ec, std::size_t) {
          if (!ec) writeForever(c);
        });
        break;
      case ServerReply::Kind::Close: {
        error_code ignored;
        c->socket.close(ignored);
        break;
      }
    }
  }

  // Each write starts from the previous one's callback, so one is outstanding at a time and the
  // unchanged 64 KiB chunk can be reused. A write error, as when the client leaves, ends it.
  void writeForever(const std::shared_ptr<Connection>& c) {
    boost::asio::async_write(c->socket, boost::asio::buffer(c->chunk), [this, c](error_code ec, std::size_t) {
      if (!ec) writeForever(c);
    });
  }

  Handler handler_;
  // Declared before the acceptor and held_, so it is destroyed after their sockets.
  boost::asio::io_context io_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;  // requests_ and the handler
  std::vector<ReceivedRequest> requests_;
  std::vector<std::shared_ptr<Connection>> held_;  // I/O thread only
};

// A loopback port with nobody listening (bound for a moment, then released).
inline std::uint16_t unusedLoopbackPort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io,
                                   boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), 0));
  // The port is not reserved after the return, so another process could take it.
  return a.local_endpoint().port();
}

// The base URL of a server, started into `server`, that gives every request the reply; with no
// reply, of a loopback port where nobody listens.
inline std::string serveOrNobody(std::optional<LoopbackHTTPServer>& server, const std::optional<ServerReply>& reply) {
  if (!reply) return "http://127.0.0.1:" + std::to_string(unusedLoopbackPort());
  // The handler keeps its own copy of the reply. emplace first destroys any server already there,
  // ending its thread.
  server.emplace([reply = *reply](const ReceivedRequest&) { return reply; });
  return server->baseURL();
}

}  // namespace vk::testing
