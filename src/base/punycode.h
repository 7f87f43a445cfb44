// The ASCII form of an internationalised domain name, as DNS queries carry it: each label with
// a character outside ASCII becomes "xn--" and its punycode (RFC 3492); ASCII labels stay.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vk {

// Labels are split at "." and taken as they are (no case mapping: callers lower-case first).
// nullopt for text that is not valid UTF-8, or a label too long to encode.
std::optional<std::string> domainNameToASCII(std::string_view name);

}  // namespace vk
