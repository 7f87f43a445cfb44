// The JSON forms of the port-53 conflict report, written in the records' key order and read as
// Go reads them (keys without regard to case, unknown keys ignored, a wrong type fails). Its
// lists are null when absent; a text list's wrong item is named by the list.
#include <tuple>

#include "base/json_fields.h"
#include "systemdns/dns_conflict_report.h"
#include "systemdns/dns_port_bindings_json.h"

namespace vk {
namespace {

// Keeps the difference between a list that was never filled, written as null, and one that is
// filled but empty, written as [].
JSON conflictTextsJSON(const NullableList<std::string>& list) { return list ? JSON(*list) : JSON(nullptr); }

// Each item a string (null reads as ""); the first other one fails the list.
Result<NullableList<std::string>> decodeConflictTexts(const JSON& value) {
  // Null is not an array either, so a null that reaches this function is an error.
  if (!value.is_array()) return fail("expected array, got " + std::string(jsonTypeName(value)));
  std::vector<std::string> out;
  // For example, ["a", null] yields "a" and an empty string, while ["a", 5] fails as a whole and
  // the "a" already read is dropped. The message gives the type found but not the item's position.
  for (const JSON& item : value) {
    if (item.is_null()) {
      out.emplace_back();
    } else if (item.is_string()) {
      out.push_back(item.get<std::string>());
    } else {
      return fail("expected string, got " + std::string(jsonTypeName(item)));
    }
  }
  // An empty array comes back as a filled list of size zero, so it is written as [] again and does
  // not turn into null.
  return NullableList<std::string>(std::move(out));
}

// Ties a text list member to the two converters above, so that every such list in the tables below
// follows the same null and error rules. It is constexpr because the tables are compile-time
// constants. Lists of records use plain jsonField instead.
template <class Rec>
constexpr auto conflictTexts(std::string_view key, NullableList<std::string> Rec::*member) {
  return jsonField(key, member).as(conflictTextsJSON, decodeConflictTexts);
}

}  // namespace

// The order of the entries is the order of the keys in the output. Keep the records of list items
// above the records that contain them: the language requires an explicit specialisation to be
// declared before anything instantiates it.
template <>
struct JSONRecord<DNSConflictDependency> {
  using D = DNSConflictDependency;
  static constexpr std::string_view name = "dependency";
  static constexpr bool nullIsError = true;
  static constexpr auto fields = std::tuple{
      jsonField("name", &D::Name),
      jsonField("display_name", &D::DisplayName),
      jsonField("description", &D::Description),
      jsonField("status", &D::Status),
      jsonField("start_mode", &D::StartMode),
      jsonField("function", &D::Function),
      conflictTexts("consequences", &D::Consequences),
      jsonField("risk", &D::Risk),
  };
};

// The running state has the key "state" here but "status" in a dependency, so the two tables are
// not interchangeable. The values of function, consequences and risk read from the inspection
// script are replaced during enrichment.
template <>
struct JSONRecord<DNSConflictService> {
  using S = DNSConflictService;
  static constexpr std::string_view name = "service";
  static constexpr bool nullIsError = true;
  static constexpr auto fields = std::tuple{
      jsonField("name", &S::Name),
      jsonField("display_name", &S::DisplayName),
      jsonField("description", &S::Description),
      jsonField("state", &S::State),
      jsonField("start_mode", &S::StartMode),
      jsonField("required_services", &S::RequiredServices),
      jsonField("dependent_services", &S::DependentServices),
      jsonField("function", &S::Function),
      conflictTexts("consequences", &S::Consequences),
      jsonField("risk", &S::Risk),
      jsonField("can_stop", &S::CanStop),
      jsonField("start_name", &S::StartName),
      jsonField("path_name", &S::PathName),
      jsonField("process_id", &S::ProcessID),
      jsonField("trigger_info", &S::TriggerInfo),
      jsonField("failure_info", &S::FailureInfo),
  };
};

// The disable_supported flag decides whether a process without services can be disabled; one entry
// with true is enough. The task_path key disappears from the output when its text is empty.
template <>
struct JSONRecord<DNSConflictStartupEntry> {
  using E = DNSConflictStartupEntry;
  static constexpr std::string_view name = "startup_entry";
  static constexpr bool nullIsError = true;
  static constexpr auto fields = std::tuple{
      jsonField("kind", &E::Kind),
      jsonField("name", &E::Name),
      jsonField("location", &E::Location),
      jsonField("command", &E::Command),
      jsonField("user", &E::User),
      jsonField("task_path", &E::TaskPath).omitEmpty(),
      jsonField("disable_supported", &E::DisableSupported),
  };
};

// This table serves two purposes: it reads what the inspection script prints, and it supplies the
// leading keys of each conflict in the report. Renaming a key here therefore changes both the
// script's contract and the published report.
template <>
struct JSONRecord<dnsConflictProcessRaw> {
  using P = dnsConflictProcessRaw;
  static constexpr std::string_view name = "process";
  static constexpr bool nullIsError = true;
  static constexpr auto fields = std::tuple{
      jsonField("pid", &P::PID),
      jsonField("parent_pid", &P::ParentPID),
      jsonField("session_id", &P::SessionID),
      jsonField("name", &P::Name),
      jsonField("path", &P::Path),
      jsonField("command_line", &P::CommandLine),
      jsonField("owner", &P::Owner),
      jsonField("started_at", &P::StartedAt),
      jsonField("company", &P::Company),
      jsonField("description", &P::Description),
      jsonField("signer", &P::Signer),
      jsonField("signature_status", &P::SignatureStatus),
      jsonField("microsoft", &P::Microsoft),
      jsonField("services", &P::Services),
      jsonField("startup_entries", &P::StartupEntries),
  };
};

template <>
struct JSONRecord<DNSConflictProcess> {
  using P = DNSConflictProcess;
  static constexpr std::string_view name = "conflict";
  static constexpr bool nullIsError = true;
  // The raw process has no key of its own: its fifteen fields sit on the same level as the others,
  // as in {"pid": 412, ..., "startup_entries": null, "bindings": [...], ...}. A key added here
  // must not repeat one from the process table.
  static constexpr auto fields = std::tuple{
      jsonField("", &P::Raw).inlined(),
      jsonField("bindings", &P::Bindings),
      jsonField("can_stop", &P::CanStop),
      jsonField("can_disable", &P::CanDisable),
      jsonField("action_reason", &P::ActionReason),
      conflictTexts("warnings", &P::Warnings),
  };
};

// Both status and sharing_type are carried as plain integers. Report collection looks only at how
// many connections there are, not at these values.
template <>
struct JSONRecord<DNSSharingConnection> {
  using C = DNSSharingConnection;
  static constexpr std::string_view name = "sharing_connection";
  static constexpr bool nullIsError = true;
  static constexpr auto fields = std::tuple{
      jsonField("name", &C::Name), jsonField("device", &C::Device), jsonField("guid", &C::GUID),
      jsonField("role", &C::Role), jsonField("status", &C::Status), jsonField("sharing_type", &C::SharingType),
  };
};

// One shape is shared by the NAT, HNS network and adapter lists, so a change here affects all
// three. Collection examines the state only for adapters, when it counts those that are up.
template <>
struct JSONRecord<DNSNetworkFeature> {
  using F = DNSNetworkFeature;
  static constexpr std::string_view name = "network_feature";
  static constexpr bool nullIsError = true;
  static constexpr auto fields = std::tuple{
      jsonField("name", &F::Name),       jsonField("type", &F::Type),
      jsonField("state", &F::State),     jsonField("description", &F::Description),
      jsonField("address", &F::Address),
  };
};

// Read both from the usage script and from inside a service reply. Entries in query_errors stay
// within this record; the report's ok flag depends on the top-level errors list alone.
template <>
struct JSONRecord<DNSConflictSystemUsage> {
  using U = DNSConflictSystemUsage;
  static constexpr std::string_view name = "system_usage";
  static constexpr bool nullIsError = true;
  static constexpr auto fields = std::tuple{
      jsonField("sharing_connections", &U::SharingConnections),
      jsonField("nats", &U::NATs),
      jsonField("hns_networks", &U::HNSNetworks),
      jsonField("relevant_adapters", &U::RelevantAdapters),
      jsonField("hosted_network", &U::HostedNetwork),
      jsonField("mobile_hotspot_state", &U::MobileHotspotState),
      conflictTexts("summary", &U::Summary),
      conflictTexts("query_errors", &U::QueryErrors),
  };
};

// The same table decodes the service's reply and writes the final line, so a service report passes
// through it in both directions. A key that the service adds but this table does not list is
// ignored on reading and is therefore absent from the output.
template <>
struct JSONRecord<DNSPortConflictReport> {
  using R = DNSPortConflictReport;
  static constexpr std::string_view name = "report";
  static constexpr bool nullIsError = true;
  static constexpr auto fields = std::tuple{
      jsonField("ok", &R::OK),
      jsonField("checked_at", &R::CheckedAt),
      jsonField("proxy_pid", &R::ProxyPID),
      jsonField("has_conflict", &R::HasConflict),
      jsonField("bindings", &R::Bindings),
      jsonField("conflicts", &R::Conflicts),
      jsonField("system_usage", &R::SystemUsage).bareErrors(),
      conflictTexts("errors", &R::Errors),
      conflictTexts("recommendations", &R::Recommendations),
  };
};

// Returns a JSON value rather than text, which leaves the choice of compact, HTML-safe output to
// the caller.
JSON dnsPortConflictReportJSON(const DNSPortConflictReport& report) { return toJSON(report); }

Result<DNSPortConflictReport> decodeDNSPortConflictReport(const JSON& value) {
  return fromJSON<DNSPortConflictReport>(value);
}

// Applied to the inspection script's output before enrichment, so the service texts and risk
// levels from the built-in table are not in the result yet.
Result<dnsConflictProcessRaw> decodeDNSConflictProcessRaw(const JSON& value) {
  return fromJSON<dnsConflictProcessRaw>(value);
}

// The summary in the result holds just the script's own lines; the inspection function appends the
// derived counts afterwards.
Result<DNSConflictSystemUsage> decodeDNSConflictSystemUsage(const JSON& value) {
  return fromJSON<DNSConflictSystemUsage>(value);
}

}  // namespace vk
