#include "core/file_bytes.h"

#include "base/format.h"
#include "base/windows_service_codes.h"
#include "platform/file_read.h"

namespace vk {

Result<std::optional<std::string>> readFileBytesIfExists(const std::string& path, std::uintmax_t maxBytes) {
  // Shared with writers that replace the file meanwhile; read up to its size when opened, never
  // past the bound.
  auto data = platform::readFileShared(path, maxBytes);
  if (!data) {
    if (data.error().is(errFileNotFound)) return std::optional<std::string>();
    return fail(data.error());
  }
  return std::optional<std::string>(std::move(*data));
}

Result<std::string> readFileBytes(const std::string& path, std::uintmax_t maxBytes) {
  auto data = readFileBytesIfExists(path, maxBytes);
  if (!data) return fail(data.error());
  if (!*data) return fail(sformat("open %s: The system cannot find the file specified.", path));
  return std::move(**data);
}

}  // namespace vk
