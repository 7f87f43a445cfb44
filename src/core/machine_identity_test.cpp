/*
 * Runs the computation with readers that return fixed values, so it needs no registry and bypasses
 * the result kept for the process.
 */
#include "core/machine_identity.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "platform/crypto.h"

namespace vk {
namespace {

TEST(MachineConsentFingerprint, LowerCasedTrimmedGuidUnderTheFixedLabel) {
  auto a =
      computeMachineConsentFingerprint([] { return Result<std::string>(" 4C4C4544-0042-AB10-8057-C4C04F4A3332\t"); });
  auto b = computeMachineConsentFingerprint([] { return Result<std::string>("4c4c4544-0042-ab10-8057-c4c04f4a3332"); });
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_EQ(*a, *b);
  // SHA-256 gives 32 bytes, each written as two digits.
  EXPECT_EQ(a->size(), 64u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  // The label is spelled out here, so changing the constant fails this test.
  const auto digest = platform::sha256("vardelkin/machine-consent-identity:4c4c4544-0042-ab10-8057-c4c04f4a3332");
  EXPECT_EQ(*a, hexEncode(std::span<const std::uint8_t>(digest)));
}

// A blank value gets its own message, while a reader's error passes through unchanged.
TEST(MachineConsentFingerprint, BlankGuidAndReadErrors) {
  auto blank = computeMachineConsentFingerprint([] { return Result<std::string>("  "); });
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(), "идентификатор компьютера не определён");
  auto missing = computeMachineConsentFingerprint([]() -> Result<std::string> { return fail("key not found"); });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "key not found");
}

}  // namespace
}  // namespace vk
