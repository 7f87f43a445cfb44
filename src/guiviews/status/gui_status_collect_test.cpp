// One status pass over stand-ins for the service API, the service manager and the gateway
// ping: which workers run with and without an answering API, in a probing and in a passive
// pass, what the passes remember for each other, and that the API's four dependent queries run
// side by side.
#include "guiviews/status/gui_status_collect.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "base/json.h"
#include "guiviews/status/gui_status_clients.h"
#include "support/fake_clock.h"

namespace vk {
namespace {

using namespace std::chrono_literals;

const std::string kBase = "http://127.0.0.1:1";

// Answers each path from a table, keeps every URL asked. With `rendezvous` the API's four
// dependent queries each wait until all four are in flight (30 s at most), so a pass that ran
// them one after another could not complete them.
class TableHTTPClient final : public platform::HTTPClient {
 public:
  Result<platform::HTTPResponse> send(const platform::HTTPRequest& request) override {
    const std::string path = request.url.substr(kBase.size());
    std::unique_lock lock(mu_);
    asked_.push_back(path);
    if (rendezvous && path != "/status") {
      ++inFlight_;
      arrived_.notify_all();
      if (!arrived_.wait_for(lock, 30s, [this] { return inFlight_ >= 4; })) return fail("the other queries never came");
    }
    auto it = replies.find(path);
    if (it == replies.end()) return fail("connection refused");
    return it->second;
  }
  std::vector<std::string> asked() const {
    std::lock_guard lock(mu_);
    return asked_;
  }
  void clearAsked() {
    std::lock_guard lock(mu_);
    asked_.clear();
  }

  std::map<std::string, platform::HTTPResponse> replies;
  bool rendezvous = false;

 private:
  mutable std::mutex mu_;
  std::condition_variable arrived_;
  int inFlight_ = 0;
  std::vector<std::string> asked_;
};

// sc.exe: the service is not installed.
class RecordingRunner final : public platform::ProcessRunner {
 public:
  platform::ProcessOutcome run(const platform::ProcessRequest& request) override {
    std::lock_guard lock(mu);
    programs.push_back(request.program + " " + (request.args.empty() ? "" : request.args.front()));
    return {.output = "[SC] EnumQueryServicesStatus:OpenService FAILED 1060:", .exitCode = 1060};
  }
  std::mutex mu;
  std::vector<std::string> programs;
};

platform::HTTPResponse reply(int status, const std::string& body) {
  platform::HTTPResponse r;
  r.status = status;
  r.body = body;
  return r;
}

struct CollectFixture : ::testing::Test {
  CollectFixture() {
    memory.statusGateway.setStatusGateway("127.0.10.1");
    sources = makeGUIStatusSources(memory, http, runner, kBase);
    sources.elevated = [] { return true; };
    sources.serviceFileStatus = [this](bool apiOK, std::string_view build) {
      ServiceFileStatus s;
      s.ServiceAPIBuild = apiOK ? std::string(build) : "offline";
      fileChecks.fetch_add(1);
      return s;
    };
    sources.clock = &clock;
  }

  void serviceAnswers(bool gatewayChecked, bool gatewayAvailable) {
    JSON status = {{"ok", true},
                   {"build", "b1"},
                   {"pid", 4242},
                   {"gateway", " 127.0.10.1 "},
                   {"gateway_checked", gatewayChecked},
                   {"gateway_available", gatewayAvailable}};
    http.replies["/status"] = reply(200, dumpCompact(status));
    http.replies["/recovery/status"] = reply(200, R"({"ok":false,"reason":"watchdog"})");
    http.replies["/dns/status?fast=1"] = reply(200, R"({"ok":true,"summary":"DNS: 127.0.0.1"})");
    http.replies["/dns-proxy/status?fast=1"] = reply(500, R"({"ok":false,"message":"сбой"})");
    http.replies["/apps/connections"] = reply(200, R"({"ok":true,"tracked_apps":2})");
  }
  void serviceGone() { http.replies.clear(); }

  TableHTTPClient http;
  RecordingRunner runner;
  std::atomic<int> pings{0};
  std::atomic<bool> gatewayAnswers{true};
  GUIStatusMemory memory{[this](const std::string& gateway) {
    EXPECT_EQ(gateway, "127.0.10.1");
    pings.fetch_add(1);
    return gatewayAnswers.load();
  }};
  std::atomic<int> fileChecks{0};
  testing::FakeClock clock;
  GUIStatusSources sources;
};

TEST_F(CollectFixture, AnAnsweringServiceFillsEveryPart) {
  serviceAnswers(true, true);
  const GUIStatusSnapshot s = collectGUIStatus(sources, false);
  EXPECT_EQ(s.Gateway, "127.0.10.1");
  EXPECT_TRUE(s.Elevated);
  EXPECT_TRUE(s.APIOK);
  EXPECT_EQ(s.APIStatus.PID, 4242);
  EXPECT_TRUE(s.GatewayOK);  // the service's own check of this very gateway
  EXPECT_TRUE(s.ServiceInfo.Installed);
  EXPECT_EQ(s.ServiceInfo.State, "Running");
  EXPECT_EQ(s.ServiceInfo.ProcessId, 4242);
  EXPECT_EQ(s.ServiceFile.ServiceAPIBuild, "b1");
  EXPECT_TRUE(s.RecoveryOK);  // status 200 is enough here
  EXPECT_EQ(s.RecoveryStatus.Reason, "watchdog");
  EXPECT_TRUE(s.DNSOK);
  EXPECT_EQ(s.DNSStatus.Summary, "DNS: 127.0.0.1");
  EXPECT_FALSE(s.ProxyOK);
  EXPECT_EQ(s.ProxyStatus.Message, "сбой");
  EXPECT_TRUE(s.AppOK);
  EXPECT_EQ(s.AppStatus.TrackedApps, 2);
  EXPECT_EQ(s.CollectedAt, clock.now());
  const std::vector<std::string> asked = http.asked();
  EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()),
            (std::set<std::string>{"/status", "/recovery/status", "/dns/status?fast=1", "/dns-proxy/status?fast=1",
                                   "/apps/connections"}));
  EXPECT_EQ(asked.front(), "/status");
  EXPECT_EQ(asked.size(), 5u);
  // A passive pass runs nothing but loopback HTTP.
  EXPECT_EQ(pings.load(), 0);
  EXPECT_TRUE(runner.programs.empty());
}

TEST_F(CollectFixture, WithTheAPIDownOnlyTheWorkersThatDoNotNeedItRun) {
  serviceGone();
  for (bool probe : {false, true}) {
    SCOPED_TRACE(probe ? "probing" : "passive");
    http.clearAsked();
    const GUIStatusSnapshot s = collectGUIStatus(sources, probe);
    EXPECT_FALSE(s.APIOK);
    EXPECT_EQ(http.asked(), std::vector<std::string>{"/status"});
    EXPECT_FALSE(s.RecoveryOK || s.DNSOK || s.ProxyOK || s.AppOK);
    EXPECT_EQ(s.RecoveryStatus, failedServiceRecoveryStatus(""));
    EXPECT_EQ(s.DNSStatus, failedServiceDNSResponse(""));
    EXPECT_EQ(s.ProxyStatus, failedServiceDNSProxyStatus(""));
    EXPECT_EQ(s.AppStatus, failedServiceAppConnectionsResponse(""));
    EXPECT_EQ(s.ServiceFile.ServiceAPIBuild, "offline");
    if (probe) {
      EXPECT_EQ(s.ServiceInfo.State, "NotInstalled");
      EXPECT_EQ(runner.programs.front(), "sc.exe queryex");
      EXPECT_EQ(pings.load(), 1);
      EXPECT_TRUE(s.GatewayOK);
    } else {
      EXPECT_EQ(s.ServiceInfo.State, "Unknown");  // nothing remembered yet
      EXPECT_TRUE(runner.programs.empty());
      EXPECT_EQ(pings.load(), 0);
      EXPECT_FALSE(s.GatewayOK);
    }
  }
  EXPECT_EQ(fileChecks.load(), 2);
}

TEST_F(CollectFixture, APassivePassReusesWhatTheLastProbeFound) {
  serviceGone();
  gatewayAnswers = true;
  (void)collectGUIStatus(sources, true);
  ASSERT_EQ(pings.load(), 1);
  const std::size_t runs = runner.programs.size();

  GUIStatusSnapshot passive = collectGUIStatus(sources, false);
  EXPECT_TRUE(passive.GatewayOK);
  EXPECT_EQ(passive.ServiceInfo.State, "NotInstalled");
  EXPECT_EQ(pings.load(), 1);
  EXPECT_EQ(runner.programs.size(), runs);

  // The service's own check of the gateway is remembered too, and a later passive pass
  // without the API takes it.
  serviceAnswers(true, false);
  EXPECT_FALSE(collectGUIStatus(sources, true).GatewayOK);
  EXPECT_EQ(pings.load(), 1);
  serviceGone();
  EXPECT_FALSE(collectGUIStatus(sources, false).GatewayOK);

  // A check of another gateway is not taken: the GUI pings when probing, else knows nothing.
  serviceAnswers(true, true);
  memory.statusGateway.setStatusGateway("127.0.10.5");
  http.replies["/status"] = reply(200, R"({"ok":true,"gateway":"127.0.10.1","gateway_checked":true,)"
                                       R"("gateway_available":true})");
  passive = collectGUIStatus(sources, false);
  EXPECT_EQ(passive.Gateway, "127.0.10.5");
  EXPECT_FALSE(passive.GatewayOK);
  EXPECT_EQ(pings.load(), 1);
}

TEST_F(CollectFixture, TheDependentQueriesRunSideBySide) {
  serviceAnswers(false, false);
  http.rendezvous = true;
  const GUIStatusSnapshot s = collectGUIStatus(sources, false);
  EXPECT_TRUE(s.APIOK);
  EXPECT_TRUE(s.RecoveryOK);
  EXPECT_TRUE(s.DNSOK);
  EXPECT_TRUE(s.AppOK);
  EXPECT_EQ(s.ProxyStatus.Message, "сбой");
}

TEST(StatusGateway, BlankMeansTheDefaultGateway) {
  StatusGateway g;
  EXPECT_EQ(g.currentStatusGateway(), "192.168.101.1");
  g.setStatusGateway("  ");
  EXPECT_EQ(g.currentStatusGateway(), "192.168.101.1");
  g.setStatusGateway(" 127.0.10.1");
  EXPECT_EQ(g.currentStatusGateway(), " 127.0.10.1");
}

}  // namespace
}  // namespace vk
