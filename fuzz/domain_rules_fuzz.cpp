// The readers of rule text on one input: the ASCII form of a name (punycode), the rule lines
// of "domain_suffixes" as a client sends them, and a rule file or editor text, with the
// properties they promise. A broken property aborts, so the replay run and libFuzzer both
// report it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/text.h"
#include "domainrules/rule_files.h"
#include "grammar/domain_rule_lines.h"
#include "grammar/domain_rules.h"
#include "platform/idn.h"

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "domain_rules_fuzz: broken property: %s\n", what);
  std::abort();
}

// RFC 3492 decoding, written apart from the encoder so that the round trip checks it.
std::optional<std::string> decodePunycode(std::string_view in) {
  constexpr std::uint64_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
  const auto adapt = [&](std::uint64_t delta, std::uint64_t points, bool first) {
    delta = first ? delta / damp : delta / 2;
    delta += delta / points;
    std::uint64_t k = 0;
    while (delta > ((base - tmin) * tmax) / 2) {
      delta /= base - tmin;
      k += base;
    }
    return k + (base - tmin + 1) * delta / (delta + skew);
  };
  std::vector<char32_t> out;
  const std::size_t dash = in.rfind('-');
  std::size_t pos = 0;
  if (dash != std::string_view::npos) {
    for (char c : in.substr(0, dash)) out.push_back(static_cast<unsigned char>(c));
    pos = dash + 1;
  }
  std::uint64_t n = 128, i = 0, bias = 72;
  while (pos < in.size()) {
    const std::uint64_t old = i;
    std::uint64_t w = 1;
    for (std::uint64_t k = base;; k += base) {
      if (pos >= in.size()) return std::nullopt;
      const char c = in[pos++];
      std::uint64_t d = 0;
      if (c >= 'a' && c <= 'z') {
        d = static_cast<std::uint64_t>(c - 'a');
      } else if (c >= '0' && c <= '9') {
        d = static_cast<std::uint64_t>(c - '0') + 26;
      } else {
        return std::nullopt;
      }
      i += d * w;
      const std::uint64_t t = k <= bias ? tmin : k >= bias + tmax ? tmax : k - bias;
      if (d < t) break;
      w *= base - t;
      if (i > 0xffffffffu || w > 0xffffffffu) return std::nullopt;
    }
    bias = adapt(i - old, out.size() + 1, old == 0);
    n += i / (out.size() + 1);
    i %= out.size() + 1;
    if (n > 0x10ffff) return std::nullopt;
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(i), static_cast<char32_t>(n));
    ++i;
  }
  std::string text;
  for (char32_t r : out) vk::appendRune(text, r);
  return text;
}

void checkASCIIForm(std::string_view name) {
  const std::optional<std::string> ascii = vk::platform::domainNameToASCII(name);
  // The system's conversion may refuse a name (a character no name holds); what it gives must be
  // ASCII, and each encoded label must read back as a label that converts to itself again.
  if (!ascii) return;
  for (char c : *ascii) check(static_cast<unsigned char>(c) < 0x80, "ASCII form is ASCII");
  // An ASCII label is kept as it is written, so an "xn--" of the input itself proves nothing.
  const bool writesItsOwnPunycode = vk::asciiLowerCopy(name).find("xn--") != std::string::npos;
  for (std::size_t start = 0; !writesItsOwnPunycode && start <= ascii->size();) {
    const std::size_t dot = std::min(ascii->find('.', start), ascii->size());
    const std::string_view encoded = std::string_view(*ascii).substr(start, dot - start);
    if (encoded.starts_with("xn--")) {
      const std::optional<std::string> label = decodePunycode(encoded.substr(4));
      check(label.has_value() && vk::isValidUTF8(*label), "an encoded label decodes to text");
      check(vk::platform::domainNameToASCII(*label) == std::string(encoded), "a decoded label encodes back");
    }
    start = dot + 1;
  }
  check(vk::platform::domainNameToASCII(*ascii) == ascii, "the ASCII form is its own ASCII form");
}

std::vector<std::string> lines(std::string_view text) { return vk::splitRawLines(text); }

void checkRuleLines(const std::vector<std::string>& entries) {
  const std::vector<std::string> normal = vk::normalizeDomainRuleLines(entries);
  for (const auto& rule : normal) check(vk::validDomainRule(rule), "a normalized line is a rule");
  check(vk::normalizeDomainRuleLines(normal) == normal, "normalizing twice changes nothing");
  const auto checked = vk::checkedDomainRuleLines(entries, "domain_suffixes");
  if (checked) {
    check(*checked == normal, "an accepted list is the normalized list");
  } else {
    check(!checked.error().message().empty(), "a refusal says why");
  }
  const auto again = vk::checkedDomainRuleLines(normal, "domain_suffixes");
  check(again && *again == normal, "the normalized list is accepted as it is");
}

void checkRuleFile(std::string_view content, std::string_view extension) {
  const auto rules = vk::parseImportedDomainRules(content, extension);
  if (!rules) {
    check(!rules.error().message().empty(), "a refused file says why");
    return;
  }
  for (const auto& rule : *rules) check(vk::validDomainRule(rule), "an imported line is a rule");
  for (std::string_view ext : {".json", ".txt"}) {
    const std::string exported = vk::encodeExportedDomainRules(*rules, ext);
    const auto back = vk::parseImportedDomainRules(exported, ext);
    check(back && *back == *rules, "an exported list imports as the same list");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1 << 16)) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  for (const auto& line : lines(text)) checkASCIIForm(line);
  checkRuleLines(lines(text));
  // The whole text as one entry too: an entry may hold several lines.
  checkRuleLines({std::string(text)});

  static constexpr std::string_view extensions[] = {"", ".json", ".list", ".TXT"};
  const std::string_view extension = size == 0 ? "" : extensions[data[0] % 4];
  checkRuleFile(text, extension);
  return 0;
}
