/*
 * Pulls DNS proxy events over HTTP into a bounded in-memory list and shows the filtered rows in a
 * text box. A ticker tick, an activation, a domain test or a switch of the log leads to one fetch
 * routine, which asks for events after the last seen id, merges them under a lock and queues a
 * render through the UI dispatcher. Fetches and clears take turns on one mutex, while the list,
 * the filter, the log switch and the poller's flags have guards of their own. Background work is
 * counted, and the view's destructor waits until that count is zero.
 */
#include "guiviews/dns/dns_live_view.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <utility>

#include "base/format.h"
#include "base/text.h"
#include "base/time_format.h"
#include "core/app_log.h"
#include "dnsproxy/dns_health.h"
#include "domainrules/simple_domain_input.h"
#include "guiviews/dns/dns_live_client.h"
#include "guiviews/framework/gui_poll_ticker.h"
#include "guiviews/framework/ui_setters.h"

namespace vk {
namespace {

// Looked up by name at each use; the lookup can give null, so code that reads a control tests the
// pointer first.
constexpr const char* kLogCheck = "dnsLiveLogCheck";
constexpr const char* kFilterEdit = "dnsLiveFilterEdit";
constexpr const char* kOnlyMatchesCheck = "dnsLiveOnlyMatchesCheck";
constexpr const char* kOnlyErrorsCheck = "dnsLiveOnlyErrorsCheck";
constexpr const char* kTestDomainEdit = "dnsTestDomainEdit";
constexpr const char* kTestResultLabel = "dnsTestResultLabel";
constexpr const char* kConnectionLabel = "dnsLiveConnectionLabel";
constexpr const char* kUpstreamLabel = "dnsLiveUpstreamLabel";
constexpr const char* kCountLabel = "dnsLiveCountLabel";
constexpr const char* kLogBox = "dnsLiveLogBox";

// Decides only what enters the list. Under skipOnly nothing does, yet refresh() still moves the
// last seen id past the events.
bool takenBy(DNSLiveFetchMode mode, const DNSProxyEvent& e) {
  switch (mode) {
    case DNSLiveFetchMode::everything:
      return true;
    case DNSLiveFetchMode::testsOnly:
      return equalFold(trimSpace(e.Source), "test");
    case DNSLiveFetchMode::skipOnly:
      return false;
  }
  return false;
}

}  // namespace

struct DNSLiveView::State : std::enable_shared_from_this<State> {
  State(GUIDispatch& d, const UISlots& s, GUITasks& t, platform::HTTPClient& h, const Clock& c, DelayRunner& r,
        std::function<void(bool)> refresh, DNSLiveViewOptions o)
      : dispatch(d),
        slots(s),
        tasks(t),
        http(h),
        clock(c),
        requestStatusRefresh(std::move(refresh)),
        options(std::move(o)),
        ticker(r, kDNSLivePollInterval) {
    // The default thread is detached and cannot be joined, so the inFlight count is what lets
    // close() wait for it.
    if (!options.startThread) {
      options.startThread = [](std::function<void()> body) { std::thread(std::move(body)).detach(); };
    }
  }

  // ---- the work in flight, which the end of the view waits for ----

  // Counts the caller in unless the view is ending; false then, and the caller does nothing.
  bool enter() {
    // closing is tested under the lock that close() sets it under, so inFlight cannot rise once
    // the wait for zero has begun.
    std::lock_guard lock(lifeMu);
    if (closing.load()) return false;
    ++inFlight;
    return true;
  }
  void leave() {
    std::lock_guard lock(lifeMu);
    // Notified with the lock held: close() cannot return from its wait before this call lets go of
    // lifeMu.
    if (--inFlight == 0) idle.notify_all();
  }
  // Scope guard around enter() and leave(). Test it before touching the state; a refused entry is
  // not counted out again.
  struct Work {
    explicit Work(State& s) : state(s), entered(s.enter()) {}
    ~Work() {
      if (entered) state.leave();
    }
    Work(const Work&) = delete;
    Work& operator=(const Work&) = delete;
    explicit operator bool() const { return entered; }
    State& state;
    bool entered;
  };
  // Stops new ticks, refuses new work, then blocks until the running work has left. A counted
  // thread that called this would wait for itself.
  void close() {
    ticker.stop();
    std::unique_lock lock(lifeMu);
    closing = true;
    idle.wait(lock, [this] { return inFlight == 0; });
  }

  void log(const std::string& line) const {
    if (options.log) {
      options.log(line);
    } else {
      writeAppLogLine(line);
    }
  }
  void hook(std::string_view point) const {
    if (options.refreshHook) options.refreshHook(point);
  }

  // Runs fn on a thread of its own, counted as work in flight; false when the view is ending
  // or no thread could be had.
  bool startBackground(std::function<void()> fn) {
    // Counted on the calling thread, before the new one exists, so close() cannot slip through
    // between the start and the body's first line.
    if (!enter()) return false;
    try {
      // The captured self keeps the state alive for the whole body, which is why callers may pass
      // lambdas that hold a bare this.
      options.startThread([self = shared_from_this(), fn = std::move(fn)] {
        try {
          fn();
        } catch (...) {
          self->log(sformat("PANIC в живом журнале DNS: %v", exceptionText(std::current_exception())));
        }
        // Reached after a throw as well, since the catch above swallows it; a missed leave() would
        // keep close() waiting forever.
        self->leave();
      });
      return true;
    } catch (const std::exception& e) {
      // The body did not start, so its count is given back here.
      leave();
      log(sformat("PANIC в живом журнале DNS: %v", std::string(e.what())));
      return false;
    }
  }

  UISlot* slot(const char* name) const { return slots.slot(name); }
  void setLabel(const char* name, const std::string& text) { setLabelText(dispatch, slot(name), text); }

  // ---- fetching ----

  bool refresh(DNSLiveFetchMode mode) {
    hook("fetch");
    // Held across the network calls: two fetches asking after the same id would otherwise both
    // receive the same events, and a clear could be undone by a reply already on its way.
    std::lock_guard refreshing(dnsLiveRefreshMu);
    std::uint64_t after = 0;
    {
      // Held just for the read, so a render can copy the list while the query is running.
      std::lock_guard lock(dnsLiveEventsMu);
      after = dnsLiveLastEventID;
    }
    auto [ok, reply] = queryDNSProxyEvents(http, after, options.baseURL);
    hook("fetched");
    if (!ok) {
      setLabel(kConnectionLabel, dnsLiveFetchFailureText(reply.Message));
      return false;
    }
    const bool enabled = dnsLiveLogEnabled.load();
    // With the log off only the test events are taken: a domain test's own event must reach
    // the table whichever fetch meets it first.
    if (mode == DNSLiveFetchMode::everything && !enabled) mode = DNSLiveFetchMode::testsOnly;
    // Below the last seen id: the service restarted and counts anew. The reply holds none of
    // its new events (they are all at or below the id asked after), so they are asked for
    // again from the start; without them the last seen id must not move past them.
    const bool restarted = reply.NextID < after;
    // Example: last id 50, reply's NextID 7. The second query asks after 0 and the id ends at 7 or
    // later. If that query fails, the id stays 0, so the next fetch asks from the start and, as
    // nothing is below 0, adds no second restart row.
    bool holdAtStart = false;
    if (restarted && mode != DNSLiveFetchMode::skipOnly) {
      auto [again, fresh] = queryDNSProxyEvents(http, 0, options.baseURL);
      if (again) {
        reply = std::move(fresh);
      } else {
        reply.Events.clear();
        holdAtStart = true;
      }
    }
    bool appended = false;
    {
      std::lock_guard lock(dnsLiveEventsMu);
      if (restarted) {
        if (mode != DNSLiveFetchMode::skipOnly) {
          dnsLiveEvents.push_back(dnsLiveRestartEvent(formatRFC3339Nano(clock.now())));
          appended = true;
        }
        dnsLiveLastEventID = 0;
      }
      for (DNSProxyEvent& e : reply.Events) {
        // Drops repeats and anything at or below the last id; events must therefore come in rising
        // id order to be kept.
        if (e.ID <= dnsLiveLastEventID) continue;
        // Advanced before the mode is consulted, so a rejected event counts as seen. In testsOnly
        // with last id 10, an ordinary event 11 and a test event 12 leave one new row and last id
        // 12.
        dnsLiveLastEventID = e.ID;
        if (takenBy(mode, e)) {
          dnsLiveEvents.push_back(std::move(e));
          appended = true;
        }
      }
      // Also passes ids for which the reply held no event.
      if (!holdAtStart && reply.NextID > dnsLiveLastEventID) dnsLiveLastEventID = reply.NextID;
      // Trims from the front, where the oldest events are; three over the limit means the first
      // three go.
      if (dnsLiveEvents.size() > kDNSLiveMaxEvents) {
        dnsLiveEvents.erase(
            dnsLiveEvents.begin(),
            dnsLiveEvents.begin() + static_cast<std::ptrdiff_t>(dnsLiveEvents.size() - kDNSLiveMaxEvents));
      }
    }
    setLabel(kConnectionLabel, dnsLiveConnectionText(reply, enabled));
    if (appended && slot(kLogBox) != nullptr) postRender();
    setLabel(kUpstreamLabel, dnsUpstreamHealthText(reply.UpstreamHealth));
    return true;
  }

  // ---- rendering ----

  void postRender() {
    // The weak pointer keeps a queued render from prolonging the state's life, and the closing
    // test stops it when something else still holds the state.
    dispatch.runLatestOnUI(std::string(kDNSLiveViewKey), [weak = weak_from_this()] {
      if (auto self = weak.lock(); self && !self->closing.load()) self->renderOnUI();
    });
  }

  DNSLiveFilter currentFilter() const {
    std::shared_lock lock(dnsLiveFilterMu);
    return dnsLiveFilter;
  }

  void renderOnUI() {
    std::vector<DNSProxyEvent> kept;
    {
      // Copies under the lock and formats outside it, so a long table does not hold up a fetch
      // that wants to append.
      std::lock_guard lock(dnsLiveEventsMu);
      kept = dnsLiveEvents;
    }
    const DNSLiveFilter filter = currentFilter();
    std::vector<std::string> rows;
    rows.reserve(kept.size());
    for (const DNSProxyEvent& e : kept) {
      if (dnsLiveEventMatchesFilter(e, filter)) rows.push_back(formatDNSProxyEvent(e));
    }
    setText(dnsLiveTableText(rows));
    setLabel(kCountLabel, dnsLiveCountText(rows.size(), kept.size(), filter));
  }

  void setText(const std::string& text) {
    UISlot* box = slot(kLogBox);
    if (box == nullptr) return;
    dispatch.runLatestOnUI(static_cast<const void*>(box), [box, text] {
      box->setText(text);
      box->scrollToEnd();
    });
  }

  // ---- the filter and the switch ----

  void filterChanged() {
    // Starts from defaults, so a missing control leaves its part of the filter unset. The controls
    // are read before the lock is taken.
    DNSLiveFilter filter;
    if (UISlot* edit = slot(kFilterEdit)) filter.Text = std::string(trimSpace(edit->text()));
    if (UISlot* box = slot(kOnlyMatchesCheck)) filter.OnlyMatches = box->checked();
    if (UISlot* box = slot(kOnlyErrorsCheck)) filter.OnlyErrors = box->checked();
    {
      std::unique_lock lock(dnsLiveFilterMu);
      dnsLiveFilter = std::move(filter);
    }
    postRender();
  }

  void toggle() {
    UISlot* check = slot(kLogCheck);
    if (check == nullptr) return;
    if (!check->checked()) {
      std::lock_guard lock(toggleMu);
      // Makes a switch-on still in progress find a different number and give up.
      ++toggleGeneration;
      dnsLiveLogEnabled = false;
      setLabel(kConnectionLabel, "Журнал DNS-запросов отключён; результаты ручной проверки домена будут добавляться");
      return;
    }
    // Without a window or a log box the log goes on at once, with no skipping fetch.
    if (!dispatch.mainWindowExists() || slot(kLogBox) == nullptr) {
      std::lock_guard lock(toggleMu);
      ++toggleGeneration;
      dnsLiveLogEnabled = true;
      return;
    }
    std::uint64_t mine = 0;
    {
      std::lock_guard lock(toggleMu);
      // Example: on gives 5, off gives 6, on again gives 7. The first worker returns holding 5,
      // sees 7 and changes nothing; the worker holding 7 switches the log on.
      mine = ++toggleGeneration;
      dnsLiveLogEnabled = false;
      setLabel(kConnectionLabel, "Включение журнала DNS-запросов…");
    }
    // Past every event of the time the log was off, then on; unless the box changed again
    // meanwhile, which then decides.
    startBackground([this, mine] {
      // Runs without toggleMu, so the box can be changed during the query. Its result is ignored:
      // the log goes on even if the fetch failed.
      refresh(DNSLiveFetchMode::skipOnly);
      std::lock_guard lock(toggleMu);
      if (toggleGeneration != mine) return;
      dnsLiveLogEnabled = true;
      setLabel(kConnectionLabel, "Журнал DNS-запросов включён; ожидаются новые запросы");
    });
  }

  // ---- clearing and the domain test ----

  void clearNow() {
    hook("clear");
    // Covers both the service's clear and the local one, so no fetch can put old events back
    // between them.
    std::lock_guard refreshing(dnsLiveRefreshMu);
    auto nextID = clearDNSProxyEvents(http, options.baseURL);
    // On failure the local list and the last id stay as they were.
    if (!nextID) {
      setLabel(kTestResultLabel, nextID.error().message());
      return;
    }
    {
      std::lock_guard lock(dnsLiveEventsMu);
      dnsLiveEvents.clear();
      dnsLiveLastEventID = *nextID;
    }
    postRender();
    setLabel(kTestResultLabel, "Живой журнал очищен");
  }

  void testDomain(const std::string& domain) {
    const DNSDomainTestOutcome outcome = testDNSProxyDomain(http, domain, options.baseURL);
    setLabel(kTestResultLabel, outcome.text);
    // Fetches right away so that the test's own event shows up without waiting for the next tick.
    if (outcome.answered) refreshAfterDomainTest();
  }

  void refreshAfterDomainTest() {
    // The switch may still go off during the query; refresh() reads it again after the reply and
    // narrows the mode.
    refresh(dnsLiveLogEnabled.load() ? DNSLiveFetchMode::everything : DNSLiveFetchMode::testsOnly);
  }

  // ---- polling ----

  // A tick or a wake: a fetch now, or one more right after the fetch that runs (one pending
  // signal at most).
  void wake() {
    {
      std::lock_guard lock(pollMu);
      if (!ticker.active()) return;
      // Signals merge: three ticks during one slow fetch cause one further fetch, not three.
      if (pollRunning) {
        pollWake = true;
        return;
      }
      pollRunning = true;
    }
    // Called after pollMu is released, because pollWorker() locks it too and a replaced
    // startThread may run the body inline.
    if (!startBackground([this] { pollWorker(); })) {
      std::lock_guard lock(pollMu);
      // No worker exists, so the flag is cleared; left set, it would turn each later tick into a
      // pending signal that nobody picks up.
      pollRunning = false;
      pollWake = false;
    }
  }

  void pollWorker() {
    for (;;) {
      try {
        // Tested each round, so with the log off the ticker keeps running but its ticks fetch
        // nothing.
        if (ticker.active() && dnsLiveLogEnabled.load()) refresh(DNSLiveFetchMode::everything);
      } catch (...) {
        log(sformat("PANIC в живом журнале DNS: %v", exceptionText(std::current_exception())));
      }
      // Going on or ending is decided under the lock wake() uses: a signal is either seen here or
      // finds pollRunning false and starts a new worker. The lock is dropped before the next
      // fetch.
      std::lock_guard lock(pollMu);
      if (pollWake && ticker.active() && !closing.load()) {
        pollWake = false;
        continue;
      }
      pollWake = false;
      pollRunning = false;
      return;
    }
  }

  void startPolling() {
    // The ticker is a member of the state, so a strong pointer in its callback would form an
    // ownership cycle.
    const bool started = ticker.start([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->wake();
    });
    // Gives the first fetch at once instead of one interval later.
    if (started) wake();
  }

  // Borrowed references; these objects must outlive the view and the work it waits for.
  GUIDispatch& dispatch;
  const UISlots& slots;
  GUITasks& tasks;
  platform::HTTPClient& http;
  const Clock& clock;
  std::function<void(bool)> requestStatusRefresh;
  DNSLiveViewOptions options;
  GUIPollTicker ticker;  // active: dnsLivePollingActive

  // Changed under toggleMu, but read without it by the fetch and poll paths, hence atomic.
  std::atomic<bool> dnsLiveLogEnabled{false};
  std::mutex dnsLiveRefreshMu;  // one whole fetch or clear; taken before dnsLiveEventsMu
  mutable std::mutex dnsLiveEventsMu;
  std::vector<DNSProxyEvent> dnsLiveEvents;  // oldest first, at most kDNSLiveMaxEvents
  // Highest id seen, whether or not its event was kept; 0 asks from the start. Guarded by
  // dnsLiveEventsMu.
  std::uint64_t dnsLiveLastEventID = 0;
  mutable std::shared_mutex dnsLiveFilterMu;
  DNSLiveFilter dnsLiveFilter;

  // Orders each change of the live-log box against the fetch that switches the log on.
  std::mutex toggleMu;
  std::uint64_t toggleGeneration = 0;

  std::mutex pollMu;  // a leaf lock over the poller's two flags (dnsLiveWake's one slot)
  bool pollRunning = false;
  bool pollWake = false;

  std::mutex lifeMu;
  std::condition_variable idle;
  int inFlight = 0;
  // Set under lifeMu; atomic because the render callback and the poller read it without that lock.
  std::atomic<bool> closing{false};
};

DNSLiveView::DNSLiveView(GUIDispatch& dispatch, const UISlots& slots, GUITasks& tasks, platform::HTTPClient& http,
                         const Clock& clock, DelayRunner& delay, std::function<void(bool probe)> requestStatusRefresh,
                         DNSLiveViewOptions options)
    : state_(std::make_shared<State>(dispatch, slots, tasks, http, clock, delay, std::move(requestStatusRefresh),
                                     std::move(options))) {}

// Can block for as long as a running request takes to return.
DNSLiveView::~DNSLiveView() { state_->close(); }

void DNSLiveView::startWithGUI() {
  setDNSLiveText(dnsLiveTableHeader());
  // Comes before polling starts, or the first worker could find the log off and skip its fetch.
  // There is no skipping fetch here, so a new view asks for events from id 0.
  setDNSLiveLogEnabled(true);
  startDNSLivePolling();
}

std::vector<DNSProxyEvent> DNSLiveView::dnsLiveEvents() const {
  // Returns a copy, so the caller can walk it while fetches go on.
  std::lock_guard lock(state_->dnsLiveEventsMu);
  return state_->dnsLiveEvents;
}

std::uint64_t DNSLiveView::dnsLiveLastEventID() const {
  std::lock_guard lock(state_->dnsLiveEventsMu);
  return state_->dnsLiveLastEventID;
}

DNSLiveFilter DNSLiveView::currentDNSLiveFilter() const { return state_->currentFilter(); }

bool DNSLiveView::dnsLiveLogEnabled() const { return state_->dnsLiveLogEnabled.load(); }

void DNSLiveView::setDNSLiveLogEnabled(bool on) {
  std::lock_guard lock(state_->toggleMu);
  // Keeps a pending switch-on from toggle() from overriding this value.
  ++state_->toggleGeneration;
  state_->dnsLiveLogEnabled = on;
}

bool DNSLiveView::dnsLivePollingActive() const { return state_->ticker.active(); }

// Runs on the calling thread and blocks for the request; false means the fetch failed or the view
// is ending.
bool DNSLiveView::refreshDNSLiveEventsMode(DNSLiveFetchMode mode) {
  State::Work work(*state_);
  return work && state_->refresh(mode);
}

void DNSLiveView::renderFilteredDNSLiveEntriesOnUI() { state_->renderOnUI(); }

void DNSLiveView::setDNSLiveText(const std::string& text) { state_->setText(text); }

void DNSLiveView::dnsLiveFilterChangedFromGUI() { state_->filterChanged(); }

void DNSLiveView::resetDNSLiveFilterFromGUI() {
  if (UISlot* edit = state_->slot(kFilterEdit)) edit->setText("");
  if (UISlot* box = state_->slot(kOnlyMatchesCheck)) box->setChecked(false);
  if (UISlot* box = state_->slot(kOnlyErrorsCheck)) box->setChecked(false);
  // The filter is read back from the controls just reset, so both stay in step.
  state_->filterChanged();
}

void DNSLiveView::toggleDNSLiveLogFromGUI() { state_->toggle(); }

bool DNSLiveView::clearDNSLiveEventsFromGUI() {
  // The task shares ownership of the state and may start after the view has gone; Work then
  // refuses and nothing is cleared.
  return state_->tasks.runTaskKey(kDNSLiveClearTask, kDNSLiveClearTask, [self = state_] {
    State::Work work(*self);
    if (work) self->clearNow();
  });
}

bool DNSLiveView::testDNSDomainFromGUI() {
  UISlot* edit = state_->slot(kTestDomainEdit);
  // Read and normalized before the task starts, so later typing does not affect the test. An empty
  // result ends here with a prompt and no request.
  const std::string domain = normalizeSimpleDomainInput(edit != nullptr ? edit->text() : std::string());
  if (domain.empty()) {
    state_->setLabel(kTestResultLabel, "Введите домен для проверки");
    return false;
  }
  state_->setLabel(kTestResultLabel, "Проверка " + domain + "…");
  return state_->tasks.runTaskKey(kDNSDomainTestTask, kDNSDomainTestTask, [self = state_, domain] {
    State::Work work(*self);
    if (work) self->testDomain(domain);
  });
}

void DNSLiveView::refreshGUIAfterActivation() {
  if (state_->dispatch.guiExiting.load()) return;
  if (state_->requestStatusRefresh) state_->requestStatusRefresh(false);
  // Has an effect only while polling is active; during a running fetch it asks for one more.
  state_->wake();
}

void DNSLiveView::startDNSLivePolling() { state_->startPolling(); }

// Does not interrupt or await a fetch in progress; the worker ends after it, since a pending
// signal is dropped once the ticker is inactive.
void DNSLiveView::stopDNSLivePolling() { state_->ticker.stop(); }

void DNSLiveView::refreshDNSLiveAfterDomainTest() {
  State::Work work(*state_);
  if (work) state_->refreshAfterDomainTest();
}

// Must list the same names as the keys of dnsLiveViewActions(), so a new action belongs in both.
const std::vector<std::string>& dnsLiveViewActionNames() {
  static const std::vector<std::string> names = {"dnsLiveFilterChangedFromGUI", "resetDNSLiveFilterFromGUI",
                                                 "toggleDNSLiveLogFromGUI", "clearDNSLiveEventsFromGUI",
                                                 "testDNSDomainFromGUI"};
  return names;
}

// The callbacks hold the view by reference, so the map must not be used after the view is
// destroyed. The bool results of the clear and test actions are dropped.
std::map<std::string, std::function<void()>> dnsLiveViewActions(DNSLiveView& view) {
  return {
      {"dnsLiveFilterChangedFromGUI", [&view] { view.dnsLiveFilterChangedFromGUI(); }},
      {"resetDNSLiveFilterFromGUI", [&view] { view.resetDNSLiveFilterFromGUI(); }},
      {"toggleDNSLiveLogFromGUI", [&view] { view.toggleDNSLiveLogFromGUI(); }},
      {"clearDNSLiveEventsFromGUI", [&view] { view.clearDNSLiveEventsFromGUI(); }},
      {"testDNSDomainFromGUI", [&view] { view.testDNSDomainFromGUI(); }},
  };
}

}  // namespace vk
