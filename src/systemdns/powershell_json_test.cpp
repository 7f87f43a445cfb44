/*
 * Feeds the decoder literal script outputs: values wrapped in blanks, outputs that hold no value,
 * and outputs that are not one whole JSON value. The last two groups must differ in error kind, so
 * a caller can tell a silent script from a garbled reply.
 */
#include "systemdns/powershell_json.h"

#include <gtest/gtest.h>

namespace vk {
namespace {

TEST(PowerShellJSONTest, ByteOrderMarkAndBlankLinesAroundTheValueAreDropped) {
  auto v = decodePowerShellJSON("\xEF\xBB\xBF{\"a\":1}\r\n\r\n");
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ((*v)["a"], 1);
  auto list = decodePowerShellJSON("  [1,2]  ");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 2u);
}

TEST(PowerShellJSONTest, NothingOrNullIsNoData) {
  // Blanks between the byte-order mark and a bare null still mean no data.
  for (const char* out : {"", "   \r\n", "null", "\xEF\xBB\xBFnull\r\n", "\xEF\xBB\xBF", "\xEF\xBB\xBF \r\nnull"}) {
    auto v = decodePowerShellJSON(out);
    ASSERT_FALSE(v) << out;
    EXPECT_TRUE(v.error().is(errPowerShellNoData));
    EXPECT_EQ(v.error().message(), "PowerShell не вернул данные");
  }
}

TEST(PowerShellJSONTest, OtherOutputGivesTheDecodersError) {
  // None of these is blank or a bare null, so each reaches parseJSON: plain words, text after a
  // complete object, and an object cut short.
  for (const char* out : {"Get-Item : access denied", "{\"a\":1} trailing", "{\"a\":"}) {
    auto v = decodePowerShellJSON(out);
    ASSERT_FALSE(v) << out;
    EXPECT_FALSE(v.error().is(errPowerShellNoData));
    EXPECT_FALSE(v.error().message().empty());
  }
}

}  // namespace
}  // namespace vk
