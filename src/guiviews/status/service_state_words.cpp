/*
 * Puts the service's state and start mode into Russian through one shared look-up over small
 * constant tables. The look-up trims a copy for matching, so an unknown word returns with its own
 * blanks and case, while a blank input gets the caller's fallback text. The wording for a service
 * not shown as installed reuses the state table for two states only.
 */
#include "guiviews/status/service_state_words.h"

#include <utility>

#include "base/text.h"

namespace vk {
namespace {

template <std::size_t N>
std::string lookUp(std::string_view input, const std::pair<std::string_view, std::string_view> (&table)[N],
                   std::string_view blank) {
  const std::string_view word = trimSpace(input);
  if (word.empty()) return std::string(blank);
  for (const auto& [from, to] : table) {
    if (equalFold(word, from)) return std::string(to);
  }
  return std::string(input);
}

}  // namespace

std::string localizedServiceState(std::string_view state) {
  static constexpr std::pair<std::string_view, std::string_view> kStates[] = {
      {"running", "работает"},
      {"stopped", "остановлена"},
      {"paused", "приостановлена"},
      {"startpending", "запускается"},
      {"stoppending", "останавливается"},
      {"installed", "установлена"},
      {"notinstalled", "не установлена"},
      {"scqueryerror", "ошибка проверки состояния"},
      {"unknown", "состояние неизвестно"},
  };
  return lookUp(state, kStates, "состояние неизвестно");
}

std::string localizedServiceStartMode(std::string_view mode) {
  static constexpr std::pair<std::string_view, std::string_view> kModes[] = {
      {"auto", "автоматически"},
      {"manual", "вручную"},
      {"disabled", "отключён"},
  };
  return lookUp(mode, kModes, "неизвестно");
}

std::string serviceNotInstalledWords(const WindowsServiceInfo& info) {
  // Only these two states keep their own words: " scqueryerror " gives "ошибка проверки
  // состояния", while "Stopped" or a blank state falls through to "не установлена".
  for (const std::string_view state : {"SCQueryError", "Unknown"}) {
    if (equalFold(trimSpace(info.State), state)) return localizedServiceState(state);
  }
  return "не установлена";
}

}  // namespace vk
