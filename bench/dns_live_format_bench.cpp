// The DNS live view's table of 300 typical events (Cyrillic and long names, matched and
// unmatched, answers, routes, retries and errors): formatting and filtering into the table
// text, and one whole rendering on the GUI thread, the kept list copied, filtered, formatted
// and set into a box that, like the toolkits', turns the text into UTF-16, with the count
// label. Target: under 30 ms for formatting and setting 300 events.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/json.h"
#include "base/text.h"
#include "dns_live_bench_events.h"
#include "guiviews/dns/dns_live_format.h"
#include "guiviews/dns/dns_live_view.h"
#include "guiviews/framework/main_window_description.h"

namespace {

std::u16string utf16(const std::string& s) {
  std::u16string out;
  out.reserve(s.size());
  for (std::string_view rest = s; !rest.empty();) {
    const vk::DecodedRune r = vk::decodeRune(rest);
    const char32_t c = r.valid ? r.rune : U'\uFFFD';
    if (c >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    rest.remove_prefix(r.size);
  }
  return out;
}

// A control as a toolkit keeps it: its text in UTF-16, changed only when it differs.
class BenchSlot final : public vk::UISlot {
 public:
  vk::UIKind kind() const override { return vk::UIKind::label; }
  void setText(const std::string& t) override {
    std::u16string next = utf16(t);
    if (next != text_) text_ = std::move(next), ++changes;
  }
  std::string text() const override { return {}; }
  void setToolTip(const std::string& t) override { tip_ = utf16(t); }
  std::string toolTip() const override { return {}; }
  void setEnabled(bool) override {}
  bool enabled() const override { return true; }
  void setChecked(bool) override {}
  bool checked() const override { return false; }
  void setItems(const std::vector<std::string>&) override {}
  std::vector<std::string> items() const override { return {}; }
  int selectedIndex() const override { return -1; }
  void setSelectedIndex(int) override {}
  void setTextColor(vk::RGB) override {}
  void setLampLevel(int) override {}
  int lampLevel() const override { return 0; }
  void setVisible(bool) override {}
  bool visible() const override { return true; }

  std::size_t changes = 0;

 private:
  std::u16string text_, tip_;
};

class BenchSlots final : public vk::UISlots {
 public:
  BenchSlots() {
    for (const std::string& name : vk::mainWindowSlotNames()) slots_[name] = std::make_unique<BenchSlot>();
  }
  vk::UISlot* slot(const std::string& name) const override {
    auto it = slots_.find(name);
    return it == slots_.end() ? nullptr : it->second.get();
  }

 private:
  std::map<std::string, std::unique_ptr<BenchSlot>> slots_;
};

void BM_FormatDNSLiveTable(benchmark::State& state) {
  const std::vector<vk::DNSProxyEvent> events = vk::bench::typicalEvents();
  const vk::DNSLiveFilter filters[] = {{}, {"рф"}, {"", true, false}};
  const vk::DNSLiveFilter& filter = filters[state.range(0)];
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = vk::dnsLiveTableTextOf(events, filter);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["table_bytes"] = static_cast<double>(bytes);
  state.counters["target_ms"] = 30;
}
// 0: no filter, 1: the text "рф", 2: only matches.
BENCHMARK(BM_FormatDNSLiveTable)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_RenderDNSLiveView(benchmark::State& state) {
  vk::GUIDispatch dispatch;  // no window attached: every write applies at once
  BenchSlots slots;
  vk::GUITasks tasks{vk::GUITaskHooks{}};
  vk::bench::OneReplyHTTP http;
  vk::bench::NoDelay delay;
  vk::DNSLiveView view(dispatch, slots, tasks, http, vk::systemClock(), delay, nullptr);
  view.setDNSLiveLogEnabled(true);
  view.refreshDNSLiveEventsMode(vk::DNSLiveFetchMode::everything);  // 300 kept, rendered once
  auto* box = static_cast<BenchSlot*>(slots.slot("dnsLiveLogBox"));
  for (auto _ : state) view.renderFilteredDNSLiveEntriesOnUI();
  state.counters["kept"] = static_cast<double>(view.dnsLiveEvents().size());
  state.counters["box_changes"] = static_cast<double>(box->changes);
  state.counters["target_ms"] = 30;
}
BENCHMARK(BM_RenderDNSLiveView)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
