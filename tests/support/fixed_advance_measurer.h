// A text measurer for the box layout's tests: every code point (Cyrillic as much as Latin) is
// 7 pixels wide and a line 15 pixels high in a 9-point font at 96 DPI, both in proportion to
// the font's size and the DPI (a bold font one pixel wider per code point); wrapping breaks
// at spaces, first fit, and at line breaks.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "guiviews/framework/box_layout.h"

namespace vk::testing {

class FixedAdvanceMeasurer final : public TextMeasurer {
 public:
  static int codePoints(std::string_view s) {
    return static_cast<int>(
        std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
  }
  static int scaled(int at9pt96dpi, const UIFont& font, int dpi) {
    const int points = font.pointSize > 0 ? font.pointSize : 9;
    return (at9pt96dpi * points * dpi + 9 * 96 / 2) / (9 * 96);
  }
  static int advance(const UIFont& font, int dpi) { return scaled(7, font, dpi) + (font.bold ? 1 : 0); }
  static int lineHeight(const UIFont& font, int dpi) { return scaled(15, font, dpi); }

  UISize measure(const std::string& text, const UIFont& font, int wrapWidth, int dpi) const override {
    const int adv = advance(font, dpi);
    std::vector<int> lines;  // code points per line
    std::string_view rest = text;
    for (;;) {
      const auto br = rest.find('\n');
      std::string_view para = rest.substr(0, br);
      if (!para.empty() && para.back() == '\r') para.remove_suffix(1);
      int line = -1;
      std::size_t at = 0;
      while (at <= para.size()) {
        const auto sp = para.find(' ', at);
        const int word = codePoints(para.substr(at, sp == std::string_view::npos ? sp : sp - at));
        if (line < 0) {
          line = word;
        } else if (wrapWidth > 0 && (line + 1 + word) * adv > wrapWidth) {
          lines.push_back(line);
          line = word;
        } else {
          line += 1 + word;
        }
        if (sp == std::string_view::npos) break;
        at = sp + 1;
      }
      lines.push_back(std::max(line, 0));
      if (br == std::string_view::npos) break;
      rest.remove_prefix(br + 1);
    }
    return {*std::max_element(lines.begin(), lines.end()) * adv,
            static_cast<int>(lines.size()) * lineHeight(font, dpi)};
  }
};

}  // namespace vk::testing
