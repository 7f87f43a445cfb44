// The simple mode's ports as its tests hold them: one object answers all four from fields the
// test sets and keeps every call in one journal, in the order the mode made them; the guided
// start's bootstrap records its runs and writes the request file as the core does.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "core/first_start_request.h"
#include "guiviews/simple_mode/guided_start_ports.h"
#include "guiviews/simple_mode/simple_mode_deps.h"
#include "support/fake_diagnostics_ports.h"
#include "support/fake_status_ports.h"

namespace vk::testing {

class FakeSimpleModePorts : public FakeServiceStatus,
                            public StatusPassPort,
                            public FakeDiagnosticsContext,
                            public SimpleModeWindowPort {
 public:
  SimpleModePorts ports() { return {.status = *this, .pass = *this, .report = *this, .window = *this}; }

  void requestStatusRefresh(bool probe) override {
    FakeServiceStatus::requestStatusRefresh(probe);
    calls.push_back(probe ? "refresh probe" : "refresh passive");
  }
  GUIStatusSnapshot collectStatus(bool probe) override {
    calls.push_back(probe ? "collect probe" : "collect passive");
    return snapshot;
  }
  void renderStatus(const GUIStatusSnapshot& s) override {
    rendered.push_back(s);
    calls.push_back("render");
  }
  GUISettings settings() override { return settingsAnswer; }
  Status recoverDNSBackup() override {
    calls.push_back("recover");
    return recovered;
  }
  Status startDNSProxyWithIPv6Consent() override {
    calls.push_back("start proxy");
    return started;
  }
  std::string restoreDNS() override {
    calls.push_back("restore");
    return restoreLine;
  }
  void simpleStartFromGUI() override {
    calls.push_back("guided start");
    guidedStartOn = std::this_thread::get_id();
  }

  // What the pass collects, and the snapshots handed back for rendering.
  GUIStatusSnapshot snapshot;
  std::vector<GUIStatusSnapshot> rendered;
  GUISettings settingsAnswer;
  Status recovered;
  Status started;
  std::string restoreLine;
  // Every call above but the reads, by name.
  std::vector<std::string> calls;
  std::thread::id guidedStartOn;
};

class FakeServiceBootstrap : public ServiceBootstrapPort {
 public:
  explicit FakeServiceBootstrap(const Clock& clock) : clock_(clock) {}

  WindowsServiceInfo queryServiceInfoWithAPI(bool, const ServiceAPIStatus&) override { return info; }
  ServiceFileStatus currentServiceFileStatusWithAPI(bool, std::string_view) override { return file; }
  Status writeFirstStartRequest(const VeskConfig& config) override {
    if (requestWriteError) return fail(*requestWriteError);
    return vk::writeFirstStartRequest(config, clock_);
  }
  Status runElevatedSelfAndWait(const std::vector<std::string>& args) override {
    elevations.push_back(args);
    return elevated;
  }
  void markStartupValidationComplete() override { ++stamps; }

  WindowsServiceInfo info;
  ServiceFileStatus file;
  // Set: the request file is not written, with this error.
  std::optional<std::string> requestWriteError;
  std::vector<std::vector<std::string>> elevations;
  Status elevated;
  int stamps = 0;

 private:
  const Clock& clock_;
};

}  // namespace vk::testing
