// The record of everything the GUI process knows about the two rule layers, and the text of
// its per-user file "domain_rules_state.json".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vk {

struct DomainRulesState {
  std::int64_t SchemaVersion = 0;  // 1 in every saved file; 0 means no usable state
  std::string InstallationID;
  std::string ProtectedSecret;  // protected for the current user, standard base64
  std::vector<std::string> PersonalRules;
  std::uint64_t PersonalRevision = 0;
  bool PersonalSyncPending = false;
  std::vector<std::string> CommonRules;
  std::string CommonVersion;
  std::string CommonUpdatedAt;
  std::string LastSyncAt;
  std::string LastSyncError;
  bool CommonAdminBlocked = false;
  std::string CommonAdminLockedTo;
  bool operator==(const DomainRulesState&) const = default;
};

// The built-in common list, used until the server has sent one.
const std::vector<std::string>& seedCommonDomainRules();
inline constexpr std::string_view kSeedCommonVersion = "builtin-2026-07-24";
inline constexpr std::string_view kSeedCommonUpdatedAt = "2026-07-24T00:00:00+03:00";

// Schema 1, the seed list's version and time, everything else empty. The lists are left to the
// caller.
DomainRulesState domainRulesStateTemplate();

// The file's text: the record as JSON indented by two spaces in field order, empty texts, a
// zero revision and false flags omitted, both lists always written; CR LF at the end.
std::string encodeDomainRulesState(const DomainRulesState& state);

// The file is written by us and a few kilobytes long; anything near this is not ours.
inline constexpr std::size_t kMaxDomainRulesStateBytes = 32 << 20;

// The record of a file's text. A leading UTF-8 byte-order mark is skipped. Anything but a JSON
// object whose known keys have the right types is an error (no partial record).
Result<DomainRulesState> decodeDomainRulesState(std::string_view text);

}  // namespace vk
