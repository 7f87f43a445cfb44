// The service the guided start needs: installed, running, answering and this build. When it is
// missing, stopped or outdated, one elevated run of this executable installs and starts it
// from a request file that only this user can read; a failed run is explained from the
// service's own log. Background only.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/config.h"
#include "guiviews/simple_mode/guided_start_deps.h"

namespace vk {

inline constexpr std::chrono::seconds kGuidedServiceAPIWait{20};
inline constexpr std::int64_t kBootstrapLogTailBytes = 262144;
// A log line's time may lie this much before the run began and still belong to it.
inline constexpr std::chrono::seconds kBootstrapLogSlack{2};
inline constexpr const char* kBootstrapServiceArg = "--bootstrap-service";
inline constexpr const char* kBootstrapRequestArg = "--bootstrap-request=";

// No error when the service is ready. On every error the request file is gone again.
// firstStart, when given, tells whether the service was not installed yet, so that this start
// is the computer's first (set before any error).
Status ensureGuidedServiceReady(const GuidedStartDeps& d, const VeskConfig& target, bool* firstStart = nullptr);

// The most telling failure line the service logged since the run began, or an empty text; a
// log that cannot be read has none.
std::string recentServiceBootstrapFailure(const GuidedStartDeps& d, std::chrono::system_clock::time_point began);

// Newest first, lines of the form "[YYYY-MM-DD hh:mm:ss] message" (local time) whose time is
// at most 2 s before `began` and whose message names an error or a failure: the first such
// line that is not one of the bootstrap's own "guided first start:" summaries wins, else the
// newest of those summaries, else nothing.
std::string parseRecentServiceBootstrapFailure(std::string_view log, std::chrono::system_clock::time_point began);

// The request file's path: the deps' own, else the per-user one.
std::string guidedFirstStartRequestPath(const GuidedStartDeps& d);
// Deletes the request file when it is there; a failure is logged.
void discardFirstStartRequest(const GuidedStartDeps& d);

}  // namespace vk
