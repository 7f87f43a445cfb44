// Whether the user has to run the control check: the verdict, built at start-up from the
// settings stamp and the service's state, and during operation from every rendered status
// snapshot; plus the recovery-error filters both builders share.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/gui_settings.h"
#include "guiviews/diagnostics/diagnostics_report_text.h"
#include "guiviews/status/gui_status_snapshot.h"

namespace vk {

// The stamp a control check writes; a stored revision below it asks for the check again.
inline constexpr std::int64_t kCurrentValidationRevision = 1;

// The zero record: nothing is required.
struct StartupValidationNeed {
  bool Required = false;
  bool FirstSetup = false;
  bool ServiceRepair = false;
  bool ServiceUpdate = false;
  bool Runtime = false;
  std::vector<std::string> Reasons;

  // Appends the trimmed text unless it is blank or already present without regard to case;
  // Required follows Reasons.
  void addReason(std::string_view text);
  bool operator==(const StartupValidationNeed&) const = default;
};

// The reasons sorted by bytes and joined by NUL: equal for the same reasons in any order.
std::string runtimeValidationSignature(const StartupValidationNeed& need);

// A complete snapshot: the API, recovery, proxy and applications answered and no proxy start
// is under way.
bool isCompleteStatusSnapshot(const GUIStatusSnapshot& snapshot);

// Installed and in the state "Running", without regard to case.
bool isServiceRunning(const WindowsServiceInfo& info);

// The trimmed text is the service's start failure of automatic routing, raw or in words.
bool isAutoRouteStartFailure(std::string_view text);

// recoveryErrorsRequiringUser: diagnostics_report_text.h.

// Without the TCP/IPv6 requirements that a stored consent settles on the next start.
ServiceRecoveryStatus recoveryWithCurrentIPv6Permission(ServiceRecoveryStatus recovery,
                                                        const ServiceDNSProxyStatus& proxy);

// Without the start failures of automatic routing once the snapshot shows it running, switched
// off, or the gateway down; "ok" then follows the errors left.
ServiceRecoveryStatus recoveryWithCurrentAutoRouteState(ServiceRecoveryStatus recovery,
                                                        const GUIStatusSnapshot& snapshot);

// The start-up verdict. Of the settings only the validation revision counts; recoveryOK says
// whether the recovery status arrived.
StartupValidationNeed evaluateStartupValidationNeed(const GUISettings& settings, bool apiOK, bool recoveryOK,
                                                    const WindowsServiceInfo& info, const ServiceFileStatus& file,
                                                    const ServiceRecoveryStatus& recovery);

// The verdict of one rendered snapshot; silentPolls counts the snapshots in a row with the
// service running and its API silent, this one included.
StartupValidationNeed evaluateRuntimeValidationNeed(int silentPolls, const GUIStatusSnapshot& snapshot);

}  // namespace vk
