// The size-limited, rotating append shared by the service log and the GUI log. Writers of one
// log, also in different processes, never interleave: a process-wide lock and an exclusive
// byte lock on "<log>.lock" serialise them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"

namespace vk {

inline constexpr std::int64_t kLogMaxBytes = 5242880;
inline constexpr std::int64_t kLogKeep = 3;

// Appends the entry, rotating first when the log would grow past maxBytes: "<log>.1" is the
// newest older log, "<log>.<keep>" the oldest. A log found already over the limit is set aside
// once as "<log>.pre-rotation.bak". An entry longer than maxBytes is cut to maxBytes - 1 bytes
// plus LF. On any error nothing is written.
Status appendRotatingLog(const std::string& path, std::string_view entry, std::int64_t maxBytes, std::int64_t keep,
                         const Clock& clock = systemClock());

// The last at most maxBytes bytes of the file (may begin inside a line).
Result<std::string> readLogTail(const std::string& path, std::int64_t maxBytes);

}  // namespace vk
