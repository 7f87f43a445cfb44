// The real window (Qt, offscreen, in the test process) over the real service's DNS proxy on a
// simulated machine: the window starts with the service's gateway, the service's copy of the
// executable is this build's (so nothing offers to update it), and the window's API client
// counts the live view's fetches, so a test can tell how many polls something took. The user
// has run the control check before, and any runtime offer of it is put off.
#pragma once

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <atomic>
#include <filesystem>
#include <memory>

#include "core/app_log.h"
#include "e2e/dns_proxy_e2e_fixture.h"
#include "gui/qt/gui_shell.h"
#include "gui/qt/gui_test_support.h"
#include "guiviews/gui_window_flows.h"
#include "routes/vpn_network.h"
#include "window/real_executable_window.h"
#include "window/validation_offers_postponed.h"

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

class ProxyWindowE2ETest : public DNSProxyE2ETest {
 protected:
  void SetUp() override {
    DNSProxyE2ETest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    gui::qttest::testApplication();
    shell.dispatch.setGUIThread(std::this_thread::get_id());
    setAppLogSink([this](const std::string& line) { shell.log.appendLine(line); });
  }
  void TearDown() override {
    if (shell.flows) shell.flows->stop();
    // The tasks may still post; let them land before the window goes.
    gui::qttest::pumpUntil([&] { return shell.tasks.busyTasks() == 0; }, 60s);
    setAppLogSink(nullptr);
    DNSProxyE2ETest::TearDown();
  }

  void openWindow() {
    std::filesystem::copy_file(besideTest("Vardelkin.exe"), programData("VardelkinService.exe"),
                               std::filesystem::copy_options::overwrite_existing);
    GUIStartOptions o;
    o.config = defaultConfig();
    o.config.Gateway = kVPNGateway;
    o.config.MatchDNS = kMatchDNS;
    o.config.DomainSuffixes = {"example.com"};
    // The service runs the real executable, which the window stands for.
    o.installEnv = realExecutableInstallEnv();
    o.statusSources = [fetches = eventFetches] {
      std::unique_ptr<LiveGUIStatusSources> live = makeLiveGUIStatusSources();
      auto counting = std::make_unique<EventFetchCountingHTTP>(std::move(live->http), fetches);
      live->sources.http = counting.get();
      live->http = std::move(counting);
      return live;
    };
    markStartupValidationDoneForWindowTests();
    auto created = shell.createGUI(o);
    ASSERT_TRUE(created) << created.error().message();
  }
  std::string text(const std::string& slot) const {
    UISlot* s = shell.slot(slot);
    return s ? s->text() : std::string();
  }
  // The window's button of that caption (the first one, in the order the window holds them).
  QPushButton* buttonCaptioned(const QString& caption) {
    for (QPushButton* b : shell.mainWindow()->findChildren<QPushButton*>()) {
      if (b->text() == caption) return b;
    }
    return nullptr;
  }
  // Presses it once no task runs, so the press is not refused.
  void press(QPushButton* button) {
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(gui::qttest::pumpUntil([&] { return button->isEnabled() && shell.tasks.busyTasks() == 0; }, 60s))
        << button->text().toStdString() << " stays disabled";
    button->click();
  }
  int fetches() const { return eventFetches->load(); }

  std::shared_ptr<std::atomic<int>> eventFetches = std::make_shared<std::atomic<int>>(0);
  gui::GUIShell shell;
  ValidationOffersPostponed postponedValidation;
};

}  // namespace vk::testing
