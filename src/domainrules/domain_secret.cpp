/*
 * Turns a secret into base64 text sealed for the current user and back, passing on the error of
 * whichever step fails.
 */
#include "domainrules/domain_secret.h"

#include "base/encoding.h"
#include "base/text.h"
#include "platform/user_secret.h"

namespace vk {

namespace {
constexpr std::string_view kDescription = "Vardelkin domain rules";
}

Result<std::string> protectDomainSecret(std::string_view secret) {
  if (secret.empty()) return std::string();
  auto sealed = platform::protectForCurrentUser(secret, kDescription);
  if (!sealed) return fail(sealed.error());
  return base64Encode(*sealed);
}

Result<std::string> unprotectDomainSecret(std::string_view text) {
  auto bytes = base64Decode(trimSpace(text));
  if (!bytes) return fail(bytes.error());
  // An empty secret was stored without sealing, so there is nothing to unseal here.
  if (bytes->empty()) return std::string();
  return platform::unprotectForCurrentUser(*bytes);
}

}  // namespace vk
