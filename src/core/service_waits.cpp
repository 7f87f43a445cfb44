/*
 * Brings a service to Running or Stopped by polling: each round reads the status, logs it if it
 * changed, acts on it, then checks the deadline and sleeps. A local flag in each wait remembers
 * whether a request is already under way, so a state that lingers between polls does not draw a
 * second request. A failed query ends either wait at once.
 */
#include "core/service_waits.h"

#include <optional>

#include "base/format.h"

namespace vk {
namespace {

using platform::ServiceState;

// Logs the state when it differs from the one logged last.
void logChange(const ServiceLogLine& log, std::string_view prefix, const platform::ServiceRuntimeStatus& status,
               std::optional<ServiceState>& last) {
  // An empty optional equals no state, so the first reading is logged even if the service never
  // moves.
  if (last == status.state) return;
  last = status.state;
  log(sformat("%s: state=%s PID=%d", prefix, serviceStateText(static_cast<std::uint32_t>(status.state)),
              status.processId));
}

std::string stateName(ServiceState s) { return serviceStateText(static_cast<std::uint32_t>(s)); }

}  // namespace

std::string serviceStateText(std::uint32_t state) {
  switch (state) {
    case 1:
      return "Stopped";
    case 2:
      return "StartPending";
    case 3:
      return "StopPending";
    case 4:
      return "Running";
    case 5:
      return "ContinuePending";
    case 6:
      return "PausePending";
    case 7:
      return "Paused";
    default:
      return sformat("State(%d)", state);
  }
}

Status startServiceAndWait(platform::ServiceHandle& service, std::chrono::milliseconds limit, const Clock& clock,
                           const ServiceLogLine& log) {
  const auto deadline = clock.steadyNow() + limit;
  bool requested = false;
  std::optional<ServiceState> logged;
  for (;;) {
    auto status = service.queryStatus();
    if (!status) return fail(status.error().wrap("Query status error"));
    logChange(log, "start service", *status, logged);
    switch (status->state) {
      case ServiceState::stopped:
        if (!requested) {
          // 1056 means the service came up between the query and this call; the loop goes on
          // polling for Running as after an accepted start.
          if (auto st = service.start(); !st && serviceErrorCode(st.error()) != 1056) {
            return fail(st.error().wrap("Start error"));
          }
          log("start service: start request accepted");
        }
        requested = true;
        break;
      case ServiceState::startPending:
      case ServiceState::continuePending:
      case ServiceState::pausePending:
        requested = true;
        break;
      case ServiceState::stopPending:
        // The Stopped that follows ends this stop, so Start has to be sent again: Stopped,
        // StopPending, Stopped, Running sends two.
        requested = false;
        break;
      case ServiceState::running:
        return {};
      case ServiceState::paused:
        return fail("service unexpectedly entered Paused state");
      default:
        break;
    }
    // Checked after the state was handled, so even a zero limit gets one query and, on Stopped,
    // one Start; a Running reading past the deadline still succeeds.
    if (clock.steadyNow() >= deadline) {
      return fail(sformat("timeout waiting for Running; last state=%s", stateName(status->state)));
    }
    clock.sleepFor(kServiceWaitPoll);
  }
}

Status stopServiceAndWait(platform::ServiceHandle& service, std::chrono::milliseconds limit, const Clock& clock,
                          const ServiceLogLine& log) {
  const auto deadline = clock.steadyNow() + limit;
  bool sent = false;
  std::optional<ServiceState> logged;
  for (;;) {
    auto status = service.queryStatus();
    if (!status) return fail(status.error().wrap("Query status error"));
    logChange(log, "stop service", *status, logged);
    switch (status->state) {
      case ServiceState::stopped:
        return {};
      case ServiceState::stopPending:
        sent = true;
        break;
      case ServiceState::startPending:
      case ServiceState::continuePending:
      case ServiceState::pausePending:
        // A Stop sent earlier no longer counts once the service is in one of these transitions;
        // the next Running or Paused reading sends a new one.
        sent = false;
        break;
      case ServiceState::running:
      case ServiceState::paused:
        if (!sent) {
          if (auto st = service.control(platform::kServiceControlStop); !st) {
            const std::uint32_t code = serviceErrorCode(st.error());
            // 1061 (cannot accept controls now) and 1062 (not active) can follow from a state
            // change after the query. The next reading decides: Stopped ends the wait, Running or
            // Paused sends Stop again.
            if (code != 1061 && code != 1062) return fail(st.error().wrap("Stop error"));
            sent = false;
          } else {
            log("stop service: stop request accepted");
            sent = true;
          }
        }
        break;
      default:
        sent = false;
        break;
    }
    if (clock.steadyNow() >= deadline) {
      return fail(sformat("timeout waiting for Stopped; last state=%s", stateName(status->state)));
    }
    clock.sleepFor(kServiceWaitPoll);
  }
}

}  // namespace vk
