#include "systemdns/service_dns_response.h"

#include "base/json.h"
#include "systemdns/dns_backup_item_json.h"

namespace vk {

JSON serviceDNSResponseJSON(const ServiceDNSResponse& r) {
  JSON j = JSON::object();
  j["restore_pending"] = r.RestorePending;
  j["ok"] = r.OK;
  j["operation"] = r.Operation;
  j["service"] = r.Service;
  j["build"] = r.Build;
  j["pid"] = r.PID;
  j["message"] = r.Message;
  j["system_dns_localhost"] = r.SystemDNSLocalhost;
  j["summary"] = r.Summary;
  j["interfaces"] = r.Interfaces.empty() ? JSON(nullptr) : dnsBackupItemsToJSON(r.Interfaces);
  return j;
}

Result<ServiceDNSResponse> decodeServiceDNSResponse(const JSON& value) {
  ServiceDNSResponse d;
  d.OK = false;
  if (value.is_null()) return d;
  JSONObjectReader r(value, "ServiceDNSResponse");
  d.RestorePending = r.getBool("restore_pending").value_or(false);
  d.OK = r.getBool("ok").value_or(false);
  d.Operation = r.getString("operation").value_or("");
  d.Service = r.getString("service").value_or("");
  d.Build = r.getString("build").value_or("");
  d.PID = r.getInt("pid").value_or(0);
  d.Message = r.getString("message").value_or("");
  d.SystemDNSLocalhost = r.getBool("system_dns_localhost").value_or(false);
  d.Summary = r.getString("summary").value_or("");
  r.getWith("interfaces", d.Interfaces, [&r](const JSON& v) -> Result<std::vector<DNSBackupItem>> {
    auto items = dnsBackupItemsFromJSON(v);
    if (!items) return fail(items.error().wrap(r.fieldName("interfaces")));
    return items;
  });
  if (Status s = r.finish(); !s) return fail(s.error());
  return d;
}

}  // namespace vk
