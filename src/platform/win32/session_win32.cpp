#include <fcntl.h>
#include <io.h>
#include <shlobj.h>
#include <windows.h>

#include <cstdio>

#include "platform/session.h"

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

void setStdoutBinary() { _setmode(_fileno(stdout), _O_BINARY); }

}  // namespace vk::platform
