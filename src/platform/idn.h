// Domain names written with letters outside ASCII, in the form DNS queries carry them, as the
// system's own conversion gives it: IdnToAscii on Windows, libidn2 (UTS #46, non-transitional)
// on Linux. Compatibility forms are folded as the mapping folds them (full-width letters and
// digits become ASCII, letters become lower case), and a label still outside ASCII becomes
// "xn--" and its punycode.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vk::platform {

// One label, holding at least one character outside ASCII (an ASCII label is the caller's to
// judge); nullopt when the conversion refuses it (a character no name may hold, too long).
std::optional<std::string> idnLabelToASCII(std::string_view label);

// The whole name: split at "." and at the full stops the mapping reads as one (U+3002, U+FF0E,
// U+FF61); ASCII labels kept as they are, the others through idnLabelToASCII. nullopt for text
// that is not UTF-8, a name of more than kMaxIDNInputBytes, or a label the conversion refuses.
std::optional<std::string> domainNameToASCII(std::string_view name);

// Far beyond any name a rule may hold (253 bytes in ASCII), so that no hostile text of megabytes
// reaches the conversion.
inline constexpr std::size_t kMaxIDNInputBytes = 1024;

}  // namespace vk::platform
