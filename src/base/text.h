// UTF-8 text helpers. Invalid UTF-8 bytes are kept as they are (never dropped or replaced),
// so a round trip through these functions never loses input; only toValidUTF8 replaces them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vk {

// Removes leading and trailing white space, Unicode spaces included (U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000, and ASCII \t \n \v \f \r space).
std::string_view trimSpace(std::string_view s);
bool isSpaceRune(char32_t r);
// A control character (Cc), a format character (Cf: the invisible ones such as U+200B, U+00AD,
// U+FEFF and the direction marks and overrides such as U+202E), or a line or paragraph
// separator (U+2028, U+2029).
bool isFormatOrControlRune(char32_t r);

// Unicode lower case (at least Latin, Latin-1/Extended, Greek and Cyrillic; ASCII fast path).
std::string toLower(std::string_view s);
// Comparison without regard to case by simple Unicode case folding.
bool equalFold(std::string_view a, std::string_view b);
bool hasPrefixFold(std::string_view s, std::string_view prefix);

bool isValidUTF8(std::string_view s);
// The text with every byte that is not part of a valid UTF-8 sequence written as U+FFFD, one
// per byte, as the JSON writer and Go's decoder treat such bytes.
std::string toValidUTF8(std::string_view s);

// One step of a UTF-8 walk: the rune at the start of s and its length in bytes. An invalid or
// truncated sequence gives valid == false and size 1, so walkers can keep that byte as it is.
struct DecodedRune {
  char32_t rune = 0;
  std::size_t size = 0;
  bool valid = false;
};
DecodedRune decodeRune(std::string_view s);
// Appends the UTF-8 form of r (a surrogate or a value past U+10FFFF appends U+FFFD).
void appendRune(std::string& out, char32_t r);
// The simple Unicode lower case and case fold of one rune.
char32_t toLowerRune(char32_t r);
char32_t foldRune(char32_t r);

// Code points in s; a byte that is not UTF-8 counts as one.
std::size_t runeCount(std::string_view s);
// The byte offset of code point n (s.size() when s has fewer).
std::size_t runeOffset(std::string_view s, std::size_t n);

// Splits on "\n", dropping a "\r" before it; the last piece is kept even when empty.
std::vector<std::string> splitRawLines(std::string_view s);
// Joins with the separator.
std::string join(const std::vector<std::string>& parts, std::string_view sep);

bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);

// A decimal integer with an optional sign and nothing around it ("-12", "+7"), within 64 bits;
// nullopt for anything else.
std::optional<std::int64_t> parseDecimalInt64(std::string_view s);

}  // namespace vk
