// Fixtures of the service API tests: a server on 127.0.0.1 (a free port) over fresh service
// state and a temporary ProgramData, the platform HTTP client, and a raw connection for what
// that client cannot send (another Host, a slow body, pipelined requests).
#pragma once

#include <gtest/gtest.h>
#include <netinet/tcp.h>

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/json.h"
#include "core/live_config.h"
#include "dnsproxy/dns_events.h"
#include "dnsproxy/dns_health.h"
#include "dnsproxy/proxy_state.h"
#include "platform/http_client.h"
#include "service/api_server.h"
#include "support/fake_api_ports.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "systemdns/dns_upstreams.h"

namespace vk::testing {

using namespace std::chrono_literals;

struct RawResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (platform::http_detail::equalFoldASCII(key, name)) return value;
    }
    return std::nullopt;
  }
};

// One response at the start of `text` (status line, headers, a Content-Length body); nullopt
// while it is incomplete. `consumed` gets its length.
inline std::optional<RawResponse> parseRawResponse(std::string_view text, std::size_t* consumed = nullptr,
                                                   bool headOnly = false) {
  const std::size_t end = text.find("\r\n\r\n");
  if (end == std::string_view::npos || !text.starts_with("HTTP/1.")) return std::nullopt;
  RawResponse r;
  const std::string_view head = text.substr(0, end);
  const std::size_t sp = head.find(' ');
  if (sp == std::string_view::npos) return std::nullopt;
  r.status = std::stoi(std::string(head.substr(sp + 1, 3)));
  std::size_t pos = head.find("\r\n");
  while (pos != std::string_view::npos) {
    const std::size_t next = head.find("\r\n", pos + 2);
    const std::string_view line =
        head.substr(pos + 2, next == std::string_view::npos ? std::string_view::npos : next - pos - 2);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      r.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    pos = next;
  }
  std::size_t length = 0;
  if (auto cl = r.header("Content-Length"); cl && !headOnly) length = std::stoul(*cl);
  if (text.size() < end + 4 + length) return std::nullopt;
  r.body = std::string(text.substr(end + 4, length));
  if (consumed) *consumed = end + 4 + length;
  return r;
}

// A plain TCP connection to the server; every read waits at most the given time.
class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port, const char* sourceAddress = nullptr) : socket_(io_) {
    namespace asio = boost::asio;
    socket_.open(asio::ip::tcp::v4());
    if (sourceAddress) socket_.bind({asio::ip::make_address_v4(sourceAddress), 0});
    socket_.connect({asio::ip::make_address_v4("127.0.0.1"), port});
  }

  void send(std::string_view bytes) {
    boost::system::error_code ec;
    boost::asio::write(socket_, boost::asio::buffer(bytes.data(), bytes.size()), ec);
  }

  // Reads until `done` holds for what arrived, the peer closes, or the time is up.
  const std::string& readUntil(const std::function<bool(const std::string&)>& done,
                               std::chrono::milliseconds wait = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!closed_ && !done(received_)) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      bool finished = false;
      socket_.async_read_some(boost::asio::buffer(buffer_), [&](boost::system::error_code ec, std::size_t n) {
        finished = true;
        if (ec == boost::asio::error::operation_aborted) return;
        if (ec) {
          closed_ = true;
        } else {
          received_.append(buffer_.data(), n);
        }
      });
      io_.restart();
      io_.run_for(deadline - now);
      if (!finished) {
        boost::system::error_code ignored;
        socket_.cancel(ignored);
        io_.restart();
        io_.run();
        break;
      }
    }
    return received_;
  }
  // Everything until the server closes.
  const std::string& readToClose(std::chrono::milliseconds wait = 10s) {
    return readUntil([](const std::string&) { return false; }, wait);
  }
  // The next complete response, taken off what was received.
  std::optional<RawResponse> nextResponse(std::chrono::milliseconds wait = 10s, bool headOnly = false) {
    readUntil([&](const std::string& text) { return parseRawResponse(text, nullptr, headOnly).has_value(); }, wait);
    std::size_t consumed = 0;
    auto r = parseRawResponse(received_, &consumed, headOnly);
    if (r) received_.erase(0, consumed);
    return r;
  }
  bool closed() const { return closed_; }
  // The server names the connection by this (its peer).
  std::string peerText() const {
    boost::system::error_code ec;
    const auto local = socket_.local_endpoint(ec);
    return local.address().to_string() + ":" + std::to_string(local.port());
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  std::array<char, 16384> buffer_{};
  std::string received_;
  bool closed_ = false;
};

// How long a test lets a status poll take while other clients press on the server. The
// window's own budget is kServiceAPIStatusTimeout; a loaded test machine gets more, but still
// well under the server's 10 s write deadline, after which it gives up on unread replies: a
// poll that waits for room held by such clients still fails.
inline constexpr std::chrono::milliseconds kStatusPollUnderPressure{5000};
static_assert(kStatusPollUnderPressure < ServiceAPITimeouts{}.write);

// A client that sends many requests at once on one connection and never reads a byte back.
// Its receive buffer is as small as the system allows, so the server's replies back up fast.
class StalledReader {
 public:
  StalledReader(std::uint16_t port, std::string_view requests) : socket_(io_) {
    namespace asio = boost::asio;
    boost::system::error_code ec;
    socket_.open(asio::ip::tcp::v4(), ec);
    socket_.set_option(asio::socket_base::receive_buffer_size(1), ec);  // raised to the minimum
    // Small segments keep the server's send buffer small too (it is sized from the segment
    // size), so a few hundred replies fill it instead of megabytes of them.
    socket_.set_option(asio::detail::socket_option::integer<IPPROTO_TCP, TCP_MAXSEG>(88), ec);
    socket_.connect({asio::ip::make_address_v4("127.0.0.1"), port}, ec);
    if (ec) return;
    // As much as the connection takes without waiting; the rest is never sent.
    socket_.non_blocking(true, ec);
    while (!ec && !requests.empty()) {
      const std::size_t n = socket_.write_some(asio::buffer(requests.data(), requests.size()), ec);
      requests.remove_prefix(n);
    }
  }
  // True once the server has reset the connection (it closed with requests left unread),
  // seen without reading a byte.
  bool waitForReset(std::chrono::milliseconds wait) {
    bool reset = false;
    socket_.async_wait(boost::asio::socket_base::wait_error, [&](boost::system::error_code ec) { reset = !ec; });
    io_.restart();
    io_.run_for(wait);
    if (!reset) {
      boost::system::error_code ignored;
      socket_.cancel(ignored);
      io_.restart();
      io_.run();
    }
    return reset;
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
};

// Many GET /ping requests addressed to the server on `port`, to be sent at once.
inline std::string pipelinedPings(std::uint16_t port, int count) {
  const std::string ping = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  std::string all;
  all.reserve(ping.size() * static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) all += ping;
  return all;
}

// The server's side of the TCP connections of `port`, from the system's table (Linux).
struct ServerSocketQueues {
  int establishedHolding = 0;  // open connections holding replies not yet taken
  int holding = 0;             // sockets in any state holding them (a closed one may still)
  std::uint64_t queued = 0;    // bytes waiting in both directions
};

inline ServerSocketQueues serverSocketQueues(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  char suffix[8];
  std::snprintf(suffix, sizeof suffix, ":%04X", static_cast<unsigned>(port));
  ServerSocketQueues q;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    if (!local.ends_with(suffix)) continue;
    const std::size_t colon = queues.find(':');
    const std::uint64_t tx = std::stoull(queues.substr(0, colon), nullptr, 16);
    q.queued += tx + std::stoull(queues.substr(colon + 1), nullptr, 16);
    if (tx == 0) continue;
    ++q.holding;
    if (state == "01") ++q.establishedHolding;
  }
  return q;
}

// Waits until at least `count` open connections of `port` hold replies their clients have not
// taken and nothing moves any more (the server can neither send nor read on them); false when
// that is not reached within `wait`.
inline bool waitUntilRepliesBackUp(std::uint16_t port, int count, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  ServerSocketQueues last;
  int unchanged = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    const ServerSocketQueues now = serverSocketQueues(port);
    unchanged = now.establishedHolding >= count && now.queued == last.queued ? unchanged + 1 : 0;
    if (unchanged >= 5) return true;
    last = now;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// A server over fresh state. Tests change `ctx` before start().
class APIServerFixture : public ::testing::Test {
 protected:
  APIServerFixture() {
    live.setEffects({.log = [](const std::string&) {}});
  }
  void TearDown() override { stop(); }

  void start() {
    auto started = startServiceAPIServer(ctx, seams);
    ASSERT_TRUE(started) << started.error().message();
    server = std::move(*started);
    port = server->port();
    base = "http://127.0.0.1:" + std::to_string(port);
  }
  void stop() {
    if (!server) return;
    EXPECT_TRUE(shutdownServiceAPIServer(server.get()));
    server.reset();
  }

  platform::HTTPResponse request(const std::string& method, const std::string& path, std::string body = {},
                                 platform::HTTPHeaders headers = {}) {
    platform::HTTPRequest r;
    r.method = method;
    r.url = base + path;
    r.headers = std::move(headers);
    r.body = std::move(body);
    r.timeout = 10s;
    auto reply = http->send(r);
    EXPECT_TRUE(reply) << reply.error().message();
    return reply ? *reply : platform::HTTPResponse{};
  }
  platform::HTTPResponse get(const std::string& path) { return request("GET", path); }
  platform::HTTPResponse postJSON(const std::string& path, std::string body = {}) {
    return request("POST", path, std::move(body), {{"Content-Type", "application/json"}});
  }
  static JSON bodyJSON(const platform::HTTPResponse& r) {
    auto parsed = parseJSON(r.body, 16 << 20);
    EXPECT_TRUE(parsed) << r.body;
    return parsed ? *parsed : JSON();
  }
  // An object's keys in the order they were written.
  static std::vector<std::string> keysOf(const JSON& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
  }
  // A request line and headers addressed properly, for raw connections.
  std::string rawRequest(const std::string& method, const std::string& path, const std::string& extraHeaders = {},
                         const std::string& body = {}) const {
    std::string text =
        method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extraHeaders;
    if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return text + "\r\n" + body;
  }
  std::vector<std::string> recoveryReasons() { return service.scheduled(); }

  TempDir dir;
  ScopedEnv programData{"ProgramData", dir.path()};
  FakeClock clock;
  ActiveDNSProxyConfig live{clock};
  DNSProxyEventLog events{clock};
  DNSProxyRunState runState{clock};
  dnsHealthTracker health;
  SystemDNSUpstreams upstreams;
  // Each noted call of the ports' fakes, in the handler's thread; set before start().
  std::function<void(const std::string& call)> onPortCall;
  PortNoteFn noted = [this](const std::string& call) {
    if (onPortCall) onPortCall(call);
  };
  FakeAPIPorts ports{noted};
  FakeProxyControl& proxyControl = ports.proxy;
  FakeGatewayGuard& gateway = ports.gateway;
  FakeSystemDNSPort& systemDNSPort = ports.systemDNSPort;
  FakeServiceAPIPort& service = ports.service;
  ServiceAPIContext ctx = ports.context(live, events, runState, health, upstreams, clock);
  ServiceAPIServerSeams seams;
  std::unique_ptr<ServiceAPIServer> server;
  std::uint16_t port = 0;
  std::string base;
  std::unique_ptr<platform::HTTPClient> http = platform::makeHTTPClient();
};

}  // namespace vk::testing
