// The service manager's numbers and failures as Windows defines them, shared by the platform
// layer (both backends) and the simulated machine.
#pragma once

#include <cstdint>

#include "base/result.h"

namespace vk {

// Service states.
inline constexpr std::uint32_t kServiceStopped = 1;
inline constexpr std::uint32_t kServiceStartPending = 2;
inline constexpr std::uint32_t kServiceStopPending = 3;
inline constexpr std::uint32_t kServiceRunning = 4;
inline constexpr std::uint32_t kServiceContinuePending = 5;
inline constexpr std::uint32_t kServicePausePending = 6;
inline constexpr std::uint32_t kServicePaused = 7;

// Accepted controls.
inline constexpr std::uint32_t kAcceptStop = 0x1;
inline constexpr std::uint32_t kAcceptPauseContinue = 0x2;
inline constexpr std::uint32_t kAcceptShutdown = 0x4;
inline constexpr std::uint32_t kAcceptParamChange = 0x8;
inline constexpr std::uint32_t kAcceptNetBindChange = 0x10;

// Control codes.
inline constexpr std::uint32_t kControlStop = 1;
inline constexpr std::uint32_t kControlPause = 2;
inline constexpr std::uint32_t kControlContinue = 3;
inline constexpr std::uint32_t kControlInterrogate = 4;
inline constexpr std::uint32_t kControlShutdown = 5;
inline constexpr std::uint32_t kControlParamChange = 6;

// Service types, start types and error controls.
inline constexpr std::uint32_t kServiceWin32OwnProcess = 0x10;
inline constexpr std::uint32_t kServiceAutoStart = 2;
inline constexpr std::uint32_t kServiceDemandStart = 3;
inline constexpr std::uint32_t kServiceDisabled = 4;
inline constexpr std::uint32_t kServiceErrorIgnore = 0;
inline constexpr std::uint32_t kServiceErrorNormal = 1;

// The exit code of a service whose process ended without reporting STOPPED, and of one that
// reported a service-specific code.
inline constexpr std::uint32_t kErrorProcessAborted = 1067;
inline constexpr std::uint32_t kErrorServiceSpecific = 1066;

// The failures callers tell apart, with Windows' texts; serviceErrorCode gives their numbers.
inline const ErrorKind errFileNotFound{"The system cannot find the file specified."};
inline const ErrorKind errInvalidParameter{"The parameter is incorrect."};
inline const ErrorKind errInvalidServiceName{"The specified service name is invalid."};
inline const ErrorKind errInvalidServiceControl{"The requested control is not valid for this service."};
inline const ErrorKind errServiceRequestTimeout{
    "The service did not respond to the start or control request in a timely fashion."};
inline const ErrorKind errServiceAlreadyRunning{"An instance of the service is already running."};
inline const ErrorKind errServiceDoesNotExist{"The specified service does not exist as an installed service."};
inline const ErrorKind errServiceCannotAcceptControl{"The service cannot accept control messages at this time."};
inline const ErrorKind errServiceNotActive{"The service has not been started."};
inline const ErrorKind errServiceMarkedForDelete{"The specified service has been marked for deletion."};
inline const ErrorKind errServiceExists{"The specified service already exists."};

// 2, 87, 123, 1052, 1053, 1056, 1060, 1061, 1062, 1072 or 1073 for the kinds above (also when
// wrapped); 0 for any other error.
inline std::uint32_t serviceErrorCode(const Error& error) {
  struct Code {
    const ErrorKind* kind;
    std::uint32_t code;
  };
  for (const Code& c : {Code{&errFileNotFound, 2}, Code{&errInvalidParameter, 87}, Code{&errInvalidServiceName, 123},
                        Code{&errInvalidServiceControl, 1052}, Code{&errServiceRequestTimeout, 1053},
                        Code{&errServiceAlreadyRunning, 1056}, Code{&errServiceDoesNotExist, 1060},
                        Code{&errServiceCannotAcceptControl, 1061}, Code{&errServiceNotActive, 1062},
                        Code{&errServiceMarkedForDelete, 1072}, Code{&errServiceExists, 1073}}) {
    if (error.is(*c.kind)) return c.code;
  }
  return 0;
}

}  // namespace vk
