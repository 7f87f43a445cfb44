// A VPN driver of fixed answers behind the guard port: "driver", "consent" and "protect" are
// named to the note it is given; a driver that blocks nothing and has no consent by default.
#pragma once

#include <functional>
#include <string>

#include "core/vpn_driver_guard.h"

namespace vk::testing {

class FakeVPNDriverGuard final : public VPNDriverGuard {
 public:
  explicit FakeVPNDriverGuard(std::function<void(const std::string& call)> note = {}) : note_(std::move(note)) {}

  std::string block;            // why the driver blocks routing; empty: it does not
  bool consent = false;         // the user's consent to the driver is in force
  std::string protectionError;  // empty: the protection is in place
  std::string protectionMessage = "защита включена";

  std::string blockReason(const VeskConfig&) override {
    note("driver");
    return block;
  }
  bool consentActive(const VeskConfig&) override {
    note("consent");
    return consent;
  }
  Result<std::string> protectAfresh(const VeskConfig&) override {
    note("protect");
    if (!protectionError.empty()) return fail(protectionError);
    return protectionMessage;
  }
  Status protect(const VeskConfig&) override {
    note("protect");
    if (!protectionError.empty()) return fail(protectionError);
    return {};
  }

 private:
  void note(const std::string& call) {
    if (note_) note_(call);
  }
  std::function<void(const std::string& call)> note_;
};

}  // namespace vk::testing
