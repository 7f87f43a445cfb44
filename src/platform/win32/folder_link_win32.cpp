#include <windows.h>
// clang-format off
#include <winioctl.h>
// clang-format on

#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/windows_command_line.h"
#include "platform/files.h"
#include "platform/folder_link.h"
#include "platform/win32/wide.h"

namespace vk::platform::test_support {
namespace {

using win32::lastError;
using win32::toWide;
using win32::UniqueHandle;

// The mount point form of REPARSE_DATA_BUFFER, which the user-mode headers do not declare.
struct MountPointReparseData {
  DWORD reparseTag;
  WORD reparseDataLength;
  WORD reserved;
  WORD substituteNameOffset;
  WORD substituteNameLength;
  WORD printNameOffset;
  WORD printNameLength;
  WCHAR pathBuffer[1];
};
constexpr DWORD kReparseHeaderBytes = offsetof(MountPointReparseData, substituteNameOffset);

// Turns the empty folder at link into a junction to target (both absolute).
DWORD setJunction(const std::wstring& link, const std::wstring& target) {
  UniqueHandle folder(CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!folder.valid()) return GetLastError();
  const std::wstring substitute = L"\\??\\" + target;
  const std::size_t pathChars = substitute.size() + 1 + target.size() + 1;
  std::vector<unsigned char> buffer(offsetof(MountPointReparseData, pathBuffer) + pathChars * sizeof(WCHAR));
  auto* data = reinterpret_cast<MountPointReparseData*>(buffer.data());
  data->reparseTag = IO_REPARSE_TAG_MOUNT_POINT;
  data->reparseDataLength =
      static_cast<WORD>(offsetof(MountPointReparseData, pathBuffer) - kReparseHeaderBytes + pathChars * sizeof(WCHAR));
  data->substituteNameOffset = 0;
  data->substituteNameLength = static_cast<WORD>(substitute.size() * sizeof(WCHAR));
  data->printNameOffset = static_cast<WORD>((substitute.size() + 1) * sizeof(WCHAR));
  data->printNameLength = static_cast<WORD>(target.size() * sizeof(WCHAR));
  std::memcpy(data->pathBuffer, substitute.c_str(), (substitute.size() + 1) * sizeof(WCHAR));
  std::memcpy(data->pathBuffer + substitute.size() + 1, target.c_str(), (target.size() + 1) * sizeof(WCHAR));
  DWORD returned = 0;
  if (!DeviceIoControl(folder.get(), FSCTL_SET_REPARSE_POINT, data, kReparseHeaderBytes + data->reparseDataLength,
                       nullptr, 0, &returned, nullptr)) {
    return GetLastError();
  }
  return ERROR_SUCCESS;
}

// Wine's name of a file in the host's file system; empty outside wine.
std::string hostName(const std::wstring& path) {
  using HostNameFn = char*(CDECL*)(LPCWSTR);
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  const auto fn =
      kernel ? reinterpret_cast<HostNameFn>(reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_unix_file_name")))
             : nullptr;
  if (fn == nullptr) return {};
  char* name = fn(path.c_str());
  if (name == nullptr) return {};
  std::string out(name);
  HeapFree(GetProcessHeap(), 0, name);
  return out;
}

// Starts a program of the host under wine. Wine neither waits for it nor reads its exit code,
// so the caller watches for its effect; nor does it give handles of it: what it leaves in the
// process record is no handle of ours (closing it may close another, standard output say).
Status startHostProgram(const std::vector<std::string>& args) {
  auto commandLine = toWide(quoteWindowsArgs(args));
  if (!commandLine) return fail(commandLine.error());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, commandLine->data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                      &startup, &process)) {
    return fail(lastError().wrap(args.front()));
  }
  return {};
}

// Whether a folder link is at path; false once it is gone.
bool linkPresent(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

Status waitFor(bool present, const std::wstring& link, const char* what) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (linkPresent(link) != present) {
    if (std::chrono::steady_clock::now() >= deadline) return fail(std::string(what) + " did not finish in 30 s");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

}  // namespace

Status makeFolderLink(const std::string& link, const std::string& target) {
  std::error_code ec;
  const auto absoluteLink = std::filesystem::absolute(toFsPath(link), ec);
  if (ec) return fail(ec.message());
  const auto absoluteTarget = std::filesystem::absolute(toFsPath(target), ec);
  if (ec) return fail(ec.message());
  const std::wstring wideLink = absoluteLink.lexically_normal().wstring();
  const std::wstring wideTarget = absoluteTarget.lexically_normal().wstring();
  if (!CreateDirectoryW(wideLink.c_str(), nullptr)) return fail(lastError().wrap("create " + link));
  const DWORD code = setJunction(wideLink, wideTarget);
  if (code == ERROR_SUCCESS) return {};
  RemoveDirectoryW(wideLink.c_str());
  const bool unsupported = code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION;
  const std::string hostLink = hostName(wideLink), hostTarget = hostName(wideTarget);
  if (!unsupported || hostLink.empty() || hostTarget.empty()) {
    return fail(win32::systemError(code).wrap("junction " + link));
  }
  if (Status st = startHostProgram({"Z:\\bin\\ln", "-s", hostTarget, hostLink}); !st) return st;
  return waitFor(true, wideLink, "ln");
}

Status removeFolderLink(const std::string& link) {
  auto wideLink = toWide(link);
  if (!wideLink) return fail(wideLink.error());
  // Wine would take the folder the host's link leads to instead of the link.
  const std::string hostLink = hostName(*wideLink);
  if (hostLink.empty()) {
    if (!RemoveDirectoryW(wideLink->c_str())) return fail(lastError().wrap("remove " + link));
    return {};
  }
  if (Status st = startHostProgram({"Z:\\bin\\rm", "-f", hostLink}); !st) return st;
  return waitFor(false, *wideLink, "rm");
}

}  // namespace vk::platform::test_support
