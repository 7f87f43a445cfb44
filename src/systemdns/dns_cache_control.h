// Emptying the Windows DNS client cache (ipconfig.exe "/flushdns"), in whichever process asks:
// the service for the GUI, the GUI itself when elevated, or the one-shot "--flush-dns-cache".
// The switch to the proxy and its restore flush the cache on their own.
#pragma once

#include <chrono>

#include "base/clock.h"
#include "base/result.h"
#include "platform/process.h"

namespace vk {

inline constexpr std::chrono::seconds kDNSCacheFlushTimeout{5};

// Logs "DNS-кэш Windows очищен по запросу GUI" on success. A start failure, another exit code
// or the deadline gives "не удалось очистить DNS-кэш Windows: <runner's error>; проверьте права
// процесса очистки", which keeps the runner's error as its cause.
Status flushWindowsDNSCache(platform::ProcessRunner& runner, const Clock& clock = systemClock());

// Exit codes of "--flush-dns-cache".
inline constexpr int kFlushExitOK = 0;
inline constexpr int kFlushExitFailed = 1;
inline constexpr int kFlushExitNotAdministrator = 5;

// The one-shot flush: without administrator rights it runs nothing and gives 5; otherwise 0
// when the cache was flushed and 1 when not.
int flushDNSCacheCommand(bool administrator, platform::ProcessRunner& runner);

}  // namespace vk
