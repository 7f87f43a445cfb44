// The keys of the Windows DNS record of the API, for the records that embed it.
#pragma once

#include <tuple>

#include "base/json_fields.h"
#include "systemdns/dns_backup_item_json.h"
#include "systemdns/service_dns_response.h"

namespace vk {

// "interfaces" is null when nothing was read; an interface's failure is named by the list.
template <>
struct JSONRecord<ServiceDNSResponse> {
  using R = ServiceDNSResponse;
  static constexpr std::string_view name = "ServiceDNSResponse";
  static constexpr auto fields = std::tuple{
      jsonField("restore_pending", &R::RestorePending),
      jsonField("ok", &R::OK),
      jsonField("operation", &R::Operation),
      jsonField("service", &R::Service),
      jsonField("build", &R::Build),
      jsonField("pid", &R::PID),
      jsonField("message", &R::Message),
      jsonField("system_dns_localhost", &R::SystemDNSLocalhost),
      jsonField("summary", &R::Summary),
      jsonField("interfaces", &R::Interfaces).as(dnsBackupItemsToJSON, dnsBackupItemsFromJSON).nullWhenEmpty(),
  };
};

}  // namespace vk
