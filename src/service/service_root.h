// The service's root object: it owns every process-wide state object of the service, created
// once per service run and handed by reference to the parts that need it. Tests make fresh
// ones. Asio stays out of this header: the I/O pool and the DNS proxy's parts sit behind
// pointers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "approuting/app_routing.h"
#include "base/clock.h"
#include "platform/process.h"

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace vk {

class DNSProxyGraph;
struct GatewayFailSafeHooks;
struct SystemDNSState;
class SystemDNSSwitch;
class DNSIPv6Bindings;
class DNSReconciler;
class ServiceRecovery;
class ServiceDNSProxy;
struct ServicePorts;

inline constexpr int kServiceIOThreads = 2;

struct ServiceRootOptions {
  // Empty: the service log.
  std::function<void(const std::string& line)> log;
  int ioThreads = kServiceIOThreads;
  std::uint16_t dnsProxyPort = 53;  // tests outside a private network take another
};

class ServiceRoot {
  struct IOPool;

  // Declared first: everything below is built over them.
  const Clock& clock_;
  std::function<void(const std::string& line)> log_;
  std::unique_ptr<IOPool> io_;

 public:
  explicit ServiceRoot(const Clock& clock = systemClock(), ServiceRootOptions options = {});
  // Ends the gateway fail-safe's check, the recovery checks and the proxy's background work,
  // then stops the I/O pool and joins its threads, before any state object goes away.
  ~ServiceRoot();
  ServiceRoot(const ServiceRoot&) = delete;
  ServiceRoot& operator=(const ServiceRoot&) = delete;

  const Clock& clock() const { return clock_; }
  // One line into the service log (or the log given in the options).
  void log(const std::string& line) const;

  // The first I/O context, and all of them, in the proxy's I/O shape (dnsProxyIOShape): one
  // thread each where the proxy's socket can be read on every one, otherwise one context run by
  // every thread.
  boost::asio::io_context& ioContext();
  std::size_t ioContextCount() const;
  boost::asio::io_context& ioContext(std::size_t index);
  int ioThreadsPerContext() const;
  // The system DNS's lock, remembered upstream servers and backup verdict, and the switch to
  // the proxy and back that works on them.
  SystemDNSState& systemDNS() { return *systemDNS_; }
  SystemDNSSwitch& systemDNSSwitch() { return *systemDNSSwitch_; }
  // The DNS proxy's parts: its live configuration, run state, events, queue, health, forwarder,
  // domain cache, gateway fail-safe, host routes, query handler and cache validator.
  DNSProxyGraph& dnsProxy() { return *dnsProxy_; }
  DNSIPv6Bindings& dnsIPv6Bindings() { return *dnsIPv6Bindings_; }
  // The re-switch of a running proxy's DNS after network changes.
  DNSReconciler& dnsReconciler() { return *dnsReconciler_; }
  // The recovery check and its scheduling.
  ServiceRecovery& serviceRecovery() { return *serviceRecovery_; }
  // The proxy's start and stop, the driver gate, the VPN client protection and the status
  // probes.
  ServiceDNSProxy& dnsProxyControl() { return *dnsProxyControl_; }
  // What the proxy's start and the recovery check reach of the world.
  ServicePorts& ports() { return *ports_; }

  // 0 from the start of the service's run, 1 once Stop or Shutdown arrived; never back to 0.
  std::atomic<int> serviceStopping{0};
  // The outside programs of the proxy's routes and gateway probe (route.exe, ping.exe).
  std::unique_ptr<platform::ProcessRunner> processRunner = platform::makeProcessRunner();

 private:
  // Made last (makeServiceRecovery); its tasks end first (the destructor), but it stays until
  // the gateway fail-safe, which schedules checks, is gone.
  std::unique_ptr<ServiceRecovery> serviceRecovery_;
  // The proxy reads the remembered upstream servers, and the switch reads the proxy's run state.
  std::unique_ptr<SystemDNSState> systemDNS_;
  std::unique_ptr<DNSProxyGraph> dnsProxy_;
  std::unique_ptr<SystemDNSSwitch> systemDNSSwitch_;
  // Before the parts that reach the world through them.
  std::unique_ptr<ServicePorts> ports_;

 public:
  // The service operations lock, outermost of the service's locks: the recovery check and the
  // actions that must not overlap one take it.
  std::mutex serviceOperationMu;
  // The managed app routes, their journal and the auto-route worker; the DNS proxy's routes and
  // the gateway fail-safe reach it through appRouting.calls().
  AppRouting appRouting;

 private:
  // The TCP/IPv6 bindings, the reconciliation and the recovery check, over the rest.
  void makeServiceRecovery();
  // The gateway fail-safe's stop of the routing and the proxy, and its exact restore.
  GatewayFailSafeHooks gatewayFailSafeHooks();

  std::unique_ptr<DNSIPv6Bindings> dnsIPv6Bindings_;
  std::unique_ptr<DNSReconciler> dnsReconciler_;
  // It starts and stops the proxy over everything above.
  std::unique_ptr<ServiceDNSProxy> dnsProxyControl_;
};

// Application routing's reach into the rest of the service: the gateway probe, the DNS
// proxy's hand-over, the route choice, route.exe and the service log.
AppRoutingHooks serviceAppRoutingHooks(ServiceRoot& root);

}  // namespace vk
