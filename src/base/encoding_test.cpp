/*
 * Checks the hex and base64 conversions in both directions, together with the exact texts of the
 * hex errors. Each base64 encoding case is decoded again, so the two directions are held to each
 * other. Refusals of malformed base64 are checked only by the start of the message.
 */
#include "base/encoding.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vk {
namespace {

TEST(Hex, EncodesLowerCase) {
  EXPECT_EQ(hexEncode(std::string_view()), "");
  // The explicit length 4 keeps the leading zero byte; without it the literal would end there and
  // give an empty string.
  EXPECT_EQ(hexEncode(std::string("\x00\x01\xab\xff", 4)), "0001abff");
  const std::array<std::uint8_t, 3> bytes = {0xDE, 0xAD, 0x0F};
  EXPECT_EQ(hexEncode(bytes), "dead0f");
}

TEST(Hex, DecodesEitherCaseAndRefusesBadInput) {
  EXPECT_EQ(hexDecode("0001abff").value(), std::string("\x00\x01\xab\xff", 4));
  EXPECT_EQ(hexDecode("DEADbeef").value(), "\xde\xad\xbe\xef");
  EXPECT_EQ(hexDecode("").value(), "");
  // The length is judged before the characters: "00 11" has five of them, so the odd length is
  // reported and not the blank at offset 2.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"abc", "invalid hex: odd length 3"},
      {"zz", "invalid hex: bad character at offset 0"},
      {"0g", "invalid hex: bad character at offset 1"},
      {"00 11", "invalid hex: odd length 5"},
      {"0x00", "invalid hex: bad character at offset 1"},
  };
  for (const auto& [text, error] : bad) EXPECT_EQ(errorText(hexDecode(text)), error) << text;
}

TEST(Base64, EncodesWithPadding) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\xfd\x00", 4), "//79AA=="},
      {"ёж", "0ZHQtg=="},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(base64Encode(bytes), text);
    auto back = base64Decode(text);
    // Stops the test here on failure, because the next line dereferences the result.
    ASSERT_TRUE(back.has_value()) << text << ": " << errorText(back);
    EXPECT_EQ(*back, bytes);
  }
}

TEST(Base64, SkipsLineBreaks) {
  EXPECT_EQ(base64Decode("Zm9v\r\nYmFy\n").value(), "foobar");
  // A break is skipped even between the two padding characters, so this reads as "Zg==".
  EXPECT_EQ(base64Decode("Zg=\n=").value(), "f");
}

TEST(Base64, RefusesBadCharactersAndPadding) {
  const std::vector<std::string> bad = {
      "Zg",    // missing padding
      "Zg=",   // short padding
      "Z===",  // padding too early
      "====",
      "Zg==Zg==",  // data after padding
      "Zg==\nx",
      "Zm9v YmFy",  // blank
      "Zm9v-_Fy",   // URL alphabet
      "Zm8=Zm8=",  "Zm9vY", "Zm=v",
  };
  for (const auto& text : bad) {
    auto r = base64Decode(text);
    EXPECT_FALSE(r.has_value()) << text;
    if (!r) {
      EXPECT_TRUE(r.error().message().starts_with("invalid base64")) << r.error().message();
    }
  }
}

}  // namespace
}  // namespace vk
