// The journal: what a load keeps, the local times it holds, and what concurrent writers and a
// killed writer leave behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <thread>

#include "approuting/app_records_json.h"
#include "approuting/app_route_table.h"
#include "base/format.h"
#include "base/text.h"
#include "base/time_format.h"
#include "platform/environment.h"
#include "support/fake_clock.h"
#include "support/fake_tracked_apps.h"
#include "support/temp_dir.h"

namespace vk {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;
using testing::tcpAddr;
using testing::tcpRow;

// Runs an AppRouteTable on a hand-moved clock, a fake list of processes and connections, and hooks
// that by default record route.exe arguments and log lines. The journal lives in a temporary
// directory, so a test can plant a file for a table to load or read back what a table wrote. A
// table loads its journal once, on first use, and a file planted later is not read by it. Tests
// that need other hooks replace them before building the table. They then compare the snapshot,
// the commands, the log and the file.
class AppRouteJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_ = defaultConfig();
    config_.Gateway = "127.0.10.1";
    config_.TrackedApps = {"app.exe"};
    // The hook returns config_ as it is at the time of the call, so a test can still change a
    // setting after SetUp.
    hooks_.loadServiceConfig = [this] { return config_; };
    // runsMu_ stays held while onRoute_ runs. A callback must therefore not log or start another
    // route command, since both hooks take the same non-recursive mutex.
    hooks_.routeExe = [this](const std::vector<std::string>& args) {
      std::lock_guard lock(runsMu_);
      runs_.push_back(join(args, " "));
      if (onRoute_) onRoute_(args);
      return CommandRun{" OK!", {}};
    };
    hooks_.journalPath = [this] { return path(); };
    hooks_.log = [this](const std::string& l) {
      std::lock_guard lock(runsMu_);
      logs_.push_back(l);
    };
    fake_.setProcesses({{4100, "app.exe", R"(C:\Apps\app.exe)"}});
    // No bestRoute or gatewayAvailable hook is set. The table then takes a well-formed gateway as
    // available and goes by its own record to decide whether a route is in place.
    hooks_.system = fake_.system();
    hooks_.processID = 77;
  }
  std::string path() const { return temp_.file("app_routes.json"); }
  // Keys come in snapshot order: entries without an expiry first, then the earliest expiry, with
  // equal expiries sorted by route text.
  std::vector<std::string> keys(AppRouteTable& table) {
    std::vector<std::string> out;
    for (const ManagedAppRoute& r : table.appRoutesSnapshot()) out.push_back(r.Route);
    return out;
  }
  AppConnection connection(const std::string& remote) {
    AppConnection c;
    c.ProcessName = "app";
    c.RemoteAddress = remote;
    c.RemotePort = 443;
    c.State = "ESTABLISHED/iphlpapi";
    c.RouteCandidate = true;
    return c;
  }

  vk::testing::TempDir temp_;
  vk::testing::FakeClock clock_;
  vk::testing::FakeTrackedSystem fake_;
  VeskConfig config_;
  AppRoutingHooks hooks_;
  std::mutex runsMu_;
  std::vector<std::string> runs_;
  std::vector<std::string> logs_;
  std::function<void(const std::vector<std::string>&)> onRoute_;
};

TEST_F(AppRouteJournalTest, LoadKeepsWhatCanStillBeRouted) {
  // The load drops an entry once its expiry is 24 hours or more in the past. 25 hours is beyond
  // that limit, 23 hours is within it, and an expiry of exactly now is kept.
  const std::string now = formatRFC3339Nano(clock_.now());
  const std::string in23h = formatRFC3339Nano(clock_.now() - 23h);
  const std::string in25h = formatRFC3339Nano(clock_.now() - 25h);
  json entries = json::array({
      {{"ip", " 203.0.113.1 "}, {"expires_at", now}},
      {{"route", ""}, {"ip", ""}},
      {{"route", "203.0.113.2/32"}, {"expires_at", in25h}},
      {{"route", "203.0.113.3/32"}, {"expires_at", in23h}},
      {{"route", "203.0.113.4/32"}, {"expires_at", "0001-01-01T00:00:00Z"}},
      {{"route", "203.0.113.5/32"}},
      {{"route", "-f"}, {"ip", "-f"}},
      {{"ROUTE", "203.0.113.6/32"}, {"Add_Count", 4}, {"unknown", true}},
      {{"route", "203.0.113.6/32"}, {"add_count", 9}},
  });
  // Without a valid gateway the load would drop these entries for that reason, whatever their
  // expiry.
  for (json& entry : entries) entry["gateway"] = "127.0.10.1";
  vk::testing::writeFile(path(), entries.dump(2));
  AppRouteTable table(clock_, hooks_);
  EXPECT_EQ(keys(table), (std::vector<std::string>{"203.0.113.4/32", "203.0.113.5/32", "203.0.113.6/32",
                                                   "203.0.113.3/32", "203.0.113.1/32"}));
  EXPECT_EQ(table.appRoutesSnapshot()[2].AddCount, 9) << "a later entry replaces an earlier one";
  EXPECT_TRUE(runs_.empty()) << "the load touches no route";

  // The one 23 hours past goes with the next clean-up; those without expiry stay.
  clock_.advance(1s);
  const ServiceManagedRoutesResponse r = table.cleanupExpiredAppRoutes(false);
  // Clean-up wants an expiry strictly before now. The entry that expired exactly at the load time
  // becomes due only through the one-second step, which makes two.
  EXPECT_EQ(r.Expired, 2);
  EXPECT_EQ(runs_, (std::vector<std::string>{"DELETE 203.0.113.1 MASK 255.255.255.255 127.0.10.1",
                                             "DELETE 203.0.113.3 MASK 255.255.255.255 127.0.10.1"}));
  EXPECT_EQ(keys(table), (std::vector<std::string>{"203.0.113.4/32", "203.0.113.5/32", "203.0.113.6/32"}));
  // Clearing ignores expiry, so it also removes the three entries that have none.
  EXPECT_EQ(table.clearAppRoutes().Cleared, 3);
  EXPECT_EQ(vk::testing::readFile(path()), "[]");
}

// Entries the service cannot have written would make their expiry delete someone else's host
// route: the load drops them, says so, and no command ever runs for them.
TEST_F(AppRouteJournalTest, LoadDropsEntriesTheServiceCannotHaveWritten) {
  // One hour past is inside the 24-hour limit, so an entry missing after the load was dropped for
  // its content. An entry that is kept is due for deletion at once.
  const std::string expired = formatRFC3339Nano(clock_.now() - 1h);
  struct Planted {
    json entry;
    const char* wantLog;  // nullptr: kept
  };
  const Planted planted[] = {
      {{{"route", "203.0.113.50/32"}, {"ip", "198.51.100.99"}},
       R"(route="203.0.113.50/32" ip="198.51.100.99": route and ip disagree)"},
      {{{"route", "10.9.9.9/32"}, {"ip", "10.9.9.9"}},
       R"(route="10.9.9.9/32" ip="10.9.9.9": not a public routable IPv4 address)"},
      {{{"route", "10.9.9.8/32"}}, R"(route="10.9.9.8/32" ip="": not a public routable IPv4 address)"},
      {{{"ip", "192.168.1.5"}}, R"(route="192.168.1.5/32" ip="192.168.1.5": not a public routable IPv4 address)"},
      {{{"route", "172.16.0.9/32"}}, R"(route="172.16.0.9/32" ip="": not a public routable IPv4 address)"},
      {{{"route", "169.254.1.1/32"}}, R"(route="169.254.1.1/32" ip="": not a public routable IPv4 address)"},
      {{{"route", "127.0.0.9/32"}}, R"(route="127.0.0.9/32" ip="": not a public routable IPv4 address)"},
      {{{"route", "0.0.0.0/32"}}, R"(route="0.0.0.0/32" ip="": not a public routable IPv4 address)"},
      {{{"route", "224.0.0.9/32"}}, R"(route="224.0.0.9/32" ip="": not a public routable IPv4 address)"},
      {{{"route", "203.0.113.51/24"}, {"ip", "203.0.113.51"}},
       R"(route="203.0.113.51/24" ip="203.0.113.51": route and ip disagree)"},
      {{{"route", "203.0.113.52"}, {"ip", "203.0.113.52"}},
       R"(route="203.0.113.52" ip="203.0.113.52": route and ip disagree)"},
      {{{"route", "203.0.113.53/32"}, {"ip", "203.0.113.053"}},
       R"(route="203.0.113.53/32" ip="203.0.113.053": not an IPv4 address)"},
      {{{"route", "::ffff:203.0.113.54/32"}}, R"(route="::ffff:203.0.113.54/32" ip="": not an IPv4 address)"},
      {{{"route", "203.0.113.55/32\nApp route added: forged"}},
       R"(route="203.0.113.55/32\nApp route added: forged" ip="": not an IPv4 address)"},
      // Its expiry could only delete the address's route through any gateway.
      {{{"route", "203.0.113.57/32"}}, R"(route="203.0.113.57/32" ip="": gateway is not an IPv4 address)"},
      {{{"route", "203.0.113.58/32"}, {"gateway", "-f"}},
       R"(route="203.0.113.58/32" ip="": gateway is not an IPv4 address)"},
      // The service's own public-address rule counts documentation ranges as public.
      {{{"route", "198.51.100.99/32"}, {"ip", "198.51.100.99"}, {"gateway", "127.0.10.1"}}, nullptr},
      {{{"ip", "203.0.113.56"}, {"gateway", " 127.0.10.3 "}}, nullptr},
  };
  json file = json::array();
  std::vector<std::string> wantLogs;
  for (const Planted& p : planted) {
    json entry = p.entry;
    entry["expires_at"] = expired;
    file.push_back(entry);
    if (p.wantLog != nullptr) wantLogs.push_back(std::string("Managed app routes journal entry dropped: ") + p.wantLog);
  }
  vk::testing::writeFile(path(), file.dump(2));
  AppRouteTable table(clock_, hooks_);
  // This call triggers the load, so the log can be compared only after it. Both entries share one
  // expiry and are therefore sorted by route text.
  EXPECT_EQ(keys(table), (std::vector<std::string>{"198.51.100.99/32", "203.0.113.56/32"}));
  EXPECT_EQ(logs_, wantLogs);

  // Their expiry has passed, yet only the two that are ours are deleted.
  const ServiceManagedRoutesResponse r = table.cleanupExpiredAppRoutes(false);
  EXPECT_EQ(r.Expired, 2);
  // Each DELETE names the gateway from its own entry, trimmed of spaces, not the configured one.
  // That is why the second goes through 127.0.10.3.
  EXPECT_EQ(runs_, (std::vector<std::string>{"DELETE 198.51.100.99 MASK 255.255.255.255 127.0.10.1",
                                             "DELETE 203.0.113.56 MASK 255.255.255.255 127.0.10.3"}));
  EXPECT_EQ(vk::testing::readFile(path()), "[]") << "the next write leaves the dropped entries out";
}

TEST_F(AppRouteJournalTest, UndecodableJournalIsLoggedAndLeft) {
  // The last two are valid JSON lists with one bad field. Decoding is all or nothing, so a single
  // bad entry leaves the table empty.
  const std::pair<const char*, const char*> files[] = {
      {"not json", "{"},
      {"not a list", R"({"route": "203.0.113.1/32"})"},
      {"wrong type", R"([{"route": "203.0.113.1/32", "add_count": "1"}])"},
      {"bad time", R"([{"route": "203.0.113.1/32", "expires_at": "yesterday"}])"},
  };
  for (const auto& [title, content] : files) {
    SCOPED_TRACE(title);
    vk::testing::writeFile(path(), content);
    logs_.clear();
    // A fresh table is needed for each file because a table loads only once.
    AppRouteTable table(clock_, hooks_);
    EXPECT_EQ(table.currentAppRoutesCount(), 0);
    ASSERT_EQ(logs_.size(), 1u);
    EXPECT_TRUE(logs_[0].starts_with("Managed app routes journal parse error: ")) << logs_[0];
    EXPECT_EQ(vk::testing::readFile(path()), content);
  }
  // A journal of null counts as an empty list and not as a parse error, so nothing is logged.
  vk::testing::writeFile(path(), "null");
  logs_.clear();
  AppRouteTable empty(clock_, hooks_);
  EXPECT_EQ(empty.currentAppRoutesCount(), 0);
  EXPECT_TRUE(logs_.empty());
}

// The zone as a POSIX rule, so no zone database is needed.
class ScopedTZ {
 public:
  // The C library takes up a changed TZ when tzset runs. The destructor doesn't call it, so the
  // user of this class has to do so once the object is gone.
  explicit ScopedTZ(const char* tz) : env_("TZ", std::string(tz)) { ::tzset(); }

 private:
  vk::testing::ScopedEnv env_;
};

TEST_F(AppRouteJournalTest, LocalTimesWithTheirOffset) {
  const auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)) + 250ms;
  struct Case {
    const char* tz;
    const char* want;
  };
  // A POSIX zone gives the offset to add to local time to reach UTC, so its sign is the reverse of
  // the ISO one: "IST-5:30" is +05:30. 22:13:20 UTC becomes 03:43:20 on the next day there, and
  // 17:13:20 under "EST5".
  for (const Case& c : {Case{"UTC0", "2023-11-14T22:13:20.25Z"}, Case{"IST-5:30", "2023-11-15T03:43:20.25+05:30"},
                        Case{"EST5", "2023-11-14T17:13:20.25-05:00"}}) {
    {
      ScopedTZ tz(c.tz);
      EXPECT_EQ(formatAppRouteTime(t), c.want);
      EXPECT_EQ(parseAppRouteTime(c.want).value(), t);

      // A journal written in this zone reads back to the same instants.
      std::filesystem::remove(path());
      hooks_.loadServiceConfig = [this] { return config_; };
      // The previous zone's file has been removed, so this writer starts empty and stored[0] is
      // the entry it adds next.
      AppRouteTable writer(clock_, hooks_);
      writer.upsertManagedAppRoute("", "added", config_, connection("203.0.113.9"));
      const json stored = json::parse(vk::testing::readFile(path()));
      const std::string expires = stored[0]["expires_at"];
      EXPECT_EQ(expires, formatRFC3339Nano(clock_.now() + 60min, platform::localUTCOffsetSeconds(clock_.now())));
      AppRouteTable reader(clock_, hooks_);
      // Whole records are compared, so an offset misread by the second table would shift its times
      // and fail here.
      EXPECT_EQ(reader.appRoutesSnapshot(), writer.appRoutesSnapshot());
    }
    ::tzset();
  }
  EXPECT_EQ(formatAppRouteTime(std::nullopt), "0001-01-01T00:00:00Z");
  EXPECT_EQ(parseAppRouteTime("0001-01-01T00:00:00Z").value(), std::nullopt);
  // With this offset the text means a different instant from the UTC form, yet it still reads as
  // no time.
  EXPECT_EQ(parseAppRouteTime("0001-01-01T00:00:00+05:30").value(), std::nullopt);
}

TEST_F(AppRouteJournalTest, CleanUpKeepsAnEntrySeenAgainMeanwhile) {
  AppRouteTable table(clock_, hooks_);
  // The entry expires after the default 60 minutes, so the 61-minute step makes it due.
  table.upsertManagedAppRoute("", "added", config_, connection("203.0.113.7"));
  clock_.advance(61min);
  // A pass sees the address while its DELETE runs.
  onRoute_ = [&](const std::vector<std::string>& args) {
    // Clean-up holds the route's key mutex during the DELETE but not the table mutex, so an upsert
    // can get in. A full pass from here would wait for that same key mutex and never finish. The
    // upsert moves the expiry, and clean-up keeps the entry because the expiry no longer matches
    // the one it read.
    if (args[0] == "DELETE") table.upsertManagedAppRoute("", "already", config_, connection("203.0.113.7"));
  };
  const ServiceManagedRoutesResponse r = table.cleanupExpiredAppRoutes(false);
  EXPECT_EQ(r.Cleared, 0);
  EXPECT_EQ(table.currentAppRoutesCount(), 1);
  onRoute_ = nullptr;

  // Its route is gone, so the next sighting puts it back.
  fake_.setRows({tcpRow(5, tcpAddr(203, 0, 113, 7), 443, 4100)});
  // Clean-up marked the kept entry as unverified. With no route look-up hook, the pass can't take
  // it as present, and since the gateway is unchanged it issues an ADD rather than a CHANGE.
  const ServiceAppRoutesResponse pass = table.applyAppRoutesForTargets({});
  EXPECT_EQ(pass.Added, 1);
  EXPECT_EQ(runs_.back(), "ADD 203.0.113.7 MASK 255.255.255.255 127.0.10.1 METRIC 1");
}

// Passes and clears racing over the same addresses, against a routing table that answers as
// route.exe does: whatever order they take, each entry the table keeps has its route, and the
// clear that follows removes every one without a failure.
TEST_F(AppRouteJournalTest, PassesAndClearsRacingKeepTheTableTrue) {
  std::mutex routesMu;
  std::set<std::string> routed;
  hooks_.routeExe = [&](const std::vector<std::string>& args) {
    std::this_thread::yield();  // widen the windows between a look-up and its command
    std::lock_guard lock(routesMu);
    const bool present = routed.contains(args.at(1));
    // The wording matters for deletions: clean-up treats "Element not found" as success, because
    // the route is gone either way. Other failures count as Failed.
    const auto refused = [](const char* text) { return CommandRun{text, fail("exit status 1")}; };
    if (args[0] == "ADD") {
      if (present) return refused("The route addition failed: The object already exists.\r\n");
      routed.insert(args[1]);
    } else if (args[0] == "CHANGE") {
      if (!present) return refused("The route change failed: Element not found.\r\n");
    } else {
      if (!present) return refused("The route deletion failed: Element not found.\r\n");
      routed.erase(args[1]);
    }
    return CommandRun{" OK!\r\n", {}};
  };
  std::vector<nativeTCPRow> rows;
  for (std::uint8_t i = 1; i <= 20; ++i) rows.push_back(tcpRow(5, tcpAddr(203, 0, 113, i), 443, 4100));
  fake_.setRows(rows);
  AppRouteTable table(clock_, hooks_);
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 30; ++round) {
        // In each round number three threads apply and three clear, and every thread switches role
        // from one round to the next.
        if ((t + round) % 2 == 0) {
          table.applyAppRoutesForTargets({});
        } else {
          table.clearAppRoutes();
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();

  auto isRouted = [&](const std::string& key) {
    std::lock_guard lock(routesMu);
    // The fake routing table holds bare addresses, so the "/32" has to come off the key.
    return routed.contains(appRouteIPFromKey(key));
  };
  // This holds because the pass and the clean-up each keep the key mutex from their look-up
  // through the command to the table update. Otherwise a DELETE could fall between another
  // thread's ADD and its record.
  for (const ManagedAppRoute& r : table.appRoutesSnapshot()) {
    EXPECT_TRUE(isRouted(r.Route)) << r.Route << " kept (" << r.LastResult << ") without its route";
  }
  const ServiceAppRoutesResponse pass = table.applyAppRoutesForTargets({});
  // Full success also shows that no route was left standing without an entry: an ADD for such an
  // address would be refused and its key missing from Routes.
  EXPECT_EQ(pass.Routes.size(), 20u);
  for (const std::string& key : pass.Routes) EXPECT_TRUE(isRouted(key)) << key;
  const ServiceAppRoutesResponse clear = table.clearAppRoutes();
  EXPECT_EQ(clear.Failed, 0) << (clear.Errors.empty() ? "" : clear.Errors[0]);
  EXPECT_EQ(clear.Cleared, 20);
  EXPECT_EQ(table.currentAppRoutesCount(), 0);
  std::lock_guard lock(routesMu);
  EXPECT_TRUE(routed.empty());
}

TEST_F(AppRouteJournalTest, RefreshesAreWrittenOncePerPass) {
  int writes = 0;
  // The table asks for the path once per load and once per write, so counting the calls counts the
  // writes.
  hooks_.journalPath = [&] {
    ++writes;
    return path();
  };
  fake_.setRows({tcpRow(5, tcpAddr(203, 0, 113, 1), 443, 4100), tcpRow(5, tcpAddr(203, 0, 113, 2), 443, 4100),
                 tcpRow(5, tcpAddr(203, 0, 113, 3), 443, 4100)});
  AppRouteTable table(clock_, hooks_);
  // Loading here keeps the load's own path request out of the count, which is reset right after.
  table.ensureAppRoutesLoaded();
  writes = 0;
  ASSERT_EQ(table.applyAppRoutesForTargets({}).Added, 3);
  EXPECT_EQ(writes, 3) << "each new route is on disk before the next command runs";

  writes = 0;
  clock_.advance(5min);
  ASSERT_EQ(table.applyAppRoutesForTargets({}).Already, 3);
  // The three refreshes only change memory and set a flag, and the pass saves once at its end.
  EXPECT_EQ(writes, 1);
  const json stored = json::parse(vk::testing::readFile(path()));
  EXPECT_EQ(stored[0]["expires_at"], formatAppRouteTime(clock_.now() + 60min));

  // The worker's pass leaves the write to the clean-up that follows it.
  writes = 0;
  bool due = false;
  // With a flag to report to, the pass leaves the newer expiries in memory. The caller must save
  // afterwards, or the file keeps the old ones.
  ASSERT_EQ(table.applyAppRoutesForTargets({}, &due).Already, 3);
  EXPECT_TRUE(due);
  EXPECT_EQ(writes, 0);
}

TEST_F(AppRouteJournalTest, ConcurrentWritersLeaveTheNewestTable) {
  std::vector<nativeTCPRow> rows;
  for (std::uint8_t i = 1; i <= 40; ++i) rows.push_back(tcpRow(5, tcpAddr(203, 0, 113, i), 443, 4100));
  fake_.setRows(rows);
  // With a one-minute lifetime and steps of 20 seconds, an entry not seen again is due at the
  // fourth step, 80 seconds on. Entries therefore come and go while the passes write.
  config_.AppRouteTTLMinutes = 1;
  AppRouteTable table(clock_, hooks_);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] {
      while (!stop) table.applyAppRoutesForTargets({});
    });
  }
  threads.emplace_back([&] {
    while (!stop) {
      clock_.advance(20s);
      table.cleanupExpiredAppRoutes(false);
    }
  });
  std::this_thread::sleep_for(300ms);
  stop = true;
  for (std::thread& t : threads) t.join();

  auto parsed = parseJSON(vk::testing::readFile(path()), 1 << 24);
  ASSERT_TRUE(parsed) << parsed.error().message();
  std::vector<ManagedAppRoute> stored;
  for (const JSON& item : *parsed) stored.push_back(fromJSON<ManagedAppRoute>(item).value());
  // Snapshots are numbered under the table mutex, and a writer that arrives with an older number
  // than the one on disk gives up. Without that, a slow thread could overwrite the newest table
  // with an earlier one.
  EXPECT_EQ(stored, table.appRoutesSnapshot());
}

TEST_F(AppRouteJournalTest, KilledWriterLeavesOldOrNew) {
  // The fixed seed gives the same series of delays in each run, though where a kill lands still
  // depends on scheduling.
  std::mt19937 rng(7);
  for (int round = 0; round < 12; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      AppRouteTable table(clock_, hooks_);
      // The loop has no exit on purpose: the child must not return into the test runner, and it
      // ends only with the SIGKILL.
      for (int i = 0;; ++i) {
        const std::string ip = sformat("203.0.%d.%d", (i / 200) % 200, i % 200 + 1);
        table.upsertManagedAppRoute("", "added", config_, connection(ip));
      }
    }
    // The delay is between 5 and 44 milliseconds, to let the kill land at different points of a
    // write.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + rng() % 40));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed before its first write leaves no file, and there is nothing to check in that
    // round. Later rounds load and extend the file left by earlier ones.
    if (!vk::testing::fileExists(path())) continue;
    auto parsed = parseJSON(vk::testing::readFile(path()), 1 << 26);
    ASSERT_TRUE(parsed) << "round " << round << ": " << parsed.error().message();
    EXPECT_TRUE(parsed->is_array());
  }
}

}  // namespace
}  // namespace vk
