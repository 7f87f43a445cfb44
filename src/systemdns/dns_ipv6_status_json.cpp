#include "systemdns/dns_ipv6_status_json.h"

#include "base/format.h"

namespace vk {

JSON dnsIPv6InterfaceStatusJSON(const DNSIPv6InterfaceStatus& s) {
  JSON j = JSON::object();
  j["interface_index"] = s.InterfaceIndex;
  j["interface_alias"] = s.InterfaceAlias;
  j["adapter_status"] = s.AdapterStatus;
  j["detected"] = s.Detected;
  j["enabled"] = s.Enabled;
  return j;
}

JSON dnsIPv6BindingRecordJSON(const DNSIPv6InterfaceStatus& s) {
  JSON j = dnsIPv6InterfaceStatusJSON(s);
  j["interface_guid"] = s.InterfaceGUID;
  return j;
}

JSON dnsIPv6SupportStatusJSON(const DNSIPv6SupportStatus& s) {
  JSON j = JSON::object();
  j["auto_enable_allowed"] = s.AutoEnableAllowed;
  j["ok"] = s.OK;
  j["required"] = s.Required;
  j["ready"] = s.Ready;
  JSON interfaces = JSON::array();
  for (const DNSIPv6InterfaceStatus& i : s.Interfaces) interfaces.push_back(dnsIPv6InterfaceStatusJSON(i));
  j["interfaces"] = std::move(interfaces);
  if (!s.Errors.empty()) j["errors"] = s.Errors;
  j["message"] = s.Message;
  return j;
}

Result<DNSIPv6InterfaceStatus> decodeDNSIPv6InterfaceStatus(const JSON& value) {
  JSONObjectReader r(value, "ipv6_interface");
  DNSIPv6InterfaceStatus s;
  s.InterfaceIndex = r.getInt("interface_index").value_or(0);
  s.InterfaceAlias = r.getString("interface_alias").value_or("");
  s.AdapterStatus = r.getString("adapter_status").value_or("");
  s.Detected = r.getBool("detected").value_or(false);
  s.Enabled = r.getBool("enabled").value_or(false);
  s.InterfaceGUID = r.getString("interface_guid").value_or("");
  if (Status st = r.finish(); !st) return fail(st.error());
  return s;
}

Result<std::vector<DNSIPv6InterfaceStatus>> decodeDNSIPv6InterfaceList(const JSON& value) {
  if (!value.is_array()) return fail(sformat("ipv6_interfaces: expected a list, got %s", jsonTypeName(value)));
  std::vector<DNSIPv6InterfaceStatus> out;
  out.reserve(value.size());
  for (const JSON& item : value) {
    auto s = decodeDNSIPv6InterfaceStatus(item);
    if (!s) return fail(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

Result<DNSIPv6SupportStatus> decodeDNSIPv6SupportStatus(const JSON& value) {
  JSONObjectReader r(value, "dns_ipv6_support");
  DNSIPv6SupportStatus s;
  s.AutoEnableAllowed = r.getBool("auto_enable_allowed").value_or(false);
  s.OK = r.getBool("ok").value_or(false);
  s.Required = r.getBool("required").value_or(false);
  s.Ready = r.getBool("ready").value_or(false);
  r.getWith("interfaces", s.Interfaces, decodeDNSIPv6InterfaceList);
  s.Errors = r.getStringList("errors").value_or(std::vector<std::string>{});
  s.Message = r.getString("message").value_or("");
  if (Status st = r.finish(); !st) return fail(st.error());
  return s;
}

}  // namespace vk
