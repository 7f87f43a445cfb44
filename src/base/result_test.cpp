/*
 * Tests that wrapping an error puts text around its message and keeps the error reachable through
 * cause() and is().
 */
#include "base/result.h"

#include <gtest/gtest.h>

namespace vk {
namespace {

const ErrorKind errInner{"exit status 1"};

TEST(Error, WrapWithinKeepsTheInnerErrorAndItsIdentity) {
  const Error wrapped = Error(errInner).wrapWithin("не удалось очистить DNS-кэш Windows", "; проверьте права");
  EXPECT_EQ(wrapped.message(), "не удалось очистить DNS-кэш Windows: exit status 1; проверьте права");
  // Fatal on null, as the next line dereferences the cause.
  ASSERT_NE(wrapped.cause(), nullptr);
  EXPECT_EQ(wrapped.cause()->message(), "exit status 1");
  EXPECT_TRUE(wrapped.is(errInner));
}

}  // namespace
}  // namespace vk
