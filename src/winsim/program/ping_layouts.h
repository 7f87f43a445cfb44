// What ping.exe prints in the languages of Windows: every layout keeps "TTL=" and the address
// itself, the rest moves with the language.
#pragma once

#include <string_view>

namespace vk::winsim {

// Formats with %s for an address and %d for counts; "%%" is a percent sign.
struct PingLayout {
  std::string_view language;  // primary subtag: "en", "de", ...
  std::string_view header;    // %s target
  std::string_view reply;     // %s target
  std::string_view timedOut;
  std::string_view unreachable;  // %s the machine's own address
  std::string_view statistics;   // %s target
  std::string_view packets;      // %d sent, received, lost, loss percent
  std::string_view roundTrip;
  std::string_view times;
};

// The layout of the language's Windows; English for a language it does not know.
const PingLayout& pingLayoutFor(std::string_view primaryLanguage);

}  // namespace vk::winsim
