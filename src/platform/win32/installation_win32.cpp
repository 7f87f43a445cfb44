// The installation's system facilities on Windows.
#include <windows.h>
// clang-format off
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>
// clang-format on

#include "platform/environment.h"
#include "platform/installation.h"
#include "platform/win32/wide.h"

namespace vk::platform {
using namespace win32;
namespace {

// Inherited by everything in the folder: SYSTEM and Administrators full control, Users read
// and execute. Protected: nothing comes from the parent folder.
constexpr const wchar_t* kFolderSDDL = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
// A file the GUI writes: Users may also modify it (read, write, execute, delete).
constexpr const wchar_t* kUserFileSDDL = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1301bf;;;BU)";

Status applyDACL(const std::string& path, const wchar_t* sddl) {
  auto w = toWide(path);
  if (!w) return fail(w.error());
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr)) {
    return fail(lastError().wrap("ConvertStringSecurityDescriptorToSecurityDescriptor"));
  }
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  Status st;
  if (!GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted)) {
    st = fail(lastError().wrap("GetSecurityDescriptorDacl"));
  } else {
    const DWORD rc = SetNamedSecurityInfoW(w->data(), SE_FILE_OBJECT,
                                           DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                           nullptr, dacl, nullptr);
    if (rc != ERROR_SUCCESS) st = fail(systemError(rc).wrap("SetNamedSecurityInfo " + path));
  }
  LocalFree(sd);
  return st;
}

}  // namespace

Result<std::string> programFilesDir() {
  PWSTR path = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_ProgramFiles, 0, nullptr, &path);
  if (FAILED(hr)) {
    if (path != nullptr) CoTaskMemFree(path);
    return fail(systemError(static_cast<DWORD>(hr)).wrap("SHGetKnownFolderPath"));
  }
  std::string out = fromWide(path);
  CoTaskMemFree(path);
  return out;
}

Status deleteRegistryValueIfPresent(RegistryHive hive, const std::string& keyPath, const std::string& valueName) {
  auto key = toWide(keyPath);
  auto name = toWide(valueName);
  if (!key) return fail(key.error());
  if (!name) return fail(name.error());
  HKEY handle = nullptr;
  LSTATUS rc = RegOpenKeyExW(hive == RegistryHive::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, key->c_str(),
                             0, KEY_SET_VALUE | KEY_WOW64_64KEY, &handle);
  if (rc == ERROR_FILE_NOT_FOUND) return {};
  if (rc != ERROR_SUCCESS) return fail(systemError(static_cast<DWORD>(rc)).wrap("RegOpenKeyEx"));
  rc = RegDeleteValueW(handle, name->c_str());
  RegCloseKey(handle);
  if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_SUCCESS) return {};
  return fail(systemError(static_cast<DWORD>(rc)).wrap("RegDeleteValue"));
}

Status protectMachineFolder(const std::string& folder, const std::vector<std::string>& userWritableFiles) {
  if (auto st = applyDACL(folder, kFolderSDDL); !st) return st;
  for (const std::string& name : userWritableFiles) {
    const std::string path = joinPath(folder, name);
    auto w = toWide(path);
    if (!w) return fail(w.error());
    if (GetFileAttributesW(w->c_str()) == INVALID_FILE_ATTRIBUTES) continue;
    if (auto st = applyDACL(path, kUserFileSDDL); !st) return st;
  }
  return {};
}

Status markExecutable(const std::string&) { return {}; }

}  // namespace vk::platform
