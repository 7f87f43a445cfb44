// The service's machine codes in the window's words (configuration apply reasons, build
// markers, recovery reasons and actions) and the time form of the status page and the
// diagnostics report. Each returns a code outside its table as it was given.
#pragma once

#include <string>
#include <string_view>

// formatSystemStatusTime: local "DD.MM.YYYY HH:MM:SS" of an RFC 3339 text, "время неизвестно"
// when blank, any other text trimmed and unchanged. The domain rules' version texts use it
// too, so it lives in the core.
#include "core/status_time.h"

namespace vk {

// Trimmed and lower-cased before the look-up; blank: "не указана".
std::string localizeConfigApplyReason(std::string_view code);
// Trimmed and lower-cased before the look-up; blank: "".
std::string localizeBuildMarker(std::string_view code);
// Trimmed and lower-cased before the look-up; blank: "не указана".
std::string localizeRecoveryReason(std::string_view code);
// Compared exactly; "cleanup_expired_routes:" with anything after it names the count removed.
std::string localizeRecoveryAction(std::string_view code);

}  // namespace vk
