// Running processes and the IPv4 TCP table with owning process ids, as Windows hands them out.
// The TCP table comes back as the raw MIB_TCPTABLE_OWNER_PID image: the core reads its bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace vk::platform {

// One entry of a process snapshot (CreateToolhelp32Snapshot, Process32FirstW/NextW).
struct ProcessSnapshotEntry {
  std::uint32_t pid = 0;
  std::string exeName;  // UTF-8, up to its first NUL, at most 260 UTF-16 units
};

// Fails when the snapshot cannot be taken.
Result<std::vector<ProcessSnapshotEntry>> snapshotProcesses();

// QueryFullProcessImageNameW (Win32 form) of a process opened for limited query; empty when
// the process cannot be opened, the query fails or gives no text.
std::string processImagePath(std::uint32_t pid);

enum class ProcessWaitResult { ended, timedOut, failed };

// A process opened to wait for its end (OpenProcess with SYNCHRONIZE); closed with the object.
class ProcessWaitHandle {
 public:
  virtual ~ProcessWaitHandle() = default;
  virtual ProcessWaitResult waitForExit(std::chrono::milliseconds timeout) = 0;
};

// Fails when the process has ended already or cannot be opened.
Result<std::unique_ptr<ProcessWaitHandle>> openProcessForWait(std::uint32_t pid);

// This process's current directory as a Windows path; empty when it cannot be read.
std::string currentDirectory();

inline constexpr std::uint32_t kErrorInsufficientBuffer = 122;

// One GetExtendedTcpTable call: IPv4, TCP_TABLE_OWNER_PID_ALL, unsorted. `buffer` may be null
// (the size query); `size` is the buffer's size going in and the size Windows reports coming
// out. Returns the call's return code (0 on success).
std::uint32_t extendedTCPTableOwnerPID(std::uint8_t* buffer, std::uint32_t& size);

}  // namespace vk::platform
