#include <fcntl.h>
#include <io.h>
#include <shlobj.h>
#include <windows.h>
// shellapi.h needs the Windows types first.
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "platform/session.h"
#include "platform/win32/wide.h"

namespace vk::platform {

bool isUserAnAdmin() {
  // Bound at first use: shell32's export is not in every import library under this name.
  using IsUserAnAdminFn = BOOL(WINAPI*)();
  static const IsUserAnAdminFn fn = [] {
    HMODULE shell = LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return shell ? reinterpret_cast<IsUserAnAdminFn>(reinterpret_cast<void*>(GetProcAddress(shell, "IsUserAnAdmin")))
                 : nullptr;
  }();
  return fn != nullptr && fn() != 0;
}

std::uint32_t currentProcessId() { return static_cast<std::uint32_t>(GetCurrentProcessId()); }

ElevatedStartOutcome shellExecuteRunAs(const std::string& executable, const std::string& parameters,
                                       const std::string& workingDir) {
  ElevatedStartOutcome out;
  auto file = win32::toWide(executable);
  auto params = win32::toWide(parameters);
  auto folder = win32::toWide(workingDir);
  if (!file || !params || !folder) {
    out.result = SE_ERR_FNF;
    out.systemError = std::string(win32::textHoldsNul.text);
    return out;
  }
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // The caller may end right after this call: the start must be done before it returns.
  info.fMask = SEE_MASK_NOASYNC;
  info.lpVerb = L"runas";
  info.lpFile = file->c_str();
  info.lpParameters = params->c_str();
  info.lpDirectory = folder->empty() ? nullptr : folder->c_str();
  info.nShow = SW_HIDE;
  const BOOL ok = ShellExecuteExW(&info);
  const DWORD error = ok ? 0 : GetLastError();
  out.result = static_cast<long long>(reinterpret_cast<INT_PTR>(info.hInstApp));
  out.started = ok && out.result > 32;
  if (error != 0) out.systemError = win32::systemMessage(error);
  return out;
}

void setStdoutBinary() { _setmode(_fileno(stdout), _O_BINARY); }

}  // namespace vk::platform
