// POST /dns/cache/flush: the service empties the Windows DNS cache as LocalSystem for the GUI
// and makes the proxy re-check its own domain cache. It answers every outcome, refusals
// included, with the five keys of its record.
#include <string>

#include "core/build_info.h"
#include "service/api_routes.h"
#include "service/api_server.h"
#include "systemdns/dns_cache_flush_json.h"

namespace vk {
namespace {

constexpr std::size_t kFlushBodyLimit = 1024;

JSON dnsCacheFlushResponse(bool ok, bool withBuild, const std::string& message) {
  return toJSON(DNSCacheFlushResponse{.OK = ok,
                                      .WindowsCacheCleared = ok,
                                      .DomainCacheRecheckScheduled = ok,
                                      .Build = withBuild ? std::string(buildLabel) : std::string(),
                                      .Message = message});
}

void dnsCacheFlushRefusal(APIRefusal refusal, const APIRequest&, APIReply& reply) {
  switch (refusal) {
    case APIRefusal::Method:
      return writeJSON(reply, 405, dnsCacheFlushResponse(false, false, "method not allowed"));
    case APIRefusal::NotJSONClient:
      return writeJSON(reply, 403, dnsCacheFlushResponse(false, false, "local JSON client required"));
    case APIRefusal::BodyTooLarge:
      return writeJSON(reply, 400, dnsCacheFlushResponse(false, false, "invalid request"));
  }
}

// Exactly an object without members, white space around it allowed.
bool isEmptyObject(std::string_view body) {
  if (body.size() > kFlushBodyLimit) return false;
  auto parsed = parseJSON(body, kFlushBodyLimit);
  return parsed && parsed->is_object() && parsed->empty();
}

void handleDNSCacheFlush(const APIEnv& env, const APIRequest& request, APIReply& reply) {
  const ServiceAPIContext& ctx = env.context;
  if (!isEmptyObject(request.body))
    return writeJSON(reply, 400, dnsCacheFlushResponse(false, false, "invalid request"));
  if (Status flushed = ctx.service.flushWindowsDNSCache(); !flushed) {
    // The domain cache is left alone: nothing was flushed.
    return writeJSON(reply, 500, dnsCacheFlushResponse(false, true, flushed.error().message()));
  }
  ctx.service.recheckDNSCache();
  writeJSON(reply, 200,
            dnsCacheFlushResponse(true, true, "DNS-кэш Windows очищен службой; сверка домен→IP запланирована"));
}

}  // namespace

void registerDNSCacheFlushAPI(std::vector<APIRoute>& routes) {
  routes.push_back({"/dns/cache/flush", kAPIPost, handleDNSCacheFlush, kFlushBodyLimit, dnsCacheFlushRefusal});
}

}  // namespace vk
