#include <array>

#include "base/text.h"
#include "platform/idn.h"
#include "platform/win32/wide.h"

namespace vk::platform {

std::optional<std::string> idnLabelToASCII(std::string_view label) {
  Result<std::wstring> wide = win32::toWide(label);
  if (!wide || wide->empty()) return std::nullopt;
  // Far beyond the 63 characters a label may have; a longer result is refused by the call.
  std::array<wchar_t, 256> out{};
  const int written =
      ::IdnToAscii(0, wide->c_str(), static_cast<int>(wide->size()), out.data(), static_cast<int>(out.size()));
  if (written <= 0) return std::nullopt;
  // Names are matched in lower case; the call keeps the case of what it leaves in ASCII.
  return toLower(win32::fromWide(std::wstring_view(out.data(), static_cast<std::size_t>(written))));
}

}  // namespace vk::platform
