// The JSON forms of the port-53 conflict report, written in the records' key order and read as
// Go reads them (keys without regard to case, unknown keys ignored, a wrong type fails).
#include <functional>

#include "systemdns/dns_conflict_report.h"
#include "systemdns/dns_port_bindings_json.h"

namespace vk {
namespace {

template <class T, class Fn>
JSON listJSON(const NullableList<T>& list, Fn encode) {
  if (!list) return nullptr;
  JSON out = JSON::array();
  for (const T& item : *list) out.push_back(encode(item));
  return out;
}

JSON textsJSON(const NullableList<std::string>& list) {
  return listJSON(list, [](const std::string& s) { return JSON(s); });
}

JSON dependencyJSON(const DNSConflictDependency& d) {
  JSON j = JSON::object();
  j["name"] = d.Name;
  j["display_name"] = d.DisplayName;
  j["description"] = d.Description;
  j["status"] = d.Status;
  j["start_mode"] = d.StartMode;
  j["function"] = d.Function;
  j["consequences"] = textsJSON(d.Consequences);
  j["risk"] = d.Risk;
  return j;
}

JSON serviceJSON(const DNSConflictService& s) {
  JSON j = JSON::object();
  j["name"] = s.Name;
  j["display_name"] = s.DisplayName;
  j["description"] = s.Description;
  j["state"] = s.State;
  j["start_mode"] = s.StartMode;
  j["required_services"] = listJSON(s.RequiredServices, dependencyJSON);
  j["dependent_services"] = listJSON(s.DependentServices, dependencyJSON);
  j["function"] = s.Function;
  j["consequences"] = textsJSON(s.Consequences);
  j["risk"] = s.Risk;
  j["can_stop"] = s.CanStop;
  j["start_name"] = s.StartName;
  j["path_name"] = s.PathName;
  j["process_id"] = s.ProcessID;
  j["trigger_info"] = s.TriggerInfo;
  j["failure_info"] = s.FailureInfo;
  return j;
}

JSON startupEntryJSON(const DNSConflictStartupEntry& e) {
  JSON j = JSON::object();
  j["kind"] = e.Kind;
  j["name"] = e.Name;
  j["location"] = e.Location;
  j["command"] = e.Command;
  j["user"] = e.User;
  if (!e.TaskPath.empty()) j["task_path"] = e.TaskPath;
  j["disable_supported"] = e.DisableSupported;
  return j;
}

void putRawFields(JSON& j, const dnsConflictProcessRaw& r) {
  j["pid"] = r.PID;
  j["parent_pid"] = r.ParentPID;
  j["session_id"] = r.SessionID;
  j["name"] = r.Name;
  j["path"] = r.Path;
  j["command_line"] = r.CommandLine;
  j["owner"] = r.Owner;
  j["started_at"] = r.StartedAt;
  j["company"] = r.Company;
  j["description"] = r.Description;
  j["signer"] = r.Signer;
  j["signature_status"] = r.SignatureStatus;
  j["microsoft"] = r.Microsoft;
  j["services"] = listJSON(r.Services, serviceJSON);
  j["startup_entries"] = listJSON(r.StartupEntries, startupEntryJSON);
}

JSON processJSON(const DNSConflictProcess& p) {
  JSON j = JSON::object();
  putRawFields(j, p.Raw);
  j["bindings"] = listJSON(p.Bindings, dnsPortBindingJSON);
  j["can_stop"] = p.CanStop;
  j["can_disable"] = p.CanDisable;
  j["action_reason"] = p.ActionReason;
  j["warnings"] = textsJSON(p.Warnings);
  return j;
}

JSON sharingJSON(const DNSSharingConnection& c) {
  JSON j = JSON::object();
  j["name"] = c.Name;
  j["device"] = c.Device;
  j["guid"] = c.GUID;
  j["role"] = c.Role;
  j["status"] = c.Status;
  j["sharing_type"] = c.SharingType;
  return j;
}

JSON featureJSON(const DNSNetworkFeature& f) {
  JSON j = JSON::object();
  j["name"] = f.Name;
  j["type"] = f.Type;
  j["state"] = f.State;
  j["description"] = f.Description;
  j["address"] = f.Address;
  return j;
}

JSON usageJSON(const DNSConflictSystemUsage& u) {
  JSON j = JSON::object();
  j["sharing_connections"] = listJSON(u.SharingConnections, sharingJSON);
  j["nats"] = listJSON(u.NATs, featureJSON);
  j["hns_networks"] = listJSON(u.HNSNetworks, featureJSON);
  j["relevant_adapters"] = listJSON(u.RelevantAdapters, featureJSON);
  j["hosted_network"] = u.HostedNetwork;
  j["mobile_hotspot_state"] = u.MobileHotspotState;
  j["summary"] = textsJSON(u.Summary);
  j["query_errors"] = textsJSON(u.QueryErrors);
  return j;
}

// ---- reading ----

template <class T>
using Decoder = std::function<Result<T>(const JSON&)>;

// Absent or null: nothing; a list: each item decoded; anything else: the reader's error.
template <class T>
NullableList<T> readList(JSONObjectReader& r, std::string_view key, const Decoder<T>& decode) {
  const JSON* list = r.getArray(key);
  if (list == nullptr) return std::nullopt;
  std::vector<T> out;
  for (const JSON& item : *list) {
    auto decoded = decode(item);
    if (!decoded) {
      r.addError(decoded.error().wrap(r.fieldName(key)));
      return std::nullopt;
    }
    out.push_back(std::move(*decoded));
  }
  return out;
}

Result<std::string> decodeText(const JSON& v) {
  if (v.is_null()) return std::string();
  if (!v.is_string()) return fail(std::string("expected string, got ") + std::string(jsonTypeName(v)));
  return v.get<std::string>();
}

NullableList<std::string> readTexts(JSONObjectReader& r, std::string_view key) {
  return readList<std::string>(r, key, decodeText);
}

std::string text(JSONObjectReader& r, std::string_view key) { return r.getString(key).value_or(""); }

Result<DNSConflictDependency> decodeDependency(const JSON& v) {
  JSONObjectReader r(v, "dependency");
  DNSConflictDependency d;
  d.Name = text(r, "name");
  d.DisplayName = text(r, "display_name");
  d.Description = text(r, "description");
  d.Status = text(r, "status");
  d.StartMode = text(r, "start_mode");
  d.Function = text(r, "function");
  d.Consequences = readTexts(r, "consequences");
  d.Risk = text(r, "risk");
  if (Status s = r.finish(); !s) return fail(s.error());
  return d;
}

Result<DNSConflictService> decodeService(const JSON& v) {
  JSONObjectReader r(v, "service");
  DNSConflictService s;
  s.Name = text(r, "name");
  s.DisplayName = text(r, "display_name");
  s.Description = text(r, "description");
  s.State = text(r, "state");
  s.StartMode = text(r, "start_mode");
  s.RequiredServices = readList<DNSConflictDependency>(r, "required_services", decodeDependency);
  s.DependentServices = readList<DNSConflictDependency>(r, "dependent_services", decodeDependency);
  s.Function = text(r, "function");
  s.Consequences = readTexts(r, "consequences");
  s.Risk = text(r, "risk");
  s.CanStop = r.getBool("can_stop").value_or(false);
  s.StartName = text(r, "start_name");
  s.PathName = text(r, "path_name");
  s.ProcessID = r.getInt("process_id").value_or(0);
  s.TriggerInfo = text(r, "trigger_info");
  s.FailureInfo = text(r, "failure_info");
  if (Status st = r.finish(); !st) return fail(st.error());
  return s;
}

Result<DNSConflictStartupEntry> decodeStartupEntry(const JSON& v) {
  JSONObjectReader r(v, "startup_entry");
  DNSConflictStartupEntry e;
  e.Kind = text(r, "kind");
  e.Name = text(r, "name");
  e.Location = text(r, "location");
  e.Command = text(r, "command");
  e.User = text(r, "user");
  e.TaskPath = text(r, "task_path");
  e.DisableSupported = r.getBool("disable_supported").value_or(false);
  if (Status s = r.finish(); !s) return fail(s.error());
  return e;
}

void readRawFields(JSONObjectReader& r, dnsConflictProcessRaw& p) {
  p.PID = r.getInt("pid").value_or(0);
  p.ParentPID = r.getInt("parent_pid").value_or(0);
  p.SessionID = r.getInt("session_id").value_or(0);
  p.Name = text(r, "name");
  p.Path = text(r, "path");
  p.CommandLine = text(r, "command_line");
  p.Owner = text(r, "owner");
  p.StartedAt = text(r, "started_at");
  p.Company = text(r, "company");
  p.Description = text(r, "description");
  p.Signer = text(r, "signer");
  p.SignatureStatus = text(r, "signature_status");
  p.Microsoft = r.getBool("microsoft").value_or(false);
  p.Services = readList<DNSConflictService>(r, "services", decodeService);
  p.StartupEntries = readList<DNSConflictStartupEntry>(r, "startup_entries", decodeStartupEntry);
}

Result<DNSPortBinding> decodeBinding(const JSON& v) {
  JSONObjectReader r(v, "binding");
  DNSPortBinding b;
  b.Address = text(r, "address");
  b.Port = static_cast<int>(r.getInt("port", 0, 65535).value_or(0));
  b.PID = r.getInt("pid").value_or(0);
  b.CurrentProxy = r.getBool("current_proxy").value_or(false);
  if (Status s = r.finish(); !s) return fail(s.error());
  return b;
}

Result<DNSConflictProcess> decodeProcess(const JSON& v) {
  JSONObjectReader r(v, "conflict");
  DNSConflictProcess p;
  readRawFields(r, p.Raw);
  p.Bindings = readList<DNSPortBinding>(r, "bindings", decodeBinding);
  p.CanStop = r.getBool("can_stop").value_or(false);
  p.CanDisable = r.getBool("can_disable").value_or(false);
  p.ActionReason = text(r, "action_reason");
  p.Warnings = readTexts(r, "warnings");
  if (Status s = r.finish(); !s) return fail(s.error());
  return p;
}

Result<DNSSharingConnection> decodeSharing(const JSON& v) {
  JSONObjectReader r(v, "sharing_connection");
  DNSSharingConnection c;
  c.Name = text(r, "name");
  c.Device = text(r, "device");
  c.GUID = text(r, "guid");
  c.Role = text(r, "role");
  c.Status = r.getInt("status").value_or(0);
  c.SharingType = r.getInt("sharing_type").value_or(0);
  if (Status s = r.finish(); !s) return fail(s.error());
  return c;
}

Result<DNSNetworkFeature> decodeFeature(const JSON& v) {
  JSONObjectReader r(v, "network_feature");
  DNSNetworkFeature f;
  f.Name = text(r, "name");
  f.Type = text(r, "type");
  f.State = text(r, "state");
  f.Description = text(r, "description");
  f.Address = text(r, "address");
  if (Status s = r.finish(); !s) return fail(s.error());
  return f;
}

}  // namespace

JSON dnsPortConflictReportJSON(const DNSPortConflictReport& report) {
  JSON j = JSON::object();
  j["ok"] = report.OK;
  j["checked_at"] = report.CheckedAt;
  j["proxy_pid"] = report.ProxyPID;
  j["has_conflict"] = report.HasConflict;
  j["bindings"] = listJSON(report.Bindings, dnsPortBindingJSON);
  j["conflicts"] = listJSON(report.Conflicts, processJSON);
  j["system_usage"] = usageJSON(report.SystemUsage);
  j["errors"] = textsJSON(report.Errors);
  j["recommendations"] = textsJSON(report.Recommendations);
  return j;
}

Result<dnsConflictProcessRaw> decodeDNSConflictProcessRaw(const JSON& value) {
  JSONObjectReader r(value, "process");
  dnsConflictProcessRaw p;
  readRawFields(r, p);
  if (Status s = r.finish(); !s) return fail(s.error());
  return p;
}

Result<DNSConflictSystemUsage> decodeDNSConflictSystemUsage(const JSON& value) {
  JSONObjectReader r(value, "system_usage");
  DNSConflictSystemUsage u;
  u.SharingConnections = readList<DNSSharingConnection>(r, "sharing_connections", decodeSharing);
  u.NATs = readList<DNSNetworkFeature>(r, "nats", decodeFeature);
  u.HNSNetworks = readList<DNSNetworkFeature>(r, "hns_networks", decodeFeature);
  u.RelevantAdapters = readList<DNSNetworkFeature>(r, "relevant_adapters", decodeFeature);
  u.HostedNetwork = text(r, "hosted_network");
  u.MobileHotspotState = text(r, "mobile_hotspot_state");
  u.Summary = readTexts(r, "summary");
  u.QueryErrors = readTexts(r, "query_errors");
  if (Status s = r.finish(); !s) return fail(s.error());
  return u;
}

Result<DNSPortConflictReport> decodeDNSPortConflictReport(const JSON& value) {
  JSONObjectReader r(value, "report");
  DNSPortConflictReport out;
  out.OK = r.getBool("ok").value_or(false);
  out.CheckedAt = text(r, "checked_at");
  out.ProxyPID = r.getInt("proxy_pid").value_or(0);
  out.HasConflict = r.getBool("has_conflict").value_or(false);
  out.Bindings = readList<DNSPortBinding>(r, "bindings", decodeBinding);
  out.Conflicts = readList<DNSConflictProcess>(r, "conflicts", decodeProcess);
  if (const JSON* usage = r.getObject("system_usage")) {
    auto decoded = decodeDNSConflictSystemUsage(*usage);
    if (!decoded) {
      r.addError(decoded.error());
    } else {
      out.SystemUsage = std::move(*decoded);
    }
  }
  out.Errors = readTexts(r, "errors");
  out.Recommendations = readTexts(r, "recommendations");
  if (Status s = r.finish(); !s) return fail(s.error());
  return out;
}

}  // namespace vk
