/*
 * Finds out whether the service is installed, in which state and under which process id. An API
 * answer is turned into the record directly; without one, sc.exe is run for the state and then for
 * the configuration, and the parsers pick the values out of its text. The parsers search
 * upper-cased copies, so key words match in either case. serviceInfoForProbe puts a cache in
 * front, whose mutex is held for reading or storing but not while a query runs.
 */
#include "core/service_info.h"

#include <charconv>
#include <mutex>

#include "base/text.h"
#include "core/app_paths.h"
#include "core/runners.h"
#include "core/service_api_client.h"

namespace vk {
namespace {

// Upper case for the tests: ASCII and Cyrillic (the Russian layout's keys).
std::string upper(std::string_view s) {
  // Works on decoded characters because case can change both bytes of a Cyrillic letter: "р" is D1
  // 80 in UTF-8, "Р" is D0 A0. The loop ends only if decodeRune reports a size of at least 1.
  std::string out;
  while (!s.empty()) {
    const DecodedRune d = decodeRune(s);
    if (!d.valid) {
      out += s.front();
    } else if (d.rune >= U'a' && d.rune <= U'z') {
      out += static_cast<char>(d.rune - U'a' + U'A');
    } else if (d.rune >= U'а' && d.rune <= U'я') {
      appendRune(out, d.rune - U'а' + U'А');
    } else if (d.rune == U'ё') {
      // "ё" lies outside the range from "а" to "я" and its capital is not at the same distance, so
      // it needs its own case.
      appendRune(out, U'Ё');
    } else {
      out.append(s.substr(0, d.size));
    }
    s.remove_prefix(d.size);
  }
  return out;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// The Russian layout's key; the runner hands over the console's text as UTF-8.
const std::string& russianBinaryPath() {
  static const std::string key = "ИМЯ_ДВОИЧНОГО_ФАЙЛА";
  return key;
}

// Expects a line that went through upper; in its original case "pid" would not match.
bool isPIDLine(std::string_view upperLine) {
  if (contains(upperLine, "PID")) return true;
  // Russian: "ID_процесса", the only key of the layout that begins with "ID_".
  return startsWith(trimSpace(upperLine), "ID_");
}

std::vector<std::string> fields(std::string_view line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    const std::size_t from = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > from) out.emplace_back(line.substr(from, i - from));
  }
  return out;
}

// The integer a field begins with, when it is greater than 0.
std::int64_t leadingPositive(std::string_view field) {
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), v);
  // The error test must come first: an empty field fails there, before front() is called on it.
  // Trailing text is accepted, so "99ABC" gives 99, while a number too large for 64 bits gives 0.
  if (ec != std::errc() || end == field.data() || field.front() == '-' || field.front() == '+') return 0;
  return v > 0 ? v : 0;
}

CommandRun runSC(platform::ProcessRunner& runner, const char* verb) {
  return runHiddenCommandWithTimeout(runner, std::chrono::milliseconds(0), "sc.exe", {verb, kServiceName});
}

// The status has no field for the start mode or path: the mode is a fixed value and the path is
// the expected one, without the arguments that sc.exe would show.
WindowsServiceInfo fromAPI(const ServiceAPIStatus& status) {
  WindowsServiceInfo info;
  info.Installed = true;
  info.State = "Running";
  info.StartMode = "Auto";
  info.ProcessId = status.PID;
  info.PathName = serviceBinaryPath();
  return info;
}

WindowsServiceInfo fromSC(platform::ProcessRunner& runner) {
  WindowsServiceInfo info;
  const CommandRun query = runSC(runner, "queryex");
  if (!query.ok()) {
    // Error 1060, or the English sentence, means that there is no such service, and the default
    // "NotInstalled" stands. Other failures say nothing about that and get their own state.
    if (!contains(query.output, "1060") && !contains(toLower(query.output), "does not exist")) {
      info.State = "SCQueryError";
    }
    return info;
  }
  info.Installed = true;
  info.State = parseSCServiceState(query.output);
  info.ProcessId = parseSCPID(query.output);
  // A failure here leaves the mode and path empty but keeps what the first command found.
  const CommandRun config = runSC(runner, "qc");
  if (config.ok()) {
    info.StartMode = parseSCStartMode(config.output);
    info.PathName = parseSCBinaryPath(config.output);
  }
  return info;
}

}  // namespace

std::string parseSCServiceState(std::string_view output) {
  const std::string u = upper(output);
  if (contains(u, "RUNNING")) return "Running";
  if (contains(u, "STOPPED")) return "Stopped";
  if (contains(u, "START_PENDING")) return "StartPending";
  if (contains(u, "STOP_PENDING")) return "StopPending";
  if (contains(u, "PAUSED")) return "Paused";
  // No state word was found, but the caller has text from a service that exists, so that much is
  // reported.
  return "Installed";
}

std::string parseSCStartMode(std::string_view output) {
  const std::string u = upper(output);
  if (contains(u, "AUTO_START") || contains(u, "DELAYED_AUTO_START")) return "Auto";
  if (contains(u, "DEMAND_START")) return "Manual";
  if (contains(u, "DISABLED")) return "Disabled";
  return {};
}

std::int64_t parseSCPID(std::string_view output) {
  for (const std::string& raw : splitRawLines(output)) {
    const std::string line = upper(raw);
    if (!isPIDLine(line)) continue;
    const std::vector<std::string> parts = fields(line);
    // Read from the right, because the value ends the line: "PID : 4242" meets 4242 first. A line
    // without a positive number, such as that of a stopped service with PID 0, lets the search go
    // on.
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
      if (const std::int64_t pid = leadingPositive(*it); pid > 0) return pid;
    }
  }
  return 0;
}

std::string parseSCBinaryPath(std::string_view output) {
  for (const std::string& raw : splitRawLines(output)) {
    const std::string line = upper(raw);
    const bool key = contains(line, "BINARY_PATH_NAME") || contains(line, russianBinaryPath());
    // The colon is sought in the raw line, which keeps the path's own case. The first one cuts, so
    // the colon after a drive letter stays in the value.
    const auto colon = raw.find(':');
    if (!key || colon == std::string::npos) continue;
    return std::string(trimSpace(std::string_view(raw).substr(colon + 1)));
  }
  return {};
}

WindowsServiceInfo queryServiceInfoWithAPI(bool apiAnswered, const ServiceAPIStatus& status,
                                           platform::ProcessRunner& runner) {
  return apiAnswered ? fromAPI(status) : fromSC(runner);
}

WindowsServiceInfo queryServiceInfo(platform::HTTPClient& http, platform::ProcessRunner& runner) {
  const auto [answered, status] = queryServiceAPIStatus(http);
  return queryServiceInfoWithAPI(answered, status, runner);
}

WindowsServiceInfo queryServiceInfo() {
  auto http = platform::makeHTTPClient();
  auto runner = platform::makeProcessRunner();
  return queryServiceInfo(*http, *runner);
}

WindowsServiceInfo serviceInfoForProbe(GUIProbeCache& cache, bool apiAnswered, bool mayProbe,
                                       const ServiceAPIStatus& status, platform::ProcessRunner& runner) {
  // Reading needs only the shared lock, and the record is copied out before it is released.
  if (!apiAnswered && !mayProbe) {
    std::shared_lock lock(cache.guiProbeCacheMu);
    if (cache.cachedServiceInfoValid) return cache.cachedServiceInfo;
    WindowsServiceInfo unknown;
    unknown.State = "Unknown";
    return unknown;
  }
  // Runs without the lock, so that a slow sc.exe does not block readers. If two refreshes overlap,
  // the one that stores last wins.
  WindowsServiceInfo info = queryServiceInfoWithAPI(apiAnswered, status, runner);
  std::unique_lock lock(cache.guiProbeCacheMu);
  cache.cachedServiceInfo = info;
  cache.cachedServiceInfoValid = true;
  return info;
}

}  // namespace vk
