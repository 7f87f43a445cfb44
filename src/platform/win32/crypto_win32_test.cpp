/*
 * Compares the one-shot sha256 with fixed digests, then holds SHA256Stream to the same results,
 * both fed in pieces and used again after finish.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/crypto.h"

namespace vk::platform {
namespace {

std::string digestHex(const SHA256Digest& d) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : d) {
    // High half first: the byte 0xe3 gives "e3".
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

TEST(BCryptSHA256, KnownDigests) {
  struct Case {
    std::string input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) EXPECT_EQ(digestHex(sha256(c.input)), c.digest) << c.input.size() << " bytes";
}

TEST(BCryptSHA256, StreamInPiecesMatchesOneShot) {
  std::string data;
  for (int i = 0; i < 100000; ++i) data += static_cast<char>(i * 31 + 7);
  SHA256Stream stream;
  // Uneven pieces of 1, 4, 13, 40 and so on, at most 4099 bytes. The old step is added to at
  // before step changes, and substr shortens the last piece.
  for (std::size_t at = 0, step = 1; at < data.size(); at += step, step = step * 3 % 4099 + 1) {
    stream.update(std::string_view(data).substr(at, step));
  }
  EXPECT_EQ(stream.finish(), sha256(data));
}

TEST(BCryptSHA256, StreamStartsOverAfterFinish) {
  SHA256Stream stream;
  stream.update("first");
  (void)stream.finish();
  // Anything left over from "first" would make the digest differ from the known one for "abc".
  stream.update("abc");
  EXPECT_EQ(digestHex(stream.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace vk::platform
