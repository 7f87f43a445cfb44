// Reading files that other processes replace or rotate meanwhile. On Windows a reader opened
// without delete sharing makes every replace of that file fail while it is open; these readers
// share reading, writing and deleting (posix: a plain open, which never holds up a rename).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"

namespace vk::platform {

inline const ErrorKind fileTooLarge{"file larger than the limit"};

// An open file, read from the current position.
class ReadFile {
 public:
  virtual ~ReadFile() = default;
  // The size now; a writer may still change it.
  virtual Result<std::uint64_t> size() = 0;
  virtual Status seek(std::uint64_t offset) = 0;
  // Up to capacity bytes into buffer; 0 at the end of the file.
  virtual Result<std::size_t> read(char* buffer, std::size_t capacity) = 0;
};

// From the current position until count bytes or the end of the file, whichever comes first.
Result<std::string> readAtMost(ReadFile& file, std::uint64_t count);

// Opens an existing regular file for reading. A missing file (or folder on the way) fails with
// the identity errFileNotFound; a folder or a device fails as "not a regular file". Texts read
// "open <path>: <reason>".
Result<std::unique_ptr<ReadFile>> openFileShared(const std::string& path);

// The whole file as it was when opened (bytes a writer appends meanwhile are left out). A file
// larger than maxBytes fails with the identity fileTooLarge and is not read.
Result<std::string> readFileShared(const std::string& path, std::uint64_t maxBytes);

}  // namespace vk::platform
