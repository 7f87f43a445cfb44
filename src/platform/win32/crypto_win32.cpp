#include <windows.h>
// bcrypt.h needs the Windows types first.
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/crypto.h"

namespace vk::platform {
namespace {

bool succeeded(NTSTATUS s) { return s >= 0; }

// SHA-256 from the system provider cannot fail short of a broken system; a wrong digest would
// silently pass or fail every check that uses it, so stopping is the only safe answer.
[[noreturn]] void hashFailed(const char* call, NTSTATUS s) {
  std::fprintf(stderr, "SHA-256: %s failed (0x%08lx)\n", call, static_cast<unsigned long>(s));
  std::abort();
}

// One provider for the process; BCrypt algorithm handles may be shared between threads.
BCRYPT_ALG_HANDLE provider() {
  static const BCRYPT_ALG_HANDLE handle = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    const NTSTATUS s = BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    if (!succeeded(s)) hashFailed("BCryptOpenAlgorithmProvider", s);
    return h;
  }();
  return handle;
}

BCRYPT_HASH_HANDLE newHash() {
  BCRYPT_HASH_HANDLE h = nullptr;
  const NTSTATUS s = BCryptCreateHash(provider(), &h, nullptr, 0, nullptr, 0, 0);
  if (!succeeded(s)) hashFailed("BCryptCreateHash", s);
  return h;
}

void hashData(BCRYPT_HASH_HANDLE h, std::string_view bytes) {
  // BCryptHashData counts in ULONG; feed longer input in pieces.
  while (!bytes.empty()) {
    const std::size_t n = std::min<std::size_t>(bytes.size(), 1u << 30);
    const NTSTATUS s =
        BCryptHashData(h, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), static_cast<ULONG>(n), 0);
    if (!succeeded(s)) hashFailed("BCryptHashData", s);
    bytes.remove_prefix(n);
  }
}

SHA256Digest finishHash(BCRYPT_HASH_HANDLE h) {
  SHA256Digest digest{};
  const NTSTATUS s = BCryptFinishHash(h, digest.data(), static_cast<ULONG>(digest.size()), 0);
  if (!succeeded(s)) hashFailed("BCryptFinishHash", s);
  BCryptDestroyHash(h);
  return digest;
}

}  // namespace

SHA256Digest sha256(std::string_view bytes) {
  BCRYPT_HASH_HANDLE h = newHash();
  hashData(h, bytes);
  return finishHash(h);
}

// state_ holds the BCrypt hash handle; finish() ends it and starts a fresh one, so the
// stream can be used again.
SHA256Stream::SHA256Stream() : state_(newHash()) {}

SHA256Stream::~SHA256Stream() { BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(state_)); }

void SHA256Stream::update(std::string_view bytes) { hashData(static_cast<BCRYPT_HASH_HANDLE>(state_), bytes); }

SHA256Digest SHA256Stream::finish() {
  const SHA256Digest digest = finishHash(static_cast<BCRYPT_HASH_HANDLE>(state_));
  state_ = newHash();
  return digest;
}

}  // namespace vk::platform
