// The handlers of the service API, one function per endpoint; the route table in
// api_handlers.cpp ties them to their paths and methods. The server has already admitted the
// caller, checked the method and read the body when a handler runs.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "core/config.h"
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

// A start or stop records its switch in the machine-wide file first, so that the recovery check
// keeps the state after the request: reads the file, changes it and saves it under
// serviceConfigUpdateMu; `afterSave` runs under that lock with the saved record. The saved
// record, or the save's error.
Result<VeskConfig> saveServiceConfigSwitches(const std::function<void(VeskConfig&)>& change,
                                             const std::function<void(const VeskConfig&)>& afterSave = nullptr);

// The reply of a start or stop whose switch could not be saved, so that nothing was done: the
// endpoint's own fields with "ok" false and the save's error as "message", keys in byte order.
void writeSwitchNotSaved(APIReply& reply, int status, const Error& error,
                         std::vector<std::pair<std::string, JSON>> fields);

struct ServiceDNSProxyStatus;
// The proxy status from the context's sources: fast (memory only) or full (inspect).
ServiceDNSProxyStatus serviceDNSProxyStatusOf(const ServiceAPIContext& ctx, bool inspect);

// The values of the "after" and "limit" keys of GET /dns-proxy/events: trimmed decimal
// numbers; anything else reads as 0, an "after" beyond 64 bits as the largest value.
std::uint64_t parseEventsAfter(std::string_view text);
int parseEventsLimit(std::string_view text);

}  // namespace vk
