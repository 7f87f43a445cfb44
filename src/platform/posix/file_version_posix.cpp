// Version resources of files on the simulated machine.
#include <algorithm>
#include <fstream>

#include "platform/environment.h"
#include "platform/file_version.h"
#include "platform/files.h"
#include "winsim/version_resource.h"

namespace vk::platform {

namespace {
// Windows maps at most this much of an image for its resources here.
constexpr std::size_t kVersionScanLimit = 64u << 20;
}  // namespace

Result<std::string> readFileVersionRootBlock(const std::string& path) {
  std::ifstream in(toFsPath(nativeFolderPath(path)), std::ios::binary);
  if (!in) return fail("GetFileVersionInfoSize: The system cannot find the file specified.");
  in.seekg(0, std::ios::end);
  const auto size = static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0));
  in.seekg(0);
  std::string bytes;
  bytes.resize(std::min(size, kVersionScanLimit));
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return winsim::findFixedFileInfo(bytes);
}

}  // namespace vk::platform
