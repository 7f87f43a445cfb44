// The handlers of the service API, one function per endpoint; the route table in
// api_handlers.cpp ties them to their paths and methods. The server has already admitted the
// caller, checked the method and read the body when a handler runs.
#pragma once

#include <mutex>

#include "service/api_http.h"

namespace vk {

void handleServiceStatus(const APIEnv& env, const APIRequest& request, APIReply& reply);
void handlePing(const APIEnv& env, const APIRequest& request, APIReply& reply);
void handleConfig(const APIEnv& env, const APIRequest& request, APIReply& reply);
void handleRecoveryStatus(const APIEnv& env, const APIRequest& request, APIReply& reply);
void handleDNSProxyStatus(const APIEnv& env, const APIRequest& request, APIReply& reply);
// Served only when the context has the proxy's start and stop.
void handleDNSProxyStart(const APIEnv& env, const APIRequest& request, APIReply& reply);
void handleDNSProxyStop(const APIEnv& env, const APIRequest& request, APIReply& reply);
void handleDNSProxyEvents(const APIEnv& env, const APIRequest& request, APIReply& reply);
void handleDNSProxyEventsClear(const APIEnv& env, const APIRequest& request, APIReply& reply);
void handleDNSProxyTest(const APIEnv& env, const APIRequest& request, APIReply& reply);
// Served only when the context has the application routing.
void handleAppConnections(const APIEnv& env, const APIRequest& request, APIReply& reply);
void handleAppRoutesApply(const APIEnv& env, const APIRequest& request, APIReply& reply);
void handleAppRoutesClear(const APIEnv& env, const APIRequest& request, APIReply& reply);
void handleAppRoutesList(const APIEnv& env, const APIRequest& request, APIReply& reply);
void handleAppRoutesCleanup(const APIEnv& env, const APIRequest& request, APIReply& reply);
void handleAppAutoRouteStart(const APIEnv& env, const APIRequest& request, APIReply& reply);
void handleAppAutoRouteStop(const APIEnv& env, const APIRequest& request, APIReply& reply);
void handleAppAutoRouteStatus(const APIEnv& env, const APIRequest& request, APIReply& reply);

// Held around every save of the machine-wide configuration by a handler, so that two of them
// never leave the file from one and the rest from the other.
std::mutex& serviceConfigUpdateMu();

struct ServiceDNSProxyStatus;
// The proxy status from the context's sources: fast (memory only) or full (inspect).
ServiceDNSProxyStatus serviceDNSProxyStatusOf(const ServiceAPIContext& ctx, bool inspect);

// The values of the "after" and "limit" keys of GET /dns-proxy/events: trimmed decimal
// numbers; anything else reads as 0, an "after" beyond 64 bits as the largest value.
std::uint64_t parseEventsAfter(std::string_view text);
int parseEventsLimit(std::string_view text);

}  // namespace vk
