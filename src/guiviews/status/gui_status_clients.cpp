/*
 * Asks the service API for status records and logs the outcome of two small actions. The public
 * queries all go through queryRecord, which fetches, parses and decodes a reply and folds each
 * failure into a zero record carrying the error text, so callers get a record in either case. The
 * ping and the DNS listing run as keyed tasks on the shared task runner and end by asking for a
 * status refresh. The text helpers turn a generic reply into one log line and do not depend on the
 * records.
 */
#include "guiviews/status/gui_status_clients.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "approuting/app_records_json.h"
#include "base/format.h"
#include "base/json.h"
#include "base/text.h"
#include "core/app_log.h"
#include "domainrules/rules_protocol.h"
#include "systemdns/dns_managed.h"
#include "systemdns/dns_windows.h"

namespace vk {
namespace {

template <class Record>
using RecordDecoder = Result<Record> (*)(const JSON&);

// Every field zero: the decoding of an object without keys, which cannot fail.
template <class Record>
Record zeroRecord(RecordDecoder<Record> decode, std::string message) {
  // The result is dereferenced unchecked, which rests on the decoder accepting an object with no
  // keys. Making a key mandatory in one of these decoders would break the failure path of its
  // query.
  Record record = *decode(JSON::object());
  record.Message = std::move(message);
  return record;
}

enum class OKRule {
  statusOnly,       // status 200
  statusAndRecord,  // status 200 and the record's "ok"
};

// One GET: a transport failure or a body that does not decode as the record gives false and
// the zero record with the error's text; any other reply is returned decoded, with the flag
// of the rule.
template <class Record>
std::pair<bool, Record> queryRecord(platform::HTTPClient& http, std::string_view path,
                                    std::chrono::milliseconds timeout, const std::string& baseURL,
                                    RecordDecoder<Record> decode, OKRule rule) {
  auto reply = serviceAPIGet(http, path, timeout, baseURL);
  if (!reply) return {false, zeroRecord(decode, reply.error().message())};
  auto value = parseFirstJSONValue(reply->body, kServiceAPIMaxReplyBytes);
  if (!value) return {false, zeroRecord(decode, value.error().message())};
  auto record = decode(*value);
  if (!record) return {false, zeroRecord(decode, record.error().message())};
  // A reply with status 200 and "ok" false succeeds under statusOnly and fails under
  // statusAndRecord; status 500 fails under both. In each case the decoded record is still
  // returned. The flag is computed first because the next line moves the record away.
  const bool good = reply->status == 200 && (rule == OKRule::statusOnly || record->OK);
  return {good, std::move(*record)};
}

// Appends to one shared string and calls itself for nested values. For example
// {"b":1,"a":[true,null]} becomes map[a:[true <nil>] b:1].
void appendDefaultText(std::string& out, const JSON& value) {
  switch (value.type()) {
    case JSON::value_t::object: {
      // The JSON type keeps members in the order they arrived, so they are sorted here to make the
      // output independent of the sender. Pointers avoid copying the nested values and stay valid
      // because the source is not changed.
      std::vector<std::pair<std::string, const JSON*>> members;
      for (const auto& [key, item] : value.items()) members.emplace_back(key, &item);
      std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      out += "map[";
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (i > 0) out += ' ';
        out += members[i].first;
        out += ':';
        appendDefaultText(out, *members[i].second);
      }
      out += ']';
      return;
    }
    case JSON::value_t::array: {
      out += '[';
      bool first = true;
      for (const JSON& item : value) {
        if (!first) out += ' ';
        first = false;
        appendDefaultText(out, item);
      }
      out += ']';
      return;
    }
    case JSON::value_t::string:
      out += value.get_ref<const std::string&>();
      return;
    case JSON::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case JSON::value_t::number_integer:
    case JSON::value_t::number_unsigned:
    case JSON::value_t::number_float:
      // A generic decoder reads every number as a double.
      out += FmtArg(value.get<double>()).defaultText();
      return;
    default:
      out += "<nil>";
      return;
  }
}

// An action without a refresh callback simply ends here, since calling an empty function would
// throw.
void requestProbe(const ServiceAPIActionEnv& env) {
  if (env.requestStatusRefresh) env.requestStatusRefresh(true);
}

}  // namespace

ServiceRecoveryStatus failedServiceRecoveryStatus(std::string message) {
  return zeroRecord<ServiceRecoveryStatus>(decodeServiceRecoveryStatus, std::move(message));
}
ServiceDNSResponse failedServiceDNSResponse(std::string message) {
  return zeroRecord<ServiceDNSResponse>(decodeServiceDNSResponse, std::move(message));
}
ServiceDNSProxyStatus failedServiceDNSProxyStatus(std::string message) {
  return zeroRecord<ServiceDNSProxyStatus>(decodeServiceDNSProxyStatus, std::move(message));
}
ServiceAppConnectionsResponse failedServiceAppConnectionsResponse(std::string message) {
  return zeroRecord<ServiceAppConnectionsResponse>(fromJSON<ServiceAppConnectionsResponse>, std::move(message));
}

std::pair<bool, ServiceRecoveryStatus> queryServiceRecoveryStatus(platform::HTTPClient& http,
                                                                  const std::string& baseURL) {
  return queryRecord<ServiceRecoveryStatus>(http, "/recovery/status", kServiceRecoveryStatusTimeout, baseURL,
                                            decodeServiceRecoveryStatus, OKRule::statusOnly);
}

std::pair<bool, ServiceDNSResponse> queryServiceDNSStatus(platform::HTTPClient& http, const std::string& baseURL) {
  return queryRecord<ServiceDNSResponse>(http, "/dns/status?fast=1", kServiceDNSStatusTimeout, baseURL,
                                         decodeServiceDNSResponse, OKRule::statusAndRecord);
}

std::pair<bool, ServiceDNSProxyStatus> queryDNSProxyStatus(platform::HTTPClient& http, const std::string& baseURL) {
  return queryRecord<ServiceDNSProxyStatus>(http, "/dns-proxy/status?fast=1", kDNSProxyStatusTimeout, baseURL,
                                            decodeServiceDNSProxyStatus, OKRule::statusAndRecord);
}

std::pair<bool, ServiceDNSProxyStatus> queryDNSProxyStatusFast(platform::HTTPClient& http, const std::string& baseURL) {
  return queryDNSProxyStatus(http, baseURL);
}

std::string appTargetPath(std::string_view path, std::string_view target) {
  std::string out(path);
  // The trimmed view points into the caller's target and is used only within this statement. With
  // path "/apps/connections", the target " a b " gives "/apps/connections?target=a+b", and a blank
  // target leaves the path unchanged.
  if (const std::string_view trimmed = trimSpace(target); !trimmed.empty()) out += "?target=" + queryEscape(trimmed);
  return out;
}

std::pair<bool, ServiceAppConnectionsResponse> queryAppConnectionsStatusFor(platform::HTTPClient& http,
                                                                            std::string_view target,
                                                                            const std::string& baseURL) {
  return queryRecord<ServiceAppConnectionsResponse>(http, appTargetPath("/apps/connections", target),
                                                    kAppConnectionsStatusTimeout, baseURL,
                                                    fromJSON<ServiceAppConnectionsResponse>, OKRule::statusAndRecord);
}

bool hasDNSToShow(const DNSBackupItem& item) {
  return !item.servers().empty() || !item.StaticServers.empty() || item.HasDefaultRoute;
}

JSON replyObjectOrEmpty(std::string_view body) {
  auto value = parseFirstJSONValue(body, kServiceAPIMaxReplyBytes);
  // An unreadable body, a list and a bare value all become the empty object, which the ping then
  // logs as "map[]".
  if (!value || !value->is_object()) return JSON::object();
  return std::move(*value);
}

std::string jsonDefaultText(const JSON& value) {
  std::string out;
  appendDefaultText(out, value);
  return out;
}

bool pingServiceAPI(const ServiceAPIActionEnv& env) {
  // The environment is copied into the task because the task can outlive the caller's copy. Its
  // references and the runner pointer still lead to the caller's objects, so those must live until
  // the task has finished.
  return env.tasks.runTaskKey("Service API ping", "Service API ping", [env] {
    auto reply = serviceAPIPostJSON(env.http, "/ping", "", kServiceAPIPingTimeout, env.baseURL);
    // Only a transport failure takes this branch; a reply with an error status is logged below
    // like a good one. Both branches ask for the refresh, so the shown status follows a failed
    // ping as well.
    if (!reply) {
      logf("Service API ping error: %v", reply.error());
      requestProbe(env);
      return;
    }
    logf("Service API ping HTTP %d: %v", reply->status, jsonDefaultText(replyObjectOrEmpty(reply->body)));
    requestProbe(env);
  });
}

bool showServiceDNSStatus(const ServiceAPIActionEnv& env) {
  return env.tasks.runTaskKey("Service DNS status", "Service DNS status", [env] {
    // A failed query does not end the task: the summary line is logged with ok=false, a zero
    // record has no interfaces to list, and the refresh is still requested.
    const auto [ok, dns] = queryServiceDNSStatus(env.http, env.baseURL);
    logf("Service DNS status ok=%v summary=%s localhost=%v interfaces=%d", ok, dns.Summary, dns.SystemDNSLocalhost,
         dns.Interfaces.size());
    std::vector<DNSBackupItem> shown;
    // Filtering comes before settling, so netsh.exe is consulted only about interfaces that will
    // be printed.
    std::copy_if(dns.Interfaces.begin(), dns.Interfaces.end(), std::back_inserter(shown), hasDNSToShow);
    // Without a runner each record is described as it was read; with one, the whole list is
    // settled in a single call before the first line is logged.
    if (env.runner == nullptr) {
      for (const DNSBackupItem& item : shown) logf("%s", dnsInterfaceDescription(item));
    } else {
      for (const std::string& line : settledDNSInterfaceDescriptions(shown, *env.runner)) logf("%s", line);
    }
    requestProbe(env);
  });
}

}  // namespace vk
