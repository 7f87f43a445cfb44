// Where the rules and update server is: a setting of the build. Builds made for tests also
// take an address and a trusted certificate authority from the environment
// (VARDELKIN_RULES_SERVER_URL, VARDELKIN_RULES_SERVER_CA_FILE); product builds never do.
#pragma once

#include <string>

namespace vk {

struct RulesServerEndpoint {
  std::string apiURL;         // https://<host>/<script path>
  std::string trustedCAFile;  // empty: the system's authorities
};

// "https://" + the build's host + the script's path.
std::string rulesServerAPIURL();

// The build's address, or the test override where the build allows one.
RulesServerEndpoint rulesServerEndpoint();

}  // namespace vk
