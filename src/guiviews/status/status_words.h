// The service's machine codes in the window's words, and the times of the status page and the
// diagnostics report. The first three localisers trim and lower-case the code before looking it
// up; localizeRecoveryAction takes it as it comes. A code none of them knows comes back as it
// was given.
#pragma once

#include <string>
#include <string_view>

// formatSystemStatusTime: the status texts of the rules layer show the same times, so it lives
// below both.
#include "core/status_time.h"

namespace vk {

std::string localizeConfigApplyReason(std::string_view code);
// A blank code gives the empty text.
std::string localizeBuildMarker(std::string_view code);
std::string localizeRecoveryReason(std::string_view code);
std::string localizeRecoveryAction(std::string_view code);

}  // namespace vk
