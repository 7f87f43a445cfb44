/*
 * Makes GDI fonts on demand and measures texts in them. A font starts as the system's message font
 * for the DPI, takes over what the description sets, and is cached under description and DPI. The
 * cache owns the handles, so callers must not delete them, and it must outlive the measurer's last
 * use.
 */
#include "gui/win32/win32_fonts.h"

#include "platform/win32/wide.h"

namespace vk::gui::win32 {

Win32Fonts::~Win32Fonts() {
  for (auto& [key, font] : fonts_) DeleteObject(font);
}

HFONT Win32Fonts::get(const UIFont& font, int dpi) {
  const auto key = std::make_tuple(font.family, font.pointSize, font.bold, dpi);
  if (auto it = fonts_.find(key); it != fonts_.end()) return it->second;
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  LOGFONTW lf{};
  if (SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, static_cast<UINT>(dpi))) {
    lf = metrics.lfMessageFont;
  } else {
    // A negative height asks for character height without internal leading: 9 points give -12 at
    // 96 DPI and -18 at 144.
    lf.lfHeight = -MulDiv(9, dpi, 72);
    lf.lfWeight = FW_NORMAL;
    lf.lfCharSet = DEFAULT_CHARSET;
    wcscpy_s(lf.lfFaceName, L"Tahoma");
  }
  if (!font.family.empty()) {
    // LF_FACESIZE counts the terminator, so a name has at most 31 units; a longer or unconvertible
    // one keeps the default face.
    if (auto family = platform::win32::toWide(font.family); family && family->size() < LF_FACESIZE) {
      wcscpy_s(lf.lfFaceName, family->c_str());
      lf.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
    }
  }
  if (font.pointSize > 0) lf.lfHeight = -MulDiv(font.pointSize, dpi, 72);
  if (font.bold) lf.lfWeight = FW_BOLD;
  lf.lfQuality = CLEARTYPE_QUALITY;
  HFONT made = CreateFontIndirectW(&lf);
  // Not cached, so the next call tries again and the destructor never meets a stock object.
  if (made == nullptr) return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  fonts_.emplace(key, made);
  return made;
}

GdiTextMeasurer::GdiTextMeasurer(Win32Fonts& fonts) : fonts_(fonts), dc_(CreateCompatibleDC(nullptr)) {}

GdiTextMeasurer::~GdiTextMeasurer() {
  if (dc_ != nullptr) DeleteDC(dc_);
}

UISize GdiTextMeasurer::measure(const std::string& text, const UIFont& font, int wrapWidth, int dpi) const {
  if (dc_ == nullptr) return {};
  const HGDIOBJ old = SelectObject(dc_, fonts_.get(font, dpi));
  UISize size;
  const auto wide = platform::win32::toWide(text);
  // Empty or unconvertible text still takes the height of one line.
  if (!wide || wide->empty()) {
    TEXTMETRICW tm{};
    GetTextMetricsW(dc_, &tm);
    size = {0, tm.tmHeight};
  } else {
    // The flags the static controls draw their texts with.
    RECT r{0, 0, wrapWidth > 0 ? wrapWidth : 0, 0};
    UINT flags = DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS | DT_LEFT;
    if (wrapWidth > 0) flags |= DT_WORDBREAK;
    DrawTextW(dc_, wide->c_str(), static_cast<int>(wide->size()), &r, flags);
    size = {static_cast<int>(r.right - r.left), static_cast<int>(r.bottom - r.top)};
  }
  // The font must leave the DC, since GDI does not delete a selected font.
  SelectObject(dc_, old);
  return size;
}

}  // namespace vk::gui::win32
