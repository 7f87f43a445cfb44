// The DNS live view of the real Qt window (offscreen) with 300 typical events: one whole
// rendering on the GUI thread (the kept list copied, filtered, formatted, set into the
// window's own text box and scrolled to its end, with the count label), and the same followed
// by the repaint of the visible box. Target: under 30 ms for formatting and setting 300 events.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <cstdlib>

#include "dns_live_bench_events.h"
#include "gui/qt/widget_builder.h"
#include "guiviews/dns/dns_live_format.h"
#include "guiviews/dns/dns_live_view.h"
#include "guiviews/framework/main_window_description.h"
#include "guiviews/window/gui_shell_steps.h"

namespace {

// The main window as the GUI builds it, at a common size, with the live page in front.
struct LiveWindow {
  vk::gui::BuiltWidgets widgets;
  QPlainTextEdit* box = nullptr;

  LiveWindow() {
    vk::GUIStartOptions options;
    options.config = vk::defaultConfig();
    auto built = vk::gui::buildWidgets(vk::mainWindowDescription(vk::mainWindowInputs(options, "")), {});
    if (!built) std::abort();
    widgets = std::move(*built);
    box = widgets.as<QPlainTextEdit>("dnsLiveLogBox");
    if (box == nullptr) std::abort();
    widgets.root->resize(1280, 860);
    widgets.root->show();
    // Every page and layout on the way to the box in front, as when the user opened it.
    for (QWidget* w = box; w != nullptr && w != widgets.root; w = w->parentWidget()) {
      if (auto* stack = qobject_cast<QStackedWidget*>(w->parentWidget())) stack->setCurrentWidget(w);
      w->show();
    }
    QApplication::processEvents();
  }
};

struct LiveView {
  vk::GUIDispatch dispatch;  // no window attached: every write applies at once
  vk::GUITasks tasks{vk::GUITaskHooks{}};
  vk::bench::OneReplyHTTP http;
  vk::bench::NoDelay delay;
  vk::DNSLiveView view;

  explicit LiveView(const vk::UISlots& window)
      : view(dispatch, window, tasks, http, vk::systemClock(), delay, nullptr) {
    view.setDNSLiveLogEnabled(true);
    view.refreshDNSLiveEventsMode(vk::DNSLiveFetchMode::everything);  // 300 kept, rendered once
  }
};

void BM_RenderDNSLiveViewQt(benchmark::State& state) {
  LiveWindow window;
  LiveView live(window.widgets);
  const bool repaint = state.range(0) != 0;
  for (auto _ : state) {
    live.view.renderFilteredDNSLiveEntriesOnUI();
    if (repaint) window.box->viewport()->repaint();
  }
  state.counters["kept"] = static_cast<double>(live.view.dnsLiveEvents().size());
  state.counters["box_lines"] = static_cast<double>(window.box->blockCount());
  state.counters["target_ms"] = 30;
}
// 0: the text set and scrolled; 1: and the visible box repainted.
BENCHMARK(BM_RenderDNSLiveViewQt)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
