// The small words the window's views share: a flag as "да" or "нет", and "не задан" for a
// blank text.
#pragma once

#include <string>
#include <string_view>

#include "base/text.h"

namespace vk {

inline const char* yesNo(bool on) { return on ? "да" : "нет"; }

// The text trimmed, or "не задан" when nothing is left.
inline std::string orNotSet(std::string_view text) {
  const std::string_view t = trimSpace(text);
  return t.empty() ? std::string("не задан") : std::string(t);
}

}  // namespace vk
