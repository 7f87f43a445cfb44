/*
 * Reads and writes registry strings and lists subkeys, with UTF-8 text outside and UTF-16 towards
 * Windows. Each function converts its text first, opens the key, does its work and closes the key
 * before it returns. All of them ask for the 64-bit view, so a 32-bit build sees the same keys as
 * a 64-bit one. queryRegistryString tells a missing key from a missing value, and
 * readRegistryString builds on it for callers to whom both are plain errors.
 */
#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/registry.h"
#include "platform/win32/wide.h"

namespace vk::platform {
using namespace win32;
namespace {

HKEY rootKey(RegistryHive hive) { return hive == RegistryHive::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

Error registryError(const char* op, LSTATUS code) {
  return Error(std::string(op) + ": " + systemMessage(static_cast<DWORD>(code)));
}

}  // namespace

Result<std::string> readRegistryString(RegistryHive hive, const std::string& keyPath, const std::string& valueName) {
  auto value = queryRegistryString(hive, keyPath, valueName);
  if (!value) {
    if (value.error().is(registryKeyNotFound)) return fail(registryError("RegOpenKeyEx", ERROR_FILE_NOT_FOUND));
    return fail(value.error());
  }
  // The query succeeded but holds no value; here that becomes the error Windows itself gives for a
  // missing one.
  if (!*value) return fail(registryError("RegQueryValueEx", ERROR_FILE_NOT_FOUND));
  return std::move(**value);
}

Result<std::optional<std::string>> queryRegistryString(RegistryHive hive, const std::string& keyPath,
                                                       const std::string& valueName) {
  auto key = toWide(keyPath);
  auto name = toWide(valueName);
  if (!key) return fail(key.error());
  if (!name) return fail(name.error());
  HKEY handle = nullptr;
  LSTATUS rc = RegOpenKeyExW(rootKey(hive), key->c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &handle);
  if (rc == ERROR_FILE_NOT_FOUND) return fail(registryKeyNotFound);
  if (rc != ERROR_SUCCESS) return fail(registryError("RegOpenKeyEx", rc));
  DWORD type = 0, size = 0;
  rc = RegQueryValueExW(handle, name->c_str(), nullptr, &type, nullptr, &size);
  // size is in bytes. "abc" stored with its NUL takes 8, so the buffer gets 8 / 2 + 1 = 5
  // characters; the extra one also covers an odd byte count.
  std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
  if (rc == ERROR_SUCCESS) {
    rc = RegQueryValueExW(handle, name->c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size);
  }
  // Closed before rc is looked at, so no return below can leak the key.
  RegCloseKey(handle);
  if (rc == ERROR_FILE_NOT_FOUND) return std::optional<std::string>();
  if (rc != ERROR_SUCCESS) return fail(registryError("RegQueryValueEx", rc));
  // REG_EXPAND_SZ text is returned as stored, with its %NAME% parts not expanded.
  if (type != REG_SZ && type != REG_EXPAND_SZ) return fail("registry value " + valueName + " is not a string");
  // Stored strings may end with no NUL, one or several, so the length comes from size and trailing
  // NULs are dropped: 8 bytes give 4 characters, then "abc".
  std::wstring value(buffer.data(), std::min<std::size_t>(size / sizeof(wchar_t), buffer.size()));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  return std::optional<std::string>(fromWide(value));
}

Status writeRegistryString(RegistryHive hive, const std::string& keyPath, const std::string& valueName,
                           const std::string& value) {
  auto key = toWide(keyPath);
  auto name = toWide(valueName);
  auto data = toWide(value);
  // All three texts are checked before the key is created, so one that cannot be converted leaves
  // the registry untouched.
  if (!key) return fail(key.error());
  if (!name) return fail(name.error());
  if (!data) return fail(data.error());
  HKEY handle = nullptr;
  LSTATUS rc = RegCreateKeyExW(rootKey(hive), key->c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr,
                               &handle, nullptr);
  if (rc != ERROR_SUCCESS) return fail(registryError("RegCreateKeyEx", rc));
  // The size is in bytes and must include the NUL: "abc" is written as (3 + 1) * 2 = 8.
  rc = RegSetValueExW(handle, name->c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data->c_str()),
                      static_cast<DWORD>((data->size() + 1) * sizeof(wchar_t)));
  RegCloseKey(handle);
  if (rc != ERROR_SUCCESS) return fail(registryError("RegSetValueEx", rc));
  return {};
}

Result<std::vector<std::string>> listRegistrySubkeys(RegistryHive hive, const std::string& keyPath) {
  auto key = toWide(keyPath);
  if (!key) return fail(key.error());
  HKEY handle = nullptr;
  LSTATUS rc = RegOpenKeyExW(rootKey(hive), key->c_str(), 0, KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_WOW64_64KEY,
                             &handle);
  // Carries registryKeyOpenFailed, so a caller can tell this failure from one during the listing.
  if (rc != ERROR_SUCCESS) return fail(Error(systemMessage(static_cast<DWORD>(rc)), registryKeyOpenFailed));
  std::vector<std::string> names;
  // Key names are at most 255 characters.
  std::vector<wchar_t> name(256, L'\0');
  for (DWORD i = 0;; ++i) {
    // Each call replaces size with the length of the name it found, so the full room must be set
    // again or a longer name would fail next.
    DWORD size = static_cast<DWORD>(name.size());
    rc = RegEnumKeyExW(handle, i, name.data(), &size, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) {
      // An error midway drops the names gathered so far; a caller gets the full list or none.
      RegCloseKey(handle);
      return fail(registryError("RegEnumKeyEx", rc));
    }
    names.push_back(fromWide(std::wstring_view(name.data(), size)));
  }
  RegCloseKey(handle);
  return names;
}

}  // namespace vk::platform
