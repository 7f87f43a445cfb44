/*
 * Checks the text conversions and the error texts against the real Windows calls. A parameterised
 * table runs each text through toWide and fromWide separately, comparing both with fixed values,
 * so a mistake in one direction cannot cancel out a mistake in the other. Single tests cover what
 * a round trip cannot: embedded NULs, malformed input and error identities.
 */
#include "platform/win32/wide.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"

namespace vk::platform::win32 {
namespace {

struct RoundTrip {
  const char* name;
  std::string utf8;
  std::wstring utf16;
};

class WideRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(WideRoundTrip, ConvertsBothWays) {
  const RoundTrip& c = GetParam();
  auto wide = toWide(c.utf8);
  ASSERT_TRUE(wide.has_value()) << wide.error().message();
  EXPECT_EQ(*wide, c.utf16);
  EXPECT_EQ(fromWide(c.utf16), c.utf8);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, WideRoundTrip,
    ::testing::Values(RoundTrip{"Empty", "", L""}, RoundTrip{"Ascii", "netsh.exe", L"netsh.exe"},
                      RoundTrip{"Cyrillic", "\xD0\xA1\xD0\xB5\xD1\x82\xD1\x8C 2", L"\u0421\u0435\u0442\u044C 2"},
                      RoundTrip{"OutsideBMP", "\xF0\x9F\x98\x80", L"\xD83D\xDE00"},
                      RoundTrip{"PathWithBackslashes", "C:\\ProgramData\\x.json", L"C:\\ProgramData\\x.json"}),
    [](const ::testing::TestParamInfo<RoundTrip>& p) { return std::string(p.param.name); });

TEST(WideConversion, TextHoldingNulFails) {
  // The lengths are explicit because a string built from the bare literal would stop at the first
  // NUL: "a\0b" would become "a" and convert without an error.
  for (const std::string& text : {std::string("\0", 1), std::string("a\0b", 3), std::string("abc\0", 4)}) {
    auto wide = toWide(text);
    ASSERT_FALSE(wide.has_value());
    EXPECT_TRUE(wide.error().is(textHoldsNul));
    EXPECT_EQ(wide.error().message(), "invalid argument: text holds a NUL character");
  }
}

TEST(WideConversion, InvalidInputBecomesReplacementCharacter) {
  // The literal is split because b is a hex digit and would otherwise be read as part of the \xFF
  // escape.
  auto wide = toWide(
      "a\xFF"
      "b");
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(*wide, L"a\uFFFDb");
  // 0xD800 is a high surrogate with no partner; EF BF BD is U+FFFD in UTF-8.
  EXPECT_EQ(fromWide(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
}

TEST(SystemErrors, CarryTheSystemText) {
  const std::string text = systemMessage(ERROR_ACCESS_DENIED);
  EXPECT_FALSE(text.empty());
  // Leaves out the first letter, so the match does not depend on its case.
  EXPECT_NE(text.find("ccess"), std::string::npos) << text;
  EXPECT_NE(text.back(), '\n');
  EXPECT_NE(text.back(), '\r');
}

TEST(SystemErrors, LockViolationKeepsItsIdentity) {
  const Error e = systemError(ERROR_LOCK_VIOLATION);
  EXPECT_TRUE(e.is(lockViolation));
  EXPECT_EQ(e.message(), lockViolation.text);
  EXPECT_FALSE(systemError(ERROR_ACCESS_DENIED).is(lockViolation));
}

// When both language lookups find nothing, the text is "Windows error 805306367", the code in
// decimal.
TEST(SystemErrors, UnknownCodeStillGivesText) { EXPECT_FALSE(systemMessage(0x2FFFFFFF).empty()); }

}  // namespace
}  // namespace vk::platform::win32
