#include "core/file_bytes.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "base/format.h"
#include "platform/files.h"

namespace vk {

Result<std::optional<std::string>> readFileBytesIfExists(const std::string& path, std::uintmax_t maxBytes) {
  const auto fsPath = platform::toFsPath(path);
  std::error_code ec;
  const auto status = std::filesystem::status(fsPath, ec);
  if (status.type() == std::filesystem::file_type::not_found) return std::optional<std::string>();
  if (ec) return fail(sformat("open %s: %s", path, ec.message()));
  if (!std::filesystem::is_regular_file(status)) return fail(sformat("read %s: not a regular file", path));
  const std::uintmax_t size = std::filesystem::file_size(fsPath, ec);
  if (ec) return fail(sformat("stat %s: %s", path, ec.message()));
  if (size > maxBytes) return fail(sformat("read %s: file larger than %d bytes", path, maxBytes));
  std::ifstream in(fsPath, std::ios::binary);
  if (!in) return fail(sformat("open %s: cannot open for reading", path));
  std::string data(static_cast<std::size_t>(size), '\0');
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  if (in.gcount() != static_cast<std::streamsize>(data.size())) return fail(sformat("read %s: short read", path));
  // A file that grew while read is read only up to its size at the start, never past the bound.
  return std::optional<std::string>(std::move(data));
}

Result<std::string> readFileBytes(const std::string& path, std::uintmax_t maxBytes) {
  auto data = readFileBytesIfExists(path, maxBytes);
  if (!data) return fail(data.error());
  if (!*data) return fail(sformat("open %s: The system cannot find the file specified.", path));
  return std::move(**data);
}

}  // namespace vk
