#include <idn2.h>

#include <cstdlib>
#include <memory>

#include "base/text.h"
#include "platform/idn.h"

namespace vk::platform {

std::optional<std::string> idnLabelToASCII(std::string_view label) {
  // The library takes NUL-terminated text: a label holding a NUL is no name.
  if (label.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string input(label);
  char* raw = nullptr;
  // No STD3 flag: this version drops the ASCII it refuses instead of failing; the rule grammar
  // judges the ASCII of the result.
  const int rc = idn2_to_ascii_8z(input.c_str(), &raw, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  const std::unique_ptr<char, decltype(&std::free)> owned(raw, std::free);
  if (rc != IDN2_OK || raw == nullptr) return std::nullopt;
  return toLower(raw);
}

}  // namespace vk::platform
