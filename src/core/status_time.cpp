#include "core/status_time.h"

#include "base/format.h"
#include "base/text.h"
#include "base/time_format.h"
#include "platform/environment.h"

namespace vk {

std::string formatSystemStatusTime(std::string_view text) {
  const std::string_view trimmed = trimSpace(text);
  if (trimmed.empty()) return "время неизвестно";
  auto instant = parseRFC3339(trimmed);
  if (!instant) return std::string(trimmed);
  const std::tm tm = platform::localCalendar(*instant);
  return sformat("%02d.%02d.%04d %02d:%02d:%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                 tm.tm_sec);
}

}  // namespace vk
