// A process runner that runs nothing: it hands back one outcome for every request and keeps the
// requests for the test to check.
#pragma once

#include <utility>
#include <vector>

#include "platform/process.h"

namespace vk::testing {

class OneOutcomeRunner final : public platform::ProcessRunner {
 public:
  explicit OneOutcomeRunner(platform::ProcessOutcome outcome) : outcome_(std::move(outcome)) {}
  platform::ProcessOutcome run(const platform::ProcessRequest& request) override {
    requests.push_back(request);
    return outcome_;
  }
  std::vector<platform::ProcessRequest> requests;

 private:
  platform::ProcessOutcome outcome_;
};

}  // namespace vk::testing
