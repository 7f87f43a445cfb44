#include "guiviews/status/gui_status_refresh.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/format.h"
#include "base/time_format.h"
#include "core/app_log.h"
#include "guiviews/framework/gui_poll_ticker.h"
#include "guiviews/framework/gui_tasks.h"
#include "platform/environment.h"

namespace vk {

struct GUIStatusRefresher::Shared : std::enable_shared_from_this<Shared> {
  Shared(GUIDispatch& d, DelayRunner& r, GUIStatusRefreshHooks h)
      : dispatch(d),
        hooks(std::move(h)),
        ticker(r, std::chrono::duration_cast<std::chrono::milliseconds>(kStatusPollInterval)) {
    if (!hooks.startThread) {
      hooks.startThread = [](std::function<void()> body) { std::thread(std::move(body)).detach(); };
    }
  }

  void log(const std::string& line) const {
    if (hooks.log) {
      hooks.log(line);
    } else {
      writeAppLogLine(line);
    }
  }
  void setTasksLabel(const std::string& text) const {
    if (hooks.setTasksLabel) hooks.setTasksLabel(text);
  }

  void request(bool probe) {
    {
      std::lock_guard lock(statusRefreshMu);
      if (closing) return;
      if (probe) statusProbeRequested = true;
      if (statusRefreshRunning) {
        if (hooks.requestFoundPassRunning) hooks.requestFoundPassRunning();
        statusRefreshPending = true;
        return;
      }
      statusRefreshRunning = true;
    }
    try {
      hooks.startThread([self = shared_from_this()] { self->refreshWorker(); });
    } catch (const std::exception& e) {
      // No thread, no pass: the next request tries again.
      finish(false);
      log(sformat("PANIC при обновлении статусов: %v", std::string(e.what())));
    }
  }

  // Ends the worker unless a request came during the pass (and the refresher is not closing);
  // true when another pass follows.
  bool finish(bool mayContinue) {
    std::lock_guard lock(statusRefreshMu);
    if (mayContinue && statusRefreshPending && !closing) {
      statusRefreshPending = false;
      return true;
    }
    statusRefreshPending = false;
    statusRefreshRunning = false;
    statusRefreshIdle.notify_all();
    return false;
  }

  void refreshWorker() {
    do {
      bool probe = false;
      {
        std::lock_guard lock(statusRefreshMu);
        probe = std::exchange(statusProbeRequested, false);
      }
      try {
        runPass(probe);
      } catch (...) {
        log(sformat("PANIC при обновлении статусов: %v", exceptionText(std::current_exception())));
      }
      if (hooks.workerBeforeFinish) hooks.workerBeforeFinish();
    } while (finish(true));
  }

  // A passive pass reuses the last probe's service state, which the API's last answer may have
  // written: when the API stops answering, that state says nothing about the process, so the
  // pass probes at once rather than show a service that may be gone.
  void runPass(bool probe) {
    const std::uint64_t began = nextMoment();
    GUIStatusSnapshot snapshot = hooks.collect(probe);
    if (!probe && !snapshot.APIOK && apiAnsweredLastPass) snapshot = hooks.collect(true);
    apiAnsweredLastPass = snapshot.APIOK;
    render(std::move(snapshot), began);
  }

  std::uint64_t nextMoment() {
    std::lock_guard lock(snapshotMu);
    return ++moments;
  }

  void render(GUIStatusSnapshot snapshot, std::uint64_t began) {
    {
      std::lock_guard lock(snapshotMu);
      lastCollected = snapshot;
      lastCollectedBegan = began;
    }
    dispatch.runLatestOnUI(std::string("gui-status"), [weak = weak_from_this(), snapshot = std::move(snapshot), began] {
      if (auto self = weak.lock()) self->showOnUI(self->withActionReply(snapshot, began));
    });
  }

  // A snapshot read before the last action's reply: the reply's proxy status replaces the one
  // read, and the Windows DNS state read before the action counts as not received.
  GUIStatusSnapshot withActionReply(GUIStatusSnapshot snapshot, std::uint64_t began) {
    std::lock_guard lock(snapshotMu);
    if (!actionProxy || began > actionReplied || !snapshot.APIOK) return snapshot;
    snapshot.ProxyStatus = *actionProxy;
    snapshot.ProxyOK = true;
    snapshot.DNSStatus = {};
    snapshot.DNSOK = false;
    return snapshot;
  }

  void showActionProxyStatus(const ServiceDNSProxyStatus& status) {
    {
      std::lock_guard lock(snapshotMu);
      actionProxy = status;
      actionReplied = ++moments;
      if (!lastCollected) return;
    }
    dispatch.runLatestOnUI(std::string("gui-status"), [weak = weak_from_this()] {
      auto self = weak.lock();
      if (!self) return;
      std::optional<GUIStatusSnapshot> last;
      std::uint64_t began = 0;
      {
        std::lock_guard lock(self->snapshotMu);
        last = self->lastCollected;
        began = self->lastCollectedBegan;
      }
      if (last) self->showOnUI(self->withActionReply(std::move(*last), began));
    });
  }

  void showOnUI(const GUIStatusSnapshot& snapshot) {
    if (closing.load()) return;
    if (hooks.render) hooks.render(snapshot);
    if (hooks.busyTasks && hooks.busyTasks() != 0) return;
    setTasksLabel("Статусы обновлены: " + formatLogTime(platform::localCalendar(snapshot.CollectedAt)));
  }

  GUIDispatch& dispatch;
  GUIStatusRefreshHooks hooks;
  GUIPollTicker ticker;

  std::mutex statusRefreshMu;  // a leaf lock over the three flags below
  std::condition_variable statusRefreshIdle;
  bool statusRefreshRunning = false;
  bool statusRefreshPending = false;
  bool statusProbeRequested = false;
  // The refresh workers' own, one at a time (handed on under statusRefreshMu).
  bool apiAnsweredLastPass = false;
  // The last pass's snapshot and the moment its collection began, and the proxy status of the
  // last action's reply with the moment it came; moments count up under snapshotMu.
  std::mutex snapshotMu;
  std::uint64_t moments = 0;
  std::optional<GUIStatusSnapshot> lastCollected;
  std::uint64_t lastCollectedBegan = 0;
  std::optional<ServiceDNSProxyStatus> actionProxy;
  std::uint64_t actionReplied = 0;
  // Set once, under statusRefreshMu, when the refresher ends; renderings read it without.
  std::atomic<bool> closing{false};
};

GUIStatusRefresher::GUIStatusRefresher(GUIDispatch& dispatch, DelayRunner& delay, GUIStatusRefreshHooks hooks)
    : shared_(std::make_shared<Shared>(dispatch, delay, std::move(hooks))) {}

GUIStatusRefresher::~GUIStatusRefresher() {
  shared_->ticker.stop();
  std::unique_lock lock(shared_->statusRefreshMu);
  shared_->closing = true;
  shared_->statusRefreshIdle.wait(lock, [this] { return !shared_->statusRefreshRunning; });
}

void GUIStatusRefresher::requestStatusRefreshWithProbe(bool probe) { shared_->request(probe); }

void GUIStatusRefresher::startStatusPolling() {
  const bool started = shared_->ticker.start([weak = std::weak_ptr<Shared>(shared_)] {
    if (auto self = weak.lock()) self->request(false);
  });
  if (started) shared_->request(true);
}

void GUIStatusRefresher::stopStatusPolling() { shared_->ticker.stop(); }

bool GUIStatusRefresher::statusPollingActive() const { return shared_->ticker.active(); }

bool GUIStatusRefresher::statusRefreshRunning() const {
  std::lock_guard lock(shared_->statusRefreshMu);
  return shared_->statusRefreshRunning;
}

void GUIStatusRefresher::renderGUIStatus(GUIStatusSnapshot snapshot) {
  // Collected just now by its caller.
  shared_->render(std::move(snapshot), shared_->nextMoment());
}

void GUIStatusRefresher::showActionProxyStatus(const ServiceDNSProxyStatus& status) {
  shared_->showActionProxyStatus(status);
}

void GUIStatusRefresher::refreshAll() {
  shared_->setTasksLabel("Обновление статусов…");
  shared_->request(true);
}

}  // namespace vk
