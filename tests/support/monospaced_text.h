// What the fixed-width boxes of the window (the DNS live view, the diagnostics report and the
// simple panels' report boxes) must be able to draw in either toolkit: every Russian letter,
// the table's rule "─" and the cut-off mark "…". Each toolkit's test checks the font the box
// really got, not the family it asked for.
#pragma once

#include <string>
#include <vector>

#include "guiviews/framework/ui_description.h"

namespace vk::testing {

inline constexpr const char* kMonospacedSample = "АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдеёжзийклмнопрстуфхцчшщъыьэюя─…";

// The named nodes of the tree that ask for a font family.
inline void collectFontBoxes(const UINode& node, std::vector<std::string>& out) {
  if (!node.name.empty() && !node.fontFamily.empty()) out.push_back(node.name);
  for (const UINode& child : node.children) collectFontBoxes(child, out);
}
inline std::vector<std::string> fontBoxes(const UINode& root) {
  std::vector<std::string> out;
  collectFontBoxes(root, out);
  return out;
}

}  // namespace vk::testing
