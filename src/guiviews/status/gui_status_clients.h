// The GUI's read-only clients of the service API: the status queries that the status passes,
// the guided operation and the startup checks ask, and the two small actions built on them,
// the API ping and the listing of the Windows DNS settings in the GUI log.
//
// Each query returns its success flag with the decoded record. A record that could not be had
// (transport failure, a body that does not decode) is the zero record of its type with only
// Message set to the error's text; a reply that decodes is returned also when the query counts
// as failed (another status, "ok" false), so the caller can show the service's own message.
// The queries keep no state and block for up to their time-out: never on the GUI thread.
#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "approuting/app_records.h"
#include "core/service_api_client.h"
#include "dnsproxy/dns_proxy_status_record.h"
#include "guiviews/framework/gui_tasks.h"
#include "platform/http_client.h"
#include "platform/process.h"
#include "systemdns/service_dns_response.h"
#include "systemdns/service_recovery_status.h"

namespace vk {

inline constexpr std::chrono::milliseconds kServiceRecoveryStatusTimeout{1800};
inline constexpr std::chrono::milliseconds kServiceDNSStatusTimeout{3000};
inline constexpr std::chrono::milliseconds kDNSProxyStatusTimeout{3000};
inline constexpr std::chrono::milliseconds kAppConnectionsStatusTimeout{5000};
inline constexpr std::chrono::milliseconds kServiceAPIPingTimeout{1200};

// GET /recovery/status: success on status 200 alone, whatever its "ok" says.
std::pair<bool, ServiceRecoveryStatus> queryServiceRecoveryStatus(platform::HTTPClient& http,
                                                                  const std::string& baseURL = serviceAPIBaseURL());
// GET /dns/status?fast=1: success on status 200 with "ok" true.
std::pair<bool, ServiceDNSResponse> queryServiceDNSStatus(platform::HTTPClient& http,
                                                          const std::string& baseURL = serviceAPIBaseURL());
// GET /dns-proxy/status?fast=1: success on status 200 with "ok" true. The two names ask the
// same fast snapshot; the status pass uses the first, the start polling the second.
std::pair<bool, ServiceDNSProxyStatus> queryDNSProxyStatus(platform::HTTPClient& http,
                                                           const std::string& baseURL = serviceAPIBaseURL());
std::pair<bool, ServiceDNSProxyStatus> queryDNSProxyStatusFast(platform::HTTPClient& http,
                                                               const std::string& baseURL = serviceAPIBaseURL());
// A path of the applications endpoints, with "?target=" and the trimmed, form-encoded target
// when one is left after trimming.
std::string appTargetPath(std::string_view path, std::string_view target);
// GET /apps/connections for the target (appTargetPath): success on status 200 with "ok" true.
std::pair<bool, ServiceAppConnectionsResponse> queryAppConnectionsStatusFor(
    platform::HTTPClient& http, std::string_view target, const std::string& baseURL = serviceAPIBaseURL());

// The zero record of each type with Message set: what a failed query hands back, and the
// empty dependent records of a pass the API did not answer.
ServiceRecoveryStatus failedServiceRecoveryStatus(std::string message);
ServiceDNSResponse failedServiceDNSResponse(std::string message);
ServiceDNSProxyStatus failedServiceDNSProxyStatus(std::string message);
ServiceAppConnectionsResponse failedServiceAppConnectionsResponse(std::string message);

// A decoded JSON value in its default text form, as the ping's log line prints its reply: an
// object as "map[" with its members as key:value in ascending key order, separated by
// blanks, then "]"; a list as "[a b]"; strings bare, true or false, numbers in the shortest
// general floating form (4242, 1.5, 1e+06), null as "<nil>".
std::string jsonDefaultText(const nlohmann::ordered_json& value);
// A reply body read as a generic JSON object, as the logged replies are: anything that is not
// one reads as the empty object.
nlohmann::ordered_json replyObjectOrEmpty(std::string_view body);

// Whether an interface is worth a line in the DNS listings: it has DNS servers, configured
// static servers or a default route.
bool hasDNSToShow(const DNSBackupItem& item);

// What the two actions need. They run as tasks keyed by their own label ("Service API ping",
// "Service DNS status"), so a second click while one runs is refused; each ends by asking for
// a probing status refresh.
struct ServiceAPIActionEnv {
  GUITasks& tasks;
  platform::HTTPClient& http;
  std::function<void(bool probe)> requestStatusRefresh;
  std::string baseURL = serviceAPIBaseURL();
  // netsh.exe settles the records whose reading cannot tell DHCP from a static setting
  // without servers; without it they say so.
  platform::ProcessRunner* runner = nullptr;
};

// POST /ping and one log line with the status and the reply, which is not judged. Returns
// runTaskKey's answer.
bool pingServiceAPI(const ServiceAPIActionEnv& env);
// GET /dns/status?fast=1: a summary line, then one line per interface that has a DNS server,
// a static server or a default route, its mode settled by netsh.exe where the reading leaves
// it open.
bool showServiceDNSStatus(const ServiceAPIActionEnv& env);

}  // namespace vk
