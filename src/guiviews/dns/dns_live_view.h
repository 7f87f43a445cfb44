// The DNS live-event view ("Живой журнал" of the DNS-proxy page) and its domain test, without a
// toolkit: the GUI's own copy of the newest 300 events of the service's event log, fetched
// every 1.2 s while the live log is on (and at once when the window is activated), filtered
// and rendered locally into dnsLiveLogBox; the filter, the live-log switch, the clearing of
// the log and the rule test of one domain, whose own event reaches the table even while the
// live log is off.
//
// Locks: dnsLiveRefreshMu is held for one whole fetch and one whole clear, so they never
// interleave (an event is neither added twice nor survives a clear); dnsLiveEventsMu, taken
// inside it (or alone by the renderer, which copies the list and lets go before formatting),
// guards the list and the last seen id; a reader-writer lock guards the filter. Widgets are
// written only through latest-wins posts: the table keyed by the box, the whole rendering
// under "dns-live-view", labels by the label.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "core/service_api_client.h"
#include "dnsproxy/dns_events.h"
#include "guiviews/dns/dns_live_format.h"
#include "guiviews/framework/gui_tasks.h"
#include "guiviews/framework/ui_dispatch.h"
#include "guiviews/framework/ui_slot.h"
#include "platform/http_client.h"

namespace vk {

inline constexpr std::chrono::milliseconds kDNSLivePollInterval{1200};
inline constexpr std::size_t kDNSLiveMaxEvents = 300;
// The latest-wins key of a whole rendering of the table.
inline constexpr const char* kDNSLiveViewKey = "dns-live-view";
// The key and label of the two tasks (a second request while one runs is refused).
inline constexpr const char* kDNSLiveClearTask = "Очистка живого журнала DNS";
inline constexpr const char* kDNSDomainTestTask = "Проверка домена DNS-Прокси";

// What one fetch takes from the reply.
enum class DNSLiveFetchMode : int {
  everything = 0,  // every new event (with the live log off: the test events only)
  testsOnly = 1,   // new events whose source is "test"
  skipOnly = 2,    // nothing; only the last seen id moves past what the service has
};

struct DNSLiveViewOptions {
  std::string baseURL = serviceAPIBaseURL();
  // Starts background work (a fetch of the poller, the fetch that switches the log on) on a
  // new thread; empty: a detached std::thread.
  std::function<void(std::function<void()>)> startThread;
  // One GUI log line (a background fetch that ended by an exception); empty: the GUI log.
  std::function<void(const std::string&)> log;
  // For tests, to hold a fetch or a clear where they meet: called with "fetch" or "clear" just
  // before dnsLiveRefreshMu is taken, and with "fetched" once a fetch has its reply (the lock
  // held).
  std::function<void(std::string_view point)> refreshHook;
};

class DNSLiveView {
 public:
  // The slots are the main window's (any may be absent); the tasks run the clear and the
  // domain test; the clock stamps the restart row; the delay runner times the poller; the
  // callback asks for a status refresh (probe or passive) on activation.
  DNSLiveView(GUIDispatch& dispatch, const UISlots& slots, GUITasks& tasks, platform::HTTPClient& http,
              const Clock& clock, DelayRunner& delay, std::function<void(bool probe)> requestStatusRefresh,
              DNSLiveViewOptions options = {});
  // Stops the poller and waits for the work this view runs (a fetch, a clear, a domain test);
  // work that starts later does nothing.
  ~DNSLiveView();
  DNSLiveView(const DNSLiveView&) = delete;
  DNSLiveView& operator=(const DNSLiveView&) = delete;

  // GUI start (createGUI): the header into dnsLiveLogBox, the live log on, the poller started.
  void startWithGUI();

  // The kept events, oldest first (a copy), and the id of the newest event seen.
  std::vector<DNSProxyEvent> dnsLiveEvents() const;
  std::uint64_t dnsLiveLastEventID() const;
  // A copy under the read lock.
  DNSLiveFilter currentDNSLiveFilter() const;
  bool dnsLiveLogEnabled() const;
  void setDNSLiveLogEnabled(bool on);
  bool dnsLivePollingActive() const;

  // One fetch (background only): true when the service answered it.
  bool refreshDNSLiveEventsMode(DNSLiveFetchMode mode);
  // GUI thread: filters and renders the kept events into dnsLiveLogBox, and the count label.
  void renderFilteredDNSLiveEntriesOnUI();
  // Any thread: the whole text of dnsLiveLogBox (latest wins, keyed by the box), scrolled to
  // its end.
  void setDNSLiveText(const std::string& text);

  // GUI thread: the handlers of the page's widgets.
  void dnsLiveFilterChangedFromGUI();
  void resetDNSLiveFilterFromGUI();
  void toggleDNSLiveLogFromGUI();
  // Queued as tasks; runTaskKey's answer (false for a refusal, or an empty domain).
  bool clearDNSLiveEventsFromGUI();
  bool testDNSDomainFromGUI();
  // The handler of the main window's activation: unless the GUI exits, a passive status
  // refresh and a fetch at once (a fetch already pending is enough). Never waits.
  void refreshGUIAfterActivation();

  // Once: a fetch at once, then one every 1.2 s while the live log is on.
  void startDNSLivePolling();
  // GUI exit: the poller ends at its next tick.
  void stopDNSLivePolling();

  // Background: the fetch after a domain test, so that the test's own event reaches the table.
  void refreshDNSLiveAfterDomainTest();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The page's handlers by the names the window description gives them.
std::map<std::string, std::function<void()>> dnsLiveViewActions(DNSLiveView& view);
// The names of those handlers, known before any view exists.
const std::vector<std::string>& dnsLiveViewActionNames();

}  // namespace vk
