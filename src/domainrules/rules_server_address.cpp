/*
 * Builds the endpoint from the host fixed at build time, which the environment can replace only if
 * VK_RULES_SERVER_TEST_OVERRIDE is on.
 */
#include "domainrules/rules_server_address.h"

#include <cstdlib>

#ifndef VK_RULES_SERVER_HOST
#error "VK_RULES_SERVER_HOST names the rules server's host; the build sets it"
#endif

namespace vk {

std::string rulesServerAPIURL() {
  return std::string("https://") + VK_RULES_SERVER_HOST + "/mlkjnbvc406259xr_route-list-api-v3.php";
}

RulesServerEndpoint rulesServerEndpoint() {
  RulesServerEndpoint endpoint{rulesServerAPIURL(), {}};
#if VK_RULES_SERVER_TEST_OVERRIDE
  // An empty variable counts as unset. The certificate file is read only together with an address,
  // never for the build's own.
  if (const char* url = std::getenv("VARDELKIN_RULES_SERVER_URL"); url != nullptr && *url != '\0') {
    endpoint.apiURL = url;
    const char* ca = std::getenv("VARDELKIN_RULES_SERVER_CA_FILE");
    endpoint.trustedCAFile = ca != nullptr ? ca : "";
  }
#endif
  return endpoint;
}

}  // namespace vk
