/*
 * Reads rule text or JSON into one sorted list without repeats, and writes such a list back out.
 * Both input forms become a list of entries that meets in normalizeImportedDomainRules. That
 * function checks the whole list before it builds anything, so a bad entry yields an error with
 * its number and no partial result. The check and the build reduce entries with the same function,
 * so what was judged is what is stored.
 */
#include "domainrules/rule_files.h"

#include "base/format.h"
#include "base/json.h"
#include "base/text.h"
#include "domainrules/simple_domain_input.h"
#include "grammar/domain_rules.h"
#include "grammar/rule_lists.h"

namespace vk {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

Result<std::vector<std::string>> stringArray(const JSON& value) {
  if (!value.is_array()) return fail(sformat("cannot decode %s as a list of strings", value.type_name()));
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const JSON& item : value) {
    if (!item.is_string()) return fail(sformat("cannot decode %s as a string", item.type_name()));
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<std::vector<std::string>> jsonEntries(std::string_view text) {
  const Result<JSON> doc = parseJSON(text, kMaxImportedRuleFileBytes);
  if (!doc) return fail(doc.error().wrap("не удалось прочитать JSON"));
  // A failure here is not final, as the document may be the object form. An array with a wrong
  // item, such as [1, 2], also falls through and is then refused for not being an object.
  if (Result<std::vector<std::string>> list = stringArray(*doc)) return list;
  if (!doc->is_object()) {
    return fail(Error(sformat("cannot decode %s as an object", doc->type_name())).wrap("не удалось прочитать JSON"));
  }
  const auto it = doc->find("domain_suffixes");
  // A missing or null key means no rules, not an error; a key of another type is refused below.
  if (it == doc->end() || it->is_null()) return std::vector<std::string>{};
  Result<std::vector<std::string>> list = stringArray(*it);
  if (!list) return fail(list.error().wrap("не удалось прочитать JSON"));
  return list;
}

}  // namespace

bool isDomainRuleComment(std::string_view entry) {
  const std::string_view t = trimSpace(entry);
  return t.empty() || t.front() == '#' || t.front() == ';';
}

std::string reducedDomainRuleEntry(std::string_view entry) {
  return cleanDomainRuleEntry(normalizeSimpleDomainInput(entry));
}

std::size_t firstNonDomainRuleLine(const std::vector<std::string>& entries) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Comments are tested first, because a blank line or a note would fail the grammar and be
    // reported as a bad rule.
    if (!isDomainRuleComment(entries[i]) && !validDomainRule(reducedDomainRuleEntry(entries[i]))) return i + 1;
  }
  return 0;
}

Error notADomainRuleLine(std::size_t line) { return Error(sformat("строка %d не похожа на доменное имя", line)); }

Result<std::vector<std::string>> normalizeImportedDomainRules(const std::vector<std::string>& entries) {
  if (const std::size_t bad = firstNonDomainRuleLine(entries); bad != 0) return fail(notADomainRuleLine(bad));
  std::string joined;
  for (const std::string& entry : entries) {
    if (isDomainRuleComment(entry)) continue;
    joined += reducedDomainRuleEntry(entry);
    joined += '\n';
  }
  return splitLines(joined);
}

Result<std::vector<std::string>> parseImportedDomainRules(std::string_view content, std::string_view extension) {
  // The mark comes off before anything else, so it neither hides a leading "[" nor makes the
  // lines count from a later one.
  if (content.starts_with(kByteOrderMark)) content.remove_prefix(kByteOrderMark.size());
  std::string_view trimmed = trimSpace(content);
  // Trimming can bring up a mark that stood behind line breaks, and it would hide the bracket
  // tested below.
  if (trimmed.starts_with(kByteOrderMark)) trimmed = trimSpace(trimmed.substr(kByteOrderMark.size()));
  const bool json = toLower(trimSpace(extension)) == ".json";
  const bool jsonLike = !trimmed.empty() && (trimmed.front() == '[' || trimmed.front() == '{');
  if (!json && !jsonLike) {
    if (trimmed.empty()) return std::vector<std::string>{};
    // Splits content and not trimmed, so leading blank lines still count: in "\n\n\na_b.example"
    // the bad line is number 4.
    return normalizeImportedDomainRules(splitRawLines(content));
  }
  Result<std::vector<std::string>> entries = jsonEntries(trimmed);
  if (!entries) return fail(entries.error());
  return normalizeImportedDomainRules(*entries);
}

std::string ruleFileExtension(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return {};
  const std::size_t slash = path.find_last_of("/\\");
  // The last dot belongs to a directory, as in /home/u/a.b/rules, so the file name has no
  // extension.
  if (slash != std::string_view::npos && slash > dot) return {};
  return std::string(path.substr(dot));
}

std::string encodeExportedDomainRules(const std::vector<std::string>& rules, std::string_view extension) {
  if (toLower(trimSpace(extension)) == ".json") {
    JSON list = JSON::array();
    for (const std::string& rule : rules) list.push_back(rule);
    return dumpIndented(list) + "\r\n";
  }
  return join(rules, "\r\n") + "\r\n";
}

}  // namespace vk
