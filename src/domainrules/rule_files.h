// Rule files and the editors' text: what a user may write as a rule (a bare host name, or one
// decorated with a scheme, a "*." prefix, a path or a port), the reading of a text, ".list" or
// JSON file into a rule list, and the export's bytes. A line the grammar refuses is never
// dropped quietly: the whole text is refused, naming the first such line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vk {

// Empty after trimming, or "#" or ";" first.
bool isDomainRuleComment(std::string_view entry);
// The rule an entry stands for: normalizeSimpleDomainInput, then the rule cleaning.
std::string reducedDomainRuleEntry(std::string_view entry);
// The number (from 1) of the first entry that is neither a comment nor, once reduced, a rule
// of the grammar; 0 when there is none.
std::size_t firstNonDomainRuleLine(const std::vector<std::string>& entries);
// "строка %d не похожа на доменное имя".
Error notADomainRuleLine(std::size_t line);

// The entries reduced, comments skipped, through splitLines (no repeats regardless of case,
// sorted); the first entry that is no rule refuses the whole list.
Result<std::vector<std::string>> normalizeImportedDomainRules(const std::vector<std::string>& entries);

// A file's bytes (or an editor's text) as a rule list. A leading byte-order mark is dropped;
// the form is chosen on the trimmed text: JSON for the extension ".json" (any case) or a text
// beginning with "[" or "{" (an array of strings, else an object whose "domain_suffixes" holds
// one), else lines, numbered as they stand in the file.
Result<std::vector<std::string>> parseImportedDomainRules(std::string_view content, std::string_view extension);

// The extension of a path: from the last "." after the last "/" or "\", or "".
std::string ruleFileExtension(std::string_view path);

// The export: for ".json" (any case) an array indented by two spaces, otherwise the rules
// joined with CR LF; either followed by CR LF.
std::string encodeExportedDomainRules(const std::vector<std::string>& rules, std::string_view extension);

// Rule files are a few megabytes at most; a larger one is no list of ours.
inline constexpr std::size_t kMaxImportedRuleFileBytes = 16 << 20;

}  // namespace vk
