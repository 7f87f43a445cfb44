#include <string>

#include "base/ascii.h"
#include "systemdns/dns_windows.h"

namespace vk {

Result<std::string> parseWindowsDNSSource(std::string_view output) {
  std::optional<std::string> mode;
  while (true) {
    const auto nl = output.find('\n');
    const std::string_view line = output.substr(0, nl);
    const auto colon = line.find(':');
    if (line.starts_with("    ") && colon != std::string_view::npos) {
      // Only ASCII is upper-cased: the test needs the Latin words, and localised text (UTF-8, as
      // the runner decoded it from the console's code page) passes through untouched.
      const std::string label = asciiUpperCopy(line.substr(0, colon));
      if (label.find("DNS") != std::string::npos) {
        if (mode) return fail("Windows вернула несколько строк режима DNS");
        mode = label.find("DHCP") != std::string::npos ? "automatic" : "static";
      }
    }
    if (nl == std::string_view::npos) break;
    output.remove_prefix(nl + 1);
  }
  if (!mode) return fail("не удалось достоверно определить режим DNS Windows; настройки не изменены");
  return *mode;
}

}  // namespace vk
