// Every row of the endpoint table this build serves, over real HTTP: each path answers its
// methods with the status codes of its row, and a wrong method with 405 (or the row's own
// refusal).
#include <gtest/gtest.h>

#include <filesystem>

#include "approuting/app_routing.h"
#include "core/app_paths.h"
#include "platform/files.h"
#include "service/service_diagnostics.h"
#include "support/app_routing_fixture.h"
#include "support/fake_vpn_driver_guard.h"
#include "support/system_dns_api_fixture.h"
#include "systemdns/dns_backup_file.h"
#include "winsim/udp_table.h"

namespace vk {
namespace {

class EndpointTableTest : public testing::SystemDNSAPIFixture {
 protected:
  void SetUp() override {
    SimJSON net = simNetwork({{.index = 6, .dns4 = dhcpDNS({"192.0.2.53"})}});
    net["adapters"][0]["bindings"] = {{"ms_tcpip6", true}};
    setNetwork(net);
    ctx.appRouting = &routing;
    diagnostics.emplace(ServiceDiagnosticsSources{.clock = clock});
    ctx.diagnostics = &*diagnostics;
    start();
  }
  void TearDown() override {
    // A worker left running by a row is stopped before the base fixture goes down. diagnostics is
    // emptied last, since ctx keeps a raw pointer to it through the base TearDown.
    routing.worker().stopServiceAppAutoRoute();
    SystemDNSAPIFixture::TearDown();
    diagnostics.reset();
  }

 public:
  // The flush fails from now on.
  void failFlush() {
    // Public because the row lambdas call this through an EndpointTableTest reference, which
    // protected access from the derived test class would not allow.
    service.flushResult = fail("не удалось очистить DNS-кэш Windows: exit status 1; проверьте права процесса очистки");
  }

 protected:
  testing::FakeVPNDriverGuard vpnDriver;
  // Members are built in declaration order, so vpnDriver has to stay above routing, whose
  // constructor receives it.
  AppRouting routing{clock, stopping, testing::quietAppRoutingHooks(), vpnDriver};
  std::optional<ServiceDiagnostics> diagnostics;
};

struct Row {
  const char* method;
  std::string path;
  std::string body;
  int status;
  // Runs just before the row's own request. Nothing is undone between rows, so what it changes
  // stays for the rows below.
  std::function<void(EndpointTableTest&)> before = {};
};

TEST_F(EndpointTableTest, EveryRowAnswersWithItsStatusCodes) {
  // The rows share one server and run from top to bottom, so order matters: the worker is started,
  // asked for its status, then stopped, and the row that spoils config.json comes last.
  const Row rows[] = {
      {"GET", "/status", "", 200},
      {"GET", "/ping", "", 200},
      {"POST", "/ping", "", 200},
      {"GET", "/diagnostics/report", "", 200},
      {"POST", "/diagnostics/report?recovery=0", "", 202},
      {"GET", "/config", "", 200},
      {"POST", "/config", "{}", 200},
      {"POST", "/config", "not json", 400},
      {"GET", "/dns-proxy/events?after=0&limit=5", "", 200},
      {"POST", "/dns-proxy/events/clear", "", 200},
      {"GET", "/dns/status?fast=1", "", 200},
      {"POST", "/dns/restore", "", 200},
      {"GET", "/dns/ipv6/status", "", 200},
      {"POST", "/dns/ipv6/enable", "", 200},
      {"POST", "/dns/ipv6/enable", "[", 400},
      {"POST", "/dns/ipv6/enable", R"({"remember_on_this_computer":true})", 500,
       [](EndpointTableTest&) {
         // A non-empty folder takes the consent file's name, so the choice cannot be remembered
         // and the request gets 500. The row that expects 200 runs before the folder exists.
         std::filesystem::create_directories(platform::toFsPath(programDataDir()) / "dns_ipv6_consent.json" / "x");
       }},
      {"GET", "/dns-proxy/conflicts", "", 200},
      {"GET", "/apps/connections?target=app.exe", "", 200},
      {"POST", "/apps/routes/apply", "", 200},
      {"POST", "/apps/routes/clear", "", 200},
      {"GET", "/apps/routes/list", "", 200},
      {"POST", "/apps/routes/cleanup", "", 200},
      {"POST", "/apps/autoroute/start", "", 200},
      {"GET", "/apps/autoroute/status", "", 200},
      {"POST", "/apps/autoroute/stop", "", 200},
      {"POST", "/dns/cache/flush", "{}", 200},
      {"POST", "/dns/cache/flush", "[]", 400},
      {"POST", "/dns/cache/flush", "{}", 500, [](EndpointTableTest& t) { t.failFlush(); }},
      {"GET", "/dns/backup/recovery", "", 200},
      {"POST", "/dns/backup/adopt", "{}", 400},
      {"POST", "/dns/backup/adopt", "{\"confirm_current_dns\":true,\"token\":\"" + std::string(64, 'a') + "\"}", 409},
      {"POST", "/config", "{}", 500,
       [](EndpointTableTest&) {
         // A folder where the file goes: the save fails.
         std::filesystem::remove(platform::toFsPath(programDataDir()) / "config.json");
         // create_directories cannot make a folder where a regular file stands, hence the removal
         // first: the earlier "{}" row has saved a config.json.
         std::filesystem::create_directories(platform::toFsPath(programDataDir()) / "config.json" / "x");
       }},
  };
  for (const Row& row : rows) {
    // Names the row in a failure message. The cut keeps long bodies readable: the 103-character
    // adopt body shows 37 characters of JSON and the first three of its 64 token letters.
    SCOPED_TRACE(std::string(row.method) + " " + row.path + " " + row.body.substr(0, 40));
    if (row.before) row.before(*this);
    platform::HTTPHeaders headers;
    if (std::string_view(row.method) == "POST") headers.emplace_back("Content-Type", "application/json");
    const auto r = request(row.method, row.path, row.body, headers);
    EXPECT_EQ(r.status, row.status) << r.body;
    EXPECT_TRUE(bodyJSON(r).is_object()) << r.body;
    EXPECT_EQ(r.header("Content-Type").value_or(""), "application/json; charset=utf-8");
  }
}

TEST_F(EndpointTableTest, AWrongMethodGets405OrTheRowsOwnRefusal) {
  // Compared byte for byte, so the key order and the closing newline are part of what is checked.
  const std::string notAllowed = "{\"message\":\"method not allowed\",\"ok\":false}\n";
  struct Wrong {
    const char* method;
    const char* path;
    int status;
    std::string body;  // empty: any JSON object
  };
  // Most rows share one refusal. The last three have their own: the flush keeps its full set of
  // fields, the recovery reply has no "ok", and adopt answers a GET with 400 instead of 405.
  const Wrong rows[] = {
      {"PUT", "/diagnostics/report", 405, notAllowed},
      {"POST", "/dns/status", 405, notAllowed},
      {"GET", "/dns/restore", 405, notAllowed},
      {"POST", "/dns/ipv6/status", 405, notAllowed},
      {"GET", "/dns/ipv6/enable", 405, notAllowed},
      {"POST", "/dns-proxy/conflicts", 405, notAllowed},
      {"GET", "/apps/autoroute/stop", 405, notAllowed},
      {"GET", "/dns/cache/flush", 405,
       "{\"ok\":false,\"windows_cache_cleared\":false,\"domain_cache_recheck_scheduled\":false,\"build\":\"\","
       "\"message\":\"method not allowed\"}\n"},
      {"POST", "/dns/backup/recovery", 405, "{\"message\":\"method not allowed\"}\n"},
      {"GET", "/dns/backup/adopt", 400,
       "{\"ok\":false,\"message\":\"подтверждение принимается только из программы в формате JSON\"}\n"},
  };
  for (const Wrong& w : rows) {
    SCOPED_TRACE(std::string(w.method) + " " + w.path);
    platform::HTTPHeaders headers;
    // The PUT and POST rows name the JSON type, so that only their method is wrong.
    if (std::string_view(w.method) != "GET") headers.emplace_back("Content-Type", "application/json");
    const auto r = request(w.method, w.path, "", headers);
    EXPECT_EQ(r.status, w.status);
    EXPECT_EQ(r.body, w.body);
  }
  // A state-changing request from anything but the program's own client.
  const auto origin = request("POST", "/dns/restore", "", {{"Content-Type", "application/json"}, {"Origin", "x"}});
  // The same POST without the Origin header gets 200 in the table above, so the header alone
  // causes this refusal.
  EXPECT_EQ(origin.status, 403);
  EXPECT_EQ(origin.body, "{\"message\":\"local JSON client required\",\"ok\":false}\n");
}

}  // namespace
}  // namespace vk
