// The service's loopback HTTP API on 127.0.0.1: the GUI and the one-shot commands read the
// service's state through it and ask it for every privileged change.
//
// Requests are hostile input. The server bounds the header block (kServiceAPIMaxHeaderBytes,
// read within 5 s), refuses callers that are not on loopback or that name another host (a
// page in a browser reaching 127.0.0.1 through a rebound name), and reads a body only for an
// admitted request and only up to its route's cap, within a bounded time, and only while the
// bodies in progress leave room for it (kServiceAPIBodyBudgetBytes; otherwise 503). A reply
// the client does not take in time ends its connection, and at the connection cap the
// connection whose client holds the most (the most requests on it, then the longest wait on
// its client) makes room for a new one, never one whose first request has not had its reply,
// so clients that never read their replies or press request after request cannot lock the
// others out, and no client is closed before it was answered. Requests other than GET /status
// and /ping may hold only part of the connections in handlers (beyond it 503), so a client
// that floods a slow endpoint cannot either; when nobody can make room, a few more are taken
// beyond the cap for the status poll and ping alone (anything else gets 503), and beyond those
// newcomers wait in the system's queue until there is room. Every refusal is a JSON reply; a
// path outside the table gets a plain-text 404, which the GUI reads as "the installed service
// is older than me".
//
// Handlers may block (a rule test waits for the upstream DNS, a recovery check for its lock),
// so they run on worker threads, never on the I/O threads, and a request never waits for a
// worker: one is made whenever none is free.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/result.h"
#include "core/service_api_client.h"
#include "dnsproxy/gateway_guard_port.h"
#include "dnsproxy/proxy_control_port.h"
#include "dnsproxy/proxy_state.h"
#include "platform/process.h"
#include "service/service_api_port.h"

namespace vk {

class ActiveDNSProxyConfig;
class DNSProxyEventLog;
class DNSQueryHandler;
class DNSProxyRunState;
class dnsHealthTracker;
class SystemDNSUpstreams;
class DNSDomainCache;
class DNSProxyRoutes;
class AppRouting;
class dnsPriorityQueue;
struct DNSProxyStatusProbes;
struct VeskConfig;
struct SystemDNSState;
class DNSIPv6Bindings;
class ServiceDiagnostics;
class SystemDNSPort;

// What the request bodies in progress may hold together, from the start of their read until
// their handler is done with them: one whole configuration (16 MiB) with room for small bodies
// beside it. Decoding a body takes a multiple of its size, so this bounds that too. A body
// beyond what is left gets 503 without being read.
inline constexpr std::size_t kServiceAPIBodyBudgetBytes = std::size_t{24} << 20;

// Connections the server keeps at once; at the cap, one that waits on its client makes room.
inline constexpr std::size_t kServiceAPIMaxConnections = 256;

struct ServiceAPITimeouts {
  std::chrono::milliseconds headerRead{5000};
  std::chrono::milliseconds bodyRead{10000};
  // A reply the client has not taken in this time ends its connection.
  std::chrono::milliseconds write{10000};
  std::chrono::milliseconds shutdown{5000};
  // A listener that cannot take its port tries again after this long.
  std::chrono::milliseconds bindRetry{1000};
};

// What the handlers work with. Everything referenced must outlive the server.
struct ServiceAPIContext {
  ActiveDNSProxyConfig& liveConfig;
  DNSProxyEventLog& events;
  DNSQueryHandler* queryHandler = nullptr;  // null: GET /dns-proxy/test is not served
  DNSProxyRunState& runState;
  dnsHealthTracker& health;
  SystemDNSUpstreams& upstreams;
  // The proxy's start (queued: answers at once, the start runs in the background) and stop.
  ProxyControlPort& proxy;
  // The probe state and the fail-safe of the configured gateway, as GET /status shows them.
  GatewayGuardPort& gateway;
  // The exact restore of POST /dns/restore.
  SystemDNSPort& systemDNSPort;
  // The recovery check, the Windows DNS cache flush and a posted configuration's settings.
  ServiceAPIPort& service;
  // The proxy's owned host routes and domain IP cache; null: none (nothing owned, nothing cached).
  const DNSProxyRoutes* proxyRoutes = nullptr;
  const DNSDomainCache* domainCache = nullptr;
  // The admission queue of upstream forwardings; null: nothing admitted.
  const dnsPriorityQueue* forwardQueue = nullptr;
  // The application routing; null: the /apps endpoints are not served.
  AppRouting* appRouting = nullptr;
  // The service operations lock (POST /apps/autoroute/stop holds it); null: none.
  std::mutex* serviceOperationMu = nullptr;
  // The proxy status's sources beyond memory (backup verdict, consent, protection, the Windows
  // DNS and port-53 owners); null: none.
  const DNSProxyStatusProbes* statusProbes = nullptr;
  // The system DNS: its lock, remembered readings and backup verdict, and the runner of its
  // outside programs; either null: the endpoints of the system DNS are not served.
  SystemDNSState* systemDNS = nullptr;
  platform::ProcessRunner* runner = nullptr;
  // The TCP/IPv6 bindings; null: /dns/ipv6/status and /dns/ipv6/enable are not served.
  DNSIPv6Bindings* ipv6Bindings = nullptr;
  // The diagnostics report's worker; null: /diagnostics/report is not served.
  ServiceDiagnostics* diagnostics = nullptr;
  // Set once the service stops; null: never.
  const std::atomic<int>* serviceStopping = nullptr;
  const Clock& clock = systemClock();
  std::uint16_t port = static_cast<std::uint16_t>(kServiceAPIPort);  // 0: any free port (tests)
  ServiceAPITimeouts timeouts{};
  std::size_t bodyBudgetBytes = kServiceAPIBodyBudgetBytes;
};

// Points where tests hold the server to widen a race; the service sets none.
struct ServiceAPIServerSeams {
  // On the accepting thread between choosing the connection that makes room at the cap (named
  // by its peer) and closing it.
  std::function<void(const std::string& peer)> evictionChosen;
};

class ServiceAPIServer {
 public:
  struct Impl;
  explicit ServiceAPIServer(std::unique_ptr<Impl> impl);
  // Stops serving if still serving, then waits for handlers that are still running.
  ~ServiceAPIServer();
  ServiceAPIServer(const ServiceAPIServer&) = delete;
  ServiceAPIServer& operator=(const ServiceAPIServer&) = delete;

  // The bound port: the configured one, or the one the system picked for port 0.
  std::uint16_t port() const;

 private:
  friend Status shutdownServiceAPIServer(ServiceAPIServer* server);
  std::unique_ptr<Impl> impl_;
};

// Logs "Service API listening on http://127.0.0.1:<port>", binds and starts serving on
// background threads; returns at once. The start time of GET /status is taken here. A bind
// that fails (the port is held by another program) is logged as "Service API error: ..." and
// tried again every timeouts.bindRetry until it succeeds or the server stops; there is no
// other port. port() is 0 until then.
Result<std::unique_ptr<ServiceAPIServer>> startServiceAPIServer(ServiceAPIContext& context,
                                                                ServiceAPIServerSeams seams = {});

// Graceful stop: no new connections, idle ones closed, requests in progress get until the
// shutdown deadline (5 s) to finish. Past it, or on another failure, logs
// "Service API shutdown error: %v" and returns the error; handlers still running are not
// waited for here (the handle's destruction does). A null server is nothing to do.
Status shutdownServiceAPIServer(ServiceAPIServer* server);

}  // namespace vk
