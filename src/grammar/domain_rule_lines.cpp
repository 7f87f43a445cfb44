#include "grammar/domain_rule_lines.h"

#include <optional>

#include "base/format.h"
#include "base/text.h"
#include "grammar/domain_rules.h"
#include "platform/idn.h"

namespace vk {
namespace {

// How much of a refused line its refusal shows.
constexpr std::size_t kShownRunes = 80;

enum class LineKind { rule, skipped, refused, invisible };

struct JudgedLine {
  LineKind kind = LineKind::refused;
  std::string rule;        // for a rule
  std::size_t place = 0;   // for an invisible or control character: its place, from 1
  char32_t character = 0;  // and the character itself
};

// The first control or invisible character inside the trimmed line: a name holding one would
// be taken for another, or split in two, so such a line is refused wherever it stands.
std::optional<JudgedLine> invisibleCharacter(std::string_view line, std::string_view trimmed) {
  std::size_t place = runeCount(line.substr(0, static_cast<std::size_t>(trimmed.data() - line.data())));
  for (std::string_view rest = trimmed; !rest.empty();) {
    const DecodedRune r = decodeRune(rest);
    ++place;
    if (r.valid && isFormatOrControlRune(r.rune)) {
      return JudgedLine{.kind = LineKind::invisible, .place = place, .character = r.rune};
    }
    rest.remove_prefix(r.size);
  }
  return std::nullopt;
}

// The line as a rule, a line to leave out, or one the grammar refuses.
JudgedLine judgeLine(std::string_view line) {
  const std::string_view trimmed = trimSpace(line);
  if (trimmed.empty()) return {.kind = LineKind::skipped};
  std::string cleaned = cleanDomainRuleEntry(line);
  // A line of a dot alone is no blank line: it asks for something no rule gives.
  if (cleaned.empty()) return {.kind = LineKind::refused};
  if (cleaned.front() == '#' || cleaned.front() == ';') return {.kind = LineKind::skipped};
  if (std::optional<JudgedLine> invisible = invisibleCharacter(line, trimmed)) return *invisible;
  if (!validDomainRule(cleaned)) {
    // The name as Windows and the browsers look it up, which is how queries carry it.
    std::optional<std::string> ascii = platform::domainNameToASCII(cleaned);
    if (!ascii) return {.kind = LineKind::refused};
    // A full stop that the mapping reads as "." ends the name as a "." would.
    if (ascii->ends_with('.') && !cleaned.ends_with('.')) ascii->pop_back();
    if (!validDomainRule(*ascii)) return {.kind = LineKind::refused};
    cleaned = std::move(*ascii);
  }
  return {.kind = LineKind::rule, .rule = std::move(cleaned)};
}

// The line as the refusal shows it: control characters escaped, a long one cut short.
std::string shownLine(std::string_view line) {
  const std::size_t cut = runeOffset(line, kShownRunes);
  const std::string quoted = quote(line.substr(0, cut));
  return quoted.substr(1, quoted.size() - 2) + (cut < line.size() ? "…" : "");
}

// "U+202E".
std::string codePointText(char32_t c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string digits;
  for (auto v = static_cast<std::uint32_t>(c); v != 0 || digits.size() < 4; v >>= 4)
    digits.insert(digits.begin(), kHex[v & 0xF]);
  return "U+" + digits;
}

// Each entry is one line: a line break inside an entry is a control character like any other.
template <class OnRefused>
std::vector<std::string> collectRules(const std::vector<std::string>& entries, OnRefused onRefused) {
  std::vector<std::string> rules;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    JudgedLine judged = judgeLine(entries[i]);
    if (judged.kind == LineKind::rule) rules.push_back(std::move(judged.rule));
    if ((judged.kind == LineKind::refused || judged.kind == LineKind::invisible) &&
        !onRefused(i + 1, entries[i], judged)) {
      return {};
    }
  }
  return normalizeDomainRuleList(rules);
}

}  // namespace

Result<std::vector<std::string>> checkedDomainRuleLines(const std::vector<std::string>& entries,
                                                        std::string_view listName) {
  std::optional<Error> refusal;
  std::vector<std::string> rules =
      collectRules(entries, [&](std::size_t number, std::string_view line, const JudgedLine& judged) {
        const std::string head =
            sformat("Правило «%s» в строке %d списка %s не принято: ", shownLine(line), number, listName);
        if (judged.kind == LineKind::invisible) {
          refusal = Error(head + sformat("в позиции %d невидимый или управляющий знак %s, в имени домена таких знаков "
                                         "не бывает",
                                         judged.place, codePointText(judged.character)));
        } else {
          refusal = Error(head +
                          "нужно имя домена из меток через точку, в метке латинские буквы, цифры и «-» (не первым и не "
                          "последним), до 63 символов, во всём имени до 253 символов; без «*», пробелов, «/» и точки в "
                          "начале");
        }
        return false;
      });
  if (refusal) return fail(*refusal);
  return rules;
}

std::vector<std::string> normalizeDomainRuleLines(const std::vector<std::string>& entries) {
  return collectRules(entries, [](std::size_t, std::string_view, const JudgedLine&) { return true; });
}

}  // namespace vk
