// Running as a service: the process hands itself to the service dispatcher, which runs one
// handler and feeds it the control requests of the service manager; the handler reports its
// state back. The win32 backend is the real dispatcher; the posix backend connects to the
// simulated machine's service manager, which started the process.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/windows_service_codes.h"

namespace vk::platform {

// The process was not started by the service manager (Windows' ERROR_FAILED_SERVICE_CONTROLLER_CONNECT).
inline const ErrorKind errServiceControllerConnect{"The service process could not connect to the service controller."};

// The service states, numbered as Windows numbers them.
enum class ServiceState : std::uint32_t {
  stopped = 1,
  startPending = 2,
  stopPending = 3,
  running = 4,
  continuePending = 5,
  pausePending = 6,
  paused = 7,
};

// Controls a service accepts (bits, as Windows has them).
inline constexpr std::uint32_t kServiceAcceptStop = kAcceptStop;
inline constexpr std::uint32_t kServiceAcceptPauseContinue = kAcceptPauseContinue;
inline constexpr std::uint32_t kServiceAcceptShutdown = kAcceptShutdown;

// Control codes of the requests; any other number may arrive too.
inline constexpr std::uint32_t kServiceControlStop = kControlStop;
inline constexpr std::uint32_t kServiceControlPause = kControlPause;
inline constexpr std::uint32_t kServiceControlContinue = kControlContinue;
inline constexpr std::uint32_t kServiceControlInterrogate = kControlInterrogate;
inline constexpr std::uint32_t kServiceControlShutdown = kControlShutdown;

struct ServiceStatus {
  ServiceState state = ServiceState::stopped;
  std::uint32_t controlsAccepted = 0;
  std::uint32_t waitHintMs = 0;
  // Only for the final report, which the dispatcher makes itself.
  std::uint32_t win32ExitCode = 0;
  std::uint32_t serviceSpecificExitCode = 0;
  bool operator==(const ServiceStatus&) const = default;
};

// One control request with the status last reported when it arrived.
struct ServiceControlRequest {
  std::uint32_t command = 0;
  ServiceStatus currentStatus;
  bool operator==(const ServiceControlRequest&) const = default;
};

// The requests on their way from the dispatcher to the handler. Thread-safe. Bounded: a flood
// from the control channel cannot grow it without end; past the bound requests are dropped.
class ServiceControlQueue {
 public:
  static constexpr std::size_t kMaxPending = 64;

  void push(ServiceControlRequest request) {
    std::lock_guard lock(mu_);
    if (pending_.size() >= kMaxPending) return;
    pending_.push_back(request);
    if (waker_) waker_();
  }
  std::optional<ServiceControlRequest> tryPop() {
    std::lock_guard lock(mu_);
    if (pending_.empty()) return std::nullopt;
    ServiceControlRequest r = pending_.front();
    pending_.pop_front();
    return r;
  }
  bool empty() const {
    std::lock_guard lock(mu_);
    return pending_.empty();
  }
  // Called after every push, so a handler that waits on several sources at once can wake up.
  // It runs under the queue's lock (once setWaker returns, the old waker is never called
  // again), so it must not touch the queue. Empty: none.
  void setWaker(std::function<void()> waker) {
    std::lock_guard lock(mu_);
    waker_ = std::move(waker);
  }

 private:
  mutable std::mutex mu_;
  std::deque<ServiceControlRequest> pending_;
  std::function<void()> waker_;
};

using ServiceStatusReporter = std::function<void(const ServiceStatus& status)>;

// What the handler gives back: the exit code, as a service-specific one or a Win32 one.
struct ServiceExit {
  bool serviceSpecific = false;
  std::uint32_t exitCode = 0;
};

// Runs on a thread of the dispatcher until the service has stopped. Pending states count
// their check points in the backend; the handler only reports state, controls and wait hint.
using ServiceHandler = std::function<ServiceExit(const std::vector<std::string>& args, ServiceControlQueue& requests,
                                                 const ServiceStatusReporter& report)>;

// Hands the process to the service dispatcher under the name and returns once the handler has
// returned and STOPPED (with its exit code) was reported. Fails at once, with
// errServiceControllerConnect, when the process was not started by the service manager.
Status runServiceDispatcher(std::string_view serviceName, ServiceHandler handler);

}  // namespace vk::platform
