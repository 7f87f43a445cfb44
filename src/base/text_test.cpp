/*
 * Tests the text helpers, mostly through tables of input and expected result that a loop runs
 * through, printing the failing input with each mismatch. Many cases sit on edges: empty text,
 * truncated or invalid bytes, runes whose case partner has another byte length, and the first
 * value past a limit. Invalid input is written with hex escapes, so the exact bytes are visible.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vk {
namespace {

// Input and expected output, shared by the trimming and lower-casing tests.
struct TrimCase {
  std::string in;
  std::string want;
};

TEST(TrimSpace, RemovesASCIIAndUnicodeSpacesAtBothEnds) {
  const std::vector<TrimCase> cases = {
      {"", ""},
      {"  \t\r\n\v\f", ""},
      {" a b ", "a b"},
      {"\u00a0\u3000слово\u2028\u0085", "слово"},
      {"\u2000\u200a\u202f\u205f\u1680x\u2029", "x"},
      {"\u200bx\u200b", "\u200bx\u200b"},  // zero-width space is not white space
      {"\xff x \xfe", "\xff x \xfe"},      // invalid bytes stop the trim
      {" \xff ", "\xff"},
      {" \xe2\x80", "\xe2\x80"},         // truncated sequence at the end stays
      {" \u00a0\tx y\u3000 \n", "x y"},  // ASCII and other spaces taken in turn at each end
  };
  for (const auto& c : cases) EXPECT_EQ(trimSpace(c.in), c.want) << c.in;
  // Every ASCII byte is trimmed exactly when it is white space.
  for (int b = 0; b < 0x80; ++b) {
    // Built by count and character, so that byte 0 gives a string of length one rather than an
    // empty one.
    const std::string one(1, static_cast<char>(b));
    EXPECT_EQ(trimSpace(one).empty(), isSpaceRune(static_cast<char32_t>(b))) << b;
    // The x stops the trim from the front at once, so this exercises the loop that works from the
    // back: size 1 means the byte was removed, 2 that it was kept.
    EXPECT_EQ(trimSpace("x" + one).size(), isSpaceRune(static_cast<char32_t>(b)) ? 1u : 2u) << b;
  }
}

TEST(IsSpaceRune, MatchesTheUnicodeWhiteSpaceSet) {
  for (char32_t r :
       {U' ', U'\t', U'\n', U'\v', U'\f', U'\r', char32_t{0x85}, char32_t{0xA0}, char32_t{0x1680}, char32_t{0x2000},
        char32_t{0x200A}, char32_t{0x2028}, char32_t{0x2029}, char32_t{0x202F}, char32_t{0x205F}, char32_t{0x3000}}) {
    EXPECT_TRUE(isSpaceRune(r)) << static_cast<unsigned>(r);
  }
  // 0x1FFF and 0x200B are the neighbours of the block 0x2000..0x200A and catch a range that is one
  // too wide.
  for (char32_t r : {U'a', U'\0', char32_t{0x200B}, char32_t{0x180E}, char32_t{0xFEFF}, char32_t{0x1FFF}}) {
    EXPECT_FALSE(isSpaceRune(r)) << static_cast<unsigned>(r);
  }
}

// Covers mappings that change the byte length, such as Ⱥ growing and the Kelvin sign shrinking.
// The literal with invalid bytes is split into pieces because a hex escape takes in every hex
// digit after it, so C and d would otherwise become part of \xff.
TEST(ToLower, MapsLatinGreekAndCyrillic) {
  const std::vector<TrimCase> cases = {
      {"", ""},
      {"ABC xyz 09_-", "abc xyz 09_-"},
      {"ÀÉÎÕÜÝÞ ÆØ", "àéîõüýþ æø"},
      {"ĀĂĄĆŁŃŒŠŸŹŽ", "āăąćłńœšÿźž"},
      {"ƁƑǄǅǇ ȀȂȺ", "ɓƒǆǆǉ ȁȃⱥ"},
      {"İ", "i"},  // simple mapping, not "i̇"
      {"ΑΒΓΔΣΩ ΆΈΪ", "αβγδσω άέϊ"},
      {"ΣΑΣ", "σασ"},  // per rune: no final-sigma context
      {"ПРИВЕТ, МИР ЁЖ ЄЇЎ Ѣ Ґ Ӂ", "привет, мир ёж єїў ѣ ґ ӂ"},
      {"ß ẞ", "ß ß"},
      {"K\u212a", "kk"},  // Kelvin sign
      {"Ab\xff"
       "Cd\xc3",
       "ab\xff"
       "cd\xc3"},
  };
  for (const auto& c : cases) EXPECT_EQ(toLower(c.in), c.want) << c.in;
}

// The prefix test reuses this with a as the text and b as the prefix.
struct FoldCase {
  std::string a;
  std::string b;
  bool equal;
};

TEST(EqualFold, ComparesBySimpleCaseFolding) {
  const std::vector<FoldCase> cases = {
      {"", "", true},
      {"Go", "GO", true},
      {"go", "go ", false},
      {"ΣΑΣ", "σας", true},  // final sigma folds to sigma
      {"ς", "Σ", true},
      {"Ёлка", "ёЛКА", true},
      {"ёлка", "елка", false},
      {"ÄÖÜ", "äöü", true},
      {"Straße", "STRASSE", false},  // no full folding
      {"\u212a", "k", true},         // Kelvin sign, three bytes against one
      {"ſ", "S", true},
      {"µ", "Μ", true},  // micro sign and capital mu
      {"İ", "i", false},
      {"a\xff", "A\xff", true},
      {"a\xff", "a\xfe", false},
      {"\xff", "\xef\xbf\xbd", false},  // an invalid byte is not U+FFFD
      {"Πρόγραμμα", "ΠΡΌΓΡΑΜΜΑ", true},
  };
  // Both orders are checked, as the two sides are decoded and advanced separately and may differ
  // in length.
  for (const auto& c : cases) {
    EXPECT_EQ(equalFold(c.a, c.b), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(equalFold(c.b, c.a), c.equal) << c.b << " vs " << c.a;
  }
}

// In the last case the text is a lone lead byte of the prefix's rune: it compares as an invalid
// byte, not as a partial match. The Kelvin sign case has a one-byte k matching three bytes of
// text.
TEST(HasPrefixFold, MatchesRuneByRune) {
  const std::vector<FoldCase> cases = {
      {"--Service", "--service", true}, {"--SERVICE=x", "--service", true}, {"--serv", "--service", false},
      {"anything", "", true},           {"\u212aelvin", "ke", true},        {"ПРОКСИ-DNS", "прокси", true},
      {"прок", "прокси", false},        {"\xc3", "\xc3\xa4", false},
  };
  for (const auto& c : cases) EXPECT_EQ(hasPrefixFold(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

// The malformed inputs fail at different checks in decodeRune: C0 is refused as a lead byte, E0 80
// AF is below the minimum for its length, and ED A0 80 assembles to a surrogate. The text with a
// NUL inside is given an explicit length, since construction from a bare literal would stop at the
// NUL.
TEST(IsValidUTF8, RefusesMalformedSequences) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {"ascii", true},
      {"кириллица ✓ 😀", true},
      {"\xc0\xaf", false},          // overlong slash
      {"\xe0\x80\xaf", false},      // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // past U+10FFFF
      {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF
      {"\xe2\x82", false},          // truncated
      {"\x80", false},              // stray continuation
      {"a\xfe", false},
      {std::string("nul\0inside", 10), true},
  };
  for (const auto& [s, valid] : cases) EXPECT_EQ(isValidUTF8(s), valid) << s;
}

// In the CP1251 case bytes such as CF look like lead bytes, but no continuation byte follows them,
// so each of the nine letters is replaced by itself.
TEST(ToValidUTF8, ReplacesEachStrayByte) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"кириллица ✓ 😀", "кириллица ✓ 😀"},
      {"C:\\\xcf\xf0\xee\xe3\xf0\xe0\xec\xec\xfb",
       "C:\\\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},  // CP1251
      {"\x8f\xe0\xa8", "\uFFFD\uFFFD\uFFFD"},                          // code page 866
      {"a\xe2\x82", "a\uFFFD\uFFFD"},                                  // truncated sequence: one per byte
      {"\xed\xa0\x80x", "\uFFFD\uFFFD\uFFFDx"},                        // surrogate
      {std::string("nul\0kept", 9), std::string("nul\0kept", 9)},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(toValidUTF8(in), want) << in;
    // Holds whatever the expected text says, so a mistake in the table cannot hide invalid output.
    EXPECT_TRUE(isValidUTF8(toValidUTF8(in)));
  }
}

TEST(DecodeRune, GivesRuneAndLength) {
  EXPECT_EQ(decodeRune("я!").rune, U'я');
  EXPECT_EQ(decodeRune("я!").size, 2u);
  EXPECT_TRUE(decodeRune("😀").valid);
  EXPECT_EQ(decodeRune("😀").size, 4u);
  // E2 announces three bytes, but 28 is an ordinary parenthesis; size 1 leaves it to be decoded
  // next instead of being lost with the bad byte.
  const DecodedRune bad = decodeRune("\xe2\x28\xa1");
  EXPECT_FALSE(bad.valid);
  EXPECT_EQ(bad.size, 1u);
}

TEST(AppendRune, EncodesAndReplacesInvalidValues) {
  std::string out;
  // The first four runes need one, two, three and four bytes, so every branch of the encoder runs;
  // the surrogate and the value past the maximum each become U+FFFD.
  for (char32_t r : {U'a', U'ж', U'€', U'😀', char32_t{0xD800}, char32_t{0x110000}}) appendRune(out, r);
  EXPECT_EQ(out, "aж€😀\ufffd\ufffd");
}

// The expected lists show that a final newline yields an extra empty piece and that only the one
// carriage return right before a newline goes.
TEST(SplitLines, SplitsOnNewlinesAndDropsCarriageReturns) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"", {""}},
      {"a", {"a"}},
      {"a\nb", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b", ""}},
      {"\n\n", {"", "", ""}},
      {"a\rb\r", {"a\rb\r"}},  // a lone CR is text
      {"x\r\r\n", {"x\r", ""}},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(splitRawLines(in), want) << in;
}

TEST(Join, PutsTheSeparatorBetweenParts) {
  EXPECT_EQ(join({}, ", "), "");
  EXPECT_EQ(join({"a"}, ", "), "a");
  // An empty part keeps its place, so two separators follow one another.
  EXPECT_EQ(join({"a", "", "c"}, "; "), "a; ; c");
}

TEST(StartsEndsWith, CompareBytes) {
  EXPECT_TRUE(startsWith("prefix-rest", "prefix"));
  EXPECT_FALSE(startsWith("pre", "prefix"));
  EXPECT_TRUE(endsWith("file.json", ".json"));
  EXPECT_FALSE(endsWith("file.JSON", ".json"));
  // An empty suffix matches any text.
  EXPECT_TRUE(endsWith("x", ""));
}

// Both limits are tested with the next value beyond them. 9223372036854775808 still fits an
// unsigned 64-bit number and is refused by the signed limit, while the long run of nines overflows
// the unsigned parse itself.
TEST(ParseDecimalInt64, TakesASignedDecimalWithinSixtyFourBitsAndNothingElse) {
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"0", 0},
      {"60", 60},
      {"+7", 7},
      {"-12", -12},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"x", std::nullopt},
      {"1e3", std::nullopt},
      {"1.5", std::nullopt},
      {"--1", std::nullopt},
      {"0x10", std::nullopt},
      {"٣", std::nullopt},  // only ASCII digits
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(parseDecimalInt64(in), want) << in;
}

TEST(RuneCountAndOffset, CountCodePointsAndInvalidBytesAsOne) {
  struct Case {
    std::string text;
    std::size_t runes;
    // Byte offset after two code points: in жук that is 2 + 2 = 4, and where an invalid byte is
    // the second one it counts as a single byte.
    std::size_t offsetOf2;
  };
  const std::vector<Case> cases = {
      {"", 0, 0}, {"ab", 2, 2}, {"жук", 3, 4}, {"a\xffж", 3, 2}, {"€😀x", 3, 7}, {"\xe2\x82", 2, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(runeCount(c.text), c.runes) << c.text;
    EXPECT_EQ(runeOffset(c.text, 2), c.offsetOf2) << c.text;
    // 99 is more than the code points in each case, so the walk must stop at the end of the text.
    EXPECT_EQ(runeOffset(c.text, 99), c.text.size()) << c.text;
  }
}

}  // namespace
}  // namespace vk
