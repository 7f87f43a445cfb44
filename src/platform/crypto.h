// Hashing (OpenSSL on Linux, BCrypt on Windows).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vk::platform {

using SHA256Digest = std::array<std::uint8_t, 32>;

SHA256Digest sha256(std::string_view bytes);

// Incremental form for streams (downloads, executables).
class SHA256Stream {
 public:
  SHA256Stream();
  ~SHA256Stream();
  SHA256Stream(const SHA256Stream&) = delete;
  SHA256Stream& operator=(const SHA256Stream&) = delete;
  void update(std::string_view bytes);
  SHA256Digest finish();

 private:
  void* state_;
};

}  // namespace vk::platform
