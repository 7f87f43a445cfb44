/*
 * Converts the saved rules state to and from its JSON text and supplies the built-in starting
 * values. One field table drives both directions, so a field's key, order and omission are set in
 * a single place. Decoding strips a byte-order mark, parses under a size limit and then maps the
 * fields, and a failure at either of the last two steps is returned as an error.
 */
#include "domainrules/rules_state.h"

#include <cstdint>
#include <tuple>

#include "base/json_fields.h"

namespace vk {
namespace {

constexpr std::string_view kUTF8BOM = "\xEF\xBB\xBF";

JSON personalRevisionJSON(const std::uint64_t& revision) { return revision; }

// The whole unsigned 64-bit range, as the file has always been read.
Result<std::uint64_t> decodePersonalRevision(const JSON& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // A zero held as a signed number is accepted as well; -1 and 3.0 fall through to the error.
  if (value.is_number_integer() && value.get<std::int64_t>() == 0) return std::uint64_t{0};
  return fail("not an unsigned 64-bit integer");
}

}  // namespace

// Texts and flags are left out when empty.
template <>
struct JSONRecord<DomainRulesState> {
  using S = DomainRulesState;
  static constexpr std::string_view name = "domain rules state";
  static constexpr bool nullIsError = true;
  // The values left out equal the record's member defaults (0, false, empty text), which is what
  // lets a missing key stand for them. Changing a default would break that.
  static constexpr auto fields = std::tuple{
      jsonField("schema_version", &S::SchemaVersion),
      jsonField("installation_id", &S::InstallationID).omitEmpty(),
      jsonField("protected_secret", &S::ProtectedSecret).omitEmpty(),
      jsonField("personal_rules", &S::PersonalRules),
      jsonField("personal_revision", &S::PersonalRevision).as(personalRevisionJSON, decodePersonalRevision).omitEmpty(),
      jsonField("personal_sync_pending", &S::PersonalSyncPending).omitEmpty(),
      jsonField("common_rules", &S::CommonRules),
      jsonField("common_version", &S::CommonVersion).omitEmpty(),
      jsonField("common_updated_at", &S::CommonUpdatedAt).omitEmpty(),
      jsonField("last_sync_at", &S::LastSyncAt).omitEmpty(),
      jsonField("last_sync_error", &S::LastSyncError).omitEmpty(),
      jsonField("common_admin_blocked", &S::CommonAdminBlocked).omitEmpty(),
      jsonField("common_admin_locked_to", &S::CommonAdminLockedTo).omitEmpty(),
  };
};

// The list is built once, on the first call, and lives until the program ends, so the reference
// stays valid; a caller that wants to edit it needs a copy.
const std::vector<std::string>& seedCommonDomainRules() {
  static const std::vector<std::string> seed = {
      "chatgpt.com", "googlevideo.com", "instagram.com", "openai.com", "youtube.com", "ytimg.com",
  };
  return seed;
}

DomainRulesState domainRulesStateTemplate() {
  DomainRulesState s;
  s.SchemaVersion = 1;
  s.CommonVersion = std::string(kSeedCommonVersion);
  s.CommonUpdatedAt = std::string(kSeedCommonUpdatedAt);
  return s;
}

std::string encodeDomainRulesState(const DomainRulesState& s) { return dumpIndented(toJSON(s)) + "\r\n"; }

Result<DomainRulesState> decodeDomainRulesState(std::string_view text) {
  // Only the view is narrowed, the caller's text is untouched; a text shorter than the mark simply
  // does not match.
  if (text.starts_with(kUTF8BOM)) text.remove_prefix(kUTF8BOM.size());
  auto parsed = parseJSON(text, kMaxDomainRulesStateBytes);
  if (!parsed) return fail(parsed.error());
  return fromJSON<DomainRulesState>(*parsed);
}

}  // namespace vk
