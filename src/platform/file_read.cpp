/*
 * Reads a file into memory by opening it, checking its size against the limit and only then
 * allocating and filling a buffer of that size.
 */
#include "platform/file_read.h"

namespace vk::platform {

Result<std::string> readAtMost(ReadFile& file, std::uint64_t count) {
  std::string data(static_cast<std::size_t>(count), '\0');
  std::size_t filled = 0;
  // One read may return fewer bytes than asked for, so each pass continues at filled until the
  // buffer is full.
  while (filled < data.size()) {
    auto got = file.read(data.data() + filled, data.size() - filled);
    if (!got) return fail(got.error());
    if (*got == 0) break;  // cut short meanwhile: what is there
    filled += *got;
  }
  data.resize(filled);
  return data;
}

Result<std::string> readFileShared(const std::string& path, std::uint64_t maxBytes) {
  auto file = openFileShared(path);
  if (!file) return fail(file.error());
  auto size = (*file)->size();
  if (!size) return fail(size.error());
  if (*size > maxBytes) {
    return fail(Error("read " + path + ": file larger than " + std::to_string(maxBytes) + " bytes", fileTooLarge));
  }
  return readAtMost(**file, *size);
}

}  // namespace vk::platform
