// Whether the font a control draws with serves a fixed-width box as the user needs it, whatever
// fonts the machine (or wine's prefix) has: a fixed pitch, and its own glyphs for every character
// of the text (GDI's glyph lookup links no other font). The face the system picked for the asked
// one is left open on purpose.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <ios>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win32/wide.h"

namespace vk::gui::win32::testing {

inline ::testing::AssertionResult fixedPitchFontHolding(HWND control, const std::wstring& text) {
  std::wstring drawn;
  for (const wchar_t c : text) {
    if (c != L'\r' && c != L'\n' && c != L'\t') drawn.push_back(c);
  }
  HDC dc = GetDC(control);
  const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
  wchar_t face[LF_FACESIZE] = {};
  GetTextFaceW(dc, LF_FACESIZE, face);
  TEXTMETRICW metrics{};
  const bool measured = GetTextMetricsW(dc, &metrics) != 0;
  std::vector<WORD> glyphs(drawn.size() + 1);
  const DWORD got =
      GetGlyphIndicesW(dc, drawn.c_str(), static_cast<int>(drawn.size()), glyphs.data(), GGI_MARK_NONEXISTING_GLYPHS);
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  const std::string faceName = platform::win32::fromWide(face);
  if (!measured) return ::testing::AssertionFailure() << "no metrics for " << faceName;
  // The pitch bit set means a variable pitch.
  if ((metrics.tmPitchAndFamily & TMPF_FIXED_PITCH) != 0) {
    return ::testing::AssertionFailure() << faceName << " has no fixed pitch";
  }
  if (got != drawn.size()) return ::testing::AssertionFailure() << faceName << ": no glyph lookup";
  std::ostringstream lacking;
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    if (glyphs[i] == 0xFFFF) lacking << " U+" << std::hex << static_cast<unsigned>(drawn[i]);
  }
  if (!lacking.str().empty()) return ::testing::AssertionFailure() << faceName << " lacks" << lacking.str();
  return ::testing::AssertionSuccess();
}

}  // namespace vk::gui::win32::testing
