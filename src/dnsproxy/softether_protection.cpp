/*
 * Decides whether the proxy must run in its protective mode for a risky VPN driver and, if so,
 * raises the working set of the client's service process. ensureSoftEtherProtection takes the
 * cached driver verdict, sets the shared mode flag, finds the process, reads its limits, asks for
 * larger ones and reads them back. The outcome becomes the last status, unless a recent one is
 * reused. One mutex spans a whole run and the other guards only the last record, so a reader need
 * not wait for a run to end.
 */
#include "dnsproxy/softether_protection.h"

#include <algorithm>

#include "base/format.h"
#include "base/text.h"
#include "base/time_format.h"
#include "platform/service_control.h"

namespace vk {
namespace {

constexpr std::uint64_t kMiB = 1048576;

// Active stays false, so the reuse check never accepts a stored failure and the next call tries
// again.
SoftEtherProtectionStatus failureRecord() {
  SoftEtherProtectionStatus s;
  s.Required = true;
  s.ServiceName = kSoftEtherServiceName;
  s.Message = "защита старого драйвера SoftEther не включена";
  return s;
}

}  // namespace

platform::WorkingSetSize softEtherWorkingSetRequest(const platform::WorkingSetSize& current) {
  platform::WorkingSetSize want;
  // Limits are raised, never lowered: 40 MiB and 100 MiB become 40 and 256, while 300 and 400 stay
  // as they are.
  want.minimum = std::max(current.minimum, kSoftEtherMinimumWorkingSet);
  want.maximum = std::max({current.maximum, kSoftEtherMaximumWorkingSet, want.minimum});
  return want;
}

Result<std::uint32_t> querySoftEtherServicePID() {
  const std::string name = kSoftEtherServiceName;
  auto scm = platform::connectServiceControlManagerForQuery();
  if (!scm) return fail(scm.error().wrap("не удалось подключиться к диспетчеру служб"));
  auto service = (*scm)->openService(name);
  if (!service) return fail(service.error().wrap("служба " + name + " не найдена"));
  auto status = (*service)->queryStatus();
  if (!status) return fail(status.error().wrap("не удалось прочитать состояние " + name));
  // A service without a running process reports id 0, which must not reach openProcessForQuota as
  // if it were a real one.
  if (status->processId == 0) return fail("служба " + name + " не запущена");
  return status->processId;
}

Result<platform::WorkingSetSize> getProcessWorkingSetSize(platform::QuotaProcess& process) {
  auto size = process.workingSetSize();
  if (!size) return fail(size.error().wrap("GetProcessWorkingSetSize"));
  return *size;
}

Status setProcessWorkingSetSize(platform::QuotaProcess& process, std::uint64_t minimum, std::uint64_t maximum,
                                std::uint32_t flags) {
  if (auto st = process.setWorkingSetSize(minimum, maximum, flags); !st) {
    return fail(st.error().wrap("SetProcessWorkingSetSizeEx"));
  }
  return {};
}

// Takes softEtherProtectionLastMu itself, so a caller must not hold it. The time is kept twice: as
// text for readers, and as a time point for the age check.
SoftEtherProtectionStatus SoftEtherProtection::storeSoftEtherProtectionStatus(
    std::chrono::system_clock::time_point checkedAt, SoftEtherProtectionStatus status) {
  if (status.CheckedAt.empty()) status.CheckedAt = formatRFC3339UTC(checkedAt);
  std::lock_guard lock(softEtherProtectionLastMu);
  softEtherProtectionLast = status;
  softEtherProtectionLastAt = checkedAt;
  return status;
}

SoftEtherProtectionStatus SoftEtherProtection::currentSoftEtherProtectionStatus() const {
  std::lock_guard lock(softEtherProtectionLastMu);
  return softEtherProtectionLast;
}

std::pair<SoftEtherProtectionStatus, Status> SoftEtherProtection::ensureSoftEtherProtection(bool force,
                                                                                            const VeskConfig& config) {
  // Held to the end so that two runs cannot mix their reading and raising of the limits. Lock
  // order: this mutex first, then softEtherProtectionLastMu.
  std::lock_guard whole(softEtherProtectionMu);
  const VPNDriverRiskStatus driver =
      inspector_.inspectVPNGatewayDriverRiskCached(normalizedGateway(config), kServiceVPNDriverMaxAge);
  const bool required = driver.Risky && config.AllowRiskyVPNDriver;
  // Set before any step that can fail, so the mode holds even when the service is not found or its
  // limits cannot be changed.
  riskyDriverMode_.store(required ? 1 : 0);
  const auto now = clock_.now();

  // Limits raised by an earlier run are left alone here. The inactive record stored now also ends
  // the reuse of an earlier active one.
  if (!required) {
    SoftEtherProtectionStatus s;
    s.DriverVersion = driver.FileVersion;
    s.DNSConcurrencyLimit = kDNSConcurrencyNormal;
    s.Message = "специальная защита SoftEther не требуется";
    return {storeSoftEtherProtectionStatus(now, std::move(s)), Status{}};
  }

  // Shared exit for failures: the protected DNS limit is reported although the working set was not
  // raised.
  auto failed = [&](SoftEtherProtectionStatus s, const Error& error) {
    s.DNSConcurrencyLimit = kDNSConcurrencyProtected;
    s.Error = error.message();
    return std::pair{storeSoftEtherProtectionStatus(now, std::move(s)), Status(fail(error))};
  };
  SoftEtherProtectionStatus base = failureRecord();
  base.DriverVersion = driver.FileVersion;

  // Asked before the reuse check because a restarted service has a new process, to which the
  // limits recorded for the old one do not apply.
  auto pid = querySoftEtherServicePID();
  if (!pid) return failed(base, pid.error());

  if (!force) {
    // This lock must end with the block, since storing a status locks the same mutex. At exactly
    // 10 s the record is too old, and reusing it does not renew its time.
    std::lock_guard lock(softEtherProtectionLastMu);
    if (softEtherProtectionLast.Active && softEtherProtectionLast.ProcessID == *pid &&
        now - softEtherProtectionLastAt < kSoftEtherProtectionReuse) {
      return {softEtherProtectionLast, Status{}};
    }
  }

  base.ProcessID = *pid;
  auto process = platform::openProcessForQuota(*pid);
  if (!process) {
    return failed(base, Error("не удалось открыть служебный процесс SoftEther: " + process.error().message()));
  }
  auto before = getProcessWorkingSetSize(**process);
  if (!before) return failed(base, before.error());

  (void)platform::enableWorkingSetPrivilege();  // a token without it still gets the soft minimum
  const platform::WorkingSetSize want = softEtherWorkingSetRequest(*before);

  bool hard = true;
  // The hard minimum is tried first; if it is refused, the same sizes are asked for with no flags,
  // and only a second refusal is a failure.
  if (!setProcessWorkingSetSize(**process, want.minimum, want.maximum, platform::kQuotaLimitsHardWSMinEnable)) {
    hard = false;
    if (auto soft = setProcessWorkingSetSize(**process, want.minimum, want.maximum, 0); !soft) {
      // Nothing was changed, so the record shows the limits read before the attempts.
      base.MinimumWorkingSet = before->minimum;
      base.MaximumWorkingSet = before->maximum;
      return failed(base, soft.error());
    }
  }

  // A successful set call is not taken as proof. If the reading back fails, the requested sizes
  // stand in, the result counts as active and the message says that the check was unavailable.
  auto after = getProcessWorkingSetSize(**process);
  const platform::WorkingSetSize effective = after ? *after : want;

  SoftEtherProtectionStatus s;
  s.Required = true;
  s.ServiceName = kSoftEtherServiceName;
  s.Active = effective.minimum >= want.minimum;
  s.DriverVersion = driver.FileVersion;
  s.ProcessID = *pid;
  s.MinimumWorkingSet = effective.minimum;
  s.MaximumWorkingSet = effective.maximum;
  s.HardMinimum = hard;
  s.DNSConcurrencyLimit = kDNSConcurrencyProtected;
  // Whole MiB by integer division: 33554432 and 268435456 bytes print as 32 and 256.
  s.Message = formatArgs("защита SoftEther включена: PID=%d, рабочий набор %d–%d МБ, DNS-параллельность %d",
                         {*pid, effective.minimum / kMiB, effective.maximum / kMiB, kDNSConcurrencyProtected});
  // For example, 33554432 bytes asked and 20971520 read back: the record is stored inactive with
  // the sizes really in force, and an error is returned.
  if (effective.minimum < want.minimum) {
    s.Error = formatArgs("Windows применила минимум %d байт вместо требуемых %d", {effective.minimum, want.minimum});
    s.Message = "защита старого драйвера SoftEther не подтверждена";
    // Built before s is moved into the store, as its text comes from s.
    const Error error(s.Error);
    return {storeSoftEtherProtectionStatus(now, std::move(s)), Status(fail(error))};
  }
  if (!after) s.Message += "; повторная проверка лимита недоступна: " + std::string(trimSpace(after.error().message()));
  return {storeSoftEtherProtectionStatus(now, std::move(s)), Status{}};
}

}  // namespace vk
