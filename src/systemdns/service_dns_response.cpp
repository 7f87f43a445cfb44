/*
 * Keeps the JSON templates behind two plain functions, both driven by the record's one JSONRecord
 * table.
 */
#include "systemdns/service_dns_response.h"

#include "systemdns/service_dns_response_json.h"

namespace vk {

JSON serviceDNSResponseJSON(const ServiceDNSResponse& r) { return toJSON(r); }

Result<ServiceDNSResponse> decodeServiceDNSResponse(const JSON& value) { return fromJSON<ServiceDNSResponse>(value); }

}  // namespace vk
