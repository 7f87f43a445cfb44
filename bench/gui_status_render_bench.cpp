// One rendering of a busy machine's status snapshot on the GUI thread: the decisions, then every
// text, tooltip, colour, level and button state written through slot handles that, like the
// toolkits' own, turn each text into UTF-16 and compare it with what the control shows.
// Target: under 5 ms per rendering.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/text.h"
#include "guiviews/framework/main_window_description.h"
#include "guiviews/status/gui_status_apply.h"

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

// A control as a toolkit keeps it: its texts in UTF-16, changed only when they differ.
class BenchSlot final : public vk::UISlot {
 public:
  vk::UIKind kind() const override { return vk::UIKind::label; }
  void setText(const std::string& t) override { assign(text_, t); }
  std::string text() const override { return {}; }
  void setToolTip(const std::string& t) override { assign(tip_, t); }
  std::string toolTip() const override { return {}; }
  void setEnabled(bool on) override { enabled_ = on; }
  bool enabled() const override { return enabled_; }
  void setChecked(bool) override {}
  bool checked() const override { return false; }
  void setItems(const std::vector<std::string>&) override {}
  std::vector<std::string> items() const override { return {}; }
  int selectedIndex() const override { return -1; }
  void setSelectedIndex(int) override {}
  void setTextColor(vk::RGB c) override { color_ = c; }
  void setLampLevel(int level) override { level_ = level; }
  int lampLevel() const override { return level_; }
  void setVisible(bool) override {}
  bool visible() const override { return true; }

  std::size_t changes = 0;

 private:
  void assign(std::u16string& field, const std::string& t) {
    std::u16string next = utf16(t);
    if (next != field) field = std::move(next), ++changes;
  }
  std::u16string text_, tip_;
  bool enabled_ = false;
  vk::RGB color_;
  int level_ = 0;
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

// The proxy running with sixteen upstreams (two of them troubled), SoftEther protection, a
// port-53 remark, a DNS reading of eight interfaces and the applications' counters.
vk::GUIStatusSnapshot busyMachine(int round) {
  vk::GUIStatusSnapshot s;
  s.Gateway = "127.0.10.1";
  s.GatewayOK = true;
  s.ServiceInfo = {.Installed = true, .State = "Running", .StartMode = "Auto", .ProcessId = 4242};
  s.APIOK = true;
  s.APIStatus.Build = "15.13.35-network-link-changes";
  s.APIStatus.PID = 4242;
  s.APIStatus.UptimeSeconds = 86400 + round;
  s.DNSOK = true;
  s.DNSStatus.Summary = "DNS: 127.0.0.1, ::1";
  s.DNSStatus.SystemDNSLocalhost = true;
  for (int i = 0; i < 8; ++i) {
    s.DNSStatus.Interfaces.push_back({.InterfaceIndex = 10 + i,
                                      .InterfaceAlias = vk::sformat("Ethernet %d", i),
                                      .AddressFamily = i % 2 ? 23 : 2,
                                      .ServerAddresses = std::vector<std::string>{i % 2 ? "::1" : "127.0.0.1"}});
  }
  s.ProxyOK = true;
  vk::ServiceDNSProxyStatus& p = s.ProxyStatus;
  p.Enabled = p.Running = p.SystemDNSLocalhost = true;
  p.Listen = "127.0.0.1:53";
  p.ConfigRevision = 42;
  p.DomainRules = 1800;
  p.QueryCount = 1000000 + static_cast<std::uint64_t>(round);
  p.MatchCount = 250000;
  p.CachedDomains = 1200;
  p.ManagedRoutes = 3400;
  p.SoftEtherProtection = {.Required = true, .Active = true, .Message = "Защитный режим Neo6 включён"};
  p.SystemUpstreams = {"127.0.20.1", "127.0.20.2"};
  p.SystemDNSSource = "Ethernet 0 (DHCP)";
  for (int i = 0; i < 16; ++i) {
    p.UpstreamHealth.push_back({.Server = vk::sformat("127.0.30.%d", i + 1),
                                .State = i == 3   ? "degraded"
                                         : i == 9 ? "unavailable"
                                                  : "ok",
                                .Requests = 5000u + static_cast<std::uint64_t>(i),
                                .Failures = i == 9 ? 12u : 0u,
                                .CheckedAt = "2024-06-01T10:00:00Z",
                                .Transport = "udp",
                                .LastError = i == 9 ? "read udp 127.0.30.10:53: i/o timeout" : ""});
  }
  s.AppOK = true;
  s.AppStatus.Enabled = s.AppStatus.AutoRouteEnabled = s.AppStatus.AutoRouteRunning = true;
  s.AppStatus.TrackedApps = 12;
  s.AppStatus.MatchedProcesses = 30;
  s.AppStatus.Count = 400;
  s.AppStatus.ManagedRoutes = 900;
  s.ServiceFile.CurrentBuild = "15.13.35-network-link-changes";
  return s;
}

void BM_RenderGUIStatus(benchmark::State& state) {
  vk::GUIDispatch dispatch;  // no window attached: every write applies at once
  BenchSlots slots;
  const vk::GUIStatusRenderer renderer{.dispatch = dispatch,
                                       .uiSlots = slots,
                                       .busy = [] { return false; },
                                       .elevated = [] { return false; },
                                       .logExists = [] { return true; },
                                       .afterServiceButtons = {},
                                       .afterComponentButtons = {}};
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A new snapshot every time, as each refresh brings: counters move, so texts change.
    const vk::GUIStatusSnapshot s = busyMachine(round++);
    state.ResumeTiming();
    vk::renderGUIStatusOnUI(renderer, s);
  }
  state.counters["target_ms"] = 5;
}
BENCHMARK(BM_RenderGUIStatus)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
