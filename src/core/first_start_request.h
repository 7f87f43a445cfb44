// The hand-over file of the guided first start: the GUI writes the configuration the service
// is to be set up with, and the elevated bootstrap run reads it within a short window.
#pragma once

#include <string>

#include "base/clock.h"
#include "base/result.h"
#include "core/config.h"

namespace vk {

struct FirstStartRequest {
  std::string CreatedAt;  // RFC 3339 in UTC, whole seconds
  VeskConfig Config;
};

Status writeFirstStartRequest(const VeskConfig& config, const Clock& clock = systemClock());

// A blank path stands for the per-user request file. Accepted only when made at most 30
// minutes before and at most 2 minutes after the reader's clock.
Result<FirstStartRequest> readFirstStartRequestAt(const std::string& path, const Clock& clock = systemClock());

}  // namespace vk
