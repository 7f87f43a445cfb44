/*
 * Runs ipconfig.exe hidden under a five-second limit and reports the outcome as a Status, which
 * the one-shot command reduces to an exit code.
 */
#include "systemdns/dns_cache_control.h"

#include "core/runners.h"
#include "core/service_log.h"

namespace vk {

Status flushWindowsDNSCache(platform::ProcessRunner& runner, const Clock& clock) {
  const CommandRun run =
      runHiddenCommandWithTimeout(runner, kDNSCacheFlushTimeout, "ipconfig.exe", {"/flushdns"}, clock);
  if (!run.ok()) {
    return fail(
        run.status.error().wrapWithin("не удалось очистить DNS-кэш Windows", "; проверьте права процесса очистки"));
  }
  serviceLogf("DNS-кэш Windows очищен по запросу GUI");
  return {};
}

int flushDNSCacheCommand(bool administrator, platform::ProcessRunner& runner) {
  if (!administrator) return kFlushExitNotAdministrator;
  // The error text is dropped here: the calling process learns only the code.
  return flushWindowsDNSCache(runner) ? kFlushExitOK : kFlushExitFailed;
}

}  // namespace vk
