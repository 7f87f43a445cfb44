// The diagnostics report: the placeholder, generations and their stages over real HTTP, one
// collection at a time, and the problem list, verdict and summary of a collection.
#include "service/service_diagnostics.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>

#include "core/config_files.h"
#include "dnsproxy/gateway_safety.h"
#include "platform/files.h"
#include "support/api_test_support.h"
#include "systemdns/dns_backup_file.h"
#include "systemdns/dns_backup_test_records.h"

namespace vk {
namespace {

using namespace std::chrono_literals;

// Holds each collection at the Windows DNS reading until the test lets it go.
class Gate {
 public:
  // A permit counter rather than a flag: each open() lets one collection through, and a permit
  // given before a collection arrives is kept for it. While held, a collection counts as active,
  // so two running together would raise maxActive_ to 2.
  void wait() {
    std::unique_lock lock(mu_);
    ++active_;
    maxActive_ = std::max(maxActive_, active_);
    // Never counted down, so arrived(2) means the second collection since the test began, even
    // when the first has long left.
    ++arrived_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return opened_ > 0; });
    --opened_;
    --active_;
  }
  void open() {
    std::lock_guard lock(mu_);
    ++opened_;
    // Collections waiting for a permit and a test waiting in arrived() share this condition
    // variable; waking just one waiter could pick the wrong kind and leave the other asleep.
    cv_.notify_all();
  }
  // Waits (generously) until n collections have reached the gate.
  bool arrived(int n) {
    std::unique_lock lock(mu_);
    // Gives false after 20 s instead of hanging; the callers assert on it before they look at the
    // live report.
    return cv_.wait_for(lock, 20s, [&] { return arrived_ >= n; });
  }
  int maxActive() {
    std::lock_guard lock(mu_);
    return maxActive_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int arrived_ = 0, opened_ = 0, active_ = 0, maxActive_ = 0;
};

class DiagnosticsAPITest : public testing::APIServerFixture {
 protected:
  void SetUp() override {
    ServiceDiagnosticsSources sources{.clock = clock};
    // The one source that blocks. A held collection therefore stays at the stage set for reading
    // the Windows DNS, which the tests can compare exactly.
    sources.readSystemDNS = [this] {
      gate.wait();
      return std::vector<DNSBackupItem>{};
    };
    // As the service wires them: through the API's port.
    service.last = JSON{{"ok", true}, {"reason", "watchdog"}};
    service.checkRecord = [](const std::string&) { return JSON{{"ok", true}}; };
    sources.serviceRecoveryCheck = [this](const std::string& reason) { return service.recoveryCheck(reason); };
    sources.lastServiceRecoveryStatus = [this] { return service.lastRecoveryStatus(); };
    diagnostics.emplace(std::move(sources));
    // A bare pointer into the optional, set before start() so that the first request already finds
    // the diagnostics.
    ctx.diagnostics = &*diagnostics;
    start();
  }
  void TearDown() override {
    // The destructor of the diagnostics waits for the job under way, so a job still held at the
    // gate would make reset() below hang. Eight permits are more than the four jobs the longest
    // test queues.
    for (int i = 0; i < 8; ++i) gate.open();  // no job stays held
    APIServerFixture::TearDown();
    // Reset only after the base fixture is torn down, because ctx still points at this object
    // until then.
    diagnostics.reset();
  }
  JSON report() {
    const auto r = get("/diagnostics/report");
    EXPECT_EQ(r.status, 200);
    return bodyJSON(r);
  }
  // Polls (generously) until the report is the finished one of the generation.
  JSON finished(std::uint64_t generation) {
    // On a timeout the last report seen is returned, so a stuck job shows as a failed expectation
    // in the caller and not as an endless loop.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    JSON r = report();
    // Both conditions are needed: an earlier generation may be finished while this one is still
    // queued, and the right generation may still be collecting.
    while ((r["generation"] != generation || r["collecting"] != false) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
      r = report();
    }
    return r;
  }
  // Checks that the request is accepted with 202 and returns without waiting for the collection.
  // The generation it gives is what finished() and the stage updates are keyed by.
  std::uint64_t queue(const std::string& query = "") {
    const auto r = postJSON("/diagnostics/report" + query);
    EXPECT_EQ(r.status, 202);
    const JSON body = bodyJSON(r);
    EXPECT_EQ(body["ok"], true);
    EXPECT_TRUE(body["report"].is_object());
    return body["generation"].get<std::uint64_t>();
  }

  // Declared before diagnostics and so destroyed after it: the worker's DNS reading uses the gate
  // until the worker is joined.
  Gate gate;
  std::optional<ServiceDiagnostics> diagnostics;
};

// Without any job the report is still complete in shape: generation 0, the current configuration
// and the last recovery record are there. A null error list tells "not collected yet" from the
// empty array of a finished report without problems.
TEST_F(DiagnosticsAPITest, ThePlaceholderBeforeAnyJob) {
  const JSON r = report();
  EXPECT_EQ(r["generation"], 0);
  EXPECT_EQ(r["collecting"], false);
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["stage"], "");
  EXPECT_EQ(r["summary"], "Диагностика ещё не выполнялась");
  EXPECT_TRUE(r["errors"].is_null());
  EXPECT_EQ(r["recovery"]["reason"], "watchdog");
  EXPECT_EQ(r["config"]["gateway"], "192.168.101.1");
  std::vector<std::string> keys;
  for (const auto& [key, value] : r.items()) keys.push_back(key);
  // Compared as a vector, so the order of the keys is fixed as well as their names; a new or moved
  // field of the report must be changed here too.
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "collecting", "generation", "stage", "build", "pid", "created_at",
                                            "summary", "config", "dns", "dns_proxy", "app_connections",
                                            "app_auto_route", "managed_routes", "recovery", "errors"}));
}

TEST_F(DiagnosticsAPITest, GenerationsAndStagesOneCollectionAtATime) {
  const std::uint64_t first = queue("?recovery=0");
  EXPECT_EQ(first, 1u);
  // From here the first job is known to be held inside its DNS reading, so the live report below
  // cannot change under the checks.
  ASSERT_TRUE(gate.arrived(1));
  JSON r = report();
  EXPECT_EQ(r["generation"], first);
  EXPECT_EQ(r["collecting"], true);
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["stage"], "Чтение настроек DNS Windows");
  EXPECT_EQ(r["summary"], "Диагностика выполняется: Чтение настроек DNS Windows");
  EXPECT_TRUE(r["errors"].is_null());

  // A second request while the first collects: queued, and the live report is still the first.
  const std::uint64_t second = queue();
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(report()["generation"], first);
  // One permit finishes the first job; the same worker then takes the second, which stops at the
  // gate as arrival number 2 and makes its own report the live one.
  gate.open();
  ASSERT_TRUE(gate.arrived(2));
  r = report();
  EXPECT_EQ(r["generation"], second);
  EXPECT_EQ(r["collecting"], true);
  gate.open();
  r = finished(second);
  EXPECT_EQ(r["collecting"], false);
  EXPECT_EQ(r["stage"], "Завершено");
  EXPECT_EQ(r["summary"], "Система в норме");
  EXPECT_EQ(r["errors"], JSON::array());

  // After a finished report a new job shows its own collecting report, then its finished one.
  const std::uint64_t third = queue("?recovery=false");
  ASSERT_TRUE(gate.arrived(3));
  EXPECT_EQ(report()["generation"], third);
  EXPECT_EQ(report()["collecting"], true);
  gate.open();
  EXPECT_EQ(finished(third)["stage"], "Завершено");

  EXPECT_EQ(gate.maxActive(), 1);  // never two collections at once
  EXPECT_EQ(service.checked(),
            (std::vector<std::string>{"diagnostics_report", "diagnostics_report"}));  // not for ?recovery=0
}

TEST_F(DiagnosticsAPITest, StageUpdatesOnlyForTheLiveCollectingGeneration) {
  // Three permits in advance let generations 1 to 3 run through unheld; the fourth job finds none
  // left and stops at the gate.
  for (int i = 0; i < 3; ++i) gate.open();
  finished(queue());
  finished(queue());
  finished(queue());
  const std::uint64_t fourth = queue("?recovery=0");
  ASSERT_TRUE(gate.arrived(4));
  // Generation 3 is finished and no longer the live one, so its update must leave the stage of the
  // fourth untouched.
  diagnostics->setServiceDiagnosticsStage(3, "другое");
  EXPECT_EQ(report()["stage"], "Чтение настроек DNS Windows");
  // The stage is trimmed, so two spaces become an empty stage, and the summary then uses its own
  // wording for a stage that is not set.
  diagnostics->setServiceDiagnosticsStage(fourth, "  ");
  EXPECT_EQ(report()["stage"], "");
  EXPECT_EQ(report()["summary"], "Диагностика выполняется: не задан");
  diagnostics->setServiceDiagnosticsStage(fourth, " Проверка ");
  EXPECT_EQ(report()["stage"], "Проверка");
  gate.open();
  finished(fourth);
  // The generation is still the live one, but it is no longer collecting, so a late update cannot
  // overwrite the final stage.
  diagnostics->setServiceDiagnosticsStage(fourth, "поздно");
  EXPECT_EQ(report()["stage"], "Завершено");
}

// ---- one collection ----

struct Scene {
  // The defaults describe a healthy machine with the proxy and the automatic routing off, so each
  // case sets only what differs from that.
  VeskConfig config;
  std::vector<DNSBackupItem> dns;
  ServiceDNSProxyStatus proxy;
  JSON recovery = JSON{{"ok", true}};
  bool autoRouteRunning = false;
  ServiceManagedRoutesResponse routes;
  bool gatewayAnswers = true;
  bool backup = false;
};

// Calls the collection directly on the test's thread, without the queue or the worker, so each
// case gets its report back at once.
class DiagnosticsCollectTest : public ::testing::Test {
 protected:
  ServiceDiagnosticsReport collect(const Scene& s) {
    // All cases of one test share the directory, so the file left by an earlier case has to be
    // removed for the next. Its presence alone counts: an empty list is enough to make a restore
    // due.
    if (s.backup) {
      testing::writeFile(dnsBackupPath(), "[]");
    } else {
      std::filesystem::remove(platform::toFsPath(dnsBackupPath()));
    }
    ServiceDiagnosticsSources sources{.clock = clock};
    sources.loadServiceConfig = [&] { return s.config; };
    sources.lastServiceRecoveryStatus = [&] { return s.recovery; };
    sources.readSystemDNS = [&] { return s.dns; };
    // Hands back the verdict it is told, so the proxy's status follows from the DNS records of the
    // scene and a case cannot set the two in conflict.
    sources.dnsProxyStatus = [&](bool localhost) {
      ServiceDNSProxyStatus p = s.proxy;
      p.SystemDNSLocalhost = localhost;
      return p;
    };
    sources.appAutoRouteRunning = [&] { return s.autoRouteRunning; };
    sources.managedRoutes = [&](const std::string& message) {
      ServiceManagedRoutesResponse r = s.routes;
      r.Message = message;
      return r;
    };
    sources.gatewayAvailable = [&](const std::string& gateway, std::chrono::nanoseconds maxAge) {
      EXPECT_EQ(gateway, s.config.Gateway);
      // The report accepts a probe result up to 10 s old; a change of that limit fails here in
      // each case that asks for the gateway.
      EXPECT_EQ(maxAge, std::chrono::seconds(10));
      return s.gatewayAnswers;
    };
    ServiceDiagnostics diagnostics(std::move(sources));
    // Without a recovery run the record comes from lastServiceRecoveryStatus, which is why no
    // serviceRecoveryCheck is wired above.
    return diagnostics.collectServiceDiagnosticsReport(7, false);
  }

  // The order matters: the variable is built from the directory's path, and it is destroyed before
  // the directory is.
  testing::TempDir dir;
  testing::ScopedEnv programData{"ProgramData", dir.path()};
  testing::FakeClock clock;
};

// Each case changes a healthy scene and expects the exact verdict, summary and error list, the
// order of the errors included.
TEST_F(DiagnosticsCollectTest, ProblemsVerdictAndSummary) {
  const std::string proxyDown =
      "DNS Proxy включён, но прокси не работает или Windows DNS не направлен на локальный адрес 127.0.0.1/::1";
  const std::string restoreDue = "DNS-прокси выключен, но восстановление исходных DNS ещё не завершено";
  const std::vector<DNSBackupItem> onProxy = {backupRecord(6, 2, "static", {"127.0.0.1"})};
  const std::vector<DNSBackupItem> original = {backupRecord(6, 2, "automatic", {"192.0.2.53"})};
  DNSUpstreamHealth degraded;
  degraded.Server = "8.8.8.8";
  degraded.State = "degraded";

  struct Case {
    const char* name;
    std::function<void(Scene&)> set;
    bool ok;
    std::string summary;
    std::vector<std::string> errors;
  };
  VeskConfig proxyOn;
  proxyOn.DNSProxyEnabled = true;
  const Case cases[] = {
      {"all off and restored", [&](Scene& s) { s.dns = original; }, true, "Система в норме", {}},
      {"proxy failed",
       [&](Scene& s) {
         s.config = proxyOn;
         s.dns = original;
         // The proxy's own last error is appended to the general message after a colon. The next
         // case has no such error and expects the message without a suffix.
         s.proxy.LastError = "порт 53 занят";
       },
       false,
       "Требует внимания",
       {proxyDown + ": порт 53 занят"}},
      {"proxy runs but Windows DNS is elsewhere",
       [&](Scene& s) {
         s.config = proxyOn;
         s.dns = original;
         s.proxy.Running = true;
       },
       false,
       "Требует внимания",
       {proxyDown}},
      {"running, one upstream degraded",
       [&](Scene& s) {
         s.config = proxyOn;
         s.dns = onProxy;
         s.proxy.Running = true;
         // An unstable upstream changes only the summary; the verdict stays good and the list
         // empty. With the proxy stopped, as in the next case, it does not even change the
         // summary.
         s.proxy.UpstreamHealth = {degraded};
       },
       true,
       "Компоненты работают; внешний DNS отвечает нестабильно",
       {}},
      {"stopped, degraded does not matter",
       [&](Scene& s) { s.proxy.UpstreamHealth = {degraded}; },
       true,
       "Система в норме",
       {}},
      {"off, backup still there", [&](Scene& s) { s.backup = true; }, false, "Требует внимания", {restoreDue}},
      {"off, Windows still on the proxy", [&](Scene& s) { s.dns = onProxy; }, false, "Требует внимания", {restoreDue}},
      {"auto-route worker down",
       [&](Scene& s) { s.config.AppAutoRouteEnabled = true; },
       false,
       "Требует внимания",
       {"App Auto-route включён, но worker не запущен"}},
      {"gateway silent comes first",
       [&](Scene& s) {
         s.config = proxyOn;
         s.config.Gateway = "127.0.10.1";
         // The proxy is neither running nor used by Windows here, so two problems are due, and the
         // gateway's must stand before the proxy's.
         s.gatewayAnswers = false;
       },
       false,
       "Требует внимания",
       {vpnGatewayUnavailableMessage([] {
          VeskConfig c;
          c.Gateway = "127.0.10.1";
          return c;
        }()),
        proxyDown}},
      {"the same error in recovery and routes appears once",
       [&](Scene& s) {
         // Four entries come in, three from the recovery and one from the routes. Trimming makes
         // the first equal to the routes' error, the blank one is dropped, and two remain in the
         // order they were first met.
         s.recovery = JSON{{"ok", false}, {"errors", {" route.exe failed ", "", "second"}}};
         s.routes.Errors = {"route.exe failed"};
         s.routes.Failed = 1;
       },
       false,
       "Требует внимания",
       {"route.exe failed", "second"}},
      {"routes' errors only count with a failure or errors",
       [&](Scene& s) { s.routes.Failed = 2; },
       true,
       "Система в норме",
       {}},
      {"recovery not ok without errors",
       [&](Scene& s) {
         // The verdict is not derived from the list alone: a failed recovery without any text
         // gives a bad verdict and an empty list. The next case shows that a record without "ok"
         // counts the same.
         s.recovery = JSON{{"ok", false}};
       },
       false,
       "Требует внимания",
       {}},
      {"no recovery yet", [&](Scene& s) { s.recovery = JSON::object(); }, false, "Требует внимания", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    c.set(scene);
    const ServiceDiagnosticsReport r = collect(scene);
    EXPECT_EQ(r.OK, c.ok);
    EXPECT_EQ(r.Summary, c.summary);
    // Asserted because the next line dereferences it; a null list ends the whole test, not just
    // this case.
    ASSERT_TRUE(r.Errors);  // a list, never null, once collected
    EXPECT_EQ(*r.Errors, c.errors);
    EXPECT_EQ(r.DNS.Operation, "diagnostics_dns_status");
    EXPECT_EQ(r.DNS.Message, "dns status for diagnostics report");
    EXPECT_EQ(r.ManagedRoutes.Message, "managed routes diagnostics");
    EXPECT_FALSE(r.Build.empty());
  }
}

}  // namespace
}  // namespace vk
