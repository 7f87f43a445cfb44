/*
 * Decides for one snapshot at a time whether the routing start failure may stay among a need's
 * reasons. Each call extends, restarts or clears the run of sightings kept in the gate, then
 * strips the failure unless that run is long enough. Snapshots therefore have to reach the same
 * gate object in order of time.
 */
#include "guiviews/validation/validation_gate.h"

#include <algorithm>

namespace vk {
namespace {

constexpr std::chrono::seconds kMaxSightingGap{30};
constexpr std::chrono::seconds kMinPersistence{60};
constexpr int kMinSightings = 3;

bool watchesAutoRouteStart(const StartupValidationNeed& need, const GUIStatusSnapshot& snapshot) {
  const bool failure = std::any_of(need.Reasons.begin(), need.Reasons.end(),
                                   [](const std::string& r) { return isAutoRouteStartFailure(r); });
  return failure && isCompleteStatusSnapshot(snapshot) && snapshot.GatewayOK && snapshot.AppStatus.AutoRouteEnabled &&
         !snapshot.AppStatus.AutoRouteRunning && snapshot.CollectedAt != std::chrono::system_clock::time_point{};
}

}  // namespace

StartupValidationNeed runtimeValidationGate::filter(StartupValidationNeed need, const GUIStatusSnapshot& snapshot) {
  const bool watched = watchesAutoRouteStart(need, snapshot);
  if (watched) {
    const auto at = snapshot.CollectedAt;
    const std::int64_t servicePID = snapshot.APIStatus.PID;
    // A time before the last sighting also restarts the run, so the span since its start is not
    // negative.
    if (count == 0 || pid != servicePID || at - last > kMaxSightingGap || at < last) {
      since = last = at;
      count = 1;
      pid = servicePID;
    } else if (at > last) {
      last = at;
      ++count;
    }
  } else {
    *this = runtimeValidationGate{};
  }
  // With sightings 8 s apart the count is met at 16 s, but the span only at 64 s.
  if (watched && count >= kMinSightings && snapshot.CollectedAt - since >= kMinPersistence) return need;
  std::erase_if(need.Reasons, [](const std::string& r) { return isAutoRouteStartFailure(r); });
  // Required is recomputed from what is left, while the other flags stay as they came.
  need.Required = !need.Reasons.empty();
  return need;
}

}  // namespace vk
