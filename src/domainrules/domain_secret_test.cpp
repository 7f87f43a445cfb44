/*
 * Checks that a secret survives sealing and unsealing, and that empty and malformed texts are told
 * apart.
 */
#include "domainrules/domain_secret.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "support/temp_dir.h"

namespace vk {
namespace {

class DomainSecretTest : public ::testing::Test {
 protected:
  vk::testing::TempDir temp_;
  // Takes its path from temp_, so it must stay declared after it.
  vk::testing::ScopedEnv machine_{"VARDELKIN_WINSIM", temp_.file("machine")};
};

TEST_F(DomainSecretTest, RoundTripThroughPaddedBase64) {
  auto text = protectDomainSecret("s-123");
  ASSERT_TRUE(text) << text.error().message();
  ASSERT_TRUE(base64Decode(*text)) << "standard base64";
  EXPECT_EQ(text->size() % 4, 0u);
  EXPECT_EQ(unprotectDomainSecret("  " + *text + "\r\n").value_or("?"), "s-123");
}

TEST_F(DomainSecretTest, EmptyAndMalformedTexts) {
  EXPECT_EQ(protectDomainSecret("").value_or("?"), "");
  EXPECT_EQ(unprotectDomainSecret("").value_or("?"), "");
  EXPECT_EQ(unprotectDomainSecret("  ").value_or("?"), "");
  EXPECT_FALSE(unprotectDomainSecret("not base64!"));
  // This text is valid base64, so decoding succeeds and the refusal has to come from the unsealing
  // step.
  EXPECT_FALSE(unprotectDomainSecret(base64Encode("VKP1 garbage that is long enough to look like a blob")));
}

}  // namespace
}  // namespace vk
