// Starting and stopping an opened service and waiting, by polling its status, until it runs
// or has stopped.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/clock.h"
#include "base/result.h"
#include "platform/service_control.h"

namespace vk {

using ServiceLogLine = std::function<void(const std::string& message)>;

inline constexpr std::chrono::milliseconds kServiceWaitPoll{500};

// 1 "Stopped" ... 7 "Paused"; any other value "State(%d)".
std::string serviceStateText(std::uint32_t state);

// Sends Start once while the service reads Stopped (again after a StopPending), accepts
// ERROR_SERVICE_ALREADY_RUNNING, and fails on Paused or when the limit passes.
Status startServiceAndWait(platform::ServiceHandle& service, std::chrono::milliseconds limit, const Clock& clock,
                           const ServiceLogLine& log);
// Sends Stop once while the service reads Running or Paused and none is under way; a refusal
// with 1061 or 1062 is retried at the next poll.
Status stopServiceAndWait(platform::ServiceHandle& service, std::chrono::milliseconds limit, const Clock& clock,
                          const ServiceLogLine& log);

}  // namespace vk
