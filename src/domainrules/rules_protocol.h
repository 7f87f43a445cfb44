// The wire protocol of the rules and update server: the answer record of the rules actions,
// the query and body forms of a request, and the Russian texts of the server's errors.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "domainrules/common_versions.h"

namespace vk {

struct remoteRuleList {
  // Absent and null both read as nullopt; an empty array is an empty list, which the merge
  // treats differently.
  std::optional<std::vector<std::string>> Items;
  std::string Version;
  std::string UpdatedAt;
};

struct remoteDomainRulesResponse {
  bool OK = false;
  std::string Message;
  std::string Error;
  std::string InstallationID;
  std::string InstallationSecret;
  std::string SessionToken;
  std::string SessionExpiresAt;
  bool AdminBlocked = false;
  std::string AdminLockedUntil;
  std::optional<remoteRuleList> Common;
  std::optional<remoteRuleList> Personal;
  std::vector<std::string> EffectiveItems;
  std::string CurrentVersion;
  std::vector<remoteCommonVersion> History;
  remoteCommonVersionSnapshot VersionSnapshot;
  std::string RestoredFromVersion;
  std::string NewVersion;
};

// An answer body as the server sends it: a JSON object whose known keys have their types
// (unknown keys are ignored). Anything else is an error.
Result<remoteDomainRulesResponse> decodeRemoteDomainRulesResponse(std::string_view body);

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// Form encoding of one query value: unreserved bytes kept, a blank as "+", the rest as %XX.
std::string queryEscape(std::string_view text);
// "action" and the extra keys, sorted by key (values of one key in the order given), joined by
// "&".
std::string encodeRulesQuery(std::string_view action, const QueryPairs& extra);

// The Russian text of a server error; the first matching row of the table wins.
std::string localizeDomainRulesServerError(std::string_view text, int status);

}  // namespace vk
