// The system-DNS endpoints over real HTTP on a simulated machine: the settings read now or
// remembered, the restore under the operations lock, the TCP/IPv6 inspection and enabling with
// the consent, and the conflict report.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "core/app_paths.h"
#include "platform/files.h"
#include "platform/session.h"
#include "support/journal_runs.h"
#include "support/system_dns_api_fixture.h"
#include "systemdns/dns_backup_file.h"
#include "systemdns/dns_ipv6_consent.h"
#include "winsim/journal.h"
#include "winsim/udp_table.h"

namespace vk {
namespace {

using namespace std::chrono_literals;

// One adapter with its TCP/IPv6 binding on or off.
SimJSON networkWithBinding(const std::string& server, bool tcpip6) {
  // A single adapter whose DNS server comes from DHCP. Tests change the server's last number to
  // see which reading a reply was built from.
  SimJSON net = simNetwork({{.index = 6, .dns4 = dhcpDNS({server})}});
  net["adapters"][0]["bindings"] = {{"ms_tcpip6", tcpip6}};
  return net;
}

class SystemDNSAPITest : public testing::SystemDNSAPIFixture {
 protected:
  void SetUp() override {
    setNetwork(networkWithBinding("192.0.2.53", true));
    onPortCall = [this](const std::string& call) {
      // The hook sees every call on the fake port; only the restores matter here.
      if (call != "restore dns") return;
      restoreReasons.push_back(systemDNSPort.restoreReason);
      heldLock = !operationMu.try_lock();
      if (!heldLock) operationMu.unlock();
    };
    start();
  }
  // Counts the PowerShell runs whose last argument, the script text, carries the given tag. A
  // journal that cannot be read counts as no runs.
  int scriptRuns(std::string_view tag) {
    int n = 0;
    for (const auto& e : winsim::readJournal(machine).value_or(std::vector<winsim::JournalEntry>{})) {
      if (e.program == "powershell.exe" && !e.args.empty() &&
          e.args.back().find("# vardelkin:" + std::string(tag)) != std::string::npos) {
        ++n;
      }
    }
    return n;
  }
  // The row belongs to process 4100, which stands for a program other than the service.
  void holdPort53(const std::string& address) { ASSERT_TRUE(winsim::setSimUDPRows(machine, {{address, 53, 4100}})); }

  std::vector<std::string> restoreReasons;
  bool heldLock = false;
};

// The first request also fills the remembered reading that the fast requests below rely on.
TEST_F(SystemDNSAPITest, DNSStatusReadsNowOrRemembered) {
  const auto first = get("/dns/status");
  ASSERT_EQ(first.status, 200);
  const JSON s = bodyJSON(first);
  std::vector<std::string> keys;
  for (const auto& [key, value] : s.items()) keys.push_back(key);
  // The keys are compared as a sequence, so their order in the reply is part of what clients may
  // count on.
  EXPECT_EQ(keys, (std::vector<std::string>{"restore_pending", "ok", "operation", "service", "build", "pid", "message",
                                            "system_dns_localhost", "summary", "interfaces"}));
  EXPECT_EQ(s["operation"], "dns_status");
  EXPECT_EQ(s["message"], "dns status read");
  EXPECT_EQ(s["service"], "VardelkinService");
  EXPECT_EQ(s["pid"], platform::currentProcessId());
  EXPECT_EQ(s["restore_pending"], false);
  EXPECT_EQ(s["system_dns_localhost"], false);
  EXPECT_EQ(s["summary"], "DNS: 192.0.2.53");
  ASSERT_TRUE(s["interfaces"].is_array());

  // fast=1 answers from the reading of at most 120 s ago; anything else reads now.
  setNetwork(networkWithBinding("192.0.2.54", true));
  // The backup file appears after the first reading. The fast replies must mix old and new: the
  // remembered .53 summary, but restore_pending already true.
  testing::writeFile(dnsBackupPath(), "[]");
  EXPECT_EQ(bodyJSON(get("/dns/status?fast=1"))["summary"], "DNS: 192.0.2.53");
  EXPECT_EQ(bodyJSON(get("/dns/status?fast=1"))["restore_pending"], true);
  // Not the exact "1", so this reads the machine, gets .54 and remembers it with the current clock
  // time.
  EXPECT_EQ(bodyJSON(get("/dns/status?fast=true"))["summary"], "DNS: 192.0.2.54");
  setNetwork(networkWithBinding("192.0.2.55", true));
  // Moves the test's own clock, with no real waiting. The .54 reading is now 121 s old, one second
  // past the limit, so the fast request has to read .55.
  clock.advance(121s);
  EXPECT_EQ(bodyJSON(get("/dns/status?fast=1"))["summary"], "DNS: 192.0.2.55");
}

// With no adapters the list is written as null and not as an empty array, and the summary says
// that the value is unavailable.
TEST_F(SystemDNSAPITest, NothingReadIsNullInterfaces) {
  setNetwork(simNetwork({}));
  const JSON s = bodyJSON(get("/dns/status"));
  EXPECT_TRUE(s["interfaces"].is_null());
  EXPECT_EQ(s["summary"], "DNS: н/д");
}

TEST_F(SystemDNSAPITest, RestoreUnderTheOperationsLock) {
  // Both outcomes give 200 and the same text but for "ok". The DNS stays at .53 because the fake
  // port only reports a result and leaves the simulated network alone.
  for (bool result : {true, false}) {
    systemDNSPort.restoreOK = result;
    const auto r = postJSON("/dns/restore");
    ASSERT_EQ(r.status, 200);
    // The whole body is compared, which also fixes the alphabetical order of the keys and the
    // closing line feed.
    EXPECT_EQ(r.body, std::string("{\"dns\":\"DNS: 192.0.2.53\",\"localhost\":false,\"ok\":") +
                          (result ? "true" : "false") + "}\n");
  }
  // Two requests, two entries: each request asks for exactly one restore, with this reason.
  EXPECT_EQ(restoreReasons, (std::vector<std::string>{"ручное восстановление DNS", "ручное восстановление DNS"}));
  EXPECT_TRUE(heldLock);
}

TEST_F(SystemDNSAPITest, IPv6StatusIsRequiredOnlyWhenAnotherProgramHoldsTheIPv4Port) {
  JSON s = bodyJSON(get("/dns/ipv6/status"));
  EXPECT_EQ(s["required"], false);
  EXPECT_EQ(s["ok"], true);
  EXPECT_EQ(s["ready"], true);
  // The endpoint also leaves its finding in the run state, where other parts can read it without
  // inspecting again.
  EXPECT_EQ(runState.snapshot().ipv6Support.Required, false);

  // A socket on every IPv4 address covers the loopback address too, so the proxy could not take
  // its port. With the binding off as well, IPv6 is required but not ready.
  holdPort53("0.0.0.0");
  setNetwork(networkWithBinding("192.0.2.53", false));
  s = bodyJSON(get("/dns/ipv6/status"));
  EXPECT_EQ(s["required"], true);
  EXPECT_EQ(s["ready"], false);
  const DNSIPv6SupportStatus remembered = runState.snapshot().ipv6Support;
  EXPECT_TRUE(remembered.Required);
  EXPECT_FALSE(remembered.Ready);
  EXPECT_EQ(scriptRuns("dns-ipv6-enable"), 0);  // looking changes nothing
}

// The refused and the harmless requests run first, while the port is free, so that the checks
// after the loop can show that none of them changed the machine or stored a consent.
TEST_F(SystemDNSAPITest, IPv6EnableRequestTable) {
  setNetwork(networkWithBinding("192.0.2.53", false));
  const std::string invalid = "Некорректное подтверждение IPv6";
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string message;
  };
  // The oversized case is valid JSON with a false answer: its 1024 padding characters plus the
  // keys pass the limit, so size alone causes the refusal.
  const Case cases[] = {
      {"not JSON", "yes", 400, invalid},
      {"a wrong type", R"({"remember_on_this_computer":"yes"})", 400, invalid},
      {"an array", "[]", 400, invalid},
      {"over 1024 bytes", R"({"remember_on_this_computer":false,"pad":")" + std::string(1024, 'x') + "\"}", 400,
       invalid},
      {"no body, port free", "", 200, "IPv6 сейчас не требуется: локальный IPv4-порт DNS свободен"},
      {"unknown keys, port free", R"({"other":1})", 200, "IPv6 сейчас не требуется: локальный IPv4-порт DNS свободен"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = postJSON("/dns/ipv6/enable", c.body);
    EXPECT_EQ(r.status, c.status);
    const JSON s = bodyJSON(r);
    EXPECT_EQ(s["message"], c.message);
    EXPECT_EQ(s["ok"], c.status == 200);
    // No case both asks to remember and gets accepted, so the consent must stay absent throughout.
    EXPECT_EQ(s["auto_enable_allowed"], false);
    // An empty list is an array in the IPv6 record, unlike the null of the DNS status.
    EXPECT_EQ(s["interfaces"], JSON::array());
  }
  EXPECT_EQ(scriptRuns("dns-ipv6-enable"), 0);
  EXPECT_FALSE(testing::fileExists(liveDNSIPv6ConsentStore().path()));

  // The port is taken: the binding is switched on, and the consent stored first when asked.
  holdPort53("127.0.0.1");
  // The binding is still off from the start of the test, so this request has real work to do.
  const auto enabled = postJSON("/dns/ipv6/enable", R"({"remember_on_this_computer":true})");
  ASSERT_EQ(enabled.status, 200) << enabled.body;
  const JSON s = bodyJSON(enabled);
  EXPECT_EQ(s["ok"], true) << enabled.body;
  EXPECT_EQ(s["ready"], true);
  EXPECT_EQ(s["auto_enable_allowed"], true);
  // Exactly one enabling run: the earlier requests added none.
  EXPECT_EQ(scriptRuns("dns-ipv6-enable"), 1);
  // Asked apart from the reply, to show that the consent was really stored.
  EXPECT_TRUE(dnsIPv6AutoEnableAllowed());
}

TEST_F(SystemDNSAPITest, AConsentThatCannotBeStoredEnablesNothing) {
  // The port is taken and the binding is off, so enabling would run if the handler went on. That
  // gives the zero script runs checked at the end their meaning.
  holdPort53("127.0.0.1");
  setNetwork(networkWithBinding("192.0.2.53", false));
  // A folder where the consent file should be: it cannot be replaced.
  std::filesystem::create_directories(platform::toFsPath(liveDNSIPv6ConsentStore().path()) / "x");
  const auto r = postJSON("/dns/ipv6/enable", R"({"remember_on_this_computer":true})");
  EXPECT_EQ(r.status, 500);
  const JSON s = bodyJSON(r);
  EXPECT_TRUE(s["message"].get<std::string>().starts_with("Разрешение не сохранено; настройки не изменены: "))
      << r.body;
  // The reply keeps the shape of the IPv6 record even with status 500.
  EXPECT_EQ(s["ok"], false);
  EXPECT_EQ(scriptRuns("dns-ipv6-enable"), 0);
}

TEST_F(SystemDNSAPITest, ConflictsReportNamesThisProcessAsTheProxy) {
  holdPort53("127.0.0.1");
  const auto r = get("/dns-proxy/conflicts");
  ASSERT_EQ(r.status, 200);
  const JSON report = bodyJSON(r);
  EXPECT_EQ(report["proxy_pid"], platform::currentProcessId());
  EXPECT_EQ(report["has_conflict"], true);
  // The holder of the port is listed under its own id, apart from proxy_pid, which is this
  // process.
  EXPECT_EQ(report["conflicts"][0]["pid"], 4100);
}

TEST_F(SystemDNSAPITest, RequestsFromAWebPageRunNothing) {
  holdPort53("0.0.0.0");
  struct Case {
    const char* header;
    const char* value;
    bool served;
  };
  // A request with an Origin header is refused whatever its value, even for a loopback page or the
  // text "null", and in either letter case of the header name. Of the Sec-Fetch-Site values tried,
  // only "none" passes.
  const Case cases[] = {
      {"Origin", "http://evil.example", false},    {"Origin", "null", false},
      {"origin", "http://127.0.0.1:18754", false}, {"Sec-Fetch-Site", "cross-site", false},
      {"Sec-Fetch-Site", "same-site", false},      {"Sec-Fetch-Site", "none", true},  // typed into the address bar
  };
  // Both are plain GET requests that start PowerShell when served, so the journal shows whether a
  // handler ran.
  for (const char* path : {"/dns-proxy/conflicts", "/dns/ipv6/status"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(path) + " " + c.header + ": " + c.value);
      // The journal grows over the whole loop, so only the difference around one request counts.
      const std::size_t before = testing::journalRunsOf(machine, "powershell.exe").size();
      const auto r = request("GET", path, "", {{c.header, c.value}});
      const std::size_t runs = testing::journalRunsOf(machine, "powershell.exe").size() - before;
      if (c.served) {
        EXPECT_EQ(r.status, 200);
        EXPECT_GT(runs, 0u);
      } else {
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(r.body, "{\"message\":\"local JSON client required\",\"ok\":false}\n");
        // The refusal must come before the handler: a 403 sent after the scripts had run would
        // still fail here.
        EXPECT_EQ(runs, 0u);
      }
    }
  }
}

}  // namespace
}  // namespace vk
