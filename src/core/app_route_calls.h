// How the rest of the service reaches application routing: the DNS proxy before it deletes one
// of its host routes, the gateway fail-safe, the service start and stop, and the recovery check.
// The service root fills it from its application routing; tests hand in fakes. Empty members
// are skipped (nothing managed, nothing running).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"

namespace vk {

struct AppRouteCleanupSummary {
  std::int64_t expired = 0;
  std::int64_t cleared = 0;
  std::int64_t failed = 0;
  std::int64_t count = 0;  // routes left
  std::vector<std::string> errors;
};

struct AppRouteCalls {
  std::function<void()> ensureAppRoutesLoaded;
  // The route key ("<ip>/32") is a managed app route: its host route stays.
  std::function<bool(const std::string& routeKey)> appRouteManaged;
  std::function<Status()> startServiceAppAutoRouteDetailed;
  std::function<bool()> stopServiceAppAutoRoute;
  std::function<bool()> appAutoRouteRunning;
  // The expired routes only.
  std::function<AppRouteCleanupSummary()> cleanupExpiredAppRoutes;
  std::function<std::int64_t()> currentAppRoutesCount;
};

}  // namespace vk
