// Holds back a start failure of automatic routing until it has persisted: three sightings in a
// row spread over at least 60 s, within one service process, with no gap over 30 s. Other
// reasons pass at once. Used on the GUI thread only.
#pragma once

#include <chrono>
#include <cstdint>

#include "guiviews/status/gui_status_snapshot.h"
#include "guiviews/validation/validation_need.h"

namespace vk {

// The zero record watches nothing.
struct runtimeValidationGate {
  std::chrono::system_clock::time_point since{};
  std::chrono::system_clock::time_point last{};
  int count = 0;
  std::int64_t pid = 0;

  // Updates the run from the snapshot and returns the need, without the start failures of
  // automatic routing until they have persisted.
  StartupValidationNeed filter(StartupValidationNeed need, const GUIStatusSnapshot& snapshot);
};

}  // namespace vk
