#include "core/first_start_request.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/json.h"
#include "base/text.h"
#include "base/time_format.h"
#include "core/app_paths.h"
#include "core/config_json.h"
#include "core/config_json_impl.h"
#include "platform/files.h"

namespace vk {
namespace {

constexpr auto kMaxAge = std::chrono::seconds(1800);
constexpr auto kMaxAhead = std::chrono::seconds(120);
constexpr const char* kMissingTime = "в запросе первого запуска отсутствует время создания";
constexpr const char* kStale = "запрос первого запуска устарел";

Status writeInPlace(const std::string& path, const std::string& bytes) {
  const auto fsPath = platform::toFsPath(path);
  std::ofstream out(fsPath, std::ios::binary | std::ios::trunc);
  if (!out) return fail("open " + path + ": cannot open for writing");
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return fail("write " + path + ": write failed");
  std::error_code ignored;
  std::filesystem::permissions(fsPath, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               ignored);
  return {};
}

Result<std::string> readWhole(const std::string& path) {
  std::ifstream in(platform::toFsPath(path), std::ios::binary);
  if (!in) return fail("open " + path + ": cannot open for reading");
  std::string data(kMaxConfigBytes + 1, '\0');
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  if (in.bad()) return fail("read " + path + ": read failed");
  data.resize(static_cast<std::size_t>(in.gcount()));
  return data;
}

}  // namespace

Status writeFirstStartRequest(const VeskConfig& config, const Clock& clock) {
  JSON doc = JSON::object();
  doc["created_at"] = formatRFC3339UTC(clock.now());
  doc["config"] = configToJSON(normalizeConfigValues(config));
  return writeInPlace(firstStartRequestPath(), dumpIndented(doc));
}

Result<FirstStartRequest> readFirstStartRequestAt(const std::string& path, const Clock& clock) {
  std::string chosen(trimSpace(path));
  if (chosen.empty()) chosen = firstStartRequestPath();
  auto content = readWhole(chosen);
  if (!content) return fail(content.error());
  auto parsed = parseJSON(*content, kMaxConfigBytes);
  if (!parsed) return fail(parsed.error());

  FirstStartRequest request;
  if (!parsed->is_null()) {
    JSONObjectReader r(*parsed, "first start request");
    if (auto v = r.getString("created_at")) request.CreatedAt = *v;
    if (const JSON* config = r.getValue("config")) {
      if (Status s = decodeConfigFields(*config, request.Config); !s) r.addError(s.error());
    }
    if (Status s = r.finish(); !s) return fail(s.error());
  }

  const std::string_view created = trimSpace(request.CreatedAt);
  if (created.empty()) return fail(kMissingTime);
  auto at = parseRFC3339(created);
  if (!at) return fail(kStale);
  const auto now = clock.now();
  if (now - *at > kMaxAge || *at - now > kMaxAhead) return fail(kStale);
  request.Config = normalizeConfigValues(std::move(request.Config));
  return request;
}

}  // namespace vk
