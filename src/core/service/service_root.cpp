/*
 * Builds the long-lived parts of the service and joins them: the state objects, a pool of I/O
 * threads, the forwarder that works on that pool and the query handler that uses the forwarder.
 * The parts refer to one another and to the root, so the order of construction and teardown
 * matters.
 */
#include "core/service/service_root.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>
#include <vector>

#include "core/service_log.h"
#include "dnsproxy/dns_exchange.h"
#include "dnsproxy/dns_query_handler.h"

namespace vk {

struct ServiceRoot::IOPool {
  // The work guard keeps run() from returning while nothing is queued; without it the threads
  // would end at once.
  explicit IOPool(int threads) : work(boost::asio::make_work_guard(io)) {
    for (int i = 0; i < threads; ++i) pool.emplace_back([this] { io.run(); });
  }
  ~IOPool() {
    work.reset();
    // Handlers not yet started are dropped, not finished. The joins then wait for the running
    // ones, so no thread is left when the io_context is destroyed.
    io.stop();
    for (std::thread& t : pool) t.join();
  }
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
  std::vector<std::thread> pool;
};

ServiceRoot::ServiceRoot(const Clock& clock, ServiceRootOptions options)
    : activeDNSProxyConfig(clock),
      dnsProxyRunState(clock),
      dnsProxyEvents(clock),
      clock_(clock),
      log_(std::move(options.log)),
      io_(std::make_unique<IOPool>(options.ioThreads < 1 ? 1 : options.ioThreads)) {
  LiveConfigEffects effects;
  // The closure holds this, so the root must stay where it is while the live configuration can
  // call it.
  effects.proxyRunning = [this] { return dnsProxyRunState.dnsProxyRunning.load() != 0; };
  if (log_) effects.log = log_;
  activeDNSProxyConfig.setEffects(std::move(effects));
  forwarder_ = std::make_unique<dnsForwarder>(io_->io.get_executor(), dnsForwardQueue, dnsUpstreamHealth,
                                              dnsProxyRunState.riskyDriverMode, clock_);
  DNSQueryHandlerHooks hooks;
  if (log_) hooks.log = log_;
  // The handler takes a reference to the forwarder, which therefore has to be created first.
  queryHandler_ = std::make_unique<DNSQueryHandler>(activeDNSProxyConfig, systemDNSUpstreams, *forwarder_,
                                                    dnsProxyEvents, std::move(hooks));
}

ServiceRoot::~ServiceRoot() {
  // Work still queued on the pool may reach into the forwarder and the state objects.
  io_.reset();
}

void ServiceRoot::log(const std::string& line) const {
  if (log_) {
    log_(line);
  } else {
    writeServiceLogLine(line);
  }
}

boost::asio::io_context& ServiceRoot::ioContext() { return io_->io; }

}  // namespace vk
