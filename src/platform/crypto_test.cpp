/*
 * Checks SHA-256 against published digests, then checks the incremental form against the one-shot
 * form, so the second group relies on the first.
 */
#include "platform/crypto.h"

#include <gtest/gtest.h>

#include <string>

namespace vk::platform {
namespace {

// Writes the high half of each byte first, as digests are usually printed: 0xe3 gives "e3", and 32
// bytes give 64 characters.
std::string hex(const SHA256Digest& d) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : d) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xF]);
  }
  return out;
}

TEST(SHA256, KnownDigests) {
  EXPECT_EQ(hex(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // These 56 bytes fill one 64-byte block, yet the marker byte and 8-byte length (56 + 1 + 8 = 65)
  // push the padding into a second.
  EXPECT_EQ(hex(sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(hex(sha256(std::string(1000000, 'a'))), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(SHA256Stream, EqualsOneShotForAnySplit) {
  std::string data;
  for (int i = 0; i < 1000; ++i) data.push_back(static_cast<char>(i * 37 % 256));
  const SHA256Digest want = sha256(data);
  // Sizes on either side of the 64-byte block; 4096 exceeds the 1000 bytes, so everything arrives
  // in one update.
  for (std::size_t chunk :
       {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65}, std::size_t{999}, std::size_t{4096}}) {
    SHA256Stream stream;
    for (std::size_t i = 0; i < data.size(); i += chunk) stream.update(std::string_view(data).substr(i, chunk));
    EXPECT_EQ(stream.finish(), want) << chunk;
  }
}

TEST(SHA256Stream, EmptyStreamAndEmptyUpdates) {
  SHA256Stream stream;
  stream.update("");
  stream.update("ab");
  stream.update("");
  stream.update("c");
  EXPECT_EQ(stream.finish(), sha256("abc"));
  SHA256Stream empty;
  EXPECT_EQ(empty.finish(), sha256(""));
}

}  // namespace
}  // namespace vk::platform
