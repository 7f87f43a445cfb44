/*
 * Checks that differing spellings of one GUID meet in a single form and that near misses give
 * nothing.
 */
#include "base/guid.h"

#include <gtest/gtest.h>

namespace vk {
namespace {

TEST(GUIDTest, CanonicalFormIgnoresCaseAndBraces) {
  const std::string want = "6b29fc40-ca47-1067-b31d-00dd010662da";
  for (const char* text : {"{6B29FC40-CA47-1067-B31D-00DD010662DA}", "6b29fc40-ca47-1067-b31d-00dd010662da",
                           "{6b29fc40-CA47-1067-b31d-00DD010662da}"}) {
    EXPECT_EQ(canonicalGUID(text), want) << text;
  }
  // The fifth text lacks its first hyphen but has a digit added, so its length is still 36 and
  // only the check at position 8 refuses it.
  for (const char* text : {"", "{6B29FC40-CA47-1067-B31D-00DD010662DA", "6B29FC40-CA47-1067-B31D-00DD010662DA}",
                           " {6B29FC40-CA47-1067-B31D-00DD010662DA}", "6B29FC40CA47-1067-B31D-00DD010662DA0",
                           "6B29FC40-CA47-1067-B31D-00DD010662DG", "{6B29FC40-CA47-1067-B31D-00DD01066'DA}"}) {
    EXPECT_FALSE(canonicalGUID(text)) << text;
  }
}

}  // namespace
}  // namespace vk
