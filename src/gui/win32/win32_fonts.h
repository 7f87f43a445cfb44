// The fonts the Win32 controls are drawn and measured in: a described family, size and weight,
// else the system's message font, both for a DPI. One cache per window; its fonts live as long
// as it does.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <tuple>

#include "guiviews/framework/box_layout.h"

namespace vk::gui::win32 {

class Win32Fonts {
 public:
  Win32Fonts() = default;
  ~Win32Fonts();
  Win32Fonts(const Win32Fonts&) = delete;
  Win32Fonts& operator=(const Win32Fonts&) = delete;

  // Never null: where a font cannot be made, the stock GUI font stands in.
  HFONT get(const UIFont& font, int dpi);

 private:
  std::map<std::tuple<std::string, int, bool, int>, HFONT> fonts_;
};

// Measures texts with GDI in the fonts of the cache, as the controls draw them.
class GdiTextMeasurer final : public TextMeasurer {
 public:
  explicit GdiTextMeasurer(Win32Fonts& fonts);
  ~GdiTextMeasurer() override;
  GdiTextMeasurer(const GdiTextMeasurer&) = delete;
  GdiTextMeasurer& operator=(const GdiTextMeasurer&) = delete;

  UISize measure(const std::string& text, const UIFont& font, int wrapWidth, int dpi) const override;

 private:
  Win32Fonts& fonts_;
  HDC dc_ = nullptr;
};

}  // namespace vk::gui::win32
