/*
 * Matches running processes against the tracked entries and lists the TCP connections those
 * processes own. Entries first become lower-cased comparison forms, then each process of the
 * snapshot is tested against them, and the matches, keyed by process id, select rows from the TCP
 * table. Processes are read before the table, so a row whose owner was not in the snapshot is
 * dropped. Both lists are sorted before they are returned.
 */
#include "approuting/tracked_app_reader.h"

#include <algorithm>
#include <unordered_set>

#include "approuting/windows_path.h"
#include "base/format.h"
#include "base/ip_address.h"
#include "base/text.h"
#include "core/service_log.h"

namespace vk {
namespace {

// Outer quotes go first and the spaces inside them next, so an entry of quotes alone ends up
// empty. The result is a view into s and lives no longer than it does.
std::string_view trimQuotesThenSpace(std::string_view s) {
  const std::size_t first = s.find_first_not_of('"');
  if (first == std::string_view::npos) return {};
  const std::size_t last = s.find_last_not_of('"');
  return trimSpace(s.substr(first, last - first + 1));
}

}  // namespace

TrackedAppSystem nativeTrackedAppSystem() {
  return TrackedAppSystem{
      .snapshotProcesses = [] { return platform::snapshotProcesses(); },
      .processImagePath = [](std::uint32_t pid) { return platform::processImagePath(pid); },
      .tcpTable = [](std::uint8_t* buffer,
                     std::uint32_t& size) { return platform::extendedTCPTableOwnerPID(buffer, size); },
      .currentDirectory = [] { return platform::currentDirectory(); },
      .log = [](const std::string& line) { writeServiceLogLine(line); },
  };
}

std::string normalizeProcName(std::string_view name) {
  std::string lower = toLower(trimSpace(name));
  // A bare ".exe" becomes an empty string, which is why the matcher tests ProcLower for emptiness.
  if (lower.size() >= 4 && endsWith(lower, ".exe")) lower.resize(lower.size() - 4);
  return lower;
}

std::string appProcessName(std::string_view exeName) {
  if (exeName.size() >= 4 && endsWith(exeName, ".exe")) exeName.remove_suffix(4);
  return std::string(exeName);
}

// Entries that are empty after trimming are skipped, so the result can be shorter than the
// configured list. The order is kept, and it decides which entry wins a match.
std::vector<nativeTargetInfo> buildNativeTargets(const VeskConfig& config, std::string_view currentDirectory) {
  std::vector<nativeTargetInfo> out;
  for (const std::string& entry : config.TrackedApps) {
    const std::string_view original = trimQuotesThenSpace(entry);
    if (original.empty()) continue;
    // An entry that cannot be made absolute is used as written, so it can still match by name.
    const std::string full = winpath::makeAbsolute(original, currentDirectory).value_or(std::string(original));
    std::string baseName = winpath::base(full);
    // The full path had no file name to offer, so the name is taken from the entry as written.
    if (baseName == "." || baseName == "\\") baseName = winpath::base(original);
    out.push_back(
        {std::string(original), toLower(winpath::clean(full)), toLower(baseName), normalizeProcName(baseName)});
  }
  return out;
}

// All three tests run on one entry before the next is tried, so an earlier entry matching by
// process name beats a later one matching by full path. The result points into targets, which must
// outlive it and stay unchanged.
nativeProcessMatch matchNativeProcess(std::uint32_t /*pid*/, std::string_view name, std::string_view path,
                                      const std::vector<nativeTargetInfo>& targets) {
  const std::string pathForm = toLower(winpath::clean(path));
  const std::string pathBase = toLower(winpath::base(path));
  const std::string lowerName = toLower(name);
  const std::string shortName = normalizeProcName(name);
  for (const nativeTargetInfo& t : targets) {
    if (!t.FullLower.empty() && t.FullLower == pathForm) return {&t, "full-path"};
    // The name from the image path and the name from the snapshot both count, so either one is
    // enough.
    if (!t.BaseLower.empty() && (t.BaseLower == pathBase || t.BaseLower == lowerName)) return {&t, "exe-name"};
    if (!t.ProcLower.empty() && t.ProcLower == shortName) return {&t, "process-name"};
  }
  return {};
}

std::map<std::uint32_t, nativeProcessInfo> readNativeProcesses(const TrackedAppSystem& system) {
  std::map<std::uint32_t, nativeProcessInfo> out;
  if (!system.snapshotProcesses) return out;
  auto snapshot = system.snapshotProcesses();
  if (!snapshot) return out;
  for (platform::ProcessSnapshotEntry& e : *snapshot) {
    std::string path = system.processImagePath ? system.processImagePath(e.pid) : std::string();
    // Must come before the move of exeName below, which would leave nothing to copy.
    if (path.empty()) path = e.exeName;
    out[e.pid] = nativeProcessInfo{e.pid, std::move(e.exeName), std::move(path)};
  }
  return out;
}

TrackedAppReading readTrackedAppMonitor(const VeskConfig& config, const TrackedAppSystem& system) {
  const std::string cwd = system.currentDirectory ? system.currentDirectory() : std::string();
  const std::vector<nativeTargetInfo> targets = buildNativeTargets(config, cwd);
  TrackedAppReading reading;
  // Leaves both lists absent, unlike the end of the function, where lists without a match are
  // present but empty.
  if (targets.empty()) return reading;

  std::map<std::uint32_t, AppProcess> matched;
  for (const auto& [pid, info] : readNativeProcesses(system)) {
    const nativeProcessMatch m = matchNativeProcess(pid, info.Name, info.Path, targets);
    if (m.target == nullptr) continue;
    // The entry's text is copied, so the record does not depend on targets.
    matched[pid] = AppProcess{pid, appProcessName(info.Name), info.Path, m.kind, m.target->Original};
  }
  std::vector<AppProcess> processes;
  processes.reserve(matched.size());
  for (const auto& [pid, p] : matched) processes.push_back(p);
  // Ids are unique in the map, so processes sharing a name still get a fixed order.
  std::sort(processes.begin(), processes.end(), [](const AppProcess& a, const AppProcess& b) {
    if (a.ProcessName != b.ProcessName) return a.ProcessName < b.ProcessName;
    return a.ProcessID < b.ProcessID;
  });

  std::vector<AppConnection> connections;
  std::unordered_set<std::string> seen;
  for (const nativeTCPRow& row : readNativeTCPRows(system.tcpTable, system.log)) {
    auto owner = matched.find(row.OwningPID);
    if (owner == matched.end()) continue;
    // Listening sockets have no remote end.
    std::string remote = ipFromDWORD(row.RemoteAddr);
    if (remote.empty() || remote == "0.0.0.0") continue;
    std::string state = tcpStateText(row.State);
    std::string local = ipFromDWORD(row.LocalAddr);
    const int localPort = portFromDWORD(row.LocalPort);
    const int remotePort = portFromDWORD(row.RemotePort);
    // The key covers owner, both ends and state, so only rows equal in all of these collapse into
    // one. It has to be built before local, remote and state are used up below.
    if (!seen.insert(sformat("%d|%s|%d|%s|%d|%s", row.OwningPID, local, localPort, remote, remotePort, state)).second) {
      continue;
    }
    const AppProcess& p = owner->second;
    // Worked out before the record is built, because remote is moved into it ahead of this flag.
    const bool candidate = isRoutablePublicIPv4(remote);
    connections.push_back(AppConnection{p.ProcessID, p.ProcessName, p.ExePath, std::move(local), localPort,
                                        std::move(remote), remotePort, state + "/iphlpapi", candidate, "TCP"});
  }
  std::sort(connections.begin(), connections.end(), [](const AppConnection& a, const AppConnection& b) {
    if (a.ProcessName != b.ProcessName) return a.ProcessName < b.ProcessName;
    if (a.RemoteAddress != b.RemoteAddress) return a.RemoteAddress < b.RemoteAddress;
    return a.RemotePort < b.RemotePort;
  });
  reading.processes = std::move(processes);
  reading.connections = std::move(connections);
  return reading;
}

}  // namespace vk
