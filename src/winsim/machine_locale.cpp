/*
 * Turns the machine document into a language, a console code page and a time scale. Each field is
 * checked by itself, so one bad value falls back without spoiling the others.
 */
#include "winsim/machine_locale.h"

#include <array>
#include <cmath>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/ascii.h"

namespace vk::winsim {
namespace {

// Past this a simulated wait would only stall the caller.
constexpr double kMaxTimeScale = 100.0;

// Keyed by primary subtag in lower case. Keep the size equal to the number of rows: a larger one
// would add pairs with an empty name and page 0, which an empty language would match.
constexpr std::array<std::pair<std::string_view, std::uint32_t>, 8> kOEMCodePages = {{
    {"en", 437},
    {"de", 850},
    {"fr", 850},
    {"ru", 866},
    {"tr", 857},
    {"ja", 932},
    {"zh", 936},
    {"ko", 949},
}};

}  // namespace

std::string primaryLanguage(std::string_view language) {
  // Without a separator this is npos, and substr then takes the whole text.
  const std::size_t dash = language.find_first_of("-_");
  return asciiLowerCopy(language.substr(0, dash));
}

std::uint32_t oemCodePageOf(std::string_view language) {
  const std::string primary = primaryLanguage(language);
  for (const auto& [name, codePage] : kOEMCodePages) {
    if (primary == name) return codePage;
  }
  return 437;
}

MachineLocale machineLocaleOf(const nlohmann::ordered_json& doc) {
  MachineLocale locale;
  if (!doc.is_object()) return locale;
  if (auto it = doc.find("uiLanguage"); it != doc.end() && it->is_string() && !it->get<std::string>().empty()) {
    locale.language = it->get<std::string>();
  }
  // Derived from the language first, so that a valid oemCodePage below can override it and an
  // invalid one leaves it standing.
  locale.codePage = oemCodePageOf(locale.language);
  if (auto it = doc.find("oemCodePage"); it != doc.end() && it->is_number_integer()) {
    const auto value = it->get<std::int64_t>();
    if (value > 0 && value <= 65535) locale.codePage = static_cast<std::uint32_t>(value);
  }
  if (auto it = doc.find("timeScale"); it != doc.end() && it->is_number()) {
    const double value = it->get<double>();
    if (std::isfinite(value) && value >= 0 && value <= kMaxTimeScale) locale.timeScale = value;
  }
  return locale;
}

Result<MachineLocale> readMachineLocale(const Machine& machine) {
  auto doc = machine.readState(Doc::machine);
  if (!doc) return fail(doc.error());
  return machineLocaleOf(*doc);
}

}  // namespace vk::winsim
