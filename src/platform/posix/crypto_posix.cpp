// SHA-256 over OpenSSL's EVP interface.
#include <openssl/evp.h>

#include <cstdlib>

#include "platform/crypto.h"

namespace vk::platform {
namespace {

EVP_MD_CTX* context(void* state) { return static_cast<EVP_MD_CTX*>(state); }

// The digest cannot fail short of the library being broken or out of memory; there is no
// sensible value to hand back then.
void require(int ok) {
  if (ok != 1) std::abort();
}

}  // namespace

SHA256Digest sha256(std::string_view bytes) {
  SHA256Digest digest{};
  unsigned int size = 0;
  require(EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr));
  return digest;
}

SHA256Stream::SHA256Stream() : state_(EVP_MD_CTX_new()) {
  if (state_ == nullptr) std::abort();
  require(EVP_DigestInit_ex(context(state_), EVP_sha256(), nullptr));
}

SHA256Stream::~SHA256Stream() { EVP_MD_CTX_free(context(state_)); }

void SHA256Stream::update(std::string_view bytes) {
  require(EVP_DigestUpdate(context(state_), bytes.data(), bytes.size()));
}

// Starts a fresh digest afterwards, so the stream can be used again.
SHA256Digest SHA256Stream::finish() {
  SHA256Digest digest{};
  unsigned int size = 0;
  require(EVP_DigestFinal_ex(context(state_), digest.data(), &size));
  require(EVP_DigestInit_ex(context(state_), EVP_sha256(), nullptr));
  return digest;
}

}  // namespace vk::platform
