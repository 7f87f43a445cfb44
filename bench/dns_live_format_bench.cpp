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
#include "dnsproxy/dns_events_json.h"
#include "guiviews/dns_live_format.h"
#include "guiviews/dns_live_view.h"
#include "guiviews/main_window_description.h"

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

const char* const kNames[] = {
    "mail.yandex.ru",      "пример.рф",
    "госуслуги.рф",        "www.youtube.com",
    "api.telegram.org",    "очень-длинное-имя-поддомена.сервисы.компания.рф",
    "cdn.jsdelivr.net",    "вконтакте.рф",
    "clients4.google.com", "s3.eu-central-1.amazonaws.com",
};

// Event i of a busy log: every third matched, every tenth an error, every seventh retried.
vk::DNSProxyEvent typicalEvent(int i) {
  vk::DNSProxyEvent e;
  e.ID = static_cast<std::uint64_t>(i + 1);
  e.At = vk::sformat("2025-03-07T10:%02d:%02d.%03dZ", (i / 60) % 60, i % 60, (i * 37) % 1000);
  e.Source = i % 11 == 0 ? "test" : i % 5 == 0 ? "cache" : "query";
  e.Domain = kNames[i % 10];
  e.QueryType = i % 4 == 0 ? "AAAA" : "A";
  e.Matched = i % 3 == 0;
  if (e.Matched) {
    e.MatchedRule = i % 2 ? "рф" : "youtube.com";
    e.MatchSource = i % 2 ? "common_personal" : "effective";
  } else {
    e.MatchSource = "none";
  }
  e.Upstream = e.Matched ? "10.8.0.1" : "127.0.0.53";
  e.ConfigRev = 42;
  if (i % 4 != 0) {
    for (int a = 0; a < 1 + i % 4; ++a) e.AnswerIPs.push_back(vk::sformat("203.0.%d.%d", i % 250, a + 1));
  }
  if (e.Matched) {
    for (const std::string& ip : e.AnswerIPs) e.RouteResults.push_back(ip + (i % 2 ? "=added" : "=exists"));
  }
  e.Transport = i % 7 == 0 ? "UDP → TCP" : "UDP";
  e.Attempts = i % 7 == 0 ? 2 : 1;
  e.DurationMS = 3 + i % 90;
  if (i % 7 == 0) e.RetryReason = "ответ обрезан (TC), повтор по TCP";
  if (i % 10 == 0) e.Error = "read udp 127.0.0.1:53001->127.0.0.53:53: i/o timeout после 2 попыток";
  return e;
}

std::vector<vk::DNSProxyEvent> typicalEvents() {
  std::vector<vk::DNSProxyEvent> events;
  for (int i = 0; i < 300; ++i) events.push_back(typicalEvent(i));
  return events;
}

void BM_FormatDNSLiveTable(benchmark::State& state) {
  const std::vector<vk::DNSProxyEvent> events = typicalEvents();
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

// The service's reply with the 300 events, once; afterwards nothing new.
class OneReplyHTTP final : public vk::platform::HTTPClient {
 public:
  vk::Result<vk::platform::HTTPResponse> send(const vk::platform::HTTPRequest&) override {
    vk::JSON body = vk::JSON::object();
    body["ok"] = true;
    body["running"] = true;
    body["next_id"] = 300;
    vk::JSON list = vk::JSON::array();
    if (!sent_) {
      for (const vk::DNSProxyEvent& e : typicalEvents()) list.push_back(vk::dnsProxyEventJSON(e));
    }
    sent_ = true;
    body["events"] = std::move(list);
    vk::platform::HTTPResponse r;
    r.status = 200;
    r.body = vk::dumpCompact(body);
    return r;
  }

 private:
  bool sent_ = false;
};

class NoDelay final : public vk::DelayRunner {
 public:
  void runAfter(std::chrono::milliseconds, vk::UIFn) override {}
};

void BM_RenderDNSLiveView(benchmark::State& state) {
  vk::GUIDispatch dispatch;  // no window attached: every write applies at once
  BenchSlots slots;
  vk::GUITasks tasks{vk::GUITaskHooks{}};
  OneReplyHTTP http;
  NoDelay delay;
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
