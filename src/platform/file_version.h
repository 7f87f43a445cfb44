// A file's version resource.
#pragma once

#include <string>

#include "base/result.h"

namespace vk::platform {

// The root block ("\") of the file's version resource as the system hands it out: the bytes
// of its fixed file information, which the caller checks. The path is a Windows path. Fails
// when the file does not open or has no version resource.
Result<std::string> readFileVersionRootBlock(const std::string& path);

}  // namespace vk::platform
