/*
 * Compares an archived version of the common rule list with the current list and turns versions
 * into Russian text for display. The comparison looks ahead to a rollback: it tells what would
 * change if the archived version replaced the current list. The snapshot text is built on that
 * comparison, and both it and the one-line form share the wording for change types.
 */
#include "domainrules/common_versions.h"

#include <algorithm>

#include "base/format.h"
#include "base/text.h"
#include "core/status_time.h"
#include "grammar/domain_rules.h"

namespace vk {

// Added holds rules found only in the archived version, Removed those found only in the current
// list. With current {a, b} and version {b, c}, Added is {c}, Removed is {a} and Unchanged is 1.
CommonVersionComparison compareCommonDomainVersion(const std::vector<std::string>& current,
                                                   const std::vector<std::string>& version) {
  // The binary searches below need both lists sorted the way std::string compares, so they rely on
  // the order normalizeDomainRuleList returns.
  const std::vector<std::string> now = normalizeDomainRuleList(current);
  const std::vector<std::string> then = normalizeDomainRuleList(version);
  CommonVersionComparison out;
  for (const std::string& rule : then) {
    if (std::binary_search(now.begin(), now.end(), rule)) {
      ++out.Unchanged;
    } else {
      out.Added.push_back(rule);
    }
  }
  for (const std::string& rule : now) {
    if (!std::binary_search(then.begin(), then.end(), rule)) out.Removed.push_back(rule);
  }
  return out;
}

std::string localizeCommonVersionChangeType(std::string_view changeType) {
  const std::string kind = toLower(trimSpace(changeType));
  if (kind == "save") return "сохранение";
  if (kind == "seed") return "начальный список";
  if (kind == "rollback") return "откат";
  if (kind == "migration") return "первая архивная копия";
  if (kind.empty()) return "изменение";
  // An unknown type is shown exactly as received, neither trimmed nor lower-cased, so a new kind
  // stays visible to the user.
  return std::string(changeType);
}

std::string commonVersionDisplayText(std::string_view currentVersion, const remoteCommonVersion& entry) {
  std::string text = sformat("Версия %s · %s · правил %d · %s", entry.Version, formatSystemStatusTime(entry.CreatedAt),
                             entry.ItemCount, localizeCommonVersionChangeType(entry.ChangeType));
  // The source version is added whenever it is present, whatever the change type says.
  if (!entry.RestoredFromVersion.empty()) text += " из версии " + entry.RestoredFromVersion;
  if (entry.Version == currentVersion) text += " · ТЕКУЩАЯ";
  return text;
}

std::string formatCommonVersionSnapshot(const std::vector<std::string>& currentList, std::string_view currentVersion,
                                        const remoteCommonVersionSnapshot& snapshot) {
  const CommonVersionComparison diff = compareCommonDomainVersion(currentList, snapshot.Items);
  std::string text = "Версия: " + snapshot.Version;
  if (snapshot.Version == currentVersion) text += " (текущая)";
  text += "\r\nСоздана: " + formatSystemStatusTime(snapshot.CreatedAt) + "\r\n";
  text += "Тип изменения: " + localizeCommonVersionChangeType(snapshot.ChangeType) + "\r\n";
  if (!snapshot.RestoredFromVersion.empty()) text += "Откат из версии: " + snapshot.RestoredFromVersion + "\r\n";
  text += sformat("Правил: %d\r\n", snapshot.Items.size());
  text += sformat("При откате к этой версии: добавить %d · удалить %d · без изменений %d\r\n\r\n", diff.Added.size(),
                  diff.Removed.size(), diff.Unchanged);
  // An empty section is dropped with its heading, so a version equal to the current list shows
  // zero counts followed directly by the full list.
  if (!diff.Added.empty()) {
    text += "Будут добавлены:\r\n";
    for (const std::string& rule : diff.Added) text += "  + " + rule + "\r\n";
    text += "\r\n";
  }
  if (!diff.Removed.empty()) {
    text += "Будут удалены:\r\n";
    for (const std::string& rule : diff.Removed) text += "  - " + rule + "\r\n";
    text += "\r\n";
  }
  text += "Полный список выбранной версии:\r\n";
  // Normalized like the comparison, so rules appear here in the same spelling and order as in the
  // sections above.
  for (const std::string& rule : normalizeDomainRuleList(snapshot.Items)) text += "    " + rule + "\r\n";
  return text;
}

}  // namespace vk
