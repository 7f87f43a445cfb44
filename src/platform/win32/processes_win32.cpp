// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <tlhelp32.h>
// clang-format on

#include <algorithm>
#include <string>
#include <vector>

#include "platform/processes.h"
#include "platform/win32/wide.h"

namespace vk::platform {

Result<std::vector<ProcessSnapshotEntry>> snapshotProcesses() {
  win32::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) return fail(win32::lastError());
  std::vector<ProcessSnapshotEntry> out;
  PROCESSENTRY32W entry{};
  // The Toolhelp calls refuse an entry whose dwSize is not set, so this must come before
  // Process32FirstW.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    std::size_t n = 0;
    while (n < MAX_PATH && entry.szExeFile[n] != L'\0') ++n;
    out.push_back({static_cast<std::uint32_t>(entry.th32ProcessID), win32::fromWide({entry.szExeFile, n})});
    entry.dwSize = sizeof entry;
  }
  return out;
}

// An empty result stands for any failure, such as a process that has ended or may not be opened.
std::string processImagePath(std::uint32_t pid) {
  win32::UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.valid()) return {};
  std::wstring buffer(32768, L'\0');
  // On entry the length is the room in characters; on success it is the path's length without the
  // NUL.
  DWORD length = static_cast<DWORD>(buffer.size());
  if (!QueryFullProcessImageNameW(process.get(), 0, buffer.data(), &length) || length == 0) return {};
  return win32::fromWide({buffer.data(), length});
}

namespace {

// Takes over the handle it is given and keeps it for its whole life, so waits can be repeated.
class Win32ProcessWait final : public ProcessWaitHandle {
 public:
  explicit Win32ProcessWait(HANDLE h) : process_(h) {}
  ProcessWaitResult waitForExit(std::chrono::milliseconds timeout) override {
    // A negative timeout becomes 0, a plain check. The upper bound stays one below INFINITE, so no
    // value turns into an endless wait.
    const auto ms = std::clamp<std::int64_t>(timeout.count(), 0, INFINITE - 1);
    switch (WaitForSingleObject(process_.get(), static_cast<DWORD>(ms))) {
      case WAIT_OBJECT_0:
        return ProcessWaitResult::ended;
      case WAIT_TIMEOUT:
        return ProcessWaitResult::timedOut;
      default:
        return ProcessWaitResult::failed;
    }
  }

 private:
  win32::UniqueHandle process_;
};

}  // namespace

Result<std::unique_ptr<ProcessWaitHandle>> openProcessForWait(std::uint32_t pid) {
  // The handle carries only the right to wait; it cannot end or query the process.
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (h == nullptr) return fail(win32::lastError());
  return std::unique_ptr<ProcessWaitHandle>(std::make_unique<Win32ProcessWait>(h));
}

std::string currentDirectory() {
  const DWORD needed = GetCurrentDirectoryW(0, nullptr);
  if (needed == 0) return {};
  std::wstring buffer(needed, L'\0');
  const DWORD length = GetCurrentDirectoryW(needed, buffer.data());
  // The first call counts the NUL and the second does not: "C:\dir" gives 7, then 6. A length of 7
  // or more means the folder changed to a longer one in between.
  if (length == 0 || length >= needed) return {};
  return win32::fromWide({buffer.data(), length});
}

// Returns the raw Win32 code, 0 for success. size goes in as the buffer's room and comes back as
// what Windows reports, so a call with a null buffer and size 0 asks for the space needed. Only
// IPv4 rows are listed.
std::uint32_t extendedTCPTableOwnerPID(std::uint8_t* buffer, std::uint32_t& size) {
  DWORD reported = size;
  const DWORD code = GetExtendedTcpTable(buffer, &reported, FALSE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0);
  size = reported;
  return code;
}

}  // namespace vk::platform
