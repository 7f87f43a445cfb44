// The installation's system facilities on Windows.
#include <windows.h>
// clang-format off
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>
// clang-format on

#include <filesystem>
#include <memory>
#include <system_error>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/installation.h"
#include "platform/win32/wide.h"

namespace vk::platform {
using namespace win32;
namespace {

// The folder: SYSTEM and Administrators full control, Users read and execute, inherited by
// what is made in it later. Protected: nothing comes from the parent folder.
constexpr const wchar_t* kFolderSDDL = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
// A file of the folder, with the same rights.
constexpr const wchar_t* kFileSDDL = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)";
// A file the GUI writes: Users may also modify it (read, write, execute, delete).
constexpr const wchar_t* kUserFileSDDL = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1301bf;;;BU)";
constexpr const wchar_t* kTrustedInstallerSID = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
// Folders planted inside the folder are not followed without end.
constexpr int kMaxDepth = 32;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// A link is opened as itself, a folder as a file object.
constexpr DWORD kNoFollow = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;

// The elevated installation may change owners and read what a planted file's access list
// hides; an administrator holds these privileges, disabled until asked for.
void enableOwnershipPrivileges() {
  static const bool enabled = [] {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return false;
    for (const wchar_t* name : {SE_TAKE_OWNERSHIP_NAME, SE_RESTORE_NAME, SE_BACKUP_NAME}) {
      TOKEN_PRIVILEGES privileges{};
      privileges.PrivilegeCount = 1;
      privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
      if (LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid)) {
        AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
      }
    }
    CloseHandle(token);
    return true;
  }();
  (void)enabled;
}

struct LocalFreeDeleter {
  void operator()(void* p) const { LocalFree(p); }
};
using LocalSecurityDescriptor = std::unique_ptr<void, LocalFreeDeleter>;

Result<LocalSecurityDescriptor> descriptorFrom(const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr)) {
    return fail(lastError().wrap("ConvertStringSecurityDescriptorToSecurityDescriptor"));
  }
  return LocalSecurityDescriptor(sd);
}

struct AdministratorsSID {
  BYTE bytes[SECURITY_MAX_SID_SIZE] = {};
  PSID get() { return bytes; }
};

Result<AdministratorsSID> administratorsSID() {
  AdministratorsSID sid;
  DWORD size = sizeof sid.bytes;
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid.get(), &size)) {
    return fail(lastError().wrap("CreateWellKnownSid"));
  }
  return sid;
}

bool isSystemOwner(PSID owner) {
  if (owner == nullptr) return false;
  if (IsWellKnownSid(owner, WinLocalSystemSid) || IsWellKnownSid(owner, WinBuiltinAdministratorsSid)) return true;
  PSID trustedInstaller = nullptr;
  if (!ConvertStringSidToSidW(kTrustedInstallerSID, &trustedInstaller)) return false;
  const bool equal = EqualSid(owner, trustedInstaller) != FALSE;
  LocalFree(trustedInstaller);
  return equal;
}

std::string joinWide(const std::string& folder, const std::wstring& name) { return joinPath(folder, fromWide(name)); }

struct EntryFacts {
  DWORD attributes = 0;
  DWORD names = 0;
  bool directory() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
  bool link() const { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || (!directory() && names > 1); }
};

Result<EntryFacts> factsOf(HANDLE handle, const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return fail(lastError().wrap("stat " + path));
  return EntryFacts{info.dwFileAttributes, info.nNumberOfLinks};
}

// Administrators as owner and the given protected access list, on the entry itself (opened
// without following it). A link is refused: its target lies elsewhere.
Status takeOver(const std::string& path, const wchar_t* sddl) {
  auto wide = toWide(path);
  if (!wide) return fail(wide.error());
  auto admins = administratorsSID();
  if (!admins) return fail(admins.error());
  auto sd = descriptorFrom(sddl);
  if (!sd) return fail(sd.error());
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(sd->get(), &present, &dacl, &defaulted)) {
    return fail(lastError().wrap("GetSecurityDescriptorDacl"));
  }
  UniqueHandle entry(CreateFileW(wide->c_str(), READ_CONTROL | WRITE_DAC | WRITE_OWNER, kShareAll, nullptr,
                                 OPEN_EXISTING, kNoFollow, nullptr));
  if (!entry.valid()) {
    // A planted entry may deny its access list to everyone: the owner first, then the list.
    UniqueHandle owned(CreateFileW(wide->c_str(), WRITE_OWNER, kShareAll, nullptr, OPEN_EXISTING, kNoFollow, nullptr));
    if (!owned.valid()) return fail(lastError().wrap("open " + path));
    const DWORD rc = SetSecurityInfo(owned.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, admins->get(), nullptr,
                                     nullptr, nullptr);
    if (rc != ERROR_SUCCESS) return fail(systemError(rc).wrap("SetSecurityInfo " + path));
    entry = UniqueHandle(CreateFileW(wide->c_str(), READ_CONTROL | WRITE_DAC | WRITE_OWNER, kShareAll, nullptr,
                                     OPEN_EXISTING, kNoFollow, nullptr));
    if (!entry.valid()) return fail(lastError().wrap("open " + path));
  }
  auto facts = factsOf(entry.get(), path);
  if (!facts) return fail(facts.error());
  if (facts->link()) return fail(path + ": a link, not adopted");
  const DWORD rc =
      SetSecurityInfo(entry.get(), SE_FILE_OBJECT,
                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                      admins->get(), nullptr, dacl, nullptr);
  if (rc != ERROR_SUCCESS) return fail(systemError(rc).wrap("SetSecurityInfo " + path));
  return {};
}

// The names in a folder, "." and ".." left out.
Result<std::vector<std::wstring>> namesIn(const std::string& folder) {
  auto pattern = toWide(joinPath(folder, "*"));
  if (!pattern) return fail(pattern.error());
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileExW(pattern->c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return std::vector<std::wstring>();
    return fail(lastError().wrap("list " + folder));
  }
  std::vector<std::wstring> names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(search, &found));
  const DWORD end = GetLastError();
  FindClose(search);
  if (end != ERROR_NO_MORE_FILES) return fail(systemError(end).wrap("list " + folder));
  return names;
}

Result<EntryFacts> factsAt(const std::string& path) {
  auto wide = toWide(path);
  if (!wide) return fail(wide.error());
  UniqueHandle entry(
      CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, kNoFollow, nullptr));
  if (!entry.valid()) return fail(lastError().wrap("open " + path));
  return factsOf(entry.get(), path);
}

// Deletes the entry without following it; a real folder goes with all it holds.
Status removeTree(const std::string& path, int depth) {
  if (depth > kMaxDepth) return fail(path + ": nested too deep");
  auto wide = toWide(path);
  if (!wide) return fail(wide.error());
  auto facts = factsAt(path);
  if (!facts) return fail(facts.error());
  if (facts->directory()) {
    if (!facts->link()) {
      // Ours first, so that what it holds can be listed and deleted.
      if (auto st = takeOver(path, kFolderSDDL); !st) return st;
      auto names = namesIn(path);
      if (!names) return fail(names.error());
      for (const std::wstring& name : *names) {
        if (auto st = removeTree(joinWide(path, name), depth + 1); !st) return st;
      }
    }
    if (!RemoveDirectoryW(wide->c_str())) return fail(lastError().wrap("remove " + path));
    return {};
  }
  if (DeleteFileW(wide->c_str())) return {};
  const DWORD code = GetLastError();
  // A read-only or locked-down file of our own; a link's target is never touched.
  if (code != ERROR_ACCESS_DENIED || facts->link()) return fail(systemError(code).wrap("remove " + path));
  if (auto st = takeOver(path, kFileSDDL); !st) return st;
  SetFileAttributesW(wide->c_str(), FILE_ATTRIBUTE_NORMAL);
  if (!DeleteFileW(wide->c_str())) return fail(lastError().wrap("remove " + path));
  return {};
}

Status adoptTree(const std::string& path, bool userWritable, int depth) {
  if (depth > kMaxDepth) return fail(path + ": nested too deep");
  auto facts = factsAt(path);
  if (!facts) return fail(facts.error());
  if (facts->link()) return fail(path + ": a link, not adopted");
  if (!facts->directory()) return takeOver(path, userWritable ? kUserFileSDDL : kFileSDDL);
  if (auto st = takeOver(path, kFolderSDDL); !st) return st;
  auto names = namesIn(path);
  if (!names) return fail(names.error());
  for (const std::wstring& name : *names) {
    const std::string child = joinWide(path, name);
    auto childFacts = factsAt(child);
    if (!childFacts) return fail(childFacts.error());
    Status st = childFacts->link() ? removeTree(child, depth + 1) : adoptTree(child, false, depth + 1);
    if (!st) return st;
  }
  return {};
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

Status lockDownMachineFolder(const std::string& folder) {
  enableOwnershipPrivileges();
  auto wide = toWide(folder);
  if (!wide) return fail(wide.error());
  const DWORD attributes = GetFileAttributesW(wide->c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)) {
    // A link or a file in the folder's place: the link goes, what it leads to stays.
    if (auto st = removeTree(folder, 0); !st) return st;
  }
  if (GetFileAttributesW(wide->c_str()) == INVALID_FILE_ATTRIBUTES) {
    std::error_code ec;
    std::filesystem::create_directories(toFsPath(folder).parent_path(), ec);
    const std::wstring owned = std::wstring(L"O:BA") + kFolderSDDL;
    auto sd = descriptorFrom(owned.c_str());
    if (!sd) return fail(sd.error());
    SECURITY_ATTRIBUTES created{sizeof created, sd->get(), FALSE};
    if (!CreateDirectoryW(wide->c_str(), &created) && GetLastError() != ERROR_ALREADY_EXISTS) {
      return fail(lastError().wrap("mkdir " + folder));
    }
  }
  return takeOver(folder, kFolderSDDL);
}

Result<std::vector<MachineFolderEntry>> listMachineFolder(const std::string& folder) {
  enableOwnershipPrivileges();
  auto names = namesIn(folder);
  if (!names) return fail(names.error());
  std::vector<MachineFolderEntry> entries;
  for (const std::wstring& name : *names) {
    MachineFolderEntry entry;
    entry.name = fromWide(name);
    const std::string path = joinPath(folder, entry.name);
    auto wide = toWide(path);
    if (!wide) return fail(wide.error());
    UniqueHandle handle(CreateFileW(wide->c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                    OPEN_EXISTING, kNoFollow, nullptr));
    if (handle.valid()) {
      if (auto facts = factsOf(handle.get(), path)) {
        entry.directory = facts->directory();
        entry.link = facts->link();
      }
      // Wine shows a link of the host's file system as a reparse point only in the attributes
      // of its name, not in those of the handle it opens.
      const DWORD attributes = GetFileAttributesW(wide->c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) entry.link = true;
      PSID owner = nullptr;
      PSECURITY_DESCRIPTOR sd = nullptr;
      if (GetSecurityInfo(handle.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                          &sd) == ERROR_SUCCESS) {
        entry.systemOwned = isSystemOwner(owner);
        LocalFree(sd);
      }
    }
    // An entry that cannot even be looked at counts as not the system's.
    entries.push_back(std::move(entry));
  }
  return entries;
}

Status removeMachineFolderEntry(const std::string& folder, const std::string& name) {
  enableOwnershipPrivileges();
  return removeTree(joinPath(folder, name), 0);
}

Status adoptMachineFolderEntry(const std::string& folder, const std::string& name, bool userWritable) {
  enableOwnershipPrivileges();
  return adoptTree(joinPath(folder, name), userWritable, 0);
}

Status markExecutable(const std::string&) { return {}; }

}  // namespace vk::platform
