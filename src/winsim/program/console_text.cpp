/*
 * Measures text by stepping over one decoded rune at a time, counting steps.
 */
#include "winsim/program/console_text.h"

#include "base/text.h"

namespace vk::winsim {

std::size_t consoleColumns(std::string_view utf8) {
  std::size_t n = 0;
  while (!utf8.empty()) {
    utf8.remove_prefix(decodeRune(utf8).size);
    ++n;
  }
  return n;
}

}  // namespace vk::winsim
