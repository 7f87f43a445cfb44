// The real window (Qt, offscreen, in the test process) over the real service's DNS proxy on a
// simulated machine: the window starts with the service's gateway, match DNS and rule, the
// service's copy of the executable is this build's (so nothing offers to update it), and the
// window's API client counts the live view's fetches, so a test can tell how many polls
// something took. The user has run the control check before, and any runtime offer of it is
// put off.
#pragma once

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>

#include "e2e/dns_proxy_e2e_fixture.h"
#include "window/validation_offers_postponed.h"
#include "window/window_e2e_fixture.h"

namespace vk::testing {

// The service API client of the window, counting the live view's fetches that got an answer.
class EventFetchCountingHTTP final : public platform::HTTPClient {
 public:
  EventFetchCountingHTTP(std::unique_ptr<platform::HTTPClient> inner, std::shared_ptr<std::atomic<int>> fetches)
      : inner_(std::move(inner)), fetches_(std::move(fetches)) {}
  Result<platform::HTTPResponse> send(const platform::HTTPRequest& request) override {
    auto reply = inner_->send(request);
    if (reply && request.method == "GET" && request.url.find("/dns-proxy/events?") != std::string::npos) ++*fetches_;
    return reply;
  }

 private:
  std::unique_ptr<platform::HTTPClient> inner_;
  std::shared_ptr<std::atomic<int>> fetches_;
};

// The live status sources with their API client wrapped by `wrap` (which takes the live one).
inline std::function<std::unique_ptr<LiveGUIStatusSources>()> statusSourcesOver(
    std::function<std::unique_ptr<platform::HTTPClient>(std::unique_ptr<platform::HTTPClient>)> wrap) {
  return [wrap = std::move(wrap)] {
    std::unique_ptr<LiveGUIStatusSources> live = makeLiveGUIStatusSources();
    live->http = wrap(std::move(live->http));
    live->sources.http = live->http.get();
    return live;
  };
}

// The window starts with the configuration the service has: what its start hands over.
inline GUIStartOptions proxyWindowOptions() {
  GUIStartOptions o = thisBuildsWindowOptions();
  o.config.MatchDNS = kMatchDNS;
  o.config.DomainSuffixes = {"example.com"};
  return o;
}

// Every interface's Windows DNS (as the proxy fixture reads them) points at the proxy.
inline bool everyInterfaceUsesTheProxy(const nlohmann::ordered_json& dnsSettings) {
  for (const auto& dns : dnsSettings) {
    if (dns["ipv4"]["nameServer"] != "127.0.0.1") return false;
  }
  return true;
}

class ProxyWindowE2ETest : public WindowE2ETest<DNSProxyE2ETest> {
 protected:
  void openWindow() {
    useThisBuildAsTheServiceFile(programData("VardelkinService.exe"));
    GUIStartOptions o = proxyWindowOptions();
    o.statusSources = statusSourcesOver([fetches = eventFetches](std::unique_ptr<platform::HTTPClient> live) {
      return std::make_unique<EventFetchCountingHTTP>(std::move(live), fetches);
    });
    openWindowWith(o);
  }
  int fetches() const { return eventFetches->load(); }

  std::shared_ptr<std::atomic<int>> eventFetches = std::make_shared<std::atomic<int>>(0);
  ValidationOffersPostponed postponedValidation;
};

}  // namespace vk::testing
