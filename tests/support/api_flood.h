// Pressure on the service API over real loopback sockets: clients that send one request after
// another as fast as the replies come, each on a connection it keeps (connecting again
// whenever the server closes it) or on a new connection per request, as a loop of curl runs
// does (asking the server to close it after the reply, or closing it themselves); and the
// window's status poll beside them, as its client sends it (a connection of its own per
// request, a bounded wait).
#pragma once

#include <array>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/http_client.h"

namespace vk::testing {

class APIFlood {
 public:
  // `closedByServer`: a new connection per request, sent with "Connection: close".
  enum class Connections { kept, perRequest, closedByServer };
  // `paths` are sent in turn by each client, each request `late` after its connection was made
  // (as a client on a loaded machine may send it). One I/O thread drives every client.
  APIFlood(std::uint16_t port, int clients, const std::vector<std::string>& paths, Connections connections,
           std::chrono::milliseconds late = std::chrono::milliseconds(0))
      : endpoint_(boost::asio::ip::make_address_v4("127.0.0.1"), port),
        perRequest_(connections != Connections::kept),
        late_(late) {
    const std::string close = connections == Connections::closedByServer ? "Connection: close\r\n" : "";
    for (const std::string& path : paths) {
      requests_.push_back("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + close +
                          "\r\n");
    }
    for (int i = 0; i < clients; ++i) {
      auto client = std::make_shared<Client>(*this, static_cast<std::size_t>(i));
      clients_.push_back(client);
      client->connect();
    }
    thread_ = std::thread([this] { io_.run(); });
  }
  ~APIFlood() {
    stopping_ = true;
    io_.stop();
    thread_.join();
    clients_.clear();
  }
  APIFlood(const APIFlood&) = delete;
  APIFlood& operator=(const APIFlood&) = delete;

  // Whole replies the clients have read.
  std::uint64_t replies() const { return replies_.load(); }
  // Connections the server closed or refused under them.
  std::uint64_t cutOff() const { return cutOff_.load(); }
  // Of those, the ones closed before their first request got a byte of reply: the client is
  // left with no status line at all.
  std::uint64_t closedUnanswered() const { return closedUnanswered_.load(); }

 private:
  struct Client : std::enable_shared_from_this<Client> {
    Client(APIFlood& owner, std::size_t first)
        : flood(owner), requests(owner.requests_), next(first), socket(owner.io_), pause(owner.io_) {}

    void connect() {
      socket = boost::asio::ip::tcp::socket(flood.io_);
      fresh = true;
      sent = false;
      socket.async_connect(flood.endpoint_, [self = shared_from_this()](boost::system::error_code ec) {
        if (ec) return self->again();
        if (self->flood.late_.count() == 0) return self->send();
        self->pause.expires_after(self->flood.late_);
        self->pause.async_wait([self](boost::system::error_code wec) {
          if (!wec) self->send();
        });
      });
    }
    void send() {
      const std::string& request = requests[next++ % requests.size()];
      boost::asio::async_write(socket, boost::asio::buffer(request),
                               [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                                 self->sent = true;
                                 self->received.clear();
                                 if (ec) return self->again();
                                 self->read();
                               });
    }
    void read() {
      socket.async_read_some(boost::asio::buffer(chunk),
                             [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
                               if (ec) return self->again();
                               self->received.append(self->chunk.data(), n);
                               if (!self->whole()) return self->read();
                               ++self->flood.replies_;
                               self->fresh = false;
                               if (!self->flood.perRequest_) return self->send();
                               boost::system::error_code ignored;
                               self->socket.close(ignored);
                               self->connect();
                             });
    }
    // A status line, headers and the body they announce.
    bool whole() const {
      const std::size_t end = received.find("\r\n\r\n");
      if (end == std::string::npos) return false;
      const std::size_t at = received.find("Content-Length: ");
      const std::size_t length = at < end ? std::strtoul(received.c_str() + at + 16, nullptr, 10) : 0;
      return received.size() >= end + 4 + length;
    }
    // Cut off: a moment's pause (the server may be out of room), then a new connection.
    void again() {
      if (flood.stopping_) return;
      ++flood.cutOff_;
      if (fresh && sent && received.empty()) ++flood.closedUnanswered_;
      boost::system::error_code ignored;
      socket.close(ignored);
      pause.expires_after(std::chrono::milliseconds(5));
      pause.async_wait([self = shared_from_this()](boost::system::error_code ec) {
        if (!ec) self->connect();
      });
    }

    APIFlood& flood;
    const std::vector<std::string>& requests;
    std::size_t next;
    boost::asio::ip::tcp::socket socket;
    boost::asio::steady_timer pause;
    std::array<char, 4096> chunk{};
    std::string received;
    bool fresh = true;  // no whole reply on this connection yet
    bool sent = false;  // a request was written on this connection
  };

  boost::asio::io_context io_;
  const boost::asio::ip::tcp::endpoint endpoint_;
  std::vector<std::string> requests_;
  std::vector<std::shared_ptr<Client>> clients_;
  std::atomic<std::uint64_t> replies_{0};
  std::atomic<std::uint64_t> cutOff_{0};
  std::atomic<std::uint64_t> closedUnanswered_{0};
  std::atomic<bool> stopping_{false};
  const bool perRequest_;
  const std::chrono::milliseconds late_;
  std::thread thread_;
};

// `count` probes, GET /status and GET /ping in turn, from `pollers` pollers at once, each
// waiting at most `wait` for its reply; what went wrong with each that failed
// ("/status: <error>" or "/ping: HTTP 503").
inline std::vector<std::string> probeStatusPoll(std::uint16_t port, int count, std::chrono::milliseconds wait,
                                                int pollers = 1) {
  std::mutex mu;
  std::vector<std::string> failures;
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  for (int p = 0; p < pollers; ++p) {
    threads.emplace_back([&] {
      auto http = platform::makeHTTPClient();
      for (int i; (i = taken++) < count;) {
        const std::string path = i % 2 == 0 ? "/status" : "/ping";
        const platform::HTTPRequest request{.url = "http://127.0.0.1:" + std::to_string(port) + path, .timeout = wait};
        auto reply = http->send(request);
        if (reply && reply->status == 200) continue;
        std::lock_guard lock(mu);
        failures.push_back(path + ": " + (reply ? "HTTP " + std::to_string(reply->status) : reply.error().message()));
      }
    });
  }
  for (auto& t : threads) t.join();
  return failures;
}

// `rounds` rounds, one every `interval`, of GET /status and then GET /ping, each on a
// connection of its own and waiting at most `wait`: the probes that got no status line at all
// ("/status: <error>"). A reply of any status, 503 for a busy server too, is an answer.
inline std::vector<std::string> probesWithoutAStatusLine(std::uint16_t port, int rounds,
                                                         std::chrono::milliseconds interval,
                                                         std::chrono::milliseconds wait) {
  std::vector<std::string> failures;
  auto http = platform::makeHTTPClient();
  auto next = std::chrono::steady_clock::now();
  for (int round = 0; round < rounds; ++round) {
    for (const char* path : {"/status", "/ping"}) {
      const platform::HTTPRequest request{.url = "http://127.0.0.1:" + std::to_string(port) + path, .timeout = wait};
      auto reply = http->send(request);
      if (!reply) failures.push_back(std::string(path) + ": " + reply.error().message());
    }
    next += interval;
    std::this_thread::sleep_until(next);
  }
  return failures;
}

}  // namespace vk::testing
