// The start-up check's queries as its tests hold them: each answers from a field the test sets
// and notes its name in `asked`.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "guiviews/validation/validation_prompts.h"

namespace vk::testing {

class FakeStartupQueries : public StartupValidationQueries {
 public:
  GUISettings loadGUISettings() override { return settings; }
  std::pair<bool, ServiceAPIStatus> queryServiceAPIStatus() override {
    asked.push_back("status");
    return {apiOK, apiStatus};
  }
  WindowsServiceInfo queryServiceInfoWithAPI(bool ok, const ServiceAPIStatus&) override {
    asked.push_back(ok ? "info api" : "info sc");
    return running;
  }
  std::pair<bool, ServiceAPIStatus> waitForServiceAPI(std::chrono::milliseconds wait) override {
    asked.push_back("wait " + std::to_string(wait.count()));
    return {lateAPI, apiStatus};
  }
  ServiceFileStatus currentServiceFileStatusWithAPI(bool, std::string_view) override {
    asked.push_back("file");
    return file;
  }
  std::pair<bool, ServiceRecoveryStatus> queryServiceRecoveryStatus() override {
    asked.push_back("recovery");
    return {true, ServiceRecoveryStatus{.OK = true}};
  }
  std::pair<bool, ServiceDNSProxyStatus> queryDNSProxyStatusFast() override {
    asked.push_back("proxy");
    return {true, ServiceDNSProxyStatus{}};
  }

  GUISettings settings;
  // GET /status answers at once, and after the wait for a silent API.
  bool apiOK = true, lateAPI = false;
  WindowsServiceInfo running;
  ServiceAPIStatus apiStatus;
  ServiceFileStatus file;
  std::vector<std::string> asked;
};

}  // namespace vk::testing
