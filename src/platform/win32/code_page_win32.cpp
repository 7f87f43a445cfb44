#include <windows.h>

#include <climits>

#include "base/text.h"
#include "platform/code_page.h"
#include "platform/win32/wide.h"

namespace vk::platform {
namespace {

// Windows gives 0 to 3 the meaning "the current ANSI/OEM/Mac/thread code page"; no real code
// page has a number below 37.
constexpr std::uint32_t kLowestCodePage = 37;

}  // namespace

std::string codePageToUTF8(std::string_view bytes, std::uint32_t codePage) {
  if (bytes.empty()) return {};
  if (codePage == kUTF8CodePage || codePage < kLowestCodePage || bytes.size() > INT_MAX) return toValidUTF8(bytes);
  const int size = static_cast<int>(bytes.size());
  // Without MB_ERR_INVALID_CHARS an unmapped byte becomes the code page's default character.
  const int wide = MultiByteToWideChar(codePage, 0, bytes.data(), size, nullptr, 0);
  if (wide <= 0) return toValidUTF8(bytes);
  std::wstring text(static_cast<std::size_t>(wide), L'\0');
  if (MultiByteToWideChar(codePage, 0, bytes.data(), size, text.data(), wide) != wide) return toValidUTF8(bytes);
  return win32::fromWide(text);
}

}  // namespace vk::platform
