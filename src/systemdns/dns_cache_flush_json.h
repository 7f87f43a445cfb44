// The reply of POST /dns/cache/flush on the wire: the service writes it, the GUI reads it back
// with unknown keys ignored, a missing or null key zero, a value of the wrong type failing.
#pragma once

#include <tuple>

#include "base/json_fields.h"
#include "systemdns/dns_cache_flush_client.h"

namespace vk {

template <>
struct JSONRecord<DNSCacheFlushResponse> {
  using R = DNSCacheFlushResponse;
  static constexpr std::string_view name = "DNSCacheFlushResponse";
  static constexpr bool nullIsError = true;
  static constexpr auto fields = std::tuple{
      jsonField("ok", &R::OK),
      jsonField("windows_cache_cleared", &R::WindowsCacheCleared),
      jsonField("domain_cache_recheck_scheduled", &R::DomainCacheRecheckScheduled),
      jsonField("build", &R::Build),
      jsonField("message", &R::Message),
  };
};

}  // namespace vk
