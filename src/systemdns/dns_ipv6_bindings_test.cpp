// The TCP/IPv6 bindings over a simulated machine: the scripts run through the powershell.exe
// stand-in, which answers from the adapters' ms_tcpip6 bindings.
#include "systemdns/dns_ipv6_bindings.h"

#include <gtest/gtest.h>

#include <optional>

#include "core/app_paths.h"
#include "support/dns_machine_fixture.h"
#include "support/temp_dir.h"
#include "systemdns/dns_backup_file.h"
#include "systemdns/dns_ipv6_status_json.h"
#include "winsim/journal.h"
#include "winsim/network_model.h"

namespace vk {
namespace {

// The binding of one adapter: on, off, or (nullopt) none at all.
struct BoundAdapter {
  SimAdapterSpec spec;
  // Defaults to on, so a test that writes {dnsAdapter(7)} gets a bound, enabled adapter; "no
  // binding" has to be spelled out as std::nullopt.
  std::optional<bool> tcpip6 = true;
};

// Builds the network from the specs first and then sets the bindings by position, which works
// because net["adapters"][i] belongs to adapters[i]. With false the adapter gets {"ms_tcpip6":
// false}; with nullopt it gets an empty object, so "off" and "absent" stay different for the
// scripts.
SimJSON boundNetwork(const std::vector<BoundAdapter>& adapters) {
  std::vector<SimAdapterSpec> specs;
  for (const BoundAdapter& a : adapters) specs.push_back(a.spec);
  SimJSON net = simNetwork(specs);
  for (std::size_t i = 0; i < adapters.size(); ++i) {
    SimJSON bindings = SimJSON::object();
    if (adapters[i].tcpip6) bindings["ms_tcpip6"] = *adapters[i].tcpip6;
    net["adapters"][i]["bindings"] = bindings;
  }
  return net;
}

// The index doubles as the last octet of the DNS server, so adapter 7 gets 192.0.2.7. Keep indexes
// below 256, or the address is no longer valid.
SimAdapterSpec dnsAdapter(int index, std::string alias = "Ethernet") {
  return {.index = index, .alias = std::move(alias), .dns4 = dhcpDNS({"192.0.2." + std::to_string(index)})};
}

// The record that enabling is expected to write for an adapter made by dnsAdapter with the same
// index. Tests compare it as a whole, so every field, the GUID included, has to equal what the
// inspection reports.
DNSIPv6InterfaceStatus offRecord(int index, const std::string& alias) {
  return {.InterfaceIndex = index,
          .InterfaceAlias = alias,
          .AdapterStatus = "Up",
          .Detected = true,
          .Enabled = false,
          .InterfaceGUID = simGUID(index)};
}

// Hands every run to the real runner unless the hook answers it itself; the hook sees each run
// first.
class WatchingRunner final : public platform::ProcessRunner {
 public:
  using Hook = std::function<std::optional<platform::ProcessOutcome>(const platform::ProcessRequest&)>;
  explicit WatchingRunner(Hook before) : before_(std::move(before)) {}
  platform::ProcessOutcome run(const platform::ProcessRequest& request) override {
    // The hook runs before the process starts, so it sees the machine as it was before the script
    // changed anything. When it returns an outcome, no process is started at all.
    if (auto answer = before_(request)) return *answer;
    return inner_->run(request);
  }

 private:
  Hook before_;
  std::unique_ptr<platform::ProcessRunner> inner_ = platform::makeProcessRunner();
};

// A hook that only looks.
WatchingRunner::Hook observing(std::function<void(const platform::ProcessRequest&)> look) {
  // The closure owns the callback, but whatever the callback captured by reference still has to
  // outlive the runner.
  return [look = std::move(look)](const platform::ProcessRequest& r) -> std::optional<platform::ProcessOutcome> {
    look(r);
    return std::nullopt;
  };
}

// The script text is the last argument. The newline is part of the search so that a tag does not
// also match a longer one that begins with it.
bool runsScript(const platform::ProcessRequest& r, std::string_view tag) {
  return !r.args.empty() && r.args.back().find("# vardelkin:" + std::string(tag) + "\n") != std::string::npos;
}

class DNSIPv6BindingsTest : public DNSMachineTest {
 protected:
  // Each call builds a new object with a mutex of its own; only the files, the simulated machine
  // and the fixture members carry state from one call to the next. The object keeps a reference to
  // the runner, so a runner passed in has to outlive it. It is returned as a temporary because its
  // mutex makes it impossible to copy or move.
  DNSIPv6Bindings bindings(platform::ProcessRunner* runner = nullptr) {
    return DNSIPv6Bindings(
        remembered_, runner ? *runner : *runner_,
        {.enableCancelled = [this] { return cancelled_; },
         .rememberDNSIPv6Support = [this](const DNSIPv6SupportStatus& s) { rememberedSupport_.push_back(s); }});
  }

  // The tags of the PowerShell scripts run so far, in order.
  std::vector<std::string> scripts() {
    auto entries = winsim::readJournal(machine_);
    EXPECT_TRUE(entries) << entries.error().message();
    std::vector<std::string> tags;
    // An unreadable journal has already failed the expectation above; the empty list merely avoids
    // dereferencing the error.
    for (const winsim::JournalEntry& e : entries ? *entries : std::vector<winsim::JournalEntry>{}) {
      if (e.program != "powershell.exe" || e.args.empty()) continue;
      const auto at = e.args.back().find("# vardelkin:");
      if (at == std::string::npos) continue;
      // The marker "# vardelkin:" is 12 characters long, so the rest starts at the tag. From "#
      // vardelkin:dns-ipv6-inspect\n..." the cut at the first newline leaves "dns-ipv6-inspect".
      const std::string rest = e.args.back().substr(at + 12);
      tags.push_back(rest.substr(0, rest.find('\n')));
    }
    return tags;
  }

  // Per adapter index: on, off, or none.
  std::map<std::uint32_t, std::optional<bool>> bindingState() {
    // Callers look adapters up with operator[], which yields nullopt for an index that is not in
    // the network, the same value as for an adapter without the binding.
    std::map<std::uint32_t, std::optional<bool>> out;
    auto adapters = winsim::simReadAdapters(machine_);
    EXPECT_TRUE(adapters) << adapters.error().message();
    for (const winsim::SimAdapter& a : adapters ? *adapters : std::vector<winsim::SimAdapter>{}) {
      out[a.ifIndex] = a.tcpip6Binding;
    }
    return out;
  }

  // A log that was never written reads as empty text, so a search in it fails as an ordinary
  // expectation.
  std::string serviceLog() {
    return testing::fileExists(serviceLogPath()) ? testing::readFile(serviceLogPath()) : std::string();
  }
  // The faults stay in force for every later run until the file is removed, which tests with a
  // second, undisturbed half do themselves.
  void rules(const std::string& json) { testing::writeFile(machine_.faultsPath(), json); }
  void writeRecords(const std::vector<DNSIPv6InterfaceStatus>& records) {
    ASSERT_TRUE(writeDNSIPv6BindingBackup(records));
  }
  std::vector<DNSIPv6InterfaceStatus> records() {
    auto r = readDNSIPv6BindingBackup();
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : std::vector<DNSIPv6InterfaceStatus>{};
  }

  // Moves the machine-wide folder into the temporary directory, so the record file and the DNS
  // backup belong to one test. It is declared first among these members, so the variable is set
  // before the others are built and put back after they are gone.
  testing::ScopedEnv programData_{"ProgramData", temp_.file("ProgramData")};
  std::unique_ptr<platform::ProcessRunner> runner_ = platform::makeProcessRunner();
  RememberedSystemDNS remembered_;
  bool cancelled_ = false;
  // One entry per result handed to the hook, which lets tests check both what was remembered and
  // that nothing was.
  std::vector<DNSIPv6SupportStatus> rememberedSupport_;
};

TEST_F(DNSIPv6BindingsTest, InspectionReportsEachManagedInterface) {
  setNetwork(boundNetwork({{dnsAdapter(7)}, {dnsAdapter(12, "Wi-Fi"), false}, {dnsAdapter(14, "VPN"), std::nullopt}}));
  const DNSIPv6SupportStatus s = bindings().inspectDNSIPv6Support(false);
  EXPECT_TRUE(s.OK);
  EXPECT_FALSE(s.Required);
  EXPECT_FALSE(s.Ready);
  EXPECT_EQ(s.Message, "TCP/IPv6 отключён хотя бы на одном интерфейсе, используемом для DNS");
  EXPECT_TRUE(s.Errors.empty());
  ASSERT_EQ(s.Interfaces.size(), 3u);
  // The positional values are index, alias, adapter status, detected, enabled and GUID. A binding
  // that is off is detected but not enabled; a missing one is neither.
  EXPECT_EQ(s.Interfaces[0], (DNSIPv6InterfaceStatus{7, "Ethernet", "Up", true, true, simGUID(7)}));
  EXPECT_EQ(s.Interfaces[1], (DNSIPv6InterfaceStatus{12, "Wi-Fi", "Up", true, false, simGUID(12)}));
  EXPECT_EQ(s.Interfaces[2], (DNSIPv6InterfaceStatus{14, "VPN", "Up", false, false, simGUID(14)}));
  // The replies carry the five keys only; the GUID stays for the binding record.
  EXPECT_EQ(
      toJSON(s)["interfaces"][1].dump(),
      R"({"interface_index":12,"interface_alias":"Wi-Fi","adapter_status":"Up","detected":true,"enabled":false})");
  EXPECT_FALSE(toJSON(s).contains("errors"));
  EXPECT_TRUE(rememberedSupport_.empty()) << "an inspection alone remembers nothing";

  setNetwork(boundNetwork({{dnsAdapter(7)}}));
  const DNSIPv6SupportStatus ready = bindings().inspectDNSIPv6Support(true);
  EXPECT_TRUE(ready.OK && ready.Ready && ready.Required);
  EXPECT_EQ(ready.Message, "TCP/IPv6 включён на интерфейсах, используемых для DNS");
}

TEST_F(DNSIPv6BindingsTest, WithoutManagedInterfacesTheDNSBackupNamesThem) {
  // With neither DNS servers nor a default route the adapter is not a managed interface, so at
  // first nothing names an interface to inspect.
  setNetwork(boundNetwork({{{.index = 9, .alias = "Ethernet 2", .dns4 = dhcpDNS({}), .defaultRoute = false}, false}}));
  const DNSIPv6SupportStatus none = bindings().inspectDNSIPv6Support(true);
  EXPECT_FALSE(none.OK);
  EXPECT_EQ(none.Errors, std::vector<std::string>{"не найдены сетевые интерфейсы с настроенными DNS-серверами"});
  EXPECT_EQ(none.Message, "не найдены сетевые интерфейсы с настроенными DNS-серверами");
  EXPECT_TRUE(none.Interfaces.empty());
  // The error is found before PowerShell is needed: an empty set of interfaces starts no script.
  EXPECT_TRUE(scripts().empty());

  DNSBackupItem saved{.InterfaceIndex = 9,
                      .InterfaceAlias = "Ethernet 2",
                      .AddressFamily = 2,
                      .ServerAddresses = std::vector<std::string>{"192.0.2.9"},
                      .AdapterStatus = "Up",
                      .HasDefaultRoute = true,
                      .InterfaceGUID = simGUID(9)};
  ASSERT_TRUE(saveDNSSnapshot(dnsBackupPath(), {saved}));
  const DNSIPv6SupportStatus fromBackup = bindings().inspectDNSIPv6Support(true);
  // OK says that an inspection succeeded, not that IPv6 is on: here it is true although the only
  // binding is off.
  EXPECT_TRUE(fromBackup.OK);
  ASSERT_EQ(fromBackup.Interfaces.size(), 1u);
  EXPECT_EQ(fromBackup.Interfaces[0].InterfaceIndex, 9);
  EXPECT_FALSE(fromBackup.Interfaces[0].Enabled);
}

TEST_F(DNSIPv6BindingsTest, EnablingWhenEverythingIsOnRunsOnlyTheInspection) {
  setNetwork(boundNetwork({{dnsAdapter(7)}}));
  const DNSIPv6SupportStatus s = bindings().enableRequiredDNSIPv6Support();
  EXPECT_TRUE(s.OK && s.Ready);
  EXPECT_EQ(s.Message, "TCP/IPv6 включён на интерфейсах, используемых для DNS");
  EXPECT_EQ(scripts(), std::vector<std::string>{"dns-ipv6-inspect"});
  // Nothing was switched on, so there is nothing to undo later and no record is created.
  EXPECT_FALSE(testing::fileExists(dnsIPv6BindingBackupPath()));
  EXPECT_EQ(rememberedSupport_, std::vector<DNSIPv6SupportStatus>{s});
}

TEST_F(DNSIPv6BindingsTest, TheOffBindingIsRecordedBeforeItIsSwitchedOn) {
  setNetwork(boundNetwork({{dnsAdapter(7)}, {dnsAdapter(12, "Wi-Fi"), false}, {dnsAdapter(14, "VPN"), std::nullopt}}));
  // The optionals stay empty if the enable script never runs, which keeps "not observed" apart
  // from "observed, but empty" or "observed, but off".
  std::optional<std::vector<DNSIPv6InterfaceStatus>> recordedAtEnable;
  std::optional<bool> bindingAtEnable;
  WatchingRunner watching(observing([&](const platform::ProcessRequest& r) {
    if (!runsScript(r, "dns-ipv6-enable")) return;
    recordedAtEnable = records();
    bindingAtEnable = bindingState()[12];
  }));
  const DNSIPv6SupportStatus s = bindings(&watching).enableRequiredDNSIPv6Support();

  ASSERT_TRUE(recordedAtEnable);
  EXPECT_EQ(*recordedAtEnable, std::vector<DNSIPv6InterfaceStatus>{offRecord(12, "Wi-Fi")});
  // Seen just before the script starts: the record already exists while the binding is still off,
  // so a crash from here on leaves enough on disk to undo the change.
  EXPECT_EQ(bindingAtEnable, false);
  EXPECT_EQ(bindingState()[12], true);
  EXPECT_EQ(bindingState()[14], std::nullopt);
  // The adapter without a binding keeps the set from being ready; no error was collected.
  EXPECT_FALSE(s.OK);
  EXPECT_FALSE(s.Ready);
  EXPECT_TRUE(s.Errors.empty());
  EXPECT_EQ(s.Message, "TCP/IPv6 отключён хотя бы на одном интерфейсе, используемом для DNS");
  // The second inspection supplies the final result, so the reported state is what the machine
  // shows afterwards and not what the enable script was asked to do.
  EXPECT_EQ(scripts(), (std::vector<std::string>{"dns-ipv6-inspect", "dns-ipv6-enable", "dns-ipv6-inspect"}));
  EXPECT_EQ(rememberedSupport_, std::vector<DNSIPv6SupportStatus>{s});
  // The file holds the GUID beside the index.
  EXPECT_NE(testing::readFile(dnsIPv6BindingBackupPath()).find("\"interface_guid\": \"" + simGUID(12) + "\""),
            std::string::npos);
}

// Only a binding that is present but off is a candidate. Here there is none, so enabling ends
// after the inspection with an error, and that result is still remembered.
TEST_F(DNSIPv6BindingsTest, AnAdapterWithoutTheBindingCannotBeHelped) {
  setNetwork(boundNetwork({{dnsAdapter(14, "VPN"), std::nullopt}}));
  const DNSIPv6SupportStatus s = bindings().enableRequiredDNSIPv6Support();
  EXPECT_FALSE(s.OK);
  EXPECT_EQ(s.Errors, std::vector<std::string>{"нет интерфейсов, на которых программа может включить TCP/IPv6"});
  EXPECT_EQ(s.Message, "нет интерфейсов, на которых программа может включить TCP/IPv6");
  EXPECT_EQ(scripts(), std::vector<std::string>{"dns-ipv6-inspect"});
  EXPECT_EQ(rememberedSupport_.size(), 1u);
}

TEST_F(DNSIPv6BindingsTest, AStoppingProxyCancelsBeforeAnythingChanges) {
  setNetwork(boundNetwork({{dnsAdapter(12, "Wi-Fi"), false}}));
  cancelled_ = true;
  const DNSIPv6SupportStatus s = bindings().enableRequiredDNSIPv6Support();
  EXPECT_FALSE(s.OK);
  EXPECT_EQ(s.Message, "Включение IPv6 отменено: DNS-прокси останавливается");
  EXPECT_FALSE(testing::fileExists(dnsIPv6BindingBackupPath()));
  EXPECT_EQ(bindingState()[12], false);
  // Unlike the failures in the other enabling tests, a cancelled attempt is not passed to the
  // hook, so it does not replace the last result kept for the proxy status.
  EXPECT_TRUE(rememberedSupport_.empty());
}

// No binding changes without its record: a record that cannot be written, or an existing record
// file that cannot be read (it may name bindings still on), stops the enabling.
TEST_F(DNSIPv6BindingsTest, ARecordThatCannotBeWrittenMeansNoEnabling) {
  setNetwork(boundNetwork({{dnsAdapter(12, "Wi-Fi"), false}}));
  // Failing the rename breaks the last step of the atomic replacement, after the new content has
  // been prepared. The record file must then not appear, and the enable script must not run.
  rules(R"({"file_hooks": [{"path_suffix": "dns_ipv6_binding_backup.json", "op": "rename", "action": "fail"}]})");
  const DNSIPv6SupportStatus s = bindings().enableRequiredDNSIPv6Support();
  EXPECT_FALSE(s.OK);
  ASSERT_EQ(s.Errors.size(), 1u);
  // Only the start is compared, because the remainder of the text comes from the simulator.
  EXPECT_TRUE(s.Errors[0].starts_with("не удалось сохранить исходное состояние TCP/IPv6: winsim: injected rename"))
      << s.Errors[0];
  EXPECT_EQ(s.Message, s.Errors[0]);
  EXPECT_EQ(scripts(), std::vector<std::string>{"dns-ipv6-inspect"});
  EXPECT_EQ(bindingState()[12], false);
  EXPECT_FALSE(testing::fileExists(dnsIPv6BindingBackupPath()));
  EXPECT_EQ(rememberedSupport_.size(), 1u);

  // Without the injected fault, the failures below can come only from the content of the existing
  // file.
  std::filesystem::remove(machine_.faultsPath());
  // An empty file, a list torn in the middle of a key, and valid JSON that is an object where a
  // list is required.
  for (const char* content : {"", "[{\"interface_index\": 7, \"interface_al", "{\"interface_index\": 7}"}) {
    SCOPED_TRACE(content);
    testing::writeFile(dnsIPv6BindingBackupPath(), content);
    const DNSIPv6SupportStatus again = bindings().enableRequiredDNSIPv6Support();
    ASSERT_EQ(again.Errors.size(), 1u);
    EXPECT_TRUE(again.Errors[0].starts_with("не удалось сохранить исходное состояние TCP/IPv6: "));
    // The file is left byte for byte as it was; overwriting it would lose the names of bindings
    // that may still have to be switched off.
    EXPECT_EQ(testing::readFile(dnsIPv6BindingBackupPath()), content);
    EXPECT_EQ(bindingState()[12], false);
  }
}

TEST_F(DNSIPv6BindingsTest, EnablingFailuresKeepTheRecord) {
  setNetwork(boundNetwork({{dnsAdapter(12, "Wi-Fi"), false}}));
  rules(R"({"rules": [{"program": "powershell.exe", "args_contains": "vardelkin:dns-ipv6-enable", "action": "fail",
               "exit_code": 1, "output": "Enable-NetAdapterBinding : Access is denied.\r\n"}]})");
  const DNSIPv6SupportStatus s = bindings().enableRequiredDNSIPv6Support();
  EXPECT_FALSE(s.OK);
  // The message joins the exit status and the script output with a space, and the trailing line
  // break of the output is trimmed.
  EXPECT_EQ(s.Errors,
            std::vector<std::string>{"не удалось включить TCP/IPv6: exit status 1 Enable-NetAdapterBinding : Access is "
                                     "denied."});
  EXPECT_EQ(s.Message, s.Errors[0]);
  // The record is written before the script runs and is not withdrawn when the script fails, so a
  // later restore still covers the interface.
  EXPECT_EQ(records(), std::vector<DNSIPv6InterfaceStatus>{offRecord(12, "Wi-Fi")});

  // The script's own errors, and an adapter gone between inspection and enabling.
  std::filesystem::remove(machine_.faultsPath());
  // The record of interface 12 from the first half is still on disk, so this run meets one known
  // and one new interface.
  setNetwork(boundNetwork({{dnsAdapter(12, "Wi-Fi"), false}, {dnsAdapter(7), false}}));
  WatchingRunner dropping(observing([&](const platform::ProcessRequest& r) {
    // Removes adapter 7 after the inspection has chosen it but before the enable script looks for
    // it. Interface 12 can still be switched on, so exactly one error is expected.
    if (runsScript(r, "dns-ipv6-enable")) setNetwork(boundNetwork({{dnsAdapter(12, "Wi-Fi"), false}}));
  }));
  const DNSIPv6SupportStatus partial = bindings(&dropping).enableRequiredDNSIPv6Support();
  EXPECT_FALSE(partial.OK);
  ASSERT_EQ(partial.Errors.size(), 1u);
  EXPECT_EQ(partial.Errors[0],
            "Интерфейс #7: No MSFT_NetAdapter objects found with property 'InterfaceIndex' equal to '7'.  Verify the "
            "value of the property and retry.");
  // The existing record of 12 comes first, its repeat is dropped, and 7 is appended even though
  // its adapter has vanished.
  EXPECT_EQ(records(), (std::vector<DNSIPv6InterfaceStatus>{offRecord(12, "Wi-Fi"), offRecord(7, "Ethernet")}))
      << "the first record of an interface stays";
}

TEST_F(DNSIPv6BindingsTest, RestoreSwitchesTheRecordedBindingsOffAndForgetsThem) {
  setNetwork(boundNetwork({{dnsAdapter(7), false}, {dnsAdapter(12, "Wi-Fi"), false}, {dnsAdapter(14, "VPN")}}));
  // One object does both the enabling and the restoring, so this also shows that enabling releases
  // the mutex which restoring then takes.
  DNSIPv6Bindings b = bindings();
  const DNSIPv6SupportStatus enabled = b.enableRequiredDNSIPv6Support();
  ASSERT_TRUE(enabled.OK) << enabled.Message;
  EXPECT_EQ(enabled.Message, "TCP/IPv6 включён; совместимый режим DNS доступен");
  EXPECT_EQ(bindingState()[7], true);

  EXPECT_TRUE(b.restoreDNSIPv6Bindings());
  EXPECT_EQ(bindingState()[7], false);
  EXPECT_EQ(bindingState()[12], false);
  EXPECT_EQ(bindingState()[14], true) << "a binding the system never touched stays on";
  EXPECT_FALSE(testing::fileExists(dnsIPv6BindingBackupPath()));
  EXPECT_NE(serviceLog().find("TCP/IPv6 restored to disabled InterfaceIndex=7 Alias=Ethernet"), std::string::npos);
  EXPECT_NE(serviceLog().find("TCP/IPv6 restored to disabled InterfaceIndex=12 Alias=Wi-Fi"), std::string::npos);

  // Nothing recorded: nothing to do.
  const std::size_t runs = scripts().size();
  EXPECT_TRUE(b.restoreDNSIPv6Bindings());
  // An unchanged number of scripts shows that a missing record file counts as success without
  // touching the machine.
  EXPECT_EQ(scripts().size(), runs);
}

TEST_F(DNSIPv6BindingsTest, RestoreWaitsWhileTheDNSBackupExists) {
  setNetwork(boundNetwork({{dnsAdapter(7)}}));
  writeRecords({offRecord(7, "Ethernet")});
  // An empty list is enough: the existence of the backup file defers the restore, not what it
  // contains.
  testing::writeFile(dnsBackupPath(), "[]");
  const std::string before = testing::readFile(dnsIPv6BindingBackupPath());
  // False means "not finished", so a caller can tell that the record is still waiting and that
  // another attempt is needed.
  EXPECT_FALSE(bindings().restoreDNSIPv6Bindings());
  EXPECT_NE(serviceLog().find("TCP/IPv6 restore deferred until all saved DNS settings are restored"),
            std::string::npos);
  EXPECT_TRUE(scripts().empty());
  EXPECT_EQ(bindingState()[7], true);
  EXPECT_EQ(testing::readFile(dnsIPv6BindingBackupPath()), before);
}

TEST_F(DNSIPv6BindingsTest, APartialRestoreKeepsTheWholeRecord) {
  setNetwork(boundNetwork({{dnsAdapter(12, "Wi-Fi")}}));
  // Adapter 7 is not in the network, so its disable script fails while the one for 12 succeeds.
  writeRecords({offRecord(12, "Wi-Fi"), offRecord(7, "Ethernet")});
  const std::string before = testing::readFile(dnsIPv6BindingBackupPath());
  EXPECT_FALSE(bindings().restoreDNSIPv6Bindings());
  EXPECT_EQ(bindingState()[12], false);
  // The record of 12 stays although its binding is already off: the file is kept or removed as a
  // whole, never shortened after partial success.
  EXPECT_EQ(testing::readFile(dnsIPv6BindingBackupPath()), before);
  const std::string log = serviceLog();
  EXPECT_NE(log.find("TCP/IPv6 restored to disabled InterfaceIndex=12 Alias=Wi-Fi"), std::string::npos);
  EXPECT_NE(log.find("TCP/IPv6 restore error InterfaceIndex=7 Alias=Ethernet: exit status 1 Get-NetAdapter : No "
                     "MSFT_NetAdapter objects found with property 'InterfaceIndex' equal to '7'."),
            std::string::npos)
      << log;

  // Once the adapter is back, the next restore finishes and the record goes.
  setNetwork(boundNetwork({{dnsAdapter(12, "Wi-Fi"), false}, {dnsAdapter(7)}}));
  // Interface 12 is processed a second time here. Switching off a binding that is already off has
  // to succeed, otherwise a kept record could never be completed.
  EXPECT_TRUE(bindings().restoreDNSIPv6Bindings());
  EXPECT_EQ(bindingState()[7], false);
  EXPECT_FALSE(testing::fileExists(dnsIPv6BindingBackupPath()));
}

// After a re-enumeration the recorded index names another adapter: its binding stays as it is.
TEST_F(DNSIPv6BindingsTest, RestoreSwitchesOffOnlyTheRecordedAdapter) {
  setNetwork(boundNetwork({{dnsAdapter(7)}}));
  DNSIPv6InterfaceStatus moved = offRecord(7, "Ethernet");
  // Any GUID other than simGUID(7) will do; index and alias still match, so only the GUID reveals
  // that this is another adapter.
  moved.InterfaceGUID = "{0E6D8B1C-5F43-4C1B-9D2A-7A1E3C5B9F10}";
  DNSIPv6InterfaceStatus unnamed = offRecord(8, "Old");
  // Without a GUID the adapter cannot be identified, so this record must be refused even before a
  // script is started.
  unnamed.InterfaceGUID.clear();
  writeRecords({moved, unnamed});
  const std::string before = testing::readFile(dnsIPv6BindingBackupPath());

  EXPECT_FALSE(bindings().restoreDNSIPv6Bindings());
  EXPECT_EQ(bindingState()[7], true);
  EXPECT_EQ(testing::readFile(dnsIPv6BindingBackupPath()), before);
  const std::string log = serviceLog();
  EXPECT_NE(log.find("TCP/IPv6 restore skipped InterfaceIndex=7 Alias=Ethernet: the index now belongs to adapter " +
                     simGUID(7) + ", not {0E6D8B1C-5F43-4C1B-9D2A-7A1E3C5B9F10}; kept"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("TCP/IPv6 restore skipped InterfaceIndex=8 Alias=Old: the record names no adapter GUID; kept"),
            std::string::npos);
  // One run for two records: the GUID of index 7 is compared on the machine by the disable script,
  // while the record without a GUID never gets that far.
  EXPECT_EQ(scripts(), std::vector<std::string>{"dns-ipv6-disable"});
}

TEST_F(DNSIPv6BindingsTest, AnUnreadableRecordFileIsAFailureThatKeepsIt) {
  setNetwork(boundNetwork({{dnsAdapter(7)}}));
  // Besides empty, blank and torn text, the cases include valid JSON of the wrong shape: an object
  // for the list, a number for a record, and a string for the index.
  for (const char* content : {"", "  ", "[{\"interface_index\": 7,", "{}", "[7]", "[{\"interface_index\": \"7\"}]"}) {
    SCOPED_TRACE(content);
    testing::writeFile(dnsIPv6BindingBackupPath(), content);
    EXPECT_FALSE(readDNSIPv6BindingBackup());
    EXPECT_FALSE(bindings().restoreDNSIPv6Bindings());
    EXPECT_EQ(testing::readFile(dnsIPv6BindingBackupPath()), content);
  }
  // Checked once after the loop, so it covers all the contents: a restore that cannot read its
  // records switches nothing off.
  EXPECT_TRUE(scripts().empty());
  EXPECT_NE(serviceLog().find("the file is kept"), std::string::npos);
}

TEST_F(DNSIPv6BindingsTest, RecordsKeepTheFirstOfEachIndex) {
  writeRecords({offRecord(7, "first")});
  DNSIPv6InterfaceStatus zero = offRecord(0, "zero");
  // Three rules in one call: the second record for 7 loses to the one on disk, index 0 is dropped,
  // and 12 is appended, which leaves 7 and 12.
  ASSERT_TRUE(rememberDisabledDNSIPv6Bindings({offRecord(7, "second"), zero, offRecord(12, "Wi-Fi")}));
  EXPECT_EQ(records(), (std::vector<DNSIPv6InterfaceStatus>{offRecord(7, "first"), offRecord(12, "Wi-Fi")}));
  const std::string text = testing::readFile(dnsIPv6BindingBackupPath());
  EXPECT_TRUE(text.starts_with("[\n  {\n    \"interface_index\": 7,")) << text;
  // The record file must be the only entry in the folder; a leftover from the atomic write would
  // make the count 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(programDataDir()), {}), 1) << "no temporary file is left";
}

// Outputs of the inspection script other than the list it normally prints.
TEST_F(DNSIPv6BindingsTest, InspectionOutputsAreReadOrReported) {
  setNetwork(boundNetwork({{dnsAdapter(7)}}));
  // The bare object matters because PowerShell can unwrap a list of one element when it converts
  // to JSON; it has to count as one interface, even behind a byte order mark and without alias or
  // GUID.
  struct Case {
    const char* name;
    platform::ProcessOutcome outcome;
    bool ok;
    std::string error;
    std::size_t interfaces;
  } cases[] = {
      {"a bare object",
       {.output = "\xEF\xBB\xBF{\"interface_index\": 7, \"detected\": true, \"enabled\": true}\r\n", .exitCode = 0},
       true,
       "",
       1},
      {"null",
       {.output = "null\r\n", .exitCode = 0},
       false,
       "не удалось прочитать результат проверки TCP/IPv6: PowerShell не вернул данные",
       0},
      {"a number",
       {.output = "5", .exitCode = 0},
       false,
       "не удалось прочитать результат проверки TCP/IPv6: ipv6_interfaces: expected a list, got number",
       0},
      {"a list of other things",
       {.output = "[1]", .exitCode = 0},
       false,
       "не удалось прочитать результат проверки TCP/IPv6: ",
       0},
      {"a failed run",
       {.output = " Get-NetAdapter : denied \r\n", .exitCode = 1},
       false,
       "не удалось проверить TCP/IPv6: exit status 1 Get-NetAdapter : denied",
       0},
      {"no start", {.startError = Error("file not found")}, false, "не удалось проверить TCP/IPv6: file not found ", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces only the answer of the inspection script, so the interfaces are still chosen from
    // the simulated network.
    WatchingRunner canned([&](const platform::ProcessRequest& r) -> std::optional<platform::ProcessOutcome> {
      if (runsScript(r, "dns-ipv6-inspect")) return c.outcome;
      return std::nullopt;
    });
    const DNSIPv6SupportStatus s = bindings(&canned).inspectDNSIPv6Support(true);
    EXPECT_EQ(s.OK, c.ok);
    EXPECT_EQ(s.Interfaces.size(), c.interfaces);
    if (c.error.empty()) {
      EXPECT_TRUE(s.Errors.empty());
      EXPECT_TRUE(s.Ready);
    } else {
      ASSERT_EQ(s.Errors.size(), 1u);
      // A prefix is compared because decoder details may follow. The "no start" text ends in a
      // space, since the error and the output are joined by one even when there is no output.
      EXPECT_TRUE(s.Errors[0].starts_with(c.error)) << s.Errors[0];
      EXPECT_EQ(s.Message, s.Errors[0]);
    }
  }
}

}  // namespace
}  // namespace vk
