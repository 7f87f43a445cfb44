// A service for the guided start and stop that keeps on disk what they change: its
// configuration file (written on every accepted POST /config, its proxy switch cleared by a
// stop, as the service does) and the Windows DNS of one adapter (pointed at the proxy by a
// start, even one that then fails, and put back by a stop). Its answers follow the records of
// the real service; the knobs below make it refuse, fail or stay silent.
#pragma once

#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "core/config_json.h"
#include "dnsproxy/service_diagnostics_report.h"
#include "platform/files.h"
#include "platform/http_client.h"
#include "support/dns_proxy_flow_fixture.h"

namespace vk::testing {

class GuidedServiceFake final : public platform::HTTPClient {
 public:
  enum class Report { ok, notOk, missing };

  GuidedServiceFake(std::string configFile, std::string dnsFile)
      : configFile_(std::move(configFile)), dnsFile_(std::move(dnsFile)) {
    writeText(dnsFile_, dnsText(originalDNS()));
  }

  std::string baseURL() const { return "http://127.0.0.1:1"; }

  // The knobs; set them between runs.
  bool apiUp = true;
  std::string build;
  // The message of a refused POST /config, or nothing to accept it.
  std::function<std::optional<std::string>(const VeskConfig&)> refuseConfig;
  // A start that points the DNS at the proxy and then fails with this text.
  std::optional<std::string> startError;
  // A stop that leaves the IPv6 DNS on "::1".
  bool stopLeavesIPv6 = false;
  Report report = Report::ok;

  // What the machine's files hold now.
  std::string configText() const { return readText(configFile_); }
  std::optional<VeskConfig> serviceConfig() const {
    const std::string text = configText();
    if (text.empty()) return std::nullopt;
    auto decoded = decodeConfigOver(text, defaultConfig());
    return decoded ? std::optional<VeskConfig>(*decoded) : std::nullopt;
  }
  void writeServiceConfig(const VeskConfig& config) const { writeText(configFile_, encodeConfigIndented(config)); }
  std::string dnsState() const { return readText(dnsFile_); }
  static std::string originalDNSState() { return dnsText(originalDNS()); }
  bool running() const {
    std::lock_guard lock(mu_);
    return running_;
  }
  // Every configuration POST /config accepted, in order.
  std::vector<VeskConfig> accepted() const {
    std::lock_guard lock(mu_);
    return accepted_;
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  int count(const std::string& call) const {
    std::lock_guard lock(mu_);
    return static_cast<int>(std::count(calls_.begin(), calls_.end(), call));
  }

  Result<platform::HTTPResponse> send(const platform::HTTPRequest& request) override {
    std::lock_guard lock(mu_);
    const std::string call = request.method + " " + request.url.substr(std::min(request.url.size(), baseURL().size()));
    calls_.push_back(call);
    if (!apiUp) return fail("connection refused");
    if (call == "GET /status") {
      return ScriptedHTTPClient::reply(200, dumpCompactHTMLSafe(JSON{{"ok", true}, {"build", build}, {"pid", 7}}));
    }
    if (call == "POST /config") return acceptConfig(request.body);
    if (call == kBackupPath) return backupNotDue();
    if (call == kStartPath) return start();
    if (call == kStopPath) return stop();
    if (call == "POST /apps/autoroute/stop") return ScriptedHTTPClient::reply(200, R"({"ok":true})");
    if (call == "POST /diagnostics/report?recovery=1") return diagnostics();
    return fail("connection refused");
  }

 private:
  struct Family {
    int family;
    std::vector<std::string> servers;
  };
  static std::vector<Family> originalDNS() { return {{2, {"127.0.0.77"}}, {23, {"fd00::77"}}}; }
  static std::string dnsText(const std::vector<Family>& dns) {
    JSON doc = JSON::array();
    for (const Family& f : dns) doc.push_back(JSON{{"family", f.family}, {"servers", f.servers}});
    return doc.dump();
  }
  std::vector<Family> currentDNS() const {
    std::vector<Family> out;
    for (const JSON& f : JSON::parse(readText(dnsFile_))) {
      out.push_back({f["family"].get<int>(), f["servers"].get<std::vector<std::string>>()});
    }
    return out;
  }
  static std::string readText(const std::string& path) {
    std::ifstream in(platform::toFsPath(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void writeText(const std::string& path, const std::string& text) {
    std::ofstream(platform::toFsPath(path), std::ios::binary | std::ios::trunc) << text;
  }

  Result<platform::HTTPResponse> acceptConfig(const std::string& body) {
    auto config = decodeConfigOver(body, defaultConfig());
    if (!config) return ScriptedHTTPClient::reply(400, R"({"ok":false,"message":"bad config"})");
    if (refuseConfig) {
      if (auto message = refuseConfig(*config)) {
        return ScriptedHTTPClient::reply(200, dumpCompactHTMLSafe(JSON{{"ok", false}, {"message", *message}}));
      }
    }
    accepted_.push_back(*config);
    writeServiceConfig(*config);
    return configReply(7);
  }
  Result<platform::HTTPResponse> start() {
    writeText(dnsFile_, dnsText({{2, {"127.0.0.1"}}, {23, {"::1"}}}));
    if (startError) {
      JSON body = JSON::object();
      body["ok"] = false;
      body["message"] = *startError;
      body["status"] = serviceDNSProxyStatusJSON(proxyStatus(false, false));
      return ScriptedHTTPClient::reply(200, dumpCompactHTMLSafe(body));
    }
    running_ = true;
    return startReply(proxyStatus(true, false));
  }
  Result<platform::HTTPResponse> stop() {
    std::vector<Family> dns = originalDNS();
    if (stopLeavesIPv6) dns[1].servers = {"::1"};
    writeText(dnsFile_, dnsText(dns));
    running_ = false;
    if (auto config = serviceConfig()) {
      config->DNSProxyEnabled = false;
      writeServiceConfig(*config);
    }
    return stopReply(true, false);
  }
  Result<platform::HTTPResponse> diagnostics() {
    if (report == Report::missing) return fail("connection reset");
    ServiceDiagnosticsReport r;
    r.OK = report == Report::ok;
    r.Generation = 1;
    r.Stage = "Завершено";
    r.Build = build;
    r.Summary = r.OK ? "Система в норме" : "Требует внимания";
    r.Errors = std::vector<std::string>{};
    r.DNSProxy = proxyStatus(running_, false);
    r.DNS.OK = true;
    for (const Family& f : currentDNS()) {
      DNSBackupItem item;
      item.InterfaceIndex = 12;
      item.InterfaceAlias = "Ethernet";
      item.AddressFamily = f.family;
      item.ServerAddresses = f.servers;
      r.DNS.Interfaces.push_back(item);
    }
    const JSON body{{"ok", true}, {"generation", 1}, {"report", serviceDiagnosticsReportJSON(r)}};
    return ScriptedHTTPClient::reply(202, dumpCompactHTMLSafe(body));
  }

  std::string configFile_;
  std::string dnsFile_;
  mutable std::mutex mu_;
  bool running_ = false;
  std::vector<std::string> calls_;
  std::vector<VeskConfig> accepted_;
};

}  // namespace vk::testing
