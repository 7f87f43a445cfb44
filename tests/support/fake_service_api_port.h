// The API's own port with fixed answers: "schedule recovery", "last recovery", "recovery check",
// "flush" and "recheck" are named to the note it is given; the reasons asked for are kept.
#pragma once

#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "service/service_api_port.h"

namespace vk::testing {

class FakeServiceAPIPort final : public ServiceAPIPort {
 public:
  explicit FakeServiceAPIPort(std::function<void(const std::string& call)> note = {}) : note_(std::move(note)) {}

  nlohmann::ordered_json last = nlohmann::ordered_json::object();  // the last check's record
  // The record of a check run now, from its reason; empty: the last one (noted as read).
  std::function<nlohmann::ordered_json(const std::string& reason)> checkRecord;
  Status flushResult;
  Status refusal;  // a posted configuration's settings; fine unless set

  void scheduleRecovery(const std::string& reason) override {
    keep(scheduled_, reason);
    note("schedule recovery");
  }
  nlohmann::ordered_json lastRecoveryStatus() override {
    note("last recovery");
    return last;
  }
  nlohmann::ordered_json recoveryCheck(const std::string& reason) override {
    keep(checked_, reason);
    note("recovery check");
    return checkRecord ? checkRecord(reason) : lastRecoveryStatus();
  }
  Status flushWindowsDNSCache() override {
    note("flush");
    return flushResult;
  }
  void recheckDNSCache() override { note("recheck"); }
  Status settingsRefusal(const VeskConfig&) override { return refusal; }

  // The reasons of the checks asked for, and of the ones run, in order.
  std::vector<std::string> scheduled() {
    std::lock_guard lock(mu_);
    return scheduled_;
  }
  std::vector<std::string> checked() {
    std::lock_guard lock(mu_);
    return checked_;
  }

 private:
  void keep(std::vector<std::string>& reasons, const std::string& reason) {
    std::lock_guard lock(mu_);
    reasons.push_back(reason);
  }
  void note(const std::string& call) {
    if (note_) note_(call);
  }
  std::function<void(const std::string& call)> note_;
  std::mutex mu_;
  std::vector<std::string> scheduled_, checked_;
};

}  // namespace vk::testing
