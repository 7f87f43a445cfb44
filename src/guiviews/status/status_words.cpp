/*
 * Translates the service's codes through constant tables, one for each localiser. Three localisers
 * share a look-up that folds blanks and case and differ only in table and blank text. Recovery
 * actions are matched exactly in a loop of their own, because one of them carries a value after a
 * prefix.
 */
#include "guiviews/status/status_words.h"

#include <utility>

#include "base/text.h"

namespace vk {
namespace status_words {

using WordTable = std::pair<std::string_view, std::string_view>;

// The code trimmed and lower-cased; a blank one gives `blank`; an unknown one comes back whole.
template <std::size_t N>
std::string foldedLookUp(std::string_view code, const WordTable (&table)[N], std::string_view blank) {
  // Only the input is folded, so the keys in the tables must be lower-case and free of outer
  // blanks: " Config_Update " becomes "config_update" and matches.
  const std::string word = toLower(trimSpace(code));
  if (word.empty()) return std::string(blank);
  for (const auto& [from, to] : table) {
    if (word == from) return std::string(to);
  }
  // The original code, not the folded word, so that an unlisted build such as "15.13.35-Network"
  // keeps its capital letter.
  return std::string(code);
}

}  // namespace status_words

using status_words::WordTable;

std::string localizeConfigApplyReason(std::string_view code) {
  static constexpr WordTable kReasons[] = {
      {"runtime_init", "инициализация"},
      {"config_update", "обновление настроек"},
      {"service_start", "запуск службы"},
      {"dns_proxy_start", "запуск DNS-Прокси"},
  };
  return status_words::foldedLookUp(code, kReasons, "не указана");
}

std::string localizeBuildMarker(std::string_view code) {
  static constexpr WordTable kMarkers[] = {
      {"missing", "файл отсутствует"},
      {"offline", "служба недоступна"},
      {"unknown", "не определена"},
      {"different", "другая сборка"},
  };
  return status_words::foldedLookUp(code, kMarkers, "");
}

std::string localizeRecoveryReason(std::string_view code) {
  static constexpr WordTable kReasons[] = {
      {"periodic", "периодическая проверка"},
      {"service_start", "запуск службы"},
      {"not_checked_yet", "ещё не проверялось"},
      {"diagnostics_report", "самодиагностика"},
  };
  return status_words::foldedLookUp(code, kReasons, "не указана");
}

std::string localizeRecoveryAction(std::string_view code) {
  static constexpr WordTable kActions[] = {
      {"dns_backup_waiting_for_confirmation", "повторный запуск DNS приостановлен до проверки резервной копии"},
      {"start_dns_proxy", "запущен DNS-Прокси"},
      {"dns_proxy_start_in_progress", "ожидание завершения запуска DNS-Прокси"},
      {"stop_dns_proxy", "остановлен DNS-Прокси"},
      {"restore_system_dns", "восстановлен системный DNS"},
      {"start_app_autoroute_worker", "запущена автоматическая маршрутизация"},
      {"stop_app_autoroute_worker", "остановлена автоматическая маршрутизация"},
  };
  // No folding and no blank text here: "Start_DNS_Proxy" matches nothing and, like an empty code,
  // falls through to the last line.
  for (const auto& [from, to] : kActions) {
    if (code == from) return std::string(to);
  }
  constexpr std::string_view kCleanup = "cleanup_expired_routes:";
  // The rest after the prefix is appended unchecked: "cleanup_expired_routes:3" gives "удалены
  // истёкшие маршруты: 3", and nothing after the colon leaves the text ending in a blank.
  if (startsWith(code, kCleanup)) return "удалены истёкшие маршруты: " + std::string(code.substr(kCleanup.size()));
  return std::string(code);
}

}  // namespace vk
