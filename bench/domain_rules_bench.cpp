// Rule-list normalisation and minimisation at the size of a large common list.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "domainrules/domain_rules.h"

namespace {

constexpr std::size_t kEntries = 60000;

// A realistic mixture: half unique domains, a quarter sub-domains of them, duplicates spelled
// in other case with blanks and trailing dots, invalid entries and comment lines, shuffled.
std::vector<std::string> makeRuleList() {
  std::mt19937 rng(20240601);
  const std::vector<std::string> tlds = {"com", "org", "net", "ru", "io", "xn--p1ai", "co.uk", "example"};
  const std::vector<std::string> subs = {"www", "mail", "api", "cdn", "static", "m", "a.b", "img-1"};
  auto pick = [&](const std::vector<std::string>& v) {
    return v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(rng)];
  };

  std::vector<std::string> unique;
  std::vector<std::string> entries;
  entries.reserve(kEntries);
  for (std::size_t i = 0; i < kEntries / 2; ++i) {
    unique.push_back("site-" + std::to_string(i * 7919 % 1000003) + "." + pick(tlds));
    entries.push_back(unique.back());
  }
  auto anyUnique = [&]() -> const std::string& {
    return unique[std::uniform_int_distribution<std::size_t>(0, unique.size() - 1)(rng)];
  };
  for (std::size_t i = 0; i < kEntries / 4; ++i) entries.push_back(pick(subs) + "." + anyUnique());
  for (std::size_t i = 0; i < kEntries / 10; ++i) {
    std::string upper = anyUnique();
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; });
    entries.push_back("  " + upper + ". ");
  }
  const std::vector<std::string> invalid = {"*.wild.com", "bad_name.com",  "пример.рф",      "a..b.com",
                                            "-x.com",     "two words.com", "site.com # note"};
  while (entries.size() < kEntries - kEntries / 15) entries.push_back(pick(invalid));
  for (std::size_t i = 0; entries.size() < kEntries; ++i) {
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

}  // namespace

BENCHMARK_MAIN();
