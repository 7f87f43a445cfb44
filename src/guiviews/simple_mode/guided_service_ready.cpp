/*
 * Brings the Windows service to a running state with the expected build, asking for elevation only
 * when the current one does not qualify. A request file is written, this program is run elevated
 * with the file's path, and then the service API is awaited and its build compared. If the
 * elevated run fails, the tail of the service log is searched for a more specific reason. Each
 * failure after the write attempt also removes the request file.
 */
#include "guiviews/simple_mode/guided_service_ready.h"

#include <optional>
#include <vector>

#include "base/format.h"
#include "base/text.h"
#include "base/time_format.h"
#include "core/app_paths.h"
#include "core/first_start_request.h"
#include "core/rotating_log.h"
#include "core/service_api_client.h"
#include "guiviews/dns/guided_start_stage.h"
#include "guiviews/framework/view_texts.h"
#include "platform/environment.h"
#include "platform/files.h"

namespace vk {
namespace {

// A bracketed 19-character time takes 21 characters, so a line must be longer than that to hold a
// message.
constexpr std::size_t kBootstrapLogLineMin = 21;
constexpr std::string_view kBootstrapSummaryPrefix = "guided first start:";

// "YYYY-MM-DD hh:mm:ss" read as if it were UTC: the same wall-clock arithmetic the noted time
// gets once its local offset is added.
std::optional<std::chrono::system_clock::time_point> bootstrapLogWallTime(std::string_view text) {
  // Only the length and the separator are checked here; other malformed text is left to the
  // parser, whose failure also gives nullopt.
  if (text.size() != 19 || text[10] != ' ') return std::nullopt;
  std::string rfc(text);
  rfc[10] = 'T';
  rfc += 'Z';
  auto parsed = parseRFC3339(rfc);
  if (!parsed) return std::nullopt;
  return *parsed;
}

// A line found in the log replaces the cause entirely; the cause is wrapped only when the log gave
// nothing.
Status bootstrapRunFailed(const std::string& logLine, const Error& cause) {
  if (!logLine.empty()) return fail("установка или запуск службы не выполнены: " + logLine);
  return fail(cause.wrap("установка или запуск службы не выполнены"));
}

}  // namespace

std::string guidedFirstStartRequestPath(const GuidedStartDeps& d) {
  return d.firstStartRequestPath.empty() ? firstStartRequestPath() : d.firstStartRequestPath;
}

void discardFirstStartRequest(const GuidedStartDeps& d) {
  // A failed removal is only logged, so callers still return the error that led them here.
  if (Status removed = platform::removeFileIfExists(guidedFirstStartRequestPath(d)); !removed) {
    guidedLog(d, sformat("Guided first start request cleanup warning: %v", removed.error()));
  }
}

std::string parseRecentServiceBootstrapFailure(std::string_view log, std::chrono::system_clock::time_point began) {
  // Log times are local wall-clock, so the start is shifted to match. With an offset of 10800
  // seconds, a start at 09:00:00 UTC becomes 12:00:00, less the slack.
  const auto earliest = began + std::chrono::seconds(platform::localUTCOffsetSeconds(began)) - kBootstrapLogSlack;
  const std::vector<std::string> lines = splitRawLines(log);
  std::string summary;
  // Walks from the newest line back, so the latest failure wins.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const std::string_view line = trimSpace(*it);
    // The length test comes first, which also keeps front() from being called on an empty line.
    if (line.size() <= kBootstrapLogLineMin || line.front() != '[') continue;
    const std::size_t close = line.find("] ");
    if (close == std::string_view::npos) continue;
    const auto at = bootstrapLogWallTime(line.substr(1, close - 1));
    if (!at || *at < earliest) continue;
    const std::string_view message = trimSpace(line.substr(close + 2));
    const std::string lower = toLower(message);
    if (lower.find("error") == std::string::npos && lower.find("failed") == std::string::npos) continue;
    // A specific error ends the search at once. A summary line is only remembered, the newest one,
    // and returned if no specific error turns up.
    if (!lower.starts_with(kBootstrapSummaryPrefix)) return std::string(message);
    if (summary.empty()) summary = std::string(message);
  }
  return summary;
}

std::string recentServiceBootstrapFailure(const GuidedStartDeps& d, std::chrono::system_clock::time_point began) {
  auto tail = readLogTail(d.serviceLogPath.empty() ? serviceLogPath() : d.serviceLogPath, kBootstrapLogTailBytes);
  // An unreadable log yields an empty string, which makes the caller fall back to the run's own
  // error.
  if (!tail) return {};
  return parseRecentServiceBootstrapFailure(*tail, began);
}

Status ensureGuidedServiceReady(const GuidedStartDeps& d, const VeskConfig& target, bool* firstStart) {
  const DNSProxyFlowDeps& p = d.proxy;
  const Clock& clock = p.clock != nullptr ? *p.clock : systemClock();
  const auto [apiOK, api] = queryServiceAPIStatus(*p.http, p.baseURL);
  const WindowsServiceInfo info = d.bootstrap.queryServiceInfoWithAPI(apiOK, api);
  // Set before any step that can fail, so the caller has the answer even when an error is
  // returned.
  if (firstStart != nullptr) *firstStart = !info.Installed;
  const ServiceFileStatus file = d.bootstrap.currentServiceFileStatusWithAPI(apiOK, api.Build);
  // All four conditions must hold to skip elevation; a running service whose file needs an update
  // still goes through the bootstrap.
  if (apiOK && info.Installed && equalFold(info.State, "Running") && !file.UpdateNeeded) return {};

  guidedStatus(
      d, guidedStartStageLine(GuidedStartStage::service, "Установка и запуск службы… Подтвердите запрос Windows."));
  VeskConfig request = normalizeConfigValues(target);
  // These switches are turned off in the copy only; target keeps the caller's values.
  request.DNSProxyEnabled = false;
  request.AppMonitorEnabled = false;
  request.AppAutoRouteEnabled = false;
  const Status written = d.bootstrap.writeFirstStartRequest(request);
  if (!written) {
    discardFirstStartRequest(d);
    return fail(written.error().wrap("не удалось подготовить первый запуск"));
  }

  // Taken before the elevated run, so that its log lines fall after this time and older failures
  // are filtered out.
  const auto began = clock.now();
  const std::vector<std::string> args = {kBootstrapServiceArg, kBootstrapRequestArg + guidedFirstStartRequestPath(d)};
  const Status ran = d.bootstrap.runElevatedSelfAndWait(args);
  if (!ran) {
    discardFirstStartRequest(d);
    return bootstrapRunFailed(recentServiceBootstrapFailure(d, began), ran.error());
  }

  // A run that succeeded has dealt with the request itself; after a later failure here the
  // file must not outlive the start either.
  const auto [answered, after] = waitForServiceAPI(
      kGuidedServiceAPIWait, [&p] { return queryServiceAPIStatus(*p.http, p.baseURL); }, clock);
  if (!answered) {
    discardFirstStartRequest(d);
    return fail("служба установлена, но её API не запустился за 20 секунд");
  }
  // An answering API is not enough: a service with another build label could be the one
  // responding.
  if (after.Build != d.buildLabel) {
    discardFirstStartRequest(d);
    return fail(sformat("запущен неверный файл службы: %s", orNotSet(after.Build)));
  }
  return {};
}

}  // namespace vk
