// Helpers for rule lists as the configuration record holds them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vk {

// CR LF to LF, split, trimmed, empty lines dropped, case-insensitive repeats dropped (first
// spelling kept), sorted by byte order.
std::vector<std::string> splitLines(std::string_view text);

// Same length and equal without regard to case at each position.
bool equalDomainRuleSlices(const std::vector<std::string>& a, const std::vector<std::string>& b);

}  // namespace vk
