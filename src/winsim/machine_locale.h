// The simulated machine's language and console, from machine.json:
//   "uiLanguage"   the display language ("en-US", "ru-RU", "de-DE", ...); the stand-in programs
//                  print the layouts of its Windows
//   "oemCodePage"  the console's code page; unset: the one Windows has for that language
//                  (866 for Russian, 850 for German, 932 for Japanese, ...)
//   "timeScale"    how fast the simulated programs' waits pass: 1 as on Windows (ping.exe takes
//                  its seconds), 0.01 a hundred times faster, 0 at once; tests lower it
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "base/result.h"
#include "winsim/state.h"

namespace vk::winsim {

struct MachineLocale {
  std::string language = "en-US";
  std::uint32_t codePage = 437;
  double timeScale = 1.0;
};

// Values of the wrong type or out of range fall back to the defaults.
MachineLocale machineLocaleOf(const nlohmann::ordered_json& machineDoc);
Result<MachineLocale> readMachineLocale(const Machine& machine);

// The OEM code page of Windows in that language; 437 for one it does not know.
std::uint32_t oemCodePageOf(std::string_view language);
// The language's primary subtag in lower case: "ru" for "ru-RU".
std::string primaryLanguage(std::string_view language);

}  // namespace vk::winsim
