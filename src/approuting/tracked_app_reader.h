// Which running processes belong to the tracked applications, and which IPv4 TCP connections
// they hold right now. Nothing is kept between calls: every read takes a fresh process
// snapshot and a fresh TCP table, through the functions of TrackedAppSystem (the platform's,
// or a test's).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "approuting/app_records.h"
#include "approuting/tcp_table.h"
#include "base/result.h"
#include "core/config.h"
#include "platform/processes.h"

namespace vk {

struct nativeProcessInfo {
  std::uint32_t PID = 0;
  std::string Name;
  std::string Path;  // Name when the image path cannot be read
};

struct nativeTargetInfo {
  std::string Original;
  std::string FullLower;
  std::string BaseLower;
  std::string ProcLower;
  bool operator==(const nativeTargetInfo&) const = default;
};

// What the reader asks of the system. Empty members read as nothing found.
struct TrackedAppSystem {
  std::function<Result<std::vector<platform::ProcessSnapshotEntry>>()> snapshotProcesses;
  std::function<std::string(std::uint32_t pid)> processImagePath;
  TCPTableCall tcpTable;
  // The service's current directory (a Windows path); empty when unknown.
  std::function<std::string()> currentDirectory;
  std::function<void(const std::string& line)> log;
};

// The platform's calls; the log is the service log.
TrackedAppSystem nativeTrackedAppSystem();

// Trimmed, lower-cased, less a trailing ".exe" when at least 4 characters long.
std::string normalizeProcName(std::string_view name);
// The snapshot's name less a trailing ".exe" in exactly these letters (App.EXE stays).
std::string appProcessName(std::string_view exeName);

std::vector<nativeTargetInfo> buildNativeTargets(const VeskConfig& config, std::string_view currentDirectory);

struct nativeProcessMatch {
  const nativeTargetInfo* target = nullptr;  // null: not matched
  std::string kind;
};
// The first entry passing "full-path", "exe-name" or "process-name" (tested in that order per
// entry) wins. The process id plays no part.
nativeProcessMatch matchNativeProcess(std::uint32_t pid, std::string_view name, std::string_view path,
                                      const std::vector<nativeTargetInfo>& targets);

// A later entry with the same id replaces an earlier one; no snapshot: an empty map.
std::map<std::uint32_t, nativeProcessInfo> readNativeProcesses(const TrackedAppSystem& system);

struct TrackedAppReading {
  // Both absent when no tracked entry is left.
  std::optional<std::vector<AppProcess>> processes;
  std::optional<std::vector<AppConnection>> connections;
};

// Reads only "tracked_apps" of the configuration. With no entries neither the processes nor
// the TCP table are read.
TrackedAppReading readTrackedAppMonitor(const VeskConfig& config, const TrackedAppSystem& system);

}  // namespace vk
