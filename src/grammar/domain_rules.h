// Domain rules: a rule names a domain and every name below it (example.org covers
// mail.example.org, never badexample.org). These are the grammar, the canonical and minimal
// forms of a rule list, and the coverage test shared by the service and the GUI.
//
// Every function is pure: none fails, logs or locks. Entries come from files, the rules server
// and the user, so any text is accepted and anything outside the grammar is dropped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vk {

// The cleaning applied to an entry before it is judged or compared: white space (Unicode
// included) trimmed from both ends, Unicode lower case, then exactly one trailing "." removed.
std::string cleanDomainRuleEntry(std::string_view entry);

// The grammar, applied to the text as it is (no trimming, no case folding): 1 to 253 bytes of
// dot-separated labels, each 1 to 63 bytes of a-z, 0-9 and "-", not beginning or ending with
// "-". A single label is a rule; no wildcard, no leading or trailing dot.
bool validDomainRule(std::string_view rule);

// Canonical form: entries cleaned; empty ones, comments ("#" or ";" first) and invalid ones
// dropped (an entry is judged whole, so a trailing comment spoils it); no duplicates; sorted
// ascending by bytes.
std::vector<std::string> normalizeDomainRuleList(const std::vector<std::string>& entries);

// Minimal form: the canonical form without the rules that another rule of it covers.
std::vector<std::string> minimizeDomainRules(const std::vector<std::string>& entries);

// The list the proxy matches against: both layers joined and minimised. It does not record
// which layer a rule came from.
std::vector<std::string> effectiveDomainRules(const std::vector<std::string>& common,
                                              const std::vector<std::string>& personal);

// The length of that list, without building it: the reports count it on every refresh, over
// lists of tens of thousands of rules.
std::size_t effectiveDomainRuleCount(const std::vector<std::string>& common, const std::vector<std::string>& personal);

// Whether the rule covers the name, both cleaned first (no grammar test): false when either is
// empty; allowEqual when they are equal; otherwise whether the name ends with "." + rule.
bool domainRuleCovers(std::string_view name, std::string_view rule, bool allowEqual);

// The longest rule of the list (by its length as listed) that covers the name, the first of
// equally long ones; the rule as listed, or the empty text when none covers.
std::string closestCoveringDomainRule(std::string_view name, const std::vector<std::string>& rules, bool allowEqual);

}  // namespace vk
