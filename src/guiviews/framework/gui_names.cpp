/*
 * Builds the window title and the names of the single-instance objects, whose optional tag is
 * first reduced to a small set of ASCII characters.
 */
#include "guiviews/framework/gui_names.h"

#include "base/format.h"
#include "base/text.h"

namespace vk {
namespace {

bool keptInInstancePart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

}  // namespace

std::string mainWindowTitle(std::string_view label) {
  const auto dash = label.find('-');
  // Without a dash the position is npos and substr returns the whole label.
  return std::string(kProductName) + " " + std::string(label.substr(0, dash));
}

std::string sanitizeInstancePart(std::string_view text) {
  const std::string_view t = trimSpace(text);
  std::string out;
  for (std::size_t i = 0; i < t.size();) {
    const auto c = static_cast<unsigned char>(t[i]);
    if (keptInInstancePart(c)) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    out += '_';
    // Skips the whole character, not one byte: the three bytes E2 82 AC followed by \"!\" give
    // \"__\", not four underscores.
    i += decodeRune(t.substr(i)).size;
  }
  return out.empty() ? "unknown" : out;
}

std::string singleInstanceObjectSuffix(std::string_view tag) {
  // Tested before sanitising, which would turn a blank tag into \"unknown\" and so give the suffix
  // \"_unknown\".
  if (trimSpace(tag).empty()) return "";
  return "_" + sanitizeInstancePart(tag);
}

std::string singleInstanceMutexName(std::uint32_t sessionID) {
  return sformat("Local\\%s_GUI_Session_%d%s", kProductName, sessionID, singleInstanceObjectSuffix());
}

std::string singleInstanceEventName(std::uint32_t sessionID) {
  return sformat("Local\\%s_GUI_Activate_Session_%d%s", kProductName, sessionID, singleInstanceObjectSuffix());
}

}  // namespace vk
