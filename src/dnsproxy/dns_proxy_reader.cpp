#include "dnsproxy/dns_proxy_reader.h"

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/service_log.h"

namespace vk {
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

asio::awaitable<void> handleOne(std::shared_ptr<DNSProxySocket> listener, DNSQueryHandler& handler,
                                dnsMessage datagram, asio::ip::udp::endpoint client) {
  co_await handler.handleDNSProxyPacket(*listener, std::move(datagram), client);
}

}  // namespace

asio::awaitable<void> runDNSProxyReader(std::shared_ptr<DNSProxySocket> listener, DNSQueryHandler& handler,
                                        DNSProxyRunState& state, DNSProxyReaderHooks hooks) {
  auto log = [&](const std::string& line) {
    if (hooks.log) {
      hooks.log(line);
    } else {
      serviceLogf("%s", line);
    }
  };
  const auto executor = co_await asio::this_coro::executor;
  std::array<std::uint8_t, kDNSProxyReadBuffer> buffer{};
  asio::steady_timer deadline(executor);

  while (!listener->stopRequested()) {
    asio::ip::udp::endpoint sender;
    boost::system::error_code readError, timerError;
    deadline.expires_after(std::chrono::seconds(1));
    auto outcome = co_await (
        listener->receiveSocket().async_receive_from(asio::buffer(buffer), sender,
                                              asio::redirect_error(asio::use_awaitable, readError)) ||
        deadline.async_wait(asio::redirect_error(asio::use_awaitable, timerError)));
    if (outcome.index() == 1) continue;  // the read deadline: test the stop signal, read again
    if (readError) {
      if (!listener->stopRequested()) log(sformat("DNS Proxy read error: %v", readError.message()));
      break;
    }
    const std::size_t size = std::get<0>(outcome);
    asio::co_spawn(executor,
                   handleOne(listener, handler, dnsMessage(buffer.begin(), buffer.begin() + static_cast<long>(size)),
                             sender),
                   asio::detached);
  }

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
