// One keystroke in a personal-rule editor of the window, through the editors' flow itself: the
// text copied into the other two editors, the draft counted against the common list, and the
// summary and status lines written; 60,000 common rules and 10,000 personal lines. The goal is
// under 10 ms a keystroke.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "grammar/domain_rules.h"
#include "guiviews/rules/domain_rules_gui.h"
#include "support/fake_rules_machine_ports.h"
#include "support/fake_ui_slots.h"
#include "support/fake_window_ports.h"

namespace {

std::vector<std::string> names(const std::string& stem, std::size_t count) {
  std::vector<std::string> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Every twentieth personal rule lies under a common one, so the overlaps are counted too.
    out.push_back(i % 20 == 0 && stem == "personal" ? "www.common-" + std::to_string(i) + ".example"
                                                    : stem + "-" + std::to_string(i * 7919 % 1000003) + ".example");
  }
  return out;
}

void BM_EditorKeystroke(benchmark::State& state) {
  const std::size_t commonCount = static_cast<std::size_t>(state.range(0));
  const std::size_t personalCount = static_cast<std::size_t>(state.range(1));
  vk::DomainRulesStoreOptions o;
  o.readFile = [](const std::string&) -> vk::Result<std::optional<std::string>> { return std::nullopt; };
  o.writeFile = [](const std::string&, std::string_view) -> vk::Status { return {}; };
  o.log = [](const std::string&) {};
  auto store = std::make_shared<vk::DomainRulesStore>(std::move(o));
  (void)store->initializeDomainRules(vk::VeskConfig{});
  const std::vector<std::string> common = vk::normalizeDomainRuleList(names("common", commonCount));
  (void)store->update(
      [&](vk::DomainRulesState& s) -> vk::Status {
        s.CommonRules = common;
        return {};
      },
      false);

  vk::testing::FakeSlots slots;
  vk::GUIDispatch dispatch;
  vk::testing::FakeWindowPorts window;
  vk::DomainRulesGUIDeps d;
  d.dispatch = &dispatch;
  d.config = &window;
  d.status = &window;
  d.machine = std::make_shared<vk::testing::FakeDomainRulesMachine>();
  d.store = store;
  for (std::size_t i = 0; i < 3; ++i) {
    d.editors[i] = &slots.add("editor" + std::to_string(i), vk::UIKind::textEditor);
    d.summaryLabels[i] = &slots.add("summary" + std::to_string(i));
  }
  d.simpleStatusLabels = {&slots.add("status0"), &slots.add("status1")};
  d.dnsSettingsStatusLabel = &slots.add("page");
  d.log = [](const std::string&) {};
  const auto rules = vk::DomainRulesGUI::create(std::move(d));

  std::string text = vk::join(names("personal", personalCount), "\r\n");
  vk::UISlot* editor = slots.slot("editor0");
  bool odd = false;
  for (auto _ : state) {
    // A character typed and taken back, so every keystroke changes the text.
    odd = !odd;
    editor->setText(odd ? text + "x" : text);
    rules->domainRulesEditorChanged(editor);
  }
  benchmark::DoNotOptimize(slots.slot("summary0")->text());
  state.counters["common"] = static_cast<double>(common.size());
}
BENCHMARK(BM_EditorKeystroke)->Args({60000, 10000})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
