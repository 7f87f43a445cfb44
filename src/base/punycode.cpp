/*
 * Turns a domain name into its ASCII form label by label, copying ASCII labels and encoding the
 * others. The encoder writes a label's ASCII characters first, then inserts the rest in rising
 * code point order, each as a variable-length number, and adapt retunes the digit thresholds after
 * each insertion.
 */
#include "base/punycode.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/text.h"

namespace vk {
namespace {

constexpr std::uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
constexpr std::uint32_t kInitialBias = 72, kInitialN = 128;
// Far beyond any label a rule may hold (63 bytes), and small enough that no sum overflows.
constexpr std::size_t kMaxLabelRunes = 1024;

// 0 to 25 give a to z, 26 to 35 give 0 to 9.
char digit(std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  std::uint32_t k = 0;
  // The bound is 35 * 26 / 2 = 455.
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

std::string punycode(const std::vector<char32_t>& input) {
  std::string out;
  for (char32_t c : input) {
    if (c < 0x80) out.push_back(static_cast<char>(c));
  }
  const auto basic = static_cast<std::uint32_t>(out.size());
  if (basic > 0) out.push_back('-');
  std::uint32_t n = kInitialN, delta = 0, bias = kInitialBias, handled = basic;
  const auto total = static_cast<std::uint32_t>(input.size());
  while (handled < total) {
    std::uint32_t m = UINT32_MAX;
    for (char32_t c : input) {
      if (c >= n) m = std::min(m, static_cast<std::uint32_t>(c));
    }
    // For "bücher", five characters are already written, so moving n from 128 to 252 adds 124 * 6
    // = 744. The b before ü adds one more, and 745 is written as "kva".
    delta += (m - n) * (handled + 1);
    n = m;
    for (char32_t c : input) {
      if (c < n) ++delta;
      if (c != n) continue;
      std::uint32_t q = delta;
      for (std::uint32_t k = kBase;; k += kBase) {
        // The threshold is k - bias held between 1 and 26; a digit below it ends the number.
        const std::uint32_t t = k <= bias ? kTMin : k >= bias + kTMax ? kTMax : k - bias;
        if (q < t) break;
        out.push_back(digit(t + (q - t) % (kBase - t)));
        q = (q - t) / (kBase - t);
      }
      out.push_back(digit(q));
      bias = adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return out;
}

}  // namespace

std::optional<std::string> domainNameToASCII(std::string_view name) {
  if (!isValidUTF8(name)) return std::nullopt;
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = name.find('.', start);
    const std::string_view label = name.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // An empty label passes this test too, so "a..b" keeps both dots.
    if (std::all_of(label.begin(), label.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      out += label;
    } else {
      std::vector<char32_t> runes;
      for (std::string_view rest = label; !rest.empty();) {
        const DecodedRune r = decodeRune(rest);
        runes.push_back(r.rune);
        rest.remove_prefix(r.size);
      }
      if (runes.size() > kMaxLabelRunes) return std::nullopt;
      out += "xn--" + punycode(runes);
    }
    if (dot == std::string_view::npos) return out;
    out.push_back('.');
    start = dot + 1;
  }
}

}  // namespace vk
