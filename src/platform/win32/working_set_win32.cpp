// Working-set limits through OpenProcess, GetProcessWorkingSetSize and
// SetProcessWorkingSetSizeEx; the privilege through the process token.
#include <windows.h>

#include "platform/win32/wide.h"
#include "platform/working_set.h"

namespace vk::platform {
using namespace win32;

namespace {

// Owns the process handle through UniqueHandle, so destroying the object closes it. Both methods
// need the access rights that openProcessForQuota asks for.
class Win32QuotaProcess final : public QuotaProcess {
 public:
  explicit Win32QuotaProcess(HANDLE h) : h_(h) {}

  Result<WorkingSetSize> workingSetSize() override {
    // The call writes SIZE_T values, so they land in locals of that type before widening to the
    // 64-bit fields.
    SIZE_T minimum = 0, maximum = 0;
    if (!GetProcessWorkingSetSize(h_.get(), &minimum, &maximum)) return fail(lastError());
    return WorkingSetSize{minimum, maximum};
  }

  Status setWorkingSetSize(std::uint64_t minimum, std::uint64_t maximum, std::uint32_t flags) override {
    if (!SetProcessWorkingSetSizeEx(h_.get(), static_cast<SIZE_T>(minimum), static_cast<SIZE_T>(maximum), flags)) {
      return fail(lastError());
    }
    return {};
  }

 private:
  UniqueHandle h_;
};

}  // namespace

Result<std::unique_ptr<QuotaProcess>> openProcessForQuota(std::uint32_t pid) {
  // Setting the limits needs PROCESS_SET_QUOTA, reading them PROCESS_QUERY_LIMITED_INFORMATION.
  // FALSE keeps child processes from inheriting the handle.
  HANDLE h = OpenProcess(PROCESS_SET_QUOTA | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  // OpenProcess reports failure with null, not INVALID_HANDLE_VALUE.
  if (h == nullptr) return fail(lastError());
  return std::make_unique<Win32QuotaProcess>(h);
}

Status enableWorkingSetPrivilege() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &raw)) return fail(lastError());
  // Takes ownership at once so the later returns close the token. Their lastError() runs before
  // this destructor, so CloseHandle cannot disturb the code being reported.
  UniqueHandle token(raw);
  // A privilege's LUID is specific to the running system, so it is looked up by name and not
  // stored as a constant.
  LUID luid{};
  if (!LookupPrivilegeValueW(nullptr, L"SeIncreaseWorkingSetPrivilege", &luid)) return fail(lastError());
  TOKEN_PRIVILEGES tp{};
  tp.PrivilegeCount = 1;
  tp.Privileges[0].Luid = luid;
  tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  // FALSE limits the change to the one privilege listed in tp. No other call may come between this
  // one and GetLastError, or the partial result is lost.
  if (!AdjustTokenPrivileges(token.get(), FALSE, &tp, sizeof tp, nullptr, nullptr)) return fail(lastError());
  // The call succeeds also when the token lacks the privilege; only the last error tells.
  if (const DWORD last = GetLastError(); last == ERROR_NOT_ALL_ASSIGNED) return fail(systemError(last));
  return {};
}

}  // namespace vk::platform
