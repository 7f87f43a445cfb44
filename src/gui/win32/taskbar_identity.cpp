/*
 * Sets and reads back the process's AppUserModelID through shell32 procedures looked up at run
 * time, so a shell without them gives the callers false or nothing and does not stop the program
 * from loading.
 */
#include "gui/win32/taskbar_identity.h"

#include <windows.h>
// objbase.h needs the Windows types first.
#include <objbase.h>

#include "platform/win32/wide.h"

namespace vk::gui::win32 {
namespace {

// shell32's procedures, bound at first use from the system folder.
template <class Fn>
Fn shellProcedure(const char* name) {
  // The module is not freed, since the callers keep the pointers in statics.
  HMODULE shell = LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return shell ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(shell, name))) : nullptr;
}

}  // namespace

bool setAppUserModelID() {
  using SetFn = HRESULT(WINAPI*)(PCWSTR);
  static const SetFn set = shellProcedure<SetFn>("SetCurrentProcessExplicitAppUserModelID");
  return set != nullptr && SUCCEEDED(set(kAppUserModelID));
}

std::optional<std::string> currentAppUserModelID() {
  using GetFn = HRESULT(WINAPI*)(PWSTR*);
  static const GetFn get = shellProcedure<GetFn>("GetCurrentProcessExplicitAppUserModelID");
  PWSTR id = nullptr;
  if (get == nullptr || FAILED(get(&id)) || id == nullptr) return std::nullopt;
  std::string text = platform::win32::fromWide(id);
  // The shell allocated the string for the caller, so it is freed here, after the copy.
  CoTaskMemFree(id);
  return text;
}

}  // namespace vk::gui::win32
