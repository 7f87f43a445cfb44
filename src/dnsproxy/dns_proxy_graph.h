// The DNS proxy's parts, made and wired in one place: the live configuration, the run state,
// the live events, the admission queue, the upstream health, the forwarder, the domain IP
// cache, the gateway probe and fail-safe, the host routes and their reconciler, the route
// workers, the query handler, the cache validator, and the reader of a published socket. The service, the tests and the
// benchmarks all build the proxy here; a test changes a part only through the seams of DNSProxyGraphDeps. Include only
// inside the service, the proxy and their tests: it pulls in Asio.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <functional>
#include <memory>
#include <string>

#include "base/clock.h"
#include "core/live_config.h"
#include "dnsproxy/dns_cache_validator.h"
#include "dnsproxy/dns_domain_cache.h"
#include "dnsproxy/dns_domain_reconcile.h"
#include "dnsproxy/dns_events.h"
#include "dnsproxy/dns_exchange.h"
#include "dnsproxy/dns_health.h"
#include "dnsproxy/dns_proxy_routes.h"
#include "dnsproxy/dns_proxy_socket.h"
#include "dnsproxy/dns_query_handler.h"
#include "dnsproxy/dns_queue.h"
#include "dnsproxy/gateway_safety.h"
#include "dnsproxy/proxy_state.h"
#include "platform/process.h"
#include "systemdns/dns_upstreams.h"

namespace vk {

class DNSRouteWorkers;

// What the proxy needs from outside. Everything referenced must outlive the graph.
struct DNSProxyGraphDeps {
  const Clock& clock;  // every part's time: deadlines, waits, ages, stamps
  // Where the blocking forwardings of worker threads run (the service's first I/O context).
  boost::asio::any_io_executor io;
  const std::atomic<int>& serviceStopping;  // matched queries are refused once set
  platform::ProcessRunner& processRunner;   // route.exe and ping.exe
  // The system's servers that names matching no rule go to, remembered by the system DNS side.
  const SystemDNSUpstreams& systemDNSUpstreams;
  std::function<void(const std::string& line)> log;  // the service log when empty
  DNSForwardSettings forward;
  // The fail-safe's reach into the rest of the service; its log is `log` when empty.
  GatewayFailSafeHooks gatewayFailSafe;
  // Seams of the query handler's tests, each replacing the real hook when set: the host routes
  // of a matched answer (the reconciler on the route workers), and the proof before each
  // attempt of a matched query (the fail-safe and the route to the match DNS server). The
  // validator proves its matched requests the same way.
  DNSDomainReconcileFn reconcile;
  DNSMatchedReadinessFn readiness;
  // The file that keeps the proxy's own host routes across a crash; none when empty.
  std::string ownedRoutesJournal;
};

struct DNSProxyServeHooks {
  // The reader of the published socket ended, after the validator was stopped.
  std::function<void()> onPublishedReaderExit;
  // The reader's task ended, whatever way.
  std::function<void()> done;
};

class DNSProxyGraph {
  // Declared first: the public parts below are wired to them.
  const Clock& clock_;
  std::function<void(const std::string& line)> log_;
  std::unique_ptr<DNSRouteWorkers> routeWorkers_;

 public:
  explicit DNSProxyGraph(DNSProxyGraphDeps deps);
  // Stops the background work first (see stopBackgroundWork).
  ~DNSProxyGraph();
  DNSProxyGraph(const DNSProxyGraph&) = delete;
  DNSProxyGraph& operator=(const DNSProxyGraph&) = delete;

  // Publishes a bound socket as the proxy's (serving on its address) and starts
  // its reader, each lane on its own executor. When the reader of the published socket ends,
  // the validator stops.
  void serveDNSProxySocket(std::shared_ptr<DNSProxySocket> listener, const std::string& listenAddress,
                           DNSProxyServeHooks hooks = {});
  // The reader alone, for a socket the staged start has published itself.
  void startDNSProxyReader(std::shared_ptr<DNSProxySocket> listener, DNSProxyServeHooks hooks = {});

  // Ends the work that runs beside the I/O contexts and resumes on them: the validator's and
  // warm-up's threads, then the route workers. Call while the I/O contexts still run; stop
  // them afterwards, before the graph goes, and use nothing of it in between. Idempotent.
  void stopBackgroundWork();

  ActiveDNSProxyConfig activeDNSProxyConfig;
  DNSProxyRunState dnsProxyRunState;
  DNSProxyEventLog dnsProxyEvents;
  const SystemDNSUpstreams& systemDNSUpstreams;
  dnsPriorityQueue dnsForwardQueue;
  dnsHealthTracker dnsUpstreamHealth;
  DNSDomainCache dnsDomainIPCache;
  ServiceGatewaySafety serviceGatewaySafety;
  DNSProxyRoutes dnsProxyRoutes;
  DNSDomainReconciler dnsDomainReconciler;
  DNSForwarder forwarder;
  DNSQueryHandler queryHandler;
  DNSCacheValidator dnsCacheValidator;
};

}  // namespace vk
