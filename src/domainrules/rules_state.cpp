#include "domainrules/rules_state.h"

#include <limits>

#include "base/json.h"

namespace vk {
namespace {

constexpr std::string_view kUTF8BOM = "\xEF\xBB\xBF";

}  // namespace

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

std::string encodeDomainRulesState(const DomainRulesState& s) {
  JSON j = JSON::object();
  auto text = [&](const char* key, const std::string& value) {
    if (!value.empty()) j[key] = value;
  };
  j["schema_version"] = s.SchemaVersion;
  text("installation_id", s.InstallationID);
  text("protected_secret", s.ProtectedSecret);
  j["personal_rules"] = s.PersonalRules;
  if (s.PersonalRevision != 0) j["personal_revision"] = s.PersonalRevision;
  if (s.PersonalSyncPending) j["personal_sync_pending"] = true;
  j["common_rules"] = s.CommonRules;
  text("common_version", s.CommonVersion);
  text("common_updated_at", s.CommonUpdatedAt);
  text("last_sync_at", s.LastSyncAt);
  text("last_sync_error", s.LastSyncError);
  if (s.CommonAdminBlocked) j["common_admin_blocked"] = true;
  text("common_admin_locked_to", s.CommonAdminLockedTo);
  return dumpIndented(j) + "\r\n";
}

Result<DomainRulesState> decodeDomainRulesState(std::string_view text) {
  if (text.starts_with(kUTF8BOM)) text.remove_prefix(kUTF8BOM.size());
  auto parsed = parseJSON(text, kMaxDomainRulesStateBytes);
  if (!parsed) return fail(parsed.error());
  JSONObjectReader r(*parsed, "domain rules state");
  DomainRulesState s;
  s.SchemaVersion = r.getInt("schema_version").value_or(0);
  s.InstallationID = r.getString("installation_id").value_or("");
  s.ProtectedSecret = r.getString("protected_secret").value_or("");
  s.PersonalRules = r.getStringList("personal_rules").value_or(std::vector<std::string>{});
  if (const JSON* revision = r.getValue("personal_revision")) {
    if (revision->is_number_unsigned()) {
      s.PersonalRevision = revision->get<std::uint64_t>();
    } else if (!(revision->is_number_integer() && revision->get<std::int64_t>() == 0)) {
      r.addError(Error(r.fieldName("personal_revision") + ": not an unsigned 64-bit integer"));
    }
  }
  s.PersonalSyncPending = r.getBool("personal_sync_pending").value_or(false);
  s.CommonRules = r.getStringList("common_rules").value_or(std::vector<std::string>{});
  s.CommonVersion = r.getString("common_version").value_or("");
  s.CommonUpdatedAt = r.getString("common_updated_at").value_or("");
  s.LastSyncAt = r.getString("last_sync_at").value_or("");
  s.LastSyncError = r.getString("last_sync_error").value_or("");
  s.CommonAdminBlocked = r.getBool("common_admin_blocked").value_or(false);
  s.CommonAdminLockedTo = r.getString("common_admin_locked_to").value_or("");
  if (Status st = r.finish(); !st) return fail(st.error());
  return s;
}

}  // namespace vk
