// What a test's DNS proxy needs from outside it, on the fake clock: a machine-wide folder of
// its own, the clock, the service's stop flag, a runner of outside programs and the remembered
// system servers. deps() hands them to the proxy's one wiring.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "dnsproxy/dns_proxy_graph.h"
#include "platform/process.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "systemdns/dns_upstreams.h"

namespace vk::testing {

struct DNSProxyOutside {
  // Forwarding to fake servers on `upstreamPort`; the seams stay empty for the caller to set.
  DNSProxyGraphDeps deps(boost::asio::any_io_executor io, std::uint16_t upstreamPort,
                         std::function<void(const std::string& line)> log) {
    return DNSProxyGraphDeps{.clock = clock,
                             .io = std::move(io),
                             .serviceStopping = stopping,
                             .processRunner = *runner,
                             .systemDNSUpstreams = upstreams,
                             .log = std::move(log),
                             .forward = {.upstreamPort = upstreamPort}};
  }

  TempDir dir;
  ScopedEnv programData{"ProgramData", dir.path()};
  FakeClock clock;
  std::atomic<int> stopping{0};
  std::unique_ptr<platform::ProcessRunner> runner = platform::makeProcessRunner();
  SystemDNSUpstreams upstreams;
};

}  // namespace vk::testing
