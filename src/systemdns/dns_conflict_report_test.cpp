// The port-53 conflict report over a simulated machine: the owners from its UDP table, the two
// scripts answered by the stand-in from the process table, the services and fixtures, and the
// verdicts, warnings and texts of the report.
#include "systemdns/dns_conflict_report.h"

#include <gtest/gtest.h>

#include "support/dns_machine_fixture.h"
#include "support/loopback_http_server.h"
#include "winsim/process_table.h"
#include "winsim/service_manager.h"
#include "winsim/udp_table.h"

namespace vk {
namespace {

// Handed to every collect() as the proxy's own process id. It is not in the simulated process
// table, so a test that needs a binding of the proxy itself names it in a UDP row.
constexpr std::int64_t kProxy = 3100;

// Puts three possible port owners on the machine before a test: a svchost that runService can fill
// with services, an ordinary tool, and a process without a path. A UDP row may also name a pid
// outside this table, and that is how a test gets an owner whose inspection fails.
class DNSConflictReportTest : public DNSMachineTest {
 protected:
  void SetUp() override {
    // The base fixture goes first, so that its own preparation is done before the process table is
    // written to machine_.
    DNSMachineTest::SetUp();
    ASSERT_TRUE(winsim::setSimProcesses(machine_, {{2880, "svchost.exe", R"(C:\Windows\System32\svchost.exe)"},
                                                   {4100, "dnsd.exe", R"(C:\Tools\dnsd.exe)"},
                                                   {4200, "System", std::nullopt}}));
  }
  // A running service record hosted by the process.
  void runService(const std::string& name, std::int64_t pid, std::vector<std::string> dependencies = {}) {
    winsim::ServiceManager manager(machine_);
    // The display name and the description are derived from the service name, so an expectation
    // can tell a text taken from the service record ("BFE description") from one that comes from
    // the built-in table of known services.
    winsim::ServiceSettings settings{.displayName = name + " display",
                                     .binaryPathName = R"(C:\Windows\System32\svchost.exe -k netsvcs)",
                                     .dependencies = std::move(dependencies),
                                     .description = name + " description"};
    // The machine has some of them already (SharedAccess).
    if (manager.query(name)) {
      ASSERT_TRUE(manager.changeConfig(name, settings));
    } else {
      ASSERT_TRUE(manager.create(name, settings));
    }
    // The manager calls above set only the configuration, so the running state is written straight
    // into the services document. The pid in it is what ties a service to its process: the report
    // looks services up by process id, and a service with another pid is not listed under the
    // owner.
    ASSERT_TRUE(machine_.withState(winsim::Doc::services, [&](SimJSON& doc) -> Status {
      for (SimJSON& s : doc["services"]) {
        if (s["name"] == name) s["status"] = {{"state", "RUNNING"}, {"pid", pid}, {"controlsAccepted", 1}};
      }
      return {};
    }));
  }
  // Replaces one top-level key of a machine document and leaves its other keys alone. The fixtures
  // test uses it to plant ready answers for the two scripts.
  void setDoc(winsim::Doc doc, const std::string& key, const SimJSON& value) {
    ASSERT_TRUE(machine_.withState(doc, [&](SimJSON& d) -> Status {
      d[key] = value;
      return {};
    }));
  }
  // Takes a fresh report on each call, so UDP rows, services, fixtures and fault rules must be in
  // place before it.
  DNSPortConflictReport collect() { return collectDNSPortConflictReport({.runner = *runner_}, kProxy); }
  // The result points into r, which therefore has to outlive it. Null covers both a report without
  // a conflict list and a list without this pid, so tests assert the pointer before they read it.
  const DNSConflictProcess* entry(const DNSPortConflictReport& r, std::int64_t pid) {
    if (!r.Conflicts) return nullptr;
    for (const DNSConflictProcess& p : *r.Conflicts) {
      if (p.Raw.PID == pid) return &p;
    }
    return nullptr;
  }

  std::unique_ptr<platform::ProcessRunner> runner_ = platform::makeProcessRunner();
};

TEST_F(DNSConflictReportTest, NoConflict) {
  ASSERT_TRUE(winsim::setSimUDPRows(machine_,
                                    {{"127.0.0.1", 53, static_cast<std::uint32_t>(kProxy)}, {"192.0.2.7", 53, 4100}}));
  const DNSPortConflictReport r = collect();
  EXPECT_TRUE(r.OK);
  EXPECT_FALSE(r.HasConflict);
  EXPECT_EQ(r.ProxyPID, kProxy);
  ASSERT_TRUE(r.Bindings);
  // Bindings lists both rows, also those that cause no conflict.
  EXPECT_EQ(r.Bindings->size(), 2u);
  // Nothing found is an absent list here, not an empty one. That is why the JSON further down has
  // null for conflicts and errors, while sharing_connections is written as an empty array.
  EXPECT_FALSE(r.Conflicts);
  EXPECT_FALSE(r.Errors);
  EXPECT_EQ(r.Recommendations, (std::vector<std::string>{"Конфликтующих владельцев UDP-порта 53 не обнаружено."}));
  EXPECT_EQ(r.SystemUsage.Summary,
            (std::vector<std::string>{"Подключения с явно включённым общим доступом не найдены."}));
  const JSON j = dnsPortConflictReportJSON(r);
  EXPECT_TRUE(j["conflicts"].is_null());
  EXPECT_TRUE(j["errors"].is_null());
  EXPECT_EQ(j["system_usage"]["sharing_connections"], JSON::array());
}

TEST_F(DNSConflictReportTest, OneEntryPerProcessWithItsVerdict) {
  // Five rows for four processes: 2880 holds both wildcard addresses, which must end up in one
  // entry. 4300 is missing from the process table, so its inspection script fails.
  ASSERT_TRUE(winsim::setSimUDPRows(
      machine_,
      {{"0.0.0.0", 53, 2880}, {"::", 53, 2880}, {"127.0.0.1", 53, 4100}, {"::1", 53, 4200}, {"127.0.0.1", 53, 4300}}));
  // Only SharedAccess runs inside 2880. BFE and Dependent have other pids, so they may appear as
  // its required and dependent services but not as services of the conflicting process.
  runService("SharedAccess", 2880, {"BFE"});
  runService("BFE", 900);
  runService("Dependent", 901, {"SharedAccess"});
  const DNSPortConflictReport r = collect();
  EXPECT_TRUE(r.HasConflict);
  ASSERT_TRUE(r.Conflicts);
  ASSERT_EQ(r.Conflicts->size(), 4u);
  EXPECT_EQ(r.Conflicts->front().Raw.PID, 2880);  // ascending process ids
  EXPECT_EQ(r.Conflicts->back().Raw.PID, 4300);

  const DNSConflictProcess* shared = entry(r, 2880);
  ASSERT_TRUE(shared && shared->Bindings);
  EXPECT_EQ(shared->Bindings->size(), 2u);  // 0.0.0.0 and :: in one entry
  ASSERT_TRUE(shared->Raw.Services);
  // Exactly one service in the process is what makes the service actions below possible; with two
  // of them the report offers none, as the next test shows.
  ASSERT_EQ(shared->Raw.Services->size(), 1u);
  const DNSConflictService& ics = shared->Raw.Services->front();
  // The risk, the consequences and the start of the function text come from the table of known
  // services, not from the record that runService wrote.
  EXPECT_EQ(ics.Risk, "высокий");
  ASSERT_TRUE(ics.Consequences);
  EXPECT_EQ(ics.Consequences->size(), 3u);
  EXPECT_TRUE(ics.Function.starts_with("Общий доступ к подключению к Интернету (ICS)")) << ics.Function;
  ASSERT_TRUE(ics.RequiredServices && ics.DependentServices);
  ASSERT_EQ(ics.RequiredServices->size(), 1u);
  EXPECT_EQ(ics.RequiredServices->front().Name, "BFE");
  EXPECT_EQ(ics.RequiredServices->front().Function, "BFE description");  // unknown: its own description
  EXPECT_EQ(ics.RequiredServices->front().Risk, "не определён");
  EXPECT_FALSE(ics.RequiredServices->front().Consequences);
  EXPECT_EQ(ics.DependentServices->front().Name, "Dependent");
  EXPECT_TRUE(ics.CanStop);
  EXPECT_TRUE(shared->CanStop && shared->CanDisable);
  EXPECT_EQ(shared->ActionReason, "Будут использованы штатные команды диспетчера служб Windows.");

  const DNSConflictProcess* tool = entry(r, 4100);
  ASSERT_TRUE(tool);
  // 4100 has a path, hosts no service and is not marked as Microsoft's, so ending the process
  // itself is offered.
  EXPECT_TRUE(tool->CanStop);
  EXPECT_FALSE(tool->CanDisable);  // no start-up entry to disable
  EXPECT_EQ(tool->ActionReason,
            "Процесс можно завершить; обнаруженные поддерживаемые записи автозапуска можно отключить.");

  const DNSConflictProcess* system = entry(r, 4200);  // no path: nothing safe
  ASSERT_TRUE(system);
  EXPECT_FALSE(system->CanStop);
  EXPECT_EQ(system->ActionReason, "Безопасное автоматическое действие не определено.");

  // A process that ended before its inspection.
  const DNSConflictProcess* gone = entry(r, 4300);
  // A failed inspection still leaves an entry for the pid, so the owner of the port stays visible;
  // it just gets no action.
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->ActionReason, "Не удалось получить полные сведения о процессе.");
  EXPECT_FALSE(gone->CanStop || gone->CanDisable);
  // One failed inspection is enough to clear OK, although the other three entries are complete.
  EXPECT_FALSE(r.OK);
  ASSERT_TRUE(r.Errors);
  ASSERT_EQ(r.Errors->size(), 1u);
  // Only the beginning is compared, because the script's own output follows the exit status.
  EXPECT_TRUE(r.Errors->front().starts_with("сведения о PID 4300: exit status 1: ")) << r.Errors->front();
  EXPECT_EQ(r.Recommendations->size(), 2u);
}

TEST_F(DNSConflictReportTest, ASvchostWithTwoServicesIsLeftAlone) {
  ASSERT_TRUE(winsim::setSimUDPRows(machine_, {{"127.0.0.1", 53, 2880}}));
  // Both services share pid 2880. Windows ties a UDP port to a process, not to a service inside
  // it, so the report cannot tell which of the two holds port 53 and withholds both stopping and
  // disabling.
  runService("hns", 2880);
  runService("WinNat", 2880);
  const DNSPortConflictReport r = collect();
  const DNSConflictProcess* p = entry(r, 2880);
  ASSERT_TRUE(p && p->Raw.Services);
  EXPECT_EQ(p->Raw.Services->size(), 2u);
  EXPECT_FALSE(p->CanStop || p->CanDisable);
  EXPECT_EQ(p->ActionReason,
            "Один процесс содержит несколько служб; автоматически определить владельца сокета среди них небезопасно.");
}

TEST_F(DNSConflictReportTest, FixturesUsageAndWarnings) {
  ASSERT_TRUE(winsim::setSimUDPRows(machine_, {{"0.0.0.0", 53, 4100}}));
  // The fixture is keyed by the pid as text and has the fields the process script prints, so it
  // passes through the same decoding. The deciding values are microsoft = true and the empty
  // service list; the scheduled task is there for the task_path check at the end.
  setDoc(winsim::Doc::processes, "conflictInspections",
         {{"4100",
           {{"pid", 4100},
            {"parent_pid", 700},
            {"session_id", 1},
            {"name", "dnsd.exe"},
            {"path", R"(C:\Tools\dnsd.exe)"},
            {"command_line", "dnsd.exe --port 53"},
            {"owner", "PC\\\\user"},
            {"started_at", "2025-03-07T09:05:01.1234567Z"},
            {"company", "Microsoft Corporation"},
            {"description", "DNS"},
            {"signer", ""},
            {"signature_status", "Valid"},
            {"microsoft", true},
            {"services", SimJSON::array()},
            {"startup_entries",
             {{{"kind", "scheduled_task"},
               {"name", "dnsd"},
               {"location", "\\"},
               {"command", "dnsd.exe"},
               {"user", ""},
               {"task_path", "\\"},
               {"disable_supported", true}}}}}}});
  // Stands for the output of the usage script. Some keys the script prints are left out, such as
  // the description of the NAT and the type of the adapters, and the report must still decode. Of
  // the two adapters one is up and one Disabled, so that the count in the summary shows which are
  // taken as active.
  setDoc(winsim::Doc::machine, "conflictUsage",
         {{"sharing_connections",
           {{{"name", "Ethernet"},
             {"device", "NIC"},
             {"guid", "{X}"},
             {"role", "Общий (выход в Интернет)"},
             {"status", 2},
             {"sharing_type", 0}}}},
          {"nats", {{{"name", "WinNAT"}, {"type", "Windows NAT"}, {"state", "True"}, {"address", "172.16.0.0/12"}}}},
          {"hns_networks", SimJSON::array()},
          {"relevant_adapters",
           {{{"name", "vEthernet (WSL)"}, {"state", "up"}}, {{"name", "vEthernet (Default)"}, {"state", "Disabled"}}}},
          {"hosted_network", "Hosted network settings\r\n----"},
          {"mobile_hotspot_state", "Stopped"},
          {"query_errors", {"HNS: команда Get-HnsNetwork недоступна"}}});
  const DNSPortConflictReport r = collect();
  EXPECT_TRUE(r.OK);  // the script's own query errors do not count
  const DNSConflictProcess* p = entry(r, 4100);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Raw.Owner, "PC\\\\user");
  // In the previous tests 4100 could be stopped. The microsoft flag without a service to stop
  // instead turns that verdict round.
  EXPECT_FALSE(p->CanStop);
  EXPECT_EQ(p->ActionReason,
            "Системный процесс Microsoft не связан с отдельной службой; автоматическое завершение запрещено.");
  // Findings about the whole system are repeated in the entry of the process: the first warning
  // follows from the shared connection, the second from the virtual networks and NAT.
  EXPECT_EQ(p->Warnings, (std::vector<std::string>{
                             "В системе имеются активные подключения с включённым общим доступом к Интернету.",
                             "Обнаружены используемые виртуальные сети или NAT; их работа может зависеть от системных "
                             "сетевых служб."}));
  // Of vEthernet (WSL) and vEthernet (Default) just the first is counted, since the other is
  // Disabled. The hosted network text gets no line of its own.
  EXPECT_EQ(r.SystemUsage.Summary,
            (std::vector<std::string>{
                "Общий доступ к Интернету включён на подключениях: 1.", "Обнаружено конфигураций Windows NAT: 1.",
                "Активных виртуальных/служебных адаптеров: 1.", "Служба мобильной точки доступа: Stopped."}));
  EXPECT_EQ(r.SystemUsage.QueryErrors, (std::vector<std::string>{"HNS: команда Get-HnsNetwork недоступна"}));

  // The whole report survives its JSON form, and task_path is left out only when empty.
  const JSON j = dnsPortConflictReportJSON(r);
  // Encoding the decoded report again and comparing the two JSON values shows a field that either
  // direction loses, without comparing the structs member by member.
  auto back = decodeDNSPortConflictReport(j);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(dnsPortConflictReportJSON(*back), j);
  // The order of the keys is checked as well as their names: items() yields them in the order they
  // were written, with the fields of the script first and the computed verdict after them.
  std::vector<std::string> keys;
  for (const auto& [key, value] : j["conflicts"][0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"pid",       "parent_pid",   "session_id",      "name",
                                            "path",      "command_line", "owner",           "started_at",
                                            "company",   "description",  "signer",          "signature_status",
                                            "microsoft", "services",     "startup_entries", "bindings",
                                            "can_stop",  "can_disable",  "action_reason",   "warnings"}));
  keys.clear();
  for (const auto& [key, value] : j.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "checked_at", "proxy_pid", "has_conflict", "bindings", "conflicts",
                                            "system_usage", "errors", "recommendations"}));
  EXPECT_EQ(j["conflicts"][0]["startup_entries"][0]["task_path"], "\\");
}

TEST_F(DNSConflictReportTest, AFailedUsageScriptIsOneError) {
  ASSERT_TRUE(winsim::setSimUDPRows(machine_, {{"127.0.0.1", 53, 4100}}));
  // The rule matches on the marker in the first line of the usage script, so that script alone
  // fails and the process script is still answered.
  testing::writeFile(
      machine_.faultsPath(),
      R"({"rules": [{"program": "powershell.exe", "args_contains": "dns-conflict-usage", "action": "fail",)"
      R"( "exit_code": 1, "output": "Get-NetNat : Access denied\r\n"}]})");
  const DNSPortConflictReport r = collect();
  EXPECT_FALSE(r.OK);
  ASSERT_TRUE(r.Errors);
  // The message is built from a prefix, the exit status and the output, whose trailing line break
  // is trimmed.
  EXPECT_EQ(*r.Errors,
            (std::vector<std::string>{"сведения об использовании сети: exit status 1: Get-NetNat : Access denied"}));
  // The report stays usable: the process entry is there, without system-wide warnings.
  const DNSConflictProcess* p = entry(r, 4100);
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->Warnings);
  // The verdict on a process rests on its own inspection, so it does not suffer from the missing
  // usage data.
  EXPECT_TRUE(p->CanStop);
}

TEST(DNSConflictReportJSON, WrongTypesFailAndUnknownKeysAreIgnored) {
  // A null list and an unknown key are accepted. The lines below fail on a wrong type at the top
  // level, inside a list element, for the root value and for a list given as an object.
  EXPECT_TRUE(decodeDNSConflictProcessRaw(JSON::parse(R"({"pid":1,"extra":[1],"services":null})")));
  EXPECT_FALSE(decodeDNSConflictProcessRaw(JSON::parse(R"({"pid":"1"})")));
  EXPECT_FALSE(decodeDNSConflictProcessRaw(JSON::parse(R"({"services":[{"name":5}]})")));
  EXPECT_FALSE(decodeDNSConflictProcessRaw(JSON::parse(R"([])")));
  EXPECT_FALSE(decodeDNSConflictSystemUsage(JSON::parse(R"({"nats":{}})")));
  auto raw = decodeDNSConflictProcessRaw(JSON::parse(R"({"services":[],"startup_entries":null})"));
  ASSERT_TRUE(raw);
  EXPECT_TRUE(raw->Services && raw->Services->empty());  // an explicit empty list stays a list
  EXPECT_FALSE(raw->StartupEntries);
}

TEST(KnownDNSConflictService, Table) {
  // The surrounding spaces must not hide a known name: the lookup trims them.
  EXPECT_EQ(knownDNSConflictService(" SharedAccess ").risk, "высокий");
  EXPECT_EQ(knownDNSConflictService("icssvc").risk, "средний");
  EXPECT_EQ(knownDNSConflictService("Dnscache").risk, "критический");
  EXPECT_EQ(knownDNSConflictService("hns").consequences->size(), 1u);
  // An unknown service yields an empty function and no consequences. The empty function is what
  // lets the report fall back to the service's own description, as it does for BFE above.
  const KnownDNSConflictService other = knownDNSConflictService("Spooler");
  EXPECT_EQ(other.function, "");
  EXPECT_FALSE(other.consequences);
  EXPECT_EQ(other.risk, "не определён");
}

// Adds nothing to the fixture; it gives the tests of the flag's output a suite name of their own
// on the same simulated machine.
class ConflictsJSONTest : public DNSConflictReportTest {};

// The flag's output: the service's report when it answers, else one collected here.
TEST_F(ConflictsJSONTest, ServiceReportElseLocalWithTheServicePID) {
  // This row stays the same for the three cases below. What changes is the proxy pid that can be
  // learned from the service, and with it the verdict on 4100.
  ASSERT_TRUE(winsim::setSimUDPRows(machine_, {{"127.0.0.1", 53, 4100}}));
  // The writer takes a FILE*, so its output goes to a temporary file and is read back from there.
  const auto output = [&](const std::string& baseURL) {
    auto http = platform::makeHTTPClient();
    std::FILE* f = std::tmpfile();
    writeDNSPortConflictsJSON(f, *http, {.runner = *runner_}, baseURL);
    // Going from writing to reading on one stream needs a repositioning in between.
    std::rewind(f);
    std::string text;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
    return text;
  };
  {
    DNSPortConflictReport served;
    served.OK = true;
    // A fixed time in the past tells the served report from one collected locally.
    served.CheckedAt = "2025-01-01T00:00:00Z";
    served.Recommendations = std::vector<std::string>{"<a&b>"};
    testing::LoopbackHTTPServer service([&](const testing::ReceivedRequest&) {
      return testing::ServerReply::json(200, dnsPortConflictReportJSON(served).dump());
    });
    const std::string text = output(service.baseURL());
    // The first line break is also the last character, so the report is a single line.
    EXPECT_EQ(text.find('\n'), text.size() - 1);
    EXPECT_NE(text.find("\\u003ca\\u0026b\\u003e"), std::string::npos) << text;
    EXPECT_NE(text.find("\"checked_at\":\"2025-01-01T00:00:00Z\""), std::string::npos);
    EXPECT_EQ(service.requests().at(0).target, "/dns-proxy/conflicts");
  }
  {
    // An older service: no report, but its status names the proxy's process.
    testing::LoopbackHTTPServer older([](const testing::ReceivedRequest& r) {
      if (r.target == "/status") return testing::ServerReply::json(200, R"({"ok":true,"pid":4100})");
      return testing::ServerReply::text(404, "404 page not found\n");
    });
    const JSON j = JSON::parse(output(older.baseURL()));
    // The pid from /status was used for the local report. It equals the owner of the only UDP row,
    // so that binding counts as the proxy's own.
    EXPECT_EQ(j["proxy_pid"], 4100);
    EXPECT_EQ(j["has_conflict"], false);  // the proxy's own binding
  }
  {
    // The connection is closed without a reply, so no pid can be learned. The report then has 0 as
    // the proxy's pid, and the same row of 4100 becomes a conflict.
    testing::LoopbackHTTPServer none(
        [](const testing::ReceivedRequest&) { return testing::ServerReply::of(testing::ServerReply::Kind::Close); });
    const JSON j = JSON::parse(output(none.baseURL()));
    EXPECT_EQ(j["proxy_pid"], 0);
    EXPECT_EQ(j["has_conflict"], true);
    EXPECT_EQ(j["conflicts"][0]["pid"], 4100);
  }
}

}  // namespace
}  // namespace vk
