// The text of a final path as GetFinalPathNameByHandleW gives it, made the form the rest of the
// program names paths in.
#pragma once

#include <cwctype>
#include <string>
#include <string_view>

namespace vk::platform::win32 {

// "\\?\C:\x" becomes "C:\x" and "\\?\UNC\server\share\x" becomes "\\server\share\x"; any other
// form (a volume's "\\?\Volume{...}\x", which has no shorter name) stays as it is.
inline std::wstring withoutFinalPathPrefix(std::wstring_view path) {
  constexpr std::wstring_view longPrefix = L"\\\\?\\";
  if (!path.starts_with(longPrefix)) return std::wstring(path);
  const std::wstring_view rest = path.substr(longPrefix.size());
  if (rest.size() >= 4 && std::towupper(rest[0]) == L'U' && std::towupper(rest[1]) == L'N' &&
      std::towupper(rest[2]) == L'C' && rest[3] == L'\\') {
    return L"\\\\" + std::wstring(rest.substr(4));
  }
  const bool drive = rest.size() >= 2 && rest[1] == L':' &&
                     ((rest[0] >= L'A' && rest[0] <= L'Z') || (rest[0] >= L'a' && rest[0] <= L'z'));
  if (drive) return std::wstring(rest);
  return std::wstring(path);
}

}  // namespace vk::platform::win32
