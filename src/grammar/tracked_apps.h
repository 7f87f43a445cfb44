// The one normalisation of the tracked-applications list (executable names or paths), used by
// the configuration, the options form and the applications list.
#pragma once

#include <string>
#include <vector>

namespace vk {

// Each entry loses every leading and trailing double quote, then its surrounding white space
// (so blanks outside the quotes keep the quotes). Empty entries and entries equal without
// regard to case to an earlier kept one are dropped; the first spelling and the order stay.
// Never fails; an empty list when nothing remains.
std::vector<std::string> normalizeTrackedApps(const std::vector<std::string>& apps);

}  // namespace vk
