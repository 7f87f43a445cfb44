/*
 * Passes calls about the proxy on to the service root and keeps no state of its own. Calls that
 * start, stop or keep the proxy answering go to the lifecycle, while questions about its state and
 * last error read the run state.
 */
#include "service/service_proxy_control.h"

#include "dnsproxy/dns_proxy_graph.h"
#include "service/dns_proxy_service.h"
#include "service/service_root.h"

namespace vk {

bool ServiceProxyControl::start(const VeskConfig& config) {
  return root_.dnsProxyControl().lifecycle.startServiceDNSProxy(config);
}

bool ServiceProxyControl::queueStart(const VeskConfig& config) {
  return root_.dnsProxyControl().lifecycle.queueServiceDNSProxyStart(config);
}

DNSProxyStopResult ServiceProxyControl::stop() { return root_.dnsProxyControl().lifecycle.stopServingDNSProxy(); }

// This and the other state questions are separate reads, so two answers taken one after the other
// need not describe the same moment.
bool ServiceProxyControl::running() { return root_.dnsProxy().dnsProxyRunState.running(); }

bool ServiceProxyControl::startClaimed() { return root_.dnsProxy().dnsProxyRunState.startClaimed(); }

bool ServiceProxyControl::keptServing() { return root_.dnsProxy().dnsProxyRunState.keptServing(); }

bool ServiceProxyControl::keepAnsweringOn(const std::string& address) {
  return root_.dnsProxyControl().lifecycle.keepAnsweringLeftoverDNS(address);
}

std::string ServiceProxyControl::localAddress() {
  return root_.dnsProxy().dnsProxyRunState.currentDNSProxyLocalAddress();
}

std::string ServiceProxyControl::lastError() { return root_.dnsProxy().dnsProxyRunState.currentDNSProxyLastError(); }

}  // namespace vk
