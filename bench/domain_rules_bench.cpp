// Rule-list normalisation, minimisation and the overlap analysis at the size of a large common
// list, and the work of one keystroke in a rule editor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/format.h"
#include "base/text.h"
#include "domainrules/rules_analysis.h"
#include "grammar/domain_rules.h"

namespace {

constexpr std::size_t kEntries = 60000;

// A realistic mixture: half unique domains, a quarter sub-domains of them, duplicates spelled
// in other case with blanks and trailing dots, invalid entries and comment lines, shuffled.
std::vector<std::string> makeRuleList(std::size_t count = kEntries, unsigned seed = 20240601) {
  std::mt19937 rng(seed);
  const std::vector<std::string> tlds = {"com", "org", "net", "ru", "io", "xn--p1ai", "co.uk", "example"};
  const std::vector<std::string> subs = {"www", "mail", "api", "cdn", "static", "m", "a.b", "img-1"};
  auto pick = [&](const std::vector<std::string>& v) {
    return v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(rng)];
  };

  std::vector<std::string> unique;
  std::vector<std::string> entries;
  entries.reserve(count);
  for (std::size_t i = 0; i < count / 2; ++i) {
    unique.push_back("site-" + std::to_string(i * 7919 % 1000003) + "." + pick(tlds));
    entries.push_back(unique.back());
  }
  auto anyUnique = [&]() -> const std::string& {
    return unique[std::uniform_int_distribution<std::size_t>(0, unique.size() - 1)(rng)];
  };
  for (std::size_t i = 0; i < count / 4; ++i) entries.push_back(pick(subs) + "." + anyUnique());
  for (std::size_t i = 0; i < count / 10; ++i) {
    entries.push_back("  " + vk::asciiUpperCopy(anyUnique()) + ". ");
  }
  const std::vector<std::string> invalid = {"*.wild.com", "bad_name.com",  "пример.рф",      "a..b.com",
                                            "-x.com",     "two words.com", "site.com # note"};
  while (entries.size() < count - count / 15) entries.push_back(pick(invalid));
  for (std::size_t i = 0; entries.size() < count; ++i) {
    entries.push_back((i % 2 == 0 ? "# comment " : "; note ") + std::to_string(i));
  }
  std::shuffle(entries.begin(), entries.end(), rng);
  return entries;
}

const std::vector<std::string>& ruleList() {
  static const std::vector<std::string> list = makeRuleList();
  return list;
}

void BM_NormalizeDomainRuleList(benchmark::State& state) {
  const std::vector<std::string>& entries = ruleList();
  for (auto _ : state) benchmark::DoNotOptimize(vk::normalizeDomainRuleList(entries));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(entries.size()));
}
BENCHMARK(BM_NormalizeDomainRuleList)->Unit(benchmark::kMillisecond);

void BM_MinimizeDomainRules(benchmark::State& state) {
  const std::vector<std::string>& entries = ruleList();
  std::size_t kept = 0;
  for (auto _ : state) {
    std::vector<std::string> minimal = vk::minimizeDomainRules(entries);
    kept = minimal.size();
    benchmark::DoNotOptimize(minimal);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(entries.size()));
  state.counters["kept"] = static_cast<double>(kept);
}
BENCHMARK(BM_MinimizeDomainRules)->Unit(benchmark::kMillisecond);

// The analysis the rules dialog runs: a common list against a personal draft drawn from the same
// kind of names, so that every kind of finding is frequent. Arguments: common entries, personal
// lines (60,000 rules in all; 60,000 common with 10,000 personal, the largest lists the dialog is
// meant for; and a stress case of 60,000 on each side).
void BM_AnalyzeDomainRules(benchmark::State& state) {
  const std::vector<std::string> common = makeRuleList(static_cast<std::size_t>(state.range(0)));
  const std::vector<std::string> personal = makeRuleList(static_cast<std::size_t>(state.range(1)), 99);
  std::size_t issues = 0;
  for (auto _ : state) {
    const vk::DomainRulesAnalysis a = vk::analyzeDomainRules(common, personal);
    issues = a.Issues.size();
    benchmark::DoNotOptimize(vk::formatDomainRulesAnalysis(a.CommonCount, a.PersonalCount, a.EffectiveCount, a.Issues));
  }
  state.counters["issues"] = static_cast<double>(issues);
}
BENCHMARK(BM_AnalyzeDomainRules)
    ->Args({50000, 10000})
    ->Args({60000, 10000})
    ->Args({30000, 30000})
    ->Args({60000, 60000})
    ->Unit(benchmark::kMillisecond);

// One keystroke in a personal-rule editor: the editor's text split into draft lines, the draft
// normalised, analysed against the common list and the effective list built, and the summary
// labels formatted; 10,000 common rules, 1,000 personal lines.
void BM_EditorKeystrokeSummary(benchmark::State& state) {
  static const std::vector<std::string> common = vk::normalizeDomainRuleList(makeRuleList(14000, 5));
  const std::vector<std::string> commonRules(
      common.begin(), common.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(10000, common.size())));
  const std::vector<std::string> personalLines = makeRuleList(1000, 6);
  const std::string editorText = vk::join(personalLines, "\r\n");
  for (auto _ : state) {
    const std::vector<std::string> draft = vk::normalizeDomainRuleList(vk::splitRawLines(editorText));
    const vk::DomainRulesAnalysis a = vk::analyzeDomainRules(commonRules, draft);
    const std::size_t effective = vk::effectiveDomainRules(commonRules, draft).size();
    std::string advanced = vk::sformat("Личных: %d · общих: %d · итоговых: %d · общий список: %s", draft.size(),
                                       commonRules.size(), effective, "v1");
    if (!a.Issues.empty()) advanced += vk::sformat(" · пересечений: %d", a.Issues.size());
    const std::string simple =
        vk::sformat("Ваших правил: %d · общих: %d · применяется: %d", draft.size(), commonRules.size(), effective);
    benchmark::DoNotOptimize(advanced);
    benchmark::DoNotOptimize(simple);
  }
  state.counters["common"] = static_cast<double>(commonRules.size());
}
BENCHMARK(BM_EditorKeystrokeSummary)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
