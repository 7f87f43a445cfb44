// The DNS live view over a scripted service: fetches in each mode, the restart row, the newest
// 300, failures, the labels, one rendering per burst through the latest-wins key, the filter
// handlers, the live-log switch, the clear (also during a running fetch), the domain test, the
// 1.2 s poller on a fake delay and the activation's wake.
#include "guiviews/dns/dns_live_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "base/json.h"
#include "base/time_format.h"
#include "dnsproxy/dns_events_json.h"
#include "guiviews/framework/main_window_description.h"
#include "support/eventually.h"
#include "support/fake_clock.h"
#include "support/fake_ui_slots.h"
#include "support/manual_ui.h"

namespace vk {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::FakeSlot;
using testing::Latch;

// The service's side of the three requests, over the service's own event log and encoders.
class ScriptedService final : public platform::HTTPClient {
 public:
  // The log sits behind a pointer so that restart() can swap in a new one while the service
  // object, which the view refers to, stays the same.
  explicit ScriptedService(const Clock& clock) : clock_(clock), log_(std::make_unique<DNSProxyEventLog>(clock)) {}

  // A request passes through three steps: it is recorded under the lock, an armed hold runs
  // without the lock, and the answer is made under the lock again. Since the answer comes after
  // the hold, events appended while a request waits are already in its reply.
  Result<platform::HTTPResponse> send(const platform::HTTPRequest& request) override {
    const std::string target = request.url.substr(request.url.find('/', std::string("http://").size()));
    // Taken out under the lock but called after its release: a hold may block for long, and with
    // mu_ held it would shut out other requests as well as the test's own calls to queries() or
    // fetches().
    std::function<void()> hold;
    {
      std::lock_guard lock(mu_);
      // Recorded before the hold and before a failure script, so requests() and fetches() also
      // count requests that are still waiting or that end in a failure.
      requests_.push_back(request.method + " " + target);
      if (target.starts_with("/dns-proxy/events?")) ++fetches_;
      // The exchange empties holdNext_, so one call of holdNext() stops one request; later ones
      // with the same prefix pass straight through.
      if (holdNext_ && target.starts_with(holdPrefix_)) hold = std::exchange(holdNext_, nullptr);
    }
    if (hold) hold();
    std::lock_guard lock(mu_);
    // A failure script comes before every route, the clear and the domain test included. It runs
    // with mu_ held, so it must not call a member that takes the lock.
    if (failure_) return failure_(request);
    if (request.method == "POST" && target == "/dns-proxy/events/clear") {
      // A scripted error leaves the log as it was, so the service still has the events that the
      // view must go on showing.
      if (clearStatus_ != 200) return reply(clearStatus_, "{}");
      log_->clearDNSProxyEvents();
      // The reply carries the newest id after the clearing. Ids do not start over: with three
      // events cleared, the view is expected to stand at id 3 with an empty table.
      return reply(200, dumpCompact(JSON{{"message", "dns proxy live events cleared"},
                                         {"next_id", log_->lastDNSProxyEventID()},
                                         {"ok", true}}));
    }
    if (target.starts_with("/dns-proxy/events?")) return eventsReply(target);
    if (target.starts_with("/dns-proxy/test?domain=")) {
      // The event is appended before the reply is made, so a fetch sent after the test's answer is
      // sure to find it. The domain is whatever follows the first '=', taken as sent with no
      // percent-decoding.
      DNSProxyEvent e;
      e.Source = "test";
      e.Domain = target.substr(target.find('=') + 1);
      e.QueryType = "A";
      e.Upstream = "127.0.0.53";
      log_->appendDNSProxyEvent(e);
      DNSProxyTestResponse r;
      r.OK = true;
      r.Domain = e.Domain;
      r.Upstream = e.Upstream;
      r.ConfigRevision = 2;
      return reply(200, dumpCompact(toJSON(r)));
    }
    return reply(404, "404 page not found");
  }

  // Ordinary client queries.
  void queries(int n, const std::string& domain = "query.example") {
    std::lock_guard lock(mu_);
    // The numbering starts at 0 on each call, so two calls with the same prefix repeat domain
    // names; such events differ by their ids.
    for (int i = 0; i < n; ++i) {
      DNSProxyEvent e;
      e.Domain = domain + std::to_string(i);
      e.QueryType = "A";
      e.Upstream = "127.0.0.53";
      log_->appendDNSProxyEvent(e);
      // Counted as a query without a match: three queries make the connection label say
      // "совпадений 0 из 3". Neither testEvent() nor the domain test route makes this call.
      log_->countDNSProxyQuery(false);
    }
  }
  void testEvent(const std::string& domain) {
    std::lock_guard lock(mu_);
    DNSProxyEvent e;
    // The source "test" is what a fetch goes by when it keeps test events alone.
    e.Source = "test";
    e.Domain = domain;
    log_->appendDNSProxyEvent(e);
  }
  // A new service process: its ids count from 0 again.
  void restart() {
    std::lock_guard lock(mu_);
    log_ = std::make_unique<DNSProxyEventLog>(clock_);
  }
  // The ordinary reply to an events request; for failure scripts, which run under the lock.
  platform::HTTPResponse eventsReplyFor(const platform::HTTPRequest& request) {
    return eventsReply(request.url.substr(request.url.find('/', std::string("http://").size())));
  }
  // The script stays in force for all later requests until it is replaced; passing nullptr brings
  // the ordinary answers back.
  void fail(std::function<Result<platform::HTTPResponse>(const platform::HTTPRequest&)> f) {
    std::lock_guard lock(mu_);
    failure_ = std::move(f);
  }
  void clearAnswers(int status) {
    std::lock_guard lock(mu_);
    clearStatus_ = status;
  }
  // Any non-empty text, even one of blanks, makes the service report a conflict; an empty text
  // ends it.
  void portConflict(std::string text) {
    std::lock_guard lock(mu_);
    portConflict_ = std::move(text);
  }
  // The next request whose target starts with the prefix waits inside the transport until
  // `hold` returns.
  void holdNext(std::string prefix, std::function<void()> hold) {
    // There is room for one armed hold: a second call before the first was used replaces it.
    std::lock_guard lock(mu_);
    holdPrefix_ = std::move(prefix);
    holdNext_ = std::move(hold);
  }
  void holdNextFetch(std::function<void()> hold) { holdNext("/dns-proxy/events?", std::move(hold)); }
  int fetches() const {
    std::lock_guard lock(mu_);
    return fetches_;
  }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  static platform::HTTPResponse reply(int status, std::string body) {
    platform::HTTPResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
  }

  // The caller must hold mu_, since the log, its counters and the conflict text are read here
  // without locking.
  platform::HTTPResponse eventsReply(const std::string& target) {
    // Six is the length of "after=". Parsing stops at the first character that is not a digit, so
    // "after=5&limit=400" gives 5.
    const auto at = target.find("after=") + 6;
    std::uint64_t after = 0;
    std::from_chars(target.data() + at, target.data() + target.size(), after);
    JSON body = JSON::object();
    body["ok"] = true;
    body["running"] = true;
    // The revision and the rule counts (3 = 2 common + 1 personal) are spelled out in the label
    // texts the tests expect, so they change together.
    body["config_revision"] = 2;
    body["domain_rules"] = 3;
    body["common_rules"] = 2;
    body["personal_rules"] = 1;
    body["query_count"] = log_->dnsProxyQueryCount();
    body["match_count"] = log_->dnsProxyMatchCount();
    body["cached_domains"] = 0;
    body["port_conflict"] = !portConflict_.empty();
    body["port_conflict_text"] = portConflict_;
    // The newest id is sent even when no event follows `after`. After a restart with two new
    // events, a client asking after 5 gets an empty list and next_id 2, a number below its own.
    body["next_id"] = log_->lastDNSProxyEventID();
    JSON list = JSON::array();
    // The limit is fixed at 400, the number the view asks for; the limit in the URL is not read.
    for (const DNSProxyEvent& e : log_->dnsProxyEventsAfter(after, 400)) list.push_back(toJSON(e));
    body["events"] = std::move(list);
    body["upstream_health"] = JSON::array({JSON{{"server", "127.0.0.53"}, {"state", "ok"}}});
    body["message"] = "dns proxy live events";
    return reply(200, dumpCompact(body));
  }

  const Clock& clock_;
  // Guards all the fields below, because requests arrive on background threads while the test
  // changes the script; mutable for the const readers.
  mutable std::mutex mu_;
  // Replaced as a whole by restart(), and by nothing else; a clear empties it but keeps the id
  // count.
  std::unique_ptr<DNSProxyEventLog> log_;
  std::vector<std::string> requests_;
  // Empty while the service answers normally.
  std::function<Result<platform::HTTPResponse>(const platform::HTTPRequest&)> failure_;
  std::string holdPrefix_;
  std::function<void()> holdNext_;
  int fetches_ = 0;
  int clearStatus_ = 200;
  std::string portConflict_;
};

// Puts a view on top of the scripted service, fake widgets, a fake clock and a hand-driven UI.
// Tasks and UI posts do not run by themselves here: chains wait for runChain(), and timers for
// ui.advance(), so a test decides the order of events.
struct LiveViewFixture : ::testing::Test {
  LiveViewFixture() {
    for (const char* name : {"dnsTestResultLabel", "dnsLiveConnectionLabel", "dnsLiveUpstreamLabel",
                             "dnsLiveCountLabel", "backgroundTasksLabel"}) {
      slots.add(name);
    }
    // Ticked from the start, so a bare toggleDNSLiveLogFromGUI() reads it as switching the log on.
    slots.add("dnsLiveLogCheck", UIKind::checkBox).setChecked(true);
    slots.add("dnsLiveOnlyMatchesCheck", UIKind::checkBox);
    slots.add("dnsLiveOnlyErrorsCheck", UIKind::checkBox);
    slots.add("dnsLiveFilterEdit", UIKind::lineEdit);
    slots.add("dnsTestDomainEdit", UIKind::lineEdit);
    slots.add("dnsLiveLogBox", UIKind::reportBox);
  }

  // The view with background work run at once on the calling thread, unless told otherwise.
  DNSLiveView& makeView(bool inlineThreads = true) {
    // A second call in the same test replaces the view, and with it the kept events and the last
    // seen id, while the service and the widgets stay.
    DNSLiveViewOptions options;
    options.baseURL = "http://127.0.0.1:18754";
    // Run inline, a background fetch is complete when the call that started it returns, so the
    // test can check at once. A test that holds such a fetch must pass false, or the hold would
    // block the very thread that has to release it.
    if (inlineThreads) options.startThread = [](std::function<void()> body) { body(); };
    options.log = [this](const std::string& line) {
      std::lock_guard lock(mu);
      logged.push_back(line);
    };
    // The hook is looked up at each call, so a test may set refreshHook after the view was made.
    // It is called without mu because it may block: while a fetch waits inside it, the clear's
    // thread must still get mu here, or neither would go on.
    options.refreshHook = [this](std::string_view point) {
      std::function<void(std::string_view)> hook;
      {
        std::lock_guard lock(mu);
        hook = refreshHook;
      }
      if (hook) hook(point);
    };
    // The ManualUI is passed as the delay runner, so the poller's 1.2 s pass only through
    // ui.advance().
    view = std::make_unique<DNSLiveView>(
        dispatch, slots, tasks, service, clock, ui,
        [this](bool probe) {
          // The requests are kept in order; false stands for a passive refresh, true for a probe.
          std::lock_guard lock(mu);
          statusRefreshes.push_back(probe);
        },
        std::move(options));
    return *view;
  }
  // The GUI thread is this test's thread, its posts wait in ui until run.
  void attachWindow() {
    // Tests that skip this see widget writes take effect at once, with no runPosted(). With the
    // window attached, writes from other threads wait for it.
    dispatch.attachMainWindow(ui);
    dispatch.setGUIThread(std::this_thread::get_id());
  }
  FakeSlot& box() { return *static_cast<FakeSlot*>(slots.slot("dnsLiveLogBox")); }
  FakeSlot& label(const char* name) { return *static_cast<FakeSlot*>(slots.slot(name)); }
  std::string shown() { return box().text(); }
  std::vector<std::string> domains() {
    std::vector<std::string> out;
    for (const DNSProxyEvent& e : view->dnsLiveEvents()) out.push_back(e.Domain);
    return out;
  }
  // Chains are numbered in the order they were started, beginning with 0, and running one does not
  // shift the rest. The body is moved out, so each index can be run once; at() throws if no such
  // chain was started.
  void runChain(std::size_t i) {
    std::function<void()> body;
    {
      // Held for the lookup only: the task hooks take mu themselves while the chain runs.
      std::lock_guard lock(mu);
      body = std::move(chains.at(i));
    }
    body();
  }
  // Counts the chains ever started, those already run included, since runChain() leaves an emptied
  // entry behind.
  std::size_t chainCount() {
    std::lock_guard lock(mu);
    return chains.size();
  }

  // Guards the recorded values and the hook below; the callbacks that fill them can run on
  // background threads.
  std::mutex mu;
  std::vector<std::string> logged, taskLabels;
  std::vector<bool> statusRefreshes;
  std::vector<std::function<void()>> chains;
  std::function<void(std::string_view)> refreshHook;

  // Declared before the service and the view, which both keep using it.
  testing::FakeClock clock;
  ScriptedService service{clock};
  testing::ManualUI ui;
  testing::FakeSlots slots;
  GUIDispatch dispatch;
  // Chains start when the test runs them.
  GUITasks tasks{GUITaskHooks{
      .log = [](const std::string&) {},
      .setTasksLabel =
          [this](const std::string& s) {
            // The refusal of a second request for a running task also arrives here, which is how
            // the tests read it.
            std::lock_guard lock(mu);
            taskLabels.push_back(s);
          },
      .setButtonsBusy = [] {},
      .requestStatusRefresh = [](bool) {},
      .startThread =
          [this](std::function<void()> body) {
            std::lock_guard lock(mu);
            // Kept instead of run, so a task counts as running from its request until the test
            // runs its chain.
            chains.push_back(std::move(body));
          },
  }};
  // Its destructor waits for running work, and that work still uses the service, the widgets and
  // the dispatch declared above.
  std::unique_ptr<DNSLiveView> view;  // destroyed first
};

// ---- one fetch ----

TEST_F(LiveViewFixture, AFetchTakesTheNewEventsAndRendersThem) {
  DNSLiveView& v = makeView();
  // The log is switched on directly, without the poller, so the fetches in this test are just the
  // ones it calls.
  v.setDNSLiveLogEnabled(true);
  service.queries(3);
  ASSERT_TRUE(v.refreshDNSLiveEventsMode(DNSLiveFetchMode::everything));
  EXPECT_EQ(domains(), (std::vector<std::string>{"query.example0", "query.example1", "query.example2"}));
  EXPECT_EQ(v.dnsLiveLastEventID(), 3u);
  // A new view has seen nothing and asks after id 0.
  EXPECT_EQ(service.requests().back(), "GET /dns-proxy/events?after=0&limit=400");
  EXPECT_EQ(shown(), dnsLiveTableTextOf(v.dnsLiveEvents(), {}));
  EXPECT_EQ(box().scrolls, 1);
  EXPECT_EQ(label("dnsLiveCountLabel").text(), "Показано событий: 3 из 3 · без фильтра");
  // The label and its tooltip get the same text.
  EXPECT_EQ(label("dnsLiveCountLabel").toolTip(), "Показано событий: 3 из 3 · без фильтра");
  EXPECT_EQ(label("dnsLiveConnectionLabel").text(),
            "DNS-Прокси работает · ревизия 2 · правил 3 (общих 2, личных 1) · доменов в кэше 0 · совпадений 0 из 3 "
            "(0.0%)");
  EXPECT_EQ(label("dnsLiveUpstreamLabel").text(), "Внешний DNS: 127.0.0.53 — отвечает");

  // Nothing new: asked after the last id, nothing rendered again.
  ASSERT_TRUE(v.refreshDNSLiveEventsMode(DNSLiveFetchMode::everything));
  EXPECT_EQ(service.requests().back(), "GET /dns-proxy/events?after=3&limit=400");
  // Still the one write of the first fetch: a fetch that adds no event leaves the table alone.
  EXPECT_EQ(box().textWrites, 1);
  service.queries(1, "later.example");
  ASSERT_TRUE(v.refreshDNSLiveEventsMode(DNSLiveFetchMode::everything));
  EXPECT_EQ(domains().back(), "later.example0");
  EXPECT_EQ(box().textWrites, 2);
  EXPECT_EQ(v.dnsLiveLastEventID(), 4u);
}

TEST_F(LiveViewFixture, TheModesTakeEverythingTestsOrNothing) {
  // The expected domains are in the order of their ids; the same four events are offered in each
  // case.
  struct Case {
    const char* name;
    bool logEnabled;
    DNSLiveFetchMode mode;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {"everything",
       true,
       DNSLiveFetchMode::everything,
       {"query.example0", "проверка.рф", "query.example0", "query.example1"}},
      {"tests only", true, DNSLiveFetchMode::testsOnly, {"проверка.рф"}},
      {"nothing", true, DNSLiveFetchMode::skipOnly, {}},
      // With the log off an ordinary fetch keeps the test events only, so that a domain test's
      // event is never passed over by whichever fetch meets it first.
      {"everything with the log off", false, DNSLiveFetchMode::everything, {"проверка.рф"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With a new log and a new view, both sides begin at 0, so no case meets a restart row or
    // events left by the case before.
    service.restart();
    DNSLiveView& v = makeView();
    v.setDNSLiveLogEnabled(c.logEnabled);
    // The test event gets id 2, between ordinary ones, so a mode has to pick it out rather than
    // take the first or the last.
    service.queries(1);
    service.testEvent("проверка.рф");
    service.queries(2);  // ids 3 and 4: query.example0, query.example1
    ASSERT_TRUE(v.refreshDNSLiveEventsMode(c.mode));
    EXPECT_EQ(domains(), c.kept);
    EXPECT_EQ(v.dnsLiveLastEventID(), 4u);  // past everything the service has, in every mode
    // The table is written exactly when something was kept; moving the last seen id alone is no
    // reason to render.
    EXPECT_EQ(box().textWrites > 0, !c.kept.empty());
    // The box belongs to the fixture and outlives the view of this case, so its count has to be
    // set back for the next one.
    box().textWrites = 0;
  }
}

TEST_F(LiveViewFixture, AServiceRestartAddsTheSystemRowAndCountsAnew) {
  DNSLiveView& v = makeView();
  v.setDNSLiveLogEnabled(true);
  // Five events before the restart and two after it, so that the service's newest id, 2, falls
  // below the view's 5.
  service.queries(5);
  ASSERT_TRUE(v.refreshDNSLiveEventsMode(DNSLiveFetchMode::everything));
  ASSERT_EQ(v.dnsLiveLastEventID(), 5u);
  service.restart();
  service.queries(2, "after.restart");
  // Moves the clock between the two fetches, so the check of the restart row shows that it is
  // stamped when the restart is noticed.
  clock.advance(1500ms);
  ASSERT_TRUE(v.refreshDNSLiveEventsMode(DNSLiveFetchMode::everything));
  // The reply after id 5 cannot hold the new process's events 1 and 2: they are asked for
  // again from the start, within the same fetch.
  const std::vector<std::string> sent = service.requests();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[sent.size() - 2], "GET /dns-proxy/events?after=5&limit=400");
  EXPECT_EQ(sent.back(), "GET /dns-proxy/events?after=0&limit=400");
  const std::vector<DNSProxyEvent> kept = v.dnsLiveEvents();
  // Five old events, the restart row and two events of the new process: 5 + 1 + 2 = 8. The row at
  // index 5 parts the two series of ids.
  ASSERT_EQ(kept.size(), 8u);
  EXPECT_EQ(kept[5], dnsLiveRestartEvent(formatRFC3339Nano(clock.now())));
  EXPECT_EQ(kept[6].Domain, "after.restart0");
  EXPECT_EQ(kept[6].ID, 1u);
  EXPECT_EQ(kept[7].ID, 2u);
  // The last seen id goes down from 5 to 2 here; it follows the new process's count.
  EXPECT_EQ(v.dnsLiveLastEventID(), 2u);
  EXPECT_NE(shown().find("Система    Событие     —      Служба DNS-Прокси перезапущена; счётчик"), std::string::npos)
      << shown();

  // In mode 2 the restart adds no row but still resets the last seen id.
  service.restart();
  // One event puts the new newest id at 1, below the 2 seen so far, which is again a restart.
  service.queries(1);
  ASSERT_TRUE(v.refreshDNSLiveEventsMode(DNSLiveFetchMode::skipOnly));
  EXPECT_EQ(v.dnsLiveEvents().size(), 8u);
  EXPECT_EQ(v.dnsLiveLastEventID(), 1u);
  // Raises the last seen id to 3. The next restart brings two events, and without this step their
  // newest id, 2, would have to be told from a last seen id of 1.
  service.queries(2);
  ASSERT_TRUE(v.refreshDNSLiveEventsMode(DNSLiveFetchMode::skipOnly));
  ASSERT_EQ(v.dnsLiveLastEventID(), 3u);
  // Mode 1 adds the row, and the new process's test events.
  service.restart();
  // The ordinary query takes id 1 and is passed over in this mode; the test event takes id 2 and
  // is kept.
  service.queries(1);
  service.testEvent("после.перезапуска");
  ASSERT_TRUE(v.refreshDNSLiveEventsMode(DNSLiveFetchMode::testsOnly));
  // The eight from before, a second restart row and the one test event.
  EXPECT_EQ(v.dnsLiveEvents().size(), 10u);
  EXPECT_EQ(v.dnsLiveEvents()[8].Source, "system");
  EXPECT_EQ(v.dnsLiveEvents().back().Domain, "после.перезапуска");
  EXPECT_EQ(v.dnsLiveLastEventID(), 2u);
}

TEST_F(LiveViewFixture, ARestartWhoseEventsCannotBeHadKeepsThemForTheNextFetch) {
  DNSLiveView& v = makeView();
  v.setDNSLiveLogEnabled(true);
  service.queries(5);
  ASSERT_TRUE(v.refreshDNSLiveEventsMode(DNSLiveFetchMode::everything));
  service.restart();
  // Ids 1 to 3 of the new process, all below the 5 the view has seen.
  service.queries(3, "new");
  // The second request of the fetch fails.
  service.fail([this](const platform::HTTPRequest& r) -> Result<platform::HTTPResponse> {
    // The first request asks after 5 and gets its ordinary reply; the repeated one asks after 0
    // and fails. The reply is built by the variant without a lock, because this script already
    // runs under it.
    if (r.url.find("after=0&") == std::string::npos) return service.eventsReplyFor(r);
    return fail("connection reset");
  });
  // The fetch still counts as answered, since its first request was.
  ASSERT_TRUE(v.refreshDNSLiveEventsMode(DNSLiveFetchMode::everything));
  // The five old events and the restart row, which is added although the new events are not there
  // yet.
  EXPECT_EQ(v.dnsLiveEvents().size(), 6u);
  EXPECT_EQ(v.dnsLiveEvents().back().Source, "system");
  // Back at 0, the next fetch asks from the start and gets all three events. The service's newest
  // id, 3, is then above the last seen one, so the same restart is not noticed twice.
  EXPECT_EQ(v.dnsLiveLastEventID(), 0u);
  service.fail(nullptr);
  ASSERT_TRUE(v.refreshDNSLiveEventsMode(DNSLiveFetchMode::everything));
  EXPECT_EQ(domains().back(), "new2");
  // 5 old events + 1 restart row + 3 new events.
  EXPECT_EQ(v.dnsLiveEvents().size(), 9u);  // one restart row only
  EXPECT_EQ(v.dnsLiveLastEventID(), 3u);
}

TEST_F(LiveViewFixture, OnlyTheNewest300AreKept) {
  DNSLiveView& v = makeView();
  v.setDNSLiveLogEnabled(true);
  // Fewer than the 400 of one request, so a single fetch brings them all and the limit of 300 is
  // what cuts the list.
  service.queries(350);
  ASSERT_TRUE(v.refreshDNSLiveEventsMode(DNSLiveFetchMode::everything));
  std::vector<DNSProxyEvent> kept = v.dnsLiveEvents();
  ASSERT_EQ(kept.size(), 300u);
  // The oldest 50 of 350 are dropped, so the list starts at id 51; ten more events move it to 61.
  EXPECT_EQ(kept.front().ID, 51u);
  EXPECT_EQ(kept.back().ID, 350u);
  service.queries(10);
  ASSERT_TRUE(v.refreshDNSLiveEventsMode(DNSLiveFetchMode::everything));
  kept = v.dnsLiveEvents();
  ASSERT_EQ(kept.size(), 300u);
  EXPECT_EQ(kept.front().ID, 61u);
  EXPECT_EQ(kept.back().ID, 360u);
  // The total is the number of events kept, not the 360 seen.
  EXPECT_EQ(label("dnsLiveCountLabel").text(), "Показано событий: 300 из 300 · без фильтра");
}

TEST_F(LiveViewFixture, AFailedFetchChangesNothingButTheConnectionLabel) {
  DNSLiveView& v = makeView();
  v.setDNSLiveLogEnabled(true);
  service.queries(2);
  ASSERT_TRUE(v.refreshDNSLiveEventsMode(DNSLiveFetchMode::everything));
  // Remembered from the good fetch, to show later that the failures leave both as they were.
  const std::string upstream = label("dnsLiveUpstreamLabel").text();
  const std::string table = shown();
  // With transport set, no HTTP response comes at all, and status and body are not used.
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool transport;
    std::string label;
  };
  // Two of the bodies carry a next_id of 99, and one also an event. A view that read them in spite
  // of the failure would move its last seen id and later skip real events.
  const Case cases[] = {
      {"transport", 0, "", true, "Журнал DNS-запросов: connection refused"},
      {"an older service", 404, "", false,
       "Журнал DNS-запросов: служба не поддерживает живой журнал; обновите файл службы"},
      {"a blank message", 500, R"({"ok":false,"next_id":99,"events":[{"id":98}]})", false,
       "Журнал DNS-запросов: служба недоступна"},
      {"ok false", 200, R"({"ok":false,"message":" прокси занят ","next_id":99})", false,
       "Журнал DNS-запросов: прокси занят"},
  };
  // Ids 3 and 4 wait at the service during all the failures, to be picked up by the first good
  // fetch.
  service.queries(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.fail([c](const platform::HTTPRequest&) -> Result<platform::HTTPResponse> {
      if (c.transport) return fail("connection refused");
      platform::HTTPResponse r;
      r.status = c.status;
      r.body = c.body;
      return r;
    });
    EXPECT_FALSE(v.refreshDNSLiveEventsMode(DNSLiveFetchMode::everything));
    EXPECT_EQ(label("dnsLiveConnectionLabel").text(), c.label);
    EXPECT_EQ(v.dnsLiveEvents().size(), 2u);
    // Still 2, so nothing is lost: the next good fetch asks after 2 and brings the list to four
    // events.
    EXPECT_EQ(v.dnsLiveLastEventID(), 2u);
    EXPECT_EQ(label("dnsLiveUpstreamLabel").text(), upstream);
    EXPECT_EQ(shown(), table);
  }
  service.fail(nullptr);
  ASSERT_TRUE(v.refreshDNSLiveEventsMode(DNSLiveFetchMode::everything));
  EXPECT_EQ(v.dnsLiveEvents().size(), 4u);
}

TEST_F(LiveViewFixture, ConnectionLabelOfAPortConflictAndOfTheLogOff) {
  DNSLiveView& v = makeView();
  v.setDNSLiveLogEnabled(false);
  // No query was counted yet, and the share then reads "0%", where 0 out of 3 gives "0.0%".
  ASSERT_TRUE(v.refreshDNSLiveEventsMode(DNSLiveFetchMode::testsOnly));
  EXPECT_EQ(
      label("dnsLiveConnectionLabel").text(),
      "Журнал запросов отключён · результат проверки добавлен · правил 3 (общих 2, личных 1) · доменов в кэше 0 · "
      "совпадений 0 из 0 (0%)");
  // Blanks make the service report a conflict without a usable text; the label then says "не
  // задан" in its place.
  service.portConflict("  ");
  ASSERT_TRUE(v.refreshDNSLiveEventsMode(DNSLiveFetchMode::testsOnly));
  EXPECT_EQ(label("dnsLiveConnectionLabel").text(),
            "DNS-прокси не может занять UDP-порт 53 · не задан · см. подробности на вкладке «Состояние системы»");
}

TEST_F(LiveViewFixture, ABurstOfFetchesCostsOneRenderingOnTheGUIThread) {
  attachWindow();
  DNSLiveView& v = makeView();
  v.setDNSLiveLogEnabled(true);
  // Each round brings one new event and so asks for a rendering of its own; none can run until the
  // GUI thread takes its posts.
  for (int i = 0; i < 3; ++i) {
    service.queries(1);
    testing::fromBackground([&] { ASSERT_TRUE(v.refreshDNSLiveEventsMode(DNSLiveFetchMode::everything)); });
  }
  EXPECT_EQ(box().textWrites, 0);  // nothing touched a widget off the GUI thread
  ui.runPosted();
  // Three requests share one key, so a single rendering is left to run.
  EXPECT_EQ(box().textWrites, 1);
  EXPECT_EQ(box().scrolls, 1);
  // The rendering reads the list when it runs, not when it was asked for, so the one that is left
  // shows all three events.
  EXPECT_EQ(shown(), dnsLiveTableTextOf(v.dnsLiveEvents(), {}));
  EXPECT_EQ(label("dnsLiveCountLabel").text(), "Показано событий: 3 из 3 · без фильтра");

  // Once the GUI exits nothing more is drawn.
  service.queries(1);
  testing::fromBackground([&] { v.refreshDNSLiveEventsMode(DNSLiveFetchMode::everything); });
  // Set after the rendering was posted but before it runs, so what is checked is that a post
  // already waiting is dropped too.
  dispatch.guiExiting = true;
  ui.runPosted();
  EXPECT_EQ(box().textWrites, 1);
}

TEST_F(LiveViewFixture, AFetchWithoutTheBoxRendersNothing) {
  testing::FakeSlots bare;
  // The connection and count labels exist while the box does not; the count label would show a
  // rendering that was done in part.
  bare.add("dnsLiveConnectionLabel");
  FakeSlot& count = bare.add("dnsLiveCountLabel");
  DNSLiveView v(dispatch, bare, tasks, service, clock, ui, nullptr);
  v.setDNSLiveLogEnabled(true);
  service.queries(1);
  ASSERT_TRUE(v.refreshDNSLiveEventsMode(DNSLiveFetchMode::everything));
  // The event is kept even though there is nowhere to draw it.
  EXPECT_EQ(v.dnsLiveEvents().size(), 1u);
  EXPECT_EQ(count.textWrites, 0);  // not rendered
  // And every handler skips the absent widgets.
  v.dnsLiveFilterChangedFromGUI();
  v.resetDNSLiveFilterFromGUI();
  v.toggleDNSLiveLogFromGUI();
  // Without the check box there is no state to read, and the log stays as it was.
  EXPECT_TRUE(v.dnsLiveLogEnabled());
  // Without the input there is no domain, which counts as an empty one: no task is started.
  EXPECT_FALSE(v.testDNSDomainFromGUI());
  v.renderFilteredDNSLiveEntriesOnUI();
}

// ---- the filter ----

TEST_F(LiveViewFixture, TheFilterHandlersStoreTheFilterAndRender) {
  DNSLiveView& v = makeView();
  v.setDNSLiveLogEnabled(true);
  service.queries(2);
  service.testEvent("example.org");
  ASSERT_TRUE(v.refreshDNSLiveEventsMode(DNSLiveFetchMode::everything));

  // The blanks and the tab around the text are cut off, but its case is stored as typed. It still
  // finds "example.org", so the comparison ignores case.
  label("dnsLiveFilterEdit").setText("  EXAMPLE.org \t");
  v.dnsLiveFilterChangedFromGUI();
  EXPECT_EQ(v.currentDNSLiveFilter(), (DNSLiveFilter{"EXAMPLE.org", false, false}));
  // Index 2 is the test event, which came after the two queries; it is the one row left.
  EXPECT_EQ(shown(), dnsLiveTableText({formatDNSProxyEvent(v.dnsLiveEvents()[2])}));
  EXPECT_EQ(label("dnsLiveCountLabel").text(), "Показано событий: 1 из 3 · текст «EXAMPLE.org»");

  // The conditions apply together. The event fits the text but is neither a match nor an error, so
  // just the header remains and the count reads 0 of 3.
  label("dnsLiveOnlyMatchesCheck").setChecked(true);
  label("dnsLiveOnlyErrorsCheck").setChecked(true);
  v.dnsLiveFilterChangedFromGUI();
  EXPECT_EQ(shown(), dnsLiveTableHeader());
  EXPECT_EQ(label("dnsLiveCountLabel").text(),
            "Показано событий: 0 из 3 · текст «EXAMPLE.org» · только совпадения · только ошибки");

  // The widgets and the stored filter are both reset. If one of them were left, the next change of
  // the filter would read the old values back.
  v.resetDNSLiveFilterFromGUI();
  EXPECT_EQ(label("dnsLiveFilterEdit").text(), "");
  EXPECT_FALSE(label("dnsLiveOnlyMatchesCheck").checked());
  EXPECT_FALSE(label("dnsLiveOnlyErrorsCheck").checked());
  EXPECT_EQ(v.currentDNSLiveFilter(), DNSLiveFilter{});
  EXPECT_EQ(shown(), dnsLiveTableTextOf(v.dnsLiveEvents(), {}));
  EXPECT_EQ(label("dnsLiveCountLabel").text(), "Показано событий: 3 из 3 · без фильтра");
}

// ---- the live-log switch ----

TEST_F(LiveViewFixture, UntickingStopsOrdinaryEventsAndKeepsTheTable) {
  DNSLiveView& v = makeView();
  v.setDNSLiveLogEnabled(true);
  service.queries(1);
  ASSERT_TRUE(v.refreshDNSLiveEventsMode(DNSLiveFetchMode::everything));
  label("dnsLiveLogCheck").setChecked(false);
  v.toggleDNSLiveLogFromGUI();
  EXPECT_FALSE(v.dnsLiveLogEnabled());
  EXPECT_EQ(label("dnsLiveConnectionLabel").text(),
            "Журнал DNS-запросов отключён; результаты ручной проверки домена будут добавляться");
  // Switching off does not clear the list; it only ends the taking of ordinary events.
  EXPECT_EQ(v.dnsLiveEvents().size(), 1u);
  EXPECT_EQ(domains(), std::vector<std::string>{"query.example0"});
}

TEST_F(LiveViewFixture, TickingShowsOnlyWhatHappensAfterwards) {
  attachWindow();
  DNSLiveView& v = makeView(/*inlineThreads=*/false);
  label("dnsLiveLogCheck").setChecked(false);
  v.toggleDNSLiveLogFromGUI();
  // Ids 1 to 4, logged while the view is not looking; they must not appear once the log is on.
  service.queries(4, "while.off");
  label("dnsLiveLogCheck").setChecked(true);
  // The log counts as on only once the fetch past the old events is back: held here, so the
  // check does not depend on how fast the background thread runs.
  Latch fetchHeld, release;
  // The hold is set before the toggle, because the toggle starts the fetch on another thread.
  service.holdNextFetch([&] {
    fetchHeld.open();
    release.wait();
  });
  v.toggleDNSLiveLogFromGUI();
  ASSERT_TRUE(fetchHeld.wait());
  // The box is ticked, but until the old events are skipped the log is off; otherwise a fetch at
  // this moment could take them into the table.
  EXPECT_FALSE(v.dnsLiveLogEnabled());
  EXPECT_EQ(label("dnsLiveConnectionLabel").text(), "Включение журнала DNS-запросов…");
  release.open();
  // The background thread posts the final label, so each try runs the posts that have arrived
  // before it looks.
  ASSERT_TRUE(eventually([&] {
    ui.runPosted();
    return label("dnsLiveConnectionLabel").text() == "Журнал DNS-запросов включён; ожидаются новые запросы";
  }));
  EXPECT_TRUE(v.dnsLiveLogEnabled());
  EXPECT_TRUE(v.dnsLiveEvents().empty());
  // The list is empty, yet the last seen id stands at 4: the fetch moved past the old events
  // without keeping them.
  EXPECT_EQ(v.dnsLiveLastEventID(), 4u);
  service.queries(1, "after.on");
  ASSERT_TRUE(v.refreshDNSLiveEventsMode(DNSLiveFetchMode::everything));
  EXPECT_EQ(domains(), std::vector<std::string>{"after.on0"});
}

TEST_F(LiveViewFixture, UntickingAgainWhileTheLogIsSwitchedOnKeepsItOff) {
  attachWindow();
  DNSLiveView& v = makeView(/*inlineThreads=*/false);
  // The log is switched off without the handler, so the toggle below starts the one fetch of this
  // test.
  v.setDNSLiveLogEnabled(false);
  label("dnsLiveLogCheck").setChecked(true);
  Latch fetchHeld, release;
  service.holdNextFetch([&] {
    fetchHeld.open();
    release.wait();
  });
  v.toggleDNSLiveLogFromGUI();
  // From here the fetch is inside the transport, so the second toggle is certain to come while the
  // first is still under way.
  fetchHeld.wait();
  label("dnsLiveLogCheck").setChecked(false);
  v.toggleDNSLiveLogFromGUI();
  release.open();
  // From here `v` refers to a destroyed view; the rest of the test looks at the labels and the
  // service only.
  view.reset();  // waits for the background fetch and whatever follows it
  ui.runPosted();
  // The fetch's own line stays; the switch did not come back on.
  EXPECT_EQ(
      label("dnsLiveConnectionLabel").text(),
      "Журнал запросов отключён · результат проверки добавлен · правил 3 (общих 2, личных 1) · доменов в кэше 0 · "
      "совпадений 0 из 0 (0%)");
  // Neither the second toggle nor the return of the first one sent another request.
  EXPECT_EQ(service.fetches(), 1);
}

TEST_F(LiveViewFixture, TickingBeforeTheWindowExistsSwitchesAtOnce) {
  DNSLiveView& v = makeView();
  // No window is attached and the box starts ticked; the switch takes effect with no fetch before
  // it.
  v.toggleDNSLiveLogFromGUI();
  EXPECT_TRUE(v.dnsLiveLogEnabled());
  EXPECT_EQ(service.fetches(), 0);
}

// ---- clearing ----

TEST_F(LiveViewFixture, ClearingEmptiesTheTableAndSkipsWhatTheServiceHad) {
  DNSLiveView& v = makeView();
  v.setDNSLiveLogEnabled(true);
  service.queries(3);
  ASSERT_TRUE(v.refreshDNSLiveEventsMode(DNSLiveFetchMode::everything));
  EXPECT_TRUE(v.clearDNSLiveEventsFromGUI());
  // The clear is only queued so far; nothing is sent before runChain().
  ASSERT_EQ(chainCount(), 1u);
  runChain(0);
  EXPECT_EQ(service.requests().back(), "POST /dns-proxy/events/clear");
  EXPECT_TRUE(v.dnsLiveEvents().empty());
  // Id 3 is kept rather than reset to 0, so the next fetch asks for events after the cleared ones.
  EXPECT_EQ(v.dnsLiveLastEventID(), 3u);
  EXPECT_EQ(shown(), dnsLiveTableHeader());
  EXPECT_EQ(label("dnsTestResultLabel").text(), "Живой журнал очищен");
  EXPECT_EQ(label("dnsLiveCountLabel").text(), "Показано событий: 0 из 0 · без фильтра");
  service.queries(1, "new");
  ASSERT_TRUE(v.refreshDNSLiveEventsMode(DNSLiveFetchMode::everything));
  EXPECT_EQ(domains(), std::vector<std::string>{"new0"});
}

TEST_F(LiveViewFixture, AFailedClearChangesNothing) {
  DNSLiveView& v = makeView();
  v.setDNSLiveLogEnabled(true);
  service.queries(2);
  ASSERT_TRUE(v.refreshDNSLiveEventsMode(DNSLiveFetchMode::everything));
  // The service refuses and keeps its log, so the view must keep its events too, or the two would
  // differ.
  service.clearAnswers(500);
  v.clearDNSLiveEventsFromGUI();
  runChain(0);
  EXPECT_EQ(label("dnsTestResultLabel").text(), "Не удалось очистить журнал: HTTP 500");
  EXPECT_EQ(v.dnsLiveEvents().size(), 2u);
  EXPECT_EQ(v.dnsLiveLastEventID(), 2u);

  // The second kind of failure gives no HTTP answer at all; the label then shows the transport's
  // error in place of the status.
  service.fail([](const platform::HTTPRequest&) -> Result<platform::HTTPResponse> { return fail("timed out"); });
  v.clearDNSLiveEventsFromGUI();
  runChain(1);
  EXPECT_EQ(label("dnsTestResultLabel").text(), "Не удалось очистить журнал: timed out");
  EXPECT_EQ(v.dnsLiveEvents().size(), 2u);
}

// The fetch has the service's reply with the old events when the clear is asked for: the clear
// waits for the whole fetch, so those events are cleared too and never come back.
TEST_F(LiveViewFixture, AClearDuringARunningFetchLosesTheOldEventsForGood) {
  DNSLiveView& v = makeView(/*inlineThreads=*/false);
  v.setDNSLiveLogEnabled(true);
  service.queries(5, "old");
  Latch fetchHasReply, clearWaits;
  // The "fetched" point comes with the refresh lock held and the reply in hand, and the fetch
  // stays there until the clear reaches its own point just before the lock. So the clear is asked
  // for at the worst moment, without any sleeping.
  refreshHook = [&](std::string_view point) {
    if (point == "fetched") {
      fetchHasReply.open();
      clearWaits.wait();  // the clear has asked for the lock by now
    }
    if (point == "clear") clearWaits.open();
  };
  std::thread fetch([&] { EXPECT_TRUE(v.refreshDNSLiveEventsMode(DNSLiveFetchMode::everything)); });
  fetchHasReply.wait();
  ASSERT_TRUE(v.clearDNSLiveEventsFromGUI());
  // On a thread of its own, because the clear blocks until the fetch lets the lock go.
  std::thread clear([&] { runChain(0); });
  fetch.join();
  clear.join();
  // The POST is last: the clear reached the service after the fetch was done.
  EXPECT_EQ(service.requests().back(), "POST /dns-proxy/events/clear");
  EXPECT_TRUE(v.dnsLiveEvents().empty());
  EXPECT_EQ(v.dnsLiveLastEventID(), 5u);
  EXPECT_EQ(shown(), dnsLiveTableHeader());

  // Both threads have been joined, so the hook can be changed without taking mu.
  refreshHook = nullptr;
  service.queries(2, "new");
  ASSERT_TRUE(v.refreshDNSLiveEventsMode(DNSLiveFetchMode::everything));
  EXPECT_EQ(domains(), (std::vector<std::string>{"new0", "new1"}));
}

// The other order: the clear waits inside the transport for the service's answer when a fetch
// is asked for; the fetch waits for the whole clear, so it never brings the cleared events back.
TEST_F(LiveViewFixture, AFetchAskedDuringAClearWaitsForIt) {
  DNSLiveView& v = makeView(/*inlineThreads=*/false);
  v.setDNSLiveLogEnabled(true);
  service.queries(5, "old");
  Latch clearSent, releaseClear, fetchAsks;
  // The clear waits in the transport with the refresh lock held, which is what the fetch runs
  // into.
  service.holdNext("/dns-proxy/events/clear", [&] {
    clearSent.open();
    releaseClear.wait();
  });
  // Opened just before the fetch asks for the lock, so the clear is released only when the fetch
  // is about to wait for it.
  refreshHook = [&](std::string_view point) {
    if (point == "fetch") fetchAsks.open();
  };
  v.clearDNSLiveEventsFromGUI();
  std::thread clear([&] { runChain(0); });
  clearSent.wait();
  std::thread fetch([&] { EXPECT_TRUE(v.refreshDNSLiveEventsMode(DNSLiveFetchMode::everything)); });
  fetchAsks.wait();
  releaseClear.open();
  clear.join();
  fetch.join();
  // The fetch asks after 5, the id that the clear's reply brought. Had it not waited, it would
  // have gone out with after=0, since this view had fetched nothing before.
  EXPECT_EQ(service.requests(),
            (std::vector<std::string>{"POST /dns-proxy/events/clear", "GET /dns-proxy/events?after=5&limit=400"}));
  EXPECT_TRUE(v.dnsLiveEvents().empty());
  EXPECT_EQ(v.dnsLiveLastEventID(), 5u);
}

TEST_F(LiveViewFixture, ASecondClearWhileOneRunsIsRefused) {
  DNSLiveView& v = makeView();
  EXPECT_TRUE(v.clearDNSLiveEventsFromGUI());
  // The first clear has not run yet, but its queued chain already counts as a running task.
  EXPECT_FALSE(v.clearDNSLiveEventsFromGUI());
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(taskLabels.back(), "Уже выполняется: Очистка живого журнала DNS");
  }
  runChain(0);
  // The refused request left no chain behind.
  EXPECT_EQ(chainCount(), 1u);
}

// ---- the domain test ----

TEST_F(LiveViewFixture, TheDomainTestShowsItsResultAndItsEventEvenWithTheLogOff) {
  DNSLiveView& v = makeView();
  v.setDNSLiveLogEnabled(false);
  // Ids 1 and 2; the domain test's event becomes id 3, and the fetch has to pass over the first
  // two.
  service.queries(2);
  label("dnsTestDomainEdit").setText("  https://WWW.Example.COM:443/path?q ");
  EXPECT_TRUE(v.testDNSDomainFromGUI());
  // Written by the handler itself, before the task has run.
  EXPECT_EQ(label("dnsTestResultLabel").text(), "Проверка www.example.com…");
  runChain(0);
  EXPECT_EQ(label("dnsTestResultLabel").text(),
            "www.example.com — не совпал, используется DNS для остальных запросов (127.0.0.53), A-записей нет, rev 2");
  const std::vector<std::string> sent = service.requests();
  ASSERT_EQ(sent.size(), 2u);
  // The test goes first and the fetch second; the other way round the fetch would miss the event
  // that the test creates.
  EXPECT_EQ(sent[0], "GET /dns-proxy/test?domain=www.example.com");
  EXPECT_EQ(sent[1], "GET /dns-proxy/events?after=0&limit=400");
  EXPECT_EQ(domains(), std::vector<std::string>{"www.example.com"});
  EXPECT_EQ(v.dnsLiveLastEventID(), 3u);
  EXPECT_NE(shown().find("Проверка   Не совпало  A      www.example.com"), std::string::npos) << shown();

  // With the log on the fetch takes everything new.
  v.setDNSLiveLogEnabled(true);
  // An ordinary event, id 4, just before the second test's id 5: with the log on, both are taken.
  service.queries(1, "meanwhile");
  v.testDNSDomainFromGUI();
  runChain(1);
  EXPECT_EQ(domains(), (std::vector<std::string>{"www.example.com", "meanwhile0", "www.example.com"}));
}

TEST_F(LiveViewFixture, DomainTestFailures) {
  DNSLiveView& v = makeView();
  // A scheme with nothing behind it leaves an empty domain, so the handler asks for one and starts
  // no task.
  label("dnsTestDomainEdit").setText("  https:// ");
  EXPECT_FALSE(v.testDNSDomainFromGUI());
  EXPECT_EQ(label("dnsTestResultLabel").text(), "Введите домен для проверки");
  EXPECT_EQ(chainCount(), 0u);

  label("dnsTestDomainEdit").setText("a.org");
  service.fail([](const platform::HTTPRequest& r) -> Result<platform::HTTPResponse> {
    platform::HTTPResponse reply;
    // A 404 answers the test alone; other requests would succeed, so a fetch that was sent by
    // mistake would be counted.
    reply.status = r.url.find("/dns-proxy/test") != std::string::npos ? 404 : 200;
    reply.body = "{}";
    return reply;
  });
  v.testDNSDomainFromGUI();
  runChain(0);
  EXPECT_EQ(label("dnsTestResultLabel").text(), "Служба не поддерживает проверку домена — обновите файл службы");
  EXPECT_EQ(service.fetches(), 0);  // nothing more happens

  service.fail([](const platform::HTTPRequest& r) -> Result<platform::HTTPResponse> {
    if (r.url.find("/dns-proxy/test") == std::string::npos) return fail("unexpected");
    platform::HTTPResponse reply;
    // The status is an error, but the body decodes as a test result, so its own error text is
    // shown and the fetch follows. That fetch fails in this script, yet it is counted.
    reply.status = 502;
    reply.body = R"({"ok":false,"domain":"a.org","error":"upstream timeout"})";
    return reply;
  });
  v.testDNSDomainFromGUI();
  runChain(1);
  EXPECT_EQ(label("dnsTestResultLabel").text(), "Проверка не выполнена: upstream timeout");
  EXPECT_EQ(service.fetches(), 1);  // the fetch follows a reply that decoded

  // A second test while one runs is refused.
  EXPECT_TRUE(v.testDNSDomainFromGUI());
  EXPECT_FALSE(v.testDNSDomainFromGUI());
  // The second test's chain has not been run, so the task still counts as running and the refusal
  // is the last label.
  std::lock_guard lock(mu);
  EXPECT_EQ(taskLabels.back(), "Уже выполняется: Проверка домена DNS-Прокси");
}

// ---- polling and activation ----

TEST_F(LiveViewFixture, ThePollerFetchesAtOnceThenEvery1200ms) {
  DNSLiveView& v = makeView();
  // Switches the log on, writes the header and starts the poller, whose first fetch runs inline
  // before this returns.
  v.startWithGUI();
  v.startDNSLivePolling();  // once only
  EXPECT_TRUE(v.dnsLivePollingActive());
  EXPECT_TRUE(v.dnsLiveLogEnabled());
  EXPECT_EQ(service.fetches(), 1);
  EXPECT_EQ(shown(), dnsLiveTableHeader());
  // One millisecond short of the interval nothing is sent; the next one completes the 1200 ms and
  // brings the second fetch.
  ui.advance(1199ms);
  EXPECT_EQ(service.fetches(), 1);
  service.queries(1);
  ui.advance(1ms);
  EXPECT_EQ(service.fetches(), 2);
  EXPECT_EQ(domains(), std::vector<std::string>{"query.example0"});
  ui.advance(1200ms);
  EXPECT_EQ(service.fetches(), 3);

  // With the log off the ticks go on without fetching.
  v.setDNSLiveLogEnabled(false);
  // Two whole intervals pass without a request, but the timer goes on, so switching the log back
  // on needs no new start.
  ui.advance(2400ms);
  EXPECT_EQ(service.fetches(), 3);
  // This setter sends nothing by itself; the fetch comes with the next tick.
  v.setDNSLiveLogEnabled(true);
  ui.advance(1200ms);
  EXPECT_EQ(service.fetches(), 4);

  // Stopped: the next tick ends it.
  v.stopDNSLivePolling();
  EXPECT_FALSE(v.dnsLivePollingActive());
  // The tick already set still comes, finds the poller stopped and sets no other; the second
  // advance shows that nothing follows.
  ui.advance(1200ms);
  ui.advance(1200ms);
  EXPECT_EQ(service.fetches(), 4);
  EXPECT_EQ(ui.pendingTimers(), 0u);
}

TEST_F(LiveViewFixture, ActivationAsksForAPassiveRefreshAndAFetchAtOnce) {
  DNSLiveView& v = makeView();
  v.refreshGUIAfterActivation();  // no poller yet: only the status refresh
  EXPECT_EQ(service.fetches(), 0);
  v.startWithGUI();
  v.refreshGUIAfterActivation();
  // One fetch from the start and one from the activation, with no time passed between them.
  EXPECT_EQ(service.fetches(), 2);
  {
    std::lock_guard lock(mu);
    // Both calls asked for a passive refresh, the one before the poller was started too.
    EXPECT_EQ(statusRefreshes, (std::vector<bool>{false, false}));
  }
  // With the GUI exiting, the activation asks for neither the refresh nor the fetch.
  dispatch.guiExiting = true;
  v.refreshGUIAfterActivation();
  EXPECT_EQ(service.fetches(), 2);
  std::lock_guard lock(mu);
  EXPECT_EQ(statusRefreshes.size(), 2u);
}

// Wakes while a fetch runs leave one signal: exactly one more fetch follows.
TEST_F(LiveViewFixture, WakesDuringAFetchGiveExactlyOneMore) {
  DNSLiveView& v = makeView(/*inlineThreads=*/false);
  v.setDNSLiveLogEnabled(true);
  Latch fetchHeld, release;
  service.holdNextFetch([&] {
    fetchHeld.open();
    release.wait();
  });
  // The first fetch of the poller is the one that is held.
  v.startDNSLivePolling();
  fetchHeld.wait();
  // None of these calls waits for the held fetch; otherwise the test would never reach the release
  // below.
  for (int i = 0; i < 5; ++i) v.refreshGUIAfterActivation();
  release.open();
  ASSERT_TRUE(eventually([&] { return service.fetches() == 2; }));
  // Once the view has ended no fetch can follow, so the count checked next is final: the held
  // fetch and one for all five wakes.
  view.reset();  // waits for the poller's fetch
  EXPECT_EQ(service.fetches(), 2);
}

TEST_F(LiveViewFixture, TheEndWaitsForARunningFetchAndLaterWorkDoesNothing) {
  DNSLiveView& v = makeView(/*inlineThreads=*/false);
  v.setDNSLiveLogEnabled(true);
  service.queries(1);
  Latch fetchHeld, release;
  service.holdNextFetch([&] {
    fetchHeld.open();
    release.wait();
  });
  // Queued but not run, to be tried after the view is gone.
  ASSERT_TRUE(v.clearDNSLiveEventsFromGUI());
  std::thread fetch([&] { v.refreshDNSLiveEventsMode(DNSLiveFetchMode::everything); });
  // The fetch is inside the transport when the end begins, so the destructor has work to wait for.
  fetchHeld.wait();
  std::atomic<bool> ended{false};
  std::thread ending([&] {
    view.reset();
    ended = true;
  });
  // The end cannot pass the held fetch; once the fetch is let go it ends.
  release.open();
  fetch.join();
  ending.join();
  EXPECT_TRUE(ended.load());
  // The chain outlives the view, so it must find out that the view has ended before it touches
  // anything of it.
  runChain(0);  // the clear queued before the end does nothing now
  // Just the held fetch; the late clear sent nothing.
  EXPECT_EQ(service.requests().size(), 1u);
}

TEST(DNSLiveViewActions, NameTheHandlersOfTheWindowDescription) {
  testing::FakeSlots slots;
  GUIDispatch dispatch;
  GUITasks tasks{GUITaskHooks{}};
  testing::FakeClock clock;
  ScriptedService service(clock);
  testing::ManualUI ui;
  // Neither the widgets nor the status callback are needed to build the view and list its
  // handlers.
  DNSLiveView view(dispatch, slots, tasks, service, clock, ui, nullptr);
  std::set<std::string> names;
  for (const auto& [name, fn] : dnsLiveViewActions(view)) names.insert(name);
  EXPECT_EQ(names,
            (std::set<std::string>{"clearDNSLiveEventsFromGUI", "dnsLiveFilterChangedFromGUI",
                                   "resetDNSLiveFilterFromGUI", "testDNSDomainFromGUI", "toggleDNSLiveLogFromGUI"}));
  const std::vector<std::string>& listed = dnsLiveViewActionNames();
  // The list known without a view must name the same handlers as the map made from one.
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), names);
  // The set above hides repeated names; comparing the sizes shows that the list has none.
  EXPECT_EQ(listed.size(), names.size());
}

}  // namespace
}  // namespace vk
