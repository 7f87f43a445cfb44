// The effective rule list as a client sends it: one rule per entry, each judged as the rule
// lists' canonical form judges an entry (cleaned, blank entries and comments left out, then the
// grammar), a name written with letters outside ASCII taken as Windows looks it up (mapped as
// IDNA maps it, then punycode: platform/idn.h), which is how queries carry it. An entry holding
// a control or invisible character (a line break, U+200B, U+202E) is no rule: such a name would
// look like another one, or stand for two.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vk {

// The canonical list; or, for the first entry the grammar does not take, a refusal that names
// the list, the entry (its line, counted from 1) and what a rule may hold, or the place and
// code of the control or invisible character it holds.
Result<std::vector<std::string>> checkedDomainRuleLines(const std::vector<std::string>& entries,
                                                        std::string_view listName);

// The canonical list with the entries the grammar does not take left out (a stored record).
std::vector<std::string> normalizeDomainRuleLines(const std::vector<std::string>& entries);

}  // namespace vk
