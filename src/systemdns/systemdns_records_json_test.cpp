// The system-DNS records as the service and its scripts write them, pinned byte for byte, and
// the first wrong field of each as the readers name it.
#include <gtest/gtest.h>

#include "base/json.h"
#include "systemdns/dns_backup_item_json.h"
#include "systemdns/dns_conflict_report.h"
#include "systemdns/dns_ipv6_status_json.h"
#include "systemdns/dns_port_bindings_json.h"
#include "systemdns/service_dns_response.h"

namespace vk {
// Named after the file: the unity build shares one translation unit between test files.
namespace systemdns_records_json_test {

// Fills some lists and leaves others unset on purpose. An unset list is written as null and a set
// but empty one as [], and the pinned text below depends on that difference.
DNSPortConflictReport fullReport() {
  DNSConflictDependency dep{"Dnscache", "DNS Client", "d", "Running", "Auto", "f", std::vector<std::string>{"c"},
                            "low"};
  DNSConflictService svc;
  svc.Name = "SharedAccess";
  svc.DisplayName = "ICS";
  svc.State = "Running";
  // dependent_services stays unset beside this list, so the service is written with one filled
  // list and one null.
  svc.RequiredServices = std::vector<DNSConflictDependency>{dep};
  svc.Consequences = std::vector<std::string>{"нет общего доступа"};
  svc.CanStop = true;
  svc.ProcessID = 2880;
  DNSConflictStartupEntry entry{"scheduled_task", "n", "l", "c", "u", "\\T\\", true};
  DNSConflictProcess p;
  // Raw is a nested struct only in C++: its fields are written straight into the conflict object,
  // followed by bindings, can_stop and the other outer fields.
  p.Raw.PID = 2880;
  p.Raw.ParentPID = 600;
  p.Raw.SessionID = 0;
  p.Raw.Name = "svchost.exe";
  p.Raw.Path = "C:\\Windows\\System32\\svchost.exe";
  p.Raw.Microsoft = true;
  p.Raw.Services = std::vector<DNSConflictService>{svc};
  // The second entry is all defaults and shows that task_path is dropped when empty, while the
  // other empty strings are still written.
  p.Raw.StartupEntries = std::vector<DNSConflictStartupEntry>{entry, DNSConflictStartupEntry{}};
  p.Bindings = std::vector<DNSPortBinding>{{"0.0.0.0", 53, 2880, false}};
  p.CanStop = true;
  p.ActionReason = "a <b> & c";
  DNSPortConflictReport r;
  r.OK = true;
  r.CheckedAt = "2026-02-03T06:05:00Z";
  r.ProxyPID = 4242;
  r.HasConflict = true;
  // This binding has the proxy's own PID, 4242, and is marked as the current proxy; the
  // conflicting one above belongs to 2880 and is not.
  r.Bindings = std::vector<DNSPortBinding>{{"127.0.0.1", 53, 4242, true}};
  r.Conflicts = std::vector<DNSConflictProcess>{p};
  r.SystemUsage.SharingConnections = std::vector<DNSSharingConnection>{{"n", "d", "{G}", "public", 1, 0}};
  r.SystemUsage.NATs = std::vector<DNSNetworkFeature>{{"nat", "t", "s", "d", "a"}};
  r.SystemUsage.HostedNetwork = "off";
  r.SystemUsage.Summary = std::vector<std::string>{"s"};
  // Set but empty, so it is written as [], unlike recommendations, which is never set and becomes
  // null.
  r.Errors = std::vector<std::string>{};
  return r;
}

// Gives the optional keys values that get written, in contrast to the bare item in the next test,
// where they disappear.
DNSBackupItem fullItem() {
  DNSBackupItem i;
  i.InterfaceIndex = 6;
  i.InterfaceAlias = "Ethernet";
  i.AddressFamily = 2;
  i.ServerAddresses = std::vector<std::string>{"127.0.20.53"};
  i.AdapterStatus = "Up";
  i.HasDefaultRoute = true;
  i.InterfaceGUID = "{G}";
  i.RouteCost = 25;
  i.DNSMode = "static";
  i.StaticServers = {"127.0.20.53"};
  i.ConfigError = "e";
  i.SnapshotVersion = 2;
  i.RestoreRequired = true;
  i.PrimaryDNS = true;
  // False is the value that has to reach the text: the bare item, left at its default, writes no
  // FamilyEnabled key at all.
  i.FamilyEnabled = false;
  return i;
}

// Detected but not enabled, with a GUID that only some of the writers include.
DNSIPv6InterfaceStatus ipv6Interface() { return {6, "Ethernet", "Up", true, false, "{G}"}; }

TEST(SystemDNSRecordsJSON, WritesTheKeysInTheirOrder) {
  // Only the index is set. The output keeps InterfaceIndex, an empty InterfaceAlias and a null
  // ServerAddresses, and omits the rest.
  DNSBackupItem bare;
  bare.InterfaceIndex = 7;
  // Positional values: the single false is ready, so a swap with one of the three flags before it
  // would show in the text.
  DNSIPv6SupportStatus support{true, true, true, false, {ipv6Interface()}, {"x"}, "m"};
  // The first two flags are the opposite of their defaults, RestorePending true and OK false, so
  // the text cannot match by leaving them alone.
  ServiceDNSResponse dns{true, false, "restore", "svc", "b", 9, "m", true, "s", {fullItem()}};
  // Each pair holds a written value and its exact text. The GUID of an IPv6 interface appears when
  // toJSON writes it directly, but not through dnsIPv6InterfaceStatusJSON or inside a support
  // status. Empty lists differ by record: a default support status writes interfaces as [] and
  // drops errors, while a default DNS response writes interfaces as null. That default response
  // also says "ok":true, although a reply without the key decodes as false.
  const std::pair<JSON, std::string> cases[] = {
      {dnsPortConflictReportJSON(fullReport()),
       R"({"ok":true,"checked_at":"2026-02-03T06:05:00Z","proxy_pid":4242,"has_conflict":true,"bindings":[{"address":"127.0.0.1","port":53,"pid":4242,"current_proxy":true}],"conflicts":[{"pid":2880,"parent_pid":600,"session_id":0,"name":"svchost.exe","path":"C:\\Windows\\System32\\svchost.exe","command_line":"","owner":"","started_at":"","company":"","description":"","signer":"","signature_status":"","microsoft":true,"services":[{"name":"SharedAccess","display_name":"ICS","description":"","state":"Running","start_mode":"","required_services":[{"name":"Dnscache","display_name":"DNS Client","description":"d","status":"Running","start_mode":"Auto","function":"f","consequences":["c"],"risk":"low"}],"dependent_services":null,"function":"","consequences":["нет общего доступа"],"risk":"","can_stop":true,"start_name":"","path_name":"","process_id":2880,"trigger_info":"","failure_info":""}],"startup_entries":[{"kind":"scheduled_task","name":"n","location":"l","command":"c","user":"u","task_path":"\\T\\","disable_supported":true},{"kind":"","name":"","location":"","command":"","user":"","disable_supported":false}],"bindings":[{"address":"0.0.0.0","port":53,"pid":2880,"current_proxy":false}],"can_stop":true,"can_disable":false,"action_reason":"a <b> & c","warnings":null}],"system_usage":{"sharing_connections":[{"name":"n","device":"d","guid":"{G}","role":"public","status":1,"sharing_type":0}],"nats":[{"name":"nat","type":"t","state":"s","description":"d","address":"a"}],"hns_networks":null,"relevant_adapters":null,"hosted_network":"off","mobile_hotspot_state":"","summary":["s"],"query_errors":null},"errors":[],"recommendations":null})"},
      {dnsPortConflictReportJSON(DNSPortConflictReport{}),
       R"({"ok":false,"checked_at":"","proxy_pid":0,"has_conflict":false,"bindings":null,"conflicts":null,"system_usage":{"sharing_connections":null,"nats":null,"hns_networks":null,"relevant_adapters":null,"hosted_network":"","mobile_hotspot_state":"","summary":null,"query_errors":null},"errors":null,"recommendations":null})"},
      {dnsBackupItemsToJSON({fullItem(), bare}),
       R"([{"InterfaceIndex":6,"InterfaceAlias":"Ethernet","AddressFamily":2,"ServerAddresses":["127.0.20.53"],"AdapterStatus":"Up","HasDefaultRoute":true,"InterfaceGUID":"{G}","RouteCost":25,"DNSMode":"static","StaticServers":["127.0.20.53"],"ConfigError":"e","SnapshotVersion":2,"RestoreRequired":true,"PrimaryDNS":true,"FamilyEnabled":false},{"InterfaceIndex":7,"InterfaceAlias":"","ServerAddresses":null}])"},
      {dnsIPv6InterfaceStatusJSON(ipv6Interface()),
       R"({"interface_index":6,"interface_alias":"Ethernet","adapter_status":"Up","detected":true,"enabled":false})"},
      {toJSON(ipv6Interface()),
       R"({"interface_index":6,"interface_alias":"Ethernet","adapter_status":"Up","detected":true,"enabled":false,"interface_guid":"{G}"})"},
      {toJSON(support),
       R"({"auto_enable_allowed":true,"ok":true,"required":true,"ready":false,"interfaces":[{"interface_index":6,"interface_alias":"Ethernet","adapter_status":"Up","detected":true,"enabled":false}],"errors":["x"],"message":"m"})"},
      {toJSON(DNSIPv6SupportStatus{}),
       R"({"auto_enable_allowed":false,"ok":false,"required":false,"ready":false,"interfaces":[],"message":""})"},
      {serviceDNSResponseJSON(dns),
       R"({"restore_pending":true,"ok":false,"operation":"restore","service":"svc","build":"b","pid":9,"message":"m","system_dns_localhost":true,"summary":"s","interfaces":[{"InterfaceIndex":6,"InterfaceAlias":"Ethernet","AddressFamily":2,"ServerAddresses":["127.0.20.53"],"AdapterStatus":"Up","HasDefaultRoute":true,"InterfaceGUID":"{G}","RouteCost":25,"DNSMode":"static","StaticServers":["127.0.20.53"],"ConfigError":"e","SnapshotVersion":2,"RestoreRequired":true,"PrimaryDNS":true,"FamilyEnabled":false}]})"},
      {serviceDNSResponseJSON(ServiceDNSResponse{}),
       R"({"restore_pending":false,"ok":true,"operation":"","service":"","build":"","pid":0,"message":"","system_dns_localhost":false,"summary":"","interfaces":null})"},
      {toJSON(std::vector<DNSPortBinding>{{"::", 53, 1, false}}),
       R"([{"address":"::","port":53,"pid":1,"current_proxy":false}])"},
  };
  // Compares text and not JSON values, so key order and the choice between null, [] and a missing
  // key all count.
  for (const auto& [json, text] : cases) EXPECT_EQ(dumpCompact(json), text);
}

// Success gives an empty string, so a case that decodes when it should fail shows up as a mismatch
// with its expected message.
std::string errorOf(Status s) { return s ? std::string() : s.error().message(); }
// Drops the decoded value and keeps the error, so decoders with different result types can share
// one Status in the loop below.
template <class T>
Status ignoreValue(const Result<T>& r) {
  if (!r) return fail(r.error());
  return {};
}

TEST(SystemDNSRecordsJSON, NamesTheFirstWrongField) {
  struct Case {
    const char* what;
    const char* text;
    std::string error;
  };
  // Nested failures read from the outside in: port 70000 exceeds 65535, so "report.bindings" wraps
  // "binding.port". Some levels add no prefix: a bad NAT name starts at "system_usage.nats",
  // though a system_usage of the wrong type is named as "report.system_usage". With both pid and
  // warnings wrong, only pid is reported. The same process fields are named "conflict" inside a
  // report and "process" when decoded raw. A null list element is an error, as is a null report.
  const Case cases[] = {
      {"report", R"({"bindings":[{"port":70000}]})",
       R"(field "report.bindings": field "binding.port": 70000 out of range [0, 65535])"},
      {"report", R"({"conflicts":[{"services":[{"required_services":[{"name":1}]}]}]})",
       R"(field "report.conflicts": field "conflict.services": field "service.required_services": field "dependency.name": expected string, got number)"},
      {"report", R"({"conflicts":[null]})", R"(field "report.conflicts": "conflict": expected object, got null)"},
      {"report", R"({"conflicts":{}})", R"(field "report.conflicts": expected array, got object)"},
      {"report", R"({"system_usage":[]})", R"(field "report.system_usage": expected object, got array)"},
      {"report", R"({"system_usage":{"nats":[{"name":2}]}})",
       R"(field "system_usage.nats": field "network_feature.name": expected string, got number)"},
      {"report", R"({"errors":[1]})", R"(field "report.errors": expected string, got number)"},
      {"report", R"({"conflicts":[{"pid":"1","warnings":[1]}]})",
       R"(field "report.conflicts": field "conflict.pid": expected integer, got string)"},
      {"report", "null", R"("report": expected object, got null)"},
      {"raw", R"({"startup_entries":[{"disable_supported":1}]})",
       R"(field "process.startup_entries": field "startup_entry.disable_supported": expected boolean, got number)"},
      {"usage", R"({"summary":{}})", R"(field "system_usage.summary": expected array, got object)"},
      {"items", R"({"a":1})", R"(expected an array of DNS records, got object)"},
      {"items", R"([{"RouteCost":-1}])",
       R"(field "DNSBackupItem.RouteCost": -1 out of range [0, 9223372036854775807])"},
      {"items", R"([{"FamilyEnabled":"no"}])", R"(field "DNSBackupItem.FamilyEnabled": expected boolean, got string)"},
      {"support", R"({"interfaces":{}})", R"(ipv6_interfaces: expected a list, got object)"},
      {"support", R"({"interfaces":[{"detected":"yes"}]})",
       R"(field "ipv6_interface.detected": expected boolean, got string)"},
      {"support", R"({"errors":[2]})",
       R"(field "dns_ipv6_support.errors": expected list of strings, item 0 is number)"},
      {"list", R"([{"interface_guid":5}])", R"(field "ipv6_interface.interface_guid": expected string, got number)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // JSON::parse throws on malformed text, so each case must be valid JSON that is wrong only in
    // its types or ranges.
    const JSON v = JSON::parse(c.text);
    const std::string what = c.what;
    // Starts as success. A case whose "what" matches no branch therefore yields an empty message
    // and fails the comparison instead of being skipped.
    Status s;
    // "report" decodes a whole report, while "raw" and "usage" call the decoders of its parts
    // directly, which shows how errors are named without the outer record.
    if (what == "report") s = ignoreValue(decodeDNSPortConflictReport(v));
    if (what == "raw") s = ignoreValue(decodeDNSConflictProcessRaw(v));
    if (what == "usage") s = ignoreValue(decodeDNSConflictSystemUsage(v));
    if (what == "items") s = ignoreValue(dnsBackupItemsFromJSON(v));
    // "support" expects an object holding an interface list; "list" below takes the bare array.
    if (what == "support") s = ignoreValue(fromJSON<DNSIPv6SupportStatus>(v));
    if (what == "list") s = ignoreValue(decodeDNSIPv6InterfaceList(v));
    EXPECT_EQ(errorOf(s), c.error);
  }
}

TEST(SystemDNSRecordsJSON, ReadsBackWhatItWrites) {
  // Uses the full item, so the optional keys are present in the text and have to be read back too.
  auto items = dnsBackupItemsFromJSON(dnsBackupItemsToJSON({fullItem()}));
  ASSERT_TRUE(items) << errorText(items);
  EXPECT_EQ(*items, std::vector<DNSBackupItem>{fullItem()});
  auto report = decodeDNSPortConflictReport(dnsPortConflictReportJSON(fullReport()));
  ASSERT_TRUE(report) << errorText(report);
  // Compared as written text, so a list that went out as null and came back as [] would be caught.
  EXPECT_EQ(dumpCompact(dnsPortConflictReportJSON(*report)), dumpCompact(dnsPortConflictReportJSON(fullReport())));
  // Written with toJSON because dnsIPv6InterfaceStatusJSON leaves out the GUID, and the record
  // read back could then not equal the original.
  auto one = fromJSON<DNSIPv6InterfaceStatus>(toJSON(ipv6Interface()));
  ASSERT_TRUE(one) << errorText(one);
  EXPECT_EQ(*one, ipv6Interface());
}

}  // namespace systemdns_records_json_test
}  // namespace vk
