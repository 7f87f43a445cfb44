/*
 * Sets and removes environment variables in both the process block and the C runtime's copy, with
 * names and values converted from UTF-8.
 */
#include <windows.h>

#include <string>

#include "platform/environment.h"

namespace vk::platform {
namespace {
std::wstring widen(const std::string& s) {
  // MultiByteToWideChar treats a length of 0 as an error.
  if (s.empty()) return {};
  // The first call counts the UTF-16 units, the second writes them; with an explicit length no
  // terminator is counted.
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}
}  // namespace

// SetEnvironmentVariableW and _wputenv_s both: GetEnvironmentVariableW readers and the C
// runtime's getenv see the same value.
Status setEnv(const std::string& name, const std::string& value) {
  const std::wstring n = widen(name), v = widen(value);
  if (!SetEnvironmentVariableW(n.c_str(), v.c_str())) return fail("SetEnvironmentVariable " + name + " failed");
  _wputenv_s(n.c_str(), v.c_str());
  return {};
}

Status unsetEnv(const std::string& name) {
  const std::wstring n = widen(name);
  if (!SetEnvironmentVariableW(n.c_str(), nullptr)) return fail("SetEnvironmentVariable " + name + " failed");
  // An empty value is how the C runtime is told to remove a variable.
  _wputenv_s(n.c_str(), L"");
  return {};
}

}  // namespace vk::platform
