// The DNS proxy's start, stop and restore over a scripted service that answers as the real
// one does, a fake clock, slot handles without a window and prompts that answer from a list.
// Tasks are held and run on the test's thread; with no window every GUI-thread step runs at
// once.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "dnsproxy/dns_proxy_status_record.h"
#include "guiviews/dns/dns_proxy_flows.h"
#include "support/fake_clock.h"
#include "support/fake_ui_slots.h"
#include "support/fake_window_ports.h"
#include "support/scripted_http_client.h"
#include "support/temp_dir.h"
#include "systemdns/dns_backup_recovery.h"

namespace vk::testing {

inline const std::string kStartPath = "POST /dns-proxy/start";
inline const std::string kStopPath = "POST /dns-proxy/stop";
inline const std::string kFastStatusPath = "GET /dns-proxy/status?fast=1";
inline const std::string kConfigPath = "POST /config";
inline const std::string kBackupPath = "GET /dns/backup/recovery";
inline const std::string kIPv6EnablePath = "POST /dns/ipv6/enable";
inline const std::string kRestorePath = "POST /dns/restore";

// A status as the service's snapshot writes it.
inline ServiceDNSProxyStatus proxyStatus(bool running, bool starting, std::string stage = "") {
  ServiceDNSProxyStatus s;
  s.OK = true;
  s.Enabled = true;
  s.Running = running;
  s.Starting = starting;
  s.StartStage = std::move(stage);
  s.Listen = running ? "127.0.0.1:53" : "";
  s.ListenMode = running ? "ipv4" : "";
  s.ConfigRevision = 7;
  s.DomainRules = 12;
  s.Message = "dns proxy runtime status";
  return s;
}

inline ScriptedHTTPClient::Answer statusReply(const ServiceDNSProxyStatus& s) {
  return ScriptedHTTPClient::reply(200, dumpCompactHTMLSafe(serviceDNSProxyStatusJSON(s)));
}

// POST /dns-proxy/start: 200 once the proxy runs, 202 while the start is under way.
inline ScriptedHTTPClient::Answer startReply(const ServiceDNSProxyStatus& s, bool accepted = true) {
  JSON body = JSON::object();
  body["accepted"] = accepted;
  body["ok"] = accepted;
  body["status"] = serviceDNSProxyStatusJSON(s);
  return ScriptedHTTPClient::reply(s.Running && !s.Starting ? 200 : 202, dumpCompactHTMLSafe(body));
}

inline ScriptedHTTPClient::Answer stopReply(bool ok, bool running, int status = 200, const std::string& message = "") {
  JSON body = JSON::object();
  body["ok"] = ok;
  if (!message.empty()) body["message"] = message;
  body["status"] = serviceDNSProxyStatusJSON(proxyStatus(running, false));
  return ScriptedHTTPClient::reply(status, dumpCompactHTMLSafe(body));
}

inline ScriptedHTTPClient::Answer configReply(std::uint64_t revision) {
  ServiceDNSProxyStatus s = proxyStatus(false, false);
  s.ConfigRevision = revision;
  JSON body = JSON::object();
  body["ok"] = true;
  body["message"] = "config saved; runtime reconciliation queued";
  body["dns_proxy"] = serviceDNSProxyStatusJSON(s);
  body["recovery"] = JSON::object();
  return ScriptedHTTPClient::reply(200, dumpCompactHTMLSafe(body));
}

inline ScriptedHTTPClient::Answer backupNotDue() {
  return ScriptedHTTPClient::reply(200, dumpCompactHTMLSafe(dnsBackupRecoveryStatusToJSON(DNSBackupRecoveryStatus{})));
}

// The crash-prone SoftEther driver behind the tests' gateway.
inline VPNDriverRiskStatus riskyDriver() {
  VPNDriverRiskStatus s;
  s.Detected = true;
  s.Risky = true;
  s.Gateway = "127.0.0.9";
  s.Path = "C:\\Windows\\System32\\drivers\\Neo6_x64_VPN.sys";
  s.FileVersion = "4.25.0.9658";
  s.DriverSHA256 = std::string(64, 'b');
  s.GatewayAdapterGUID = "{0E1A2B3C-4D5E-6F70-8192-A3B4C5D6E7F8}";
  s.GatewayInterfaceIndex = 9;
  s.GatewayInterfaceAlias = "VPN - VPN Client";
  s.AppliesToGateway = true;
  return s;
}

// Answers Yes or No from a list (No once it is used up) and keeps every question.
class ListedPrompts final : public UIPrompts {
 public:
  struct Asked {
    std::string title, text;
    MessageIcon icon;
  };
  void messageBox(const std::string& title, const std::string& text, MessageIcon icon) override {
    boxes.push_back({title, text, icon});
  }
  bool askYesNo(const std::string& title, const std::string& text, MessageIcon icon) override {
    asked.push_back({title, text, icon});
    if (answers.empty()) return false;
    const bool yes = answers.front();
    answers.pop_front();
    return yes;
  }
  Result<std::string> runDialog(const UINode&) override { return std::string(); }
  Result<std::string> chooseOpenFile(const std::string&, const std::string&) override { return std::string(); }

  std::deque<bool> answers;
  std::vector<Asked> asked;
  std::vector<Asked> boxes;
};

// The window's ports are the fixture's own fakes; the rules' resync is handed over by the tests
// that follow it (`deps.window.rules = &rulesResync`).
class DNSProxyFlowTest : public ::testing::Test, protected FakeWindowPorts {
 protected:
  DNSProxyFlowTest()
      : tasks(GUITaskHooks{.log = [this](const std::string& line) { taskLog.push_back(line); },
                           .startThread = [this](std::function<void()> body) { held.push_back(std::move(body)); }}),
        deps(ports()) {
    gui = defaultConfig();
    gui.Gateway = "127.0.0.9";
    gui.MatchDNS = "127.0.0.8";
    form.Gateway = gui.Gateway;
    form.MatchDNS = gui.MatchDNS;
    form.DNSProxyEnabled = true;

    DNSProxyFlowDeps& d = deps;
    d.tasks = &tasks;
    d.dispatch = &dispatch;
    d.http = http;
    d.baseURL = http->baseURL();
    d.clock = &clock;
    d.prompts = &prompts;
    d.dnsProxyEnabledCheck = &slots.add("dnsProxyEnabledCheck", UIKind::checkBox);
    d.appMonitorCheck = &slots.add("appMonitorCheck", UIKind::checkBox);
    d.appAutoRouteCheck = &slots.add("appAutoRouteCheck", UIKind::checkBox);
    d.dnsSettingsStatusLabel = &slots.add("dnsSettingsStatusLabel");
    d.simpleStatusLabels = {&slots.add("simpleStatusLabels.0"), &slots.add("simpleStatusLabels.1")};
    d.driverInspector = std::make_shared<VPNDriverRiskInspector>(
        [this](const std::string&) {
          ++inspections;
          return driver;
        },
        clock);
    d.consentStore = std::make_shared<const vpnDriverConsentStore>(
        dir.file("vpn_driver_consent.json"), [] { return Result<std::string>(std::string("machine-5c2e")); }, clock);
    d.log = [this](const std::string& line) { logged.push_back(line); };
  }

  // Runs the chains started so far, and the tasks they take up, on this thread.
  void runTasks() {
    while (!held.empty()) {
      auto body = std::move(held.front());
      held.pop_front();
      body();
    }
  }
  // The service a start finds: no backup to decide, the configuration applied live.
  void scriptReadyService() {
    http->script(kBackupPath, {backupNotDue()});
    http->script(kConfigPath, {configReply(7)});
  }
  std::string label() const { return deps.dnsSettingsStatusLabel->text(); }
  int logCount(const std::string& line) const {
    return static_cast<int>(std::count(logged.begin(), logged.end(), line));
  }
  bool logHas(const std::string& part) const {
    return std::any_of(logged.begin(), logged.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }

  TempDir dir;
  std::shared_ptr<ScriptedHTTPClient> http = std::make_shared<ScriptedHTTPClient>();
  FakeClock clock;
  std::deque<std::function<void()>> held;
  std::vector<std::string> taskLog;
  GUITasks tasks;
  GUIDispatch dispatch;  // no window: GUI-thread steps run at once
  FakeSlots slots;
  ListedPrompts prompts;
  FakeDomainRulesResync rulesResync;
  VPNDriverRiskStatus driver;
  int inspections = 0;
  std::vector<std::string> logged;
  DNSProxyFlowDeps deps;
};

}  // namespace vk::testing
