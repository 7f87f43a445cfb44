// GetFileVersionInfoSizeW, GetFileVersionInfoW and VerQueryValueW for the root block.
#include <windows.h>

#include <vector>

#include "platform/file_version.h"
#include "platform/win32/wide.h"

namespace vk::platform {
using namespace win32;

// Returns the raw bytes of the fixed version block, undecoded. A file without a version resource
// already fails at the size query.
Result<std::string> readFileVersionRootBlock(const std::string& path) {
  auto wide = toWide(path);
  if (!wide) return fail(wide.error());
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(wide->c_str(), &ignored);
  if (size == 0) return fail(lastError().wrap("GetFileVersionInfoSize"));
  std::vector<std::byte> data(size);
  if (!GetFileVersionInfoW(wide->c_str(), 0, size, data.data())) return fail(lastError().wrap("GetFileVersionInfo"));
  void* block = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(data.data(), L"\\", &block, &length) || block == nullptr) {
    return fail("VerQueryValue: the file has no fixed version information");
  }
  // The block points into the local buffer, so it is copied out with its explicit length; the
  // bytes may hold NULs.
  return std::string(static_cast<const char*>(block), length);
}

}  // namespace vk::platform
