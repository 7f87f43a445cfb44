/*
 * Makes the live view's three service calls and turns each reply into something the view can show.
 * All share one path: send, check for a transport error, judge the status, then parse and decode
 * the body. They differ in how strict they are: the event query keeps a decoded record even when
 * it reports failure, the clearing tolerates an unreadable body, and the domain test folds every
 * outcome into text.
 */
#include "guiviews/dns/dns_live_client.h"

#include "base/format.h"
#include "base/json.h"
#include "dnsproxy/dns_events_json.h"
#include "domainrules/rules_protocol.h"
#include "guiviews/dns/dns_live_format.h"

namespace vk {
namespace {

ServiceDNSProxyEventsResponse failedEventsResponse(std::string message) {
  ServiceDNSProxyEventsResponse r;
  r.Message = std::move(message);
  return r;
}

}  // namespace

std::pair<bool, ServiceDNSProxyEventsResponse> queryDNSProxyEvents(platform::HTTPClient& http, std::uint64_t after,
                                                                   const std::string& baseURL) {
  // With after = 7 this asks for "/dns-proxy/events?after=7&limit=400".
  const std::string path = sformat("/dns-proxy/events?after=%d&limit=%d", after, kDNSProxyEventsLimit);
  auto reply = serviceAPIGet(http, path, kDNSProxyEventsTimeout, baseURL);
  if (!reply) return {false, failedEventsResponse(reply.error().message())};
  if (reply->status == 404) {
    return {false, failedEventsResponse("служба не поддерживает живой журнал; обновите файл службы")};
  }
  auto value = parseFirstJSONValue(reply->body, kServiceAPIMaxReplyBytes);
  if (!value) return {false, failedEventsResponse(value.error().message())};
  auto record = fromJSON<ServiceDNSProxyEventsResponse>(*value);
  if (!record) return {false, failedEventsResponse(record.error().message())};
  const bool good = reply->status == 200 && record->OK;
  // A decoded record is handed over even when good is false, so the service's own Message reaches
  // the caller.
  return {good, std::move(*record)};
}

Result<std::uint64_t> clearDNSProxyEvents(platform::HTTPClient& http, const std::string& baseURL) {
  auto reply = serviceAPIPostJSON(http, "/dns-proxy/events/clear", "", kDNSProxyEventsClearTimeout, baseURL);
  if (!reply) return fail("Не удалось очистить журнал: " + reply.error().message());
  if (reply->status < 200 || reply->status > 299) {
    return fail(sformat("Не удалось очистить журнал: HTTP %d", reply->status));
  }
  auto value = parseFirstJSONValue(reply->body, kServiceAPIMaxReplyBytes);
  // The 2xx status already means success, so an unreadable body costs only the next id, which
  // becomes 0.
  if (!value || !value->is_object()) return std::uint64_t{0};
  JSONObjectReader r(*value, "clear");
  const std::uint64_t nextID = r.getUint("next_id").value_or(0);
  return r.ok() ? nextID : 0;
}

DNSDomainTestOutcome testDNSProxyDomain(platform::HTTPClient& http, std::string_view domain,
                                        const std::string& baseURL) {
  // Escaping keeps characters such as "&" or "#" in the typed domain from ending the parameter
  // early.
  auto reply = serviceAPIGet(http, "/dns-proxy/test?domain=" + queryEscape(domain), kDNSProxyTestTimeout, baseURL);
  if (!reply) return {false, "Ошибка проверки: " + reply.error().message()};
  if (reply->status == 404) return {false, "Служба не поддерживает проверку домена — обновите файл службы"};
  auto value = parseFirstJSONValue(reply->body, kServiceAPIMaxReplyBytes);
  if (!value) return {false, "Ошибка ответа службы: " + value.error().message()};
  auto record = fromJSON<DNSProxyTestResponse>(*value);
  if (!record) return {false, "Ошибка ответа службы: " + record.error().message()};
  // Apart from 404 the HTTP status is not looked at: any reply that decodes counts as answered.
  return {true, dnsDomainTestResultText(*record)};
}

}  // namespace vk
