// Whether a Qt font serves a fixed-width box as the user needs it, whatever fonts the machine
// has: a fixed pitch, and its own glyphs (not a fallback's) for every character of the text.
// The family fontconfig picks for the asked one is left open on purpose.
#pragma once

#include <gtest/gtest.h>

#include <QFont>
#include <QFontInfo>
#include <QRawFont>
#include <QString>
#include <ios>
#include <sstream>

namespace vk::gui::qttest {

inline ::testing::AssertionResult fixedPitchFontHolding(const QFont& font, const QString& text) {
  const QRawFont raw = QRawFont::fromFont(font);
  if (!raw.isValid()) return ::testing::AssertionFailure() << "no font was found for the asked one";
  const std::string family = raw.familyName().toStdString();
  if (!QFontInfo(font).fixedPitch()) return ::testing::AssertionFailure() << family << " has no fixed pitch";
  std::ostringstream lacking;
  for (const char32_t c : text.toStdU32String()) {
    if (c == U'\n' || c == U'\r' || c == U'\t') continue;
    if (!raw.supportsCharacter(static_cast<uint>(c))) lacking << " U+" << std::hex << static_cast<unsigned>(c);
  }
  if (!lacking.str().empty()) return ::testing::AssertionFailure() << family << " lacks" << lacking.str();
  return ::testing::AssertionSuccess();
}

}  // namespace vk::gui::qttest
