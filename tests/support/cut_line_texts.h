// Status lines too long for their places in either window, each with a short text that fits,
// for the tests of what the pointer shows over a line cut and over one shown whole.
#pragma once

#include <string>
#include <vector>

#include "guiviews/framework/main_window_description.h"

namespace vk::testing {

struct CutLineCase {
  std::string slot, longer, shorter;
};

inline const std::string kLongServiceLine =
    "Служба: работает, запуск — автоматически, PID=4242, сборка=15.13.35-network-link-changes, "
    "последняя проверка только что, восстановление не требуется";

inline std::vector<CutLineCase> cutLineCases() {
  return {
      {lampLabelSlot(0), kLongServiceLine, "Служба: работает"},
      {lampLabelSlot(5),
       "DNS-Прокси: работает=да, адрес=127.0.0.1:53, ревизия=3, правил=120, запросов=99999, совпадений=4321",
       "DNS-Прокси: да"},
      {"updateStatusLabel", "Обновления: сервер временно недоступен, следующая попытка через 10 минут, версия 15.13.35",
       "Обновления: нет"},
  };
}

}  // namespace vk::testing
