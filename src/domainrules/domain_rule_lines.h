// The effective rule list as a client sends it: one rule per line (an entry may hold several
// lines), each line judged as the rule lists' canonical form judges an entry (cleaned, blank
// lines and comments left out, then the grammar), a name written with letters outside ASCII
// taken in its punycode form, which is how queries carry it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vk {

// The canonical list; or, for the first line the grammar does not take, a refusal that
// names the list, the line (counted from 1 over all entries) and what a rule may hold.
Result<std::vector<std::string>> checkedDomainRuleLines(const std::vector<std::string>& entries,
                                                        std::string_view listName);

// The canonical list with the lines the grammar does not take left out (a stored record).
std::vector<std::string> normalizeDomainRuleLines(const std::vector<std::string>& entries);

}  // namespace vk
