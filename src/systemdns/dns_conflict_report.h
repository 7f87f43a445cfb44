// The port-53 conflict report: who holds UDP port 53 where the proxy wants to listen, what those
// programs are (services, dependencies, start-up entries, publisher and signature), whether an
// automatic action would be safe, and how the machine shares its connection or runs virtual
// networks. Advice only: nothing here stops or disables anything.
//
// Lists are written as null when never filled and as arrays when filled or explicitly emptied,
// so they are kept as optional lists.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "base/result.h"
#include "platform/http_client.h"
#include "platform/process.h"
#include "systemdns/dns_port_bindings.h"

namespace vk {

template <class T>
using NullableList = std::optional<std::vector<T>>;

struct DNSConflictDependency {
  std::string Name, DisplayName, Description, Status, StartMode;
  std::string Function;
  NullableList<std::string> Consequences;
  std::string Risk;
};

struct DNSConflictService {
  std::string Name, DisplayName, Description, State, StartMode;
  NullableList<DNSConflictDependency> RequiredServices, DependentServices;
  std::string Function;
  NullableList<std::string> Consequences;
  std::string Risk;
  bool CanStop = false;
  std::string StartName, PathName;
  std::int64_t ProcessID = 0;
  std::string TriggerInfo, FailureInfo;
};

struct DNSConflictStartupEntry {
  std::string Kind;  // "startup_command", "scheduled_task", "startup_folder"
  std::string Name, Location, Command, User;
  std::string TaskPath;  // left out when empty
  bool DisableSupported = false;
};

// What the process inspection script prints.
struct dnsConflictProcessRaw {
  std::int64_t PID = 0, ParentPID = 0, SessionID = 0;
  std::string Name, Path, CommandLine, Owner, StartedAt, Company, Description, Signer, SignatureStatus;
  bool Microsoft = false;
  NullableList<DNSConflictService> Services;
  NullableList<DNSConflictStartupEntry> StartupEntries;
};

struct DNSConflictProcess {
  dnsConflictProcessRaw Raw;  // the first fifteen fields
  NullableList<DNSPortBinding> Bindings;
  bool CanStop = false, CanDisable = false;
  std::string ActionReason;
  NullableList<std::string> Warnings;
};

struct DNSSharingConnection {
  std::string Name, Device, GUID, Role;
  std::int64_t Status = 0, SharingType = 0;
};

struct DNSNetworkFeature {
  std::string Name, Type, State, Description, Address;
};

struct DNSConflictSystemUsage {
  NullableList<DNSSharingConnection> SharingConnections;
  NullableList<DNSNetworkFeature> NATs, HNSNetworks, RelevantAdapters;
  std::string HostedNetwork, MobileHotspotState;
  NullableList<std::string> Summary, QueryErrors;
};

struct DNSPortConflictReport {
  bool OK = false;
  std::string CheckedAt;
  std::int64_t ProxyPID = 0;
  bool HasConflict = false;
  NullableList<DNSPortBinding> Bindings;
  NullableList<DNSConflictProcess> Conflicts;
  DNSConflictSystemUsage SystemUsage;
  NullableList<std::string> Errors, Recommendations;
};

JSON dnsPortConflictReportJSON(const DNSPortConflictReport& report);
// Go's reading of the records: unknown keys ignored, a key of the wrong type fails.
Result<DNSPortConflictReport> decodeDNSPortConflictReport(const JSON& value);
Result<dnsConflictProcessRaw> decodeDNSConflictProcessRaw(const JSON& value);
Result<DNSConflictSystemUsage> decodeDNSConflictSystemUsage(const JSON& value);

inline constexpr std::chrono::seconds kDNSConflictScriptTimeout{45};
inline constexpr std::chrono::seconds kDNSConflictReportQueryTimeout{35};

// The two scripts, tagged "dns-conflict-process" and "dns-conflict-usage" for the stand-in;
// the first with every "__PID__" to be replaced by the process id.
std::string dnsConflictProcessScriptTemplate();
std::string dnsConflictUsageScript();

struct KnownDNSConflictService {
  std::string function;
  NullableList<std::string> consequences;
  std::string risk;
};
KnownDNSConflictService knownDNSConflictService(std::string_view name);
void enrichDNSConflictDependency(DNSConflictDependency& dependency);
DNSConflictProcess enrichDNSConflictProcess(const std::vector<DNSPortBinding>& bindings,
                                            const dnsConflictProcessRaw& raw, const DNSConflictSystemUsage& usage);

// What the report reads: the owner tables, the scripts' runner, the clock for "checked_at".
struct DNSConflictReportIO {
  platform::ProcessRunner& runner;
  UDPTableCallFn udpTable = {};  // empty: the system's tables
  const Clock& clock = systemClock();
};

Result<dnsConflictProcessRaw> inspectDNSConflictProcess(const DNSConflictReportIO& io, std::int64_t pid);
Result<DNSConflictSystemUsage> inspectDNSConflictSystemUsage(const DNSConflictReportIO& io);
DNSPortConflictReport collectDNSPortConflictReport(const DNSConflictReportIO& io, std::int64_t proxyPID);

// GET /dns-proxy/conflicts of the service within 35 s; nothing unless 200 with a decodable report.
std::optional<DNSPortConflictReport> queryDNSPortConflictReportFromService(
    platform::HTTPClient& http, const std::string& baseURL,
    std::chrono::milliseconds timeout = kDNSConflictReportQueryTimeout);

// "--dns-conflicts-json": the service's report, else one collected here with the service's pid
// as the proxy's (0 when it does not answer); one line of compact JSON with <, > and & escaped.
void writeDNSPortConflictsJSON(std::FILE* out, platform::HTTPClient& http, const DNSConflictReportIO& io,
                               const std::string& baseURL);

}  // namespace vk
