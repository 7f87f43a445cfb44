// The guided start's five stages, numbered in its status line as "[3/5] …". The DNS proxy's
// start is its third stage and shows its progress under that number wherever it was started.
#pragma once

#include <string>
#include <string_view>

#include "base/format.h"

namespace vk {

enum class GuidedStartStage : int { checks = 1, service, dnsProxy, routing, result };
inline constexpr int kGuidedStartStages = 5;

inline std::string guidedStartStageLine(GuidedStartStage stage, std::string_view text) {
  return sformat("[%d/%d] %s", static_cast<int>(stage), kGuidedStartStages, text);
}

}  // namespace vk
