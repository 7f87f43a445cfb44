// The simulated machine's code pages: the same conversion its stand-in programs print with.
#include "platform/code_page.h"
#include "winsim/code_page.h"

namespace vk::platform {

std::string codePageToUTF8(std::string_view bytes, std::uint32_t codePage) {
  return winsim::codePageToUTF8(bytes, codePage);
}

}  // namespace vk::platform
