#include "core/first_start_request.h"

#include "base/json.h"
#include "base/text.h"
#include "base/time_format.h"
#include "core/app_log.h"
#include "core/app_paths.h"
#include "core/config_json.h"
#include "core/config_json_fields.h"
#include "core/file_bytes.h"
#include "core/settings_file.h"

namespace vk {
namespace {

constexpr auto kMaxAge = std::chrono::seconds(1800);
constexpr auto kMaxAhead = std::chrono::seconds(120);
constexpr const char* kMissingTime = "в запросе первого запуска отсутствует время создания";
constexpr const char* kStale = "запрос первого запуска устарел";

// The record as the file holds it, before its age is checked.
Result<FirstStartRequest> decodeRequest(std::string_view content) {
  auto parsed = parseJSONReplacingInvalid(content, kMaxConfigBytes);
  if (!parsed) return fail(parsed.error());
  FirstStartRequest request;
  if (parsed->is_null()) return request;
  JSONObjectReader r(*parsed, "first start request");
  if (auto v = r.getString("created_at")) request.CreatedAt = *v;
  if (const JSON* config = r.getValue("config")) {
    if (Status s = readJSONOver(*config, request.Config); !s) r.addError(s.error());
  }
  if (Status s = r.finish(); !s) return fail(s.error());
  return request;
}

}  // namespace

Status writeFirstStartRequest(const VeskConfig& config, const Clock& clock) {
  JSON doc = JSON::object();
  doc["created_at"] = formatRFC3339UTC(clock.now());
  doc["config"] = toJSON(normalizeConfigValues(config));
  const std::string bytes = dumpIndentedHTMLSafe(doc);
  if (bytes.size() > kMaxConfigBytes) return fail(configTooLargeMessage(bytes.size()));
  // The request hands a configuration to an elevated run: it is the user's alone from the moment
  // it exists, and a reader never sees it half written.
  return replaceSettingsFile(
      firstStartRequestPath(), bytes,
      {.maxBytes = kMaxConfigBytes, .decodes = decodesWith(decodeRequest), .log = writeAppLogLine},
      platform::FileAccess::ownerOnly);
}

Result<FirstStartRequest> readFirstStartRequestAt(const std::string& path, const Clock& clock) {
  std::string chosen(trimSpace(path));
  if (chosen.empty()) chosen = firstStartRequestPath();
  auto content = readFileBytes(chosen, kMaxConfigBytes);
  if (!content) return fail(content.error());
  auto request = decodeRequest(*content);
  if (!request) return fail(request.error());

  const std::string_view created = trimSpace(request->CreatedAt);
  if (created.empty()) return fail(kMissingTime);
  auto at = parseRFC3339(created);
  if (!at) return fail(kStale);
  const auto now = clock.now();
  if (now - *at > kMaxAge || *at - now > kMaxAhead) return fail(kStale);
  request->Config = normalizeConfigValues(std::move(request->Config));
  return request;
}

}  // namespace vk
