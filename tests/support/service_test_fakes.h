// Test doubles of the service manager and of sc.exe for the installation tests: a service
// whose status readings follow a script, and a runner that answers each sc.exe verb with a
// scripted outcome. Every call is recorded.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/service_control.h"

namespace vk::testing {

// Holds the script and the record of one pretend service. The manager, its service handles and its
// process objects share this one state through a shared_ptr, so a change made through one shows in
// the others, and calls keeps the order across all of them. A test fills in the script, runs the
// code under test and then reads the state. FakeSCRunner stands apart, with outcomes and calls of
// its own.
struct FakeServiceState {
  // openService fails while this is false; createService sets it and remove clears it.
  bool exists = true;
  platform::ServiceConfig config;
  std::string description;
  // Each query takes the next reading; the last one repeats.
  std::deque<Result<platform::ServiceRuntimeStatus>> readings;
  std::deque<Status> startResults;    // empty: success
  std::deque<Status> controlResults;  // empty: success
  std::vector<std::string> calls;     // "open", "create", "queryConfig", "updateConfig", "start", "control 1", ...
  bool processTerminated = false;
  int connects = 0;
};

inline platform::ServiceRuntimeStatus reading(platform::ServiceState state, std::uint32_t pid = 0) {
  platform::ServiceRuntimeStatus s;
  s.state = state;
  s.processId = pid;
  return s;
}

// Keeps no state of its own, so several handles, opened or created, act on the same service.
class FakeServiceHandle final : public platform::ServiceHandle {
 public:
  explicit FakeServiceHandle(std::shared_ptr<FakeServiceState> s) : s_(std::move(s)) {}
  Result<platform::ServiceConfig> queryConfig() override {
    s_->calls.push_back("queryConfig");
    return s_->config;
  }
  Status updateConfig(const platform::ServiceConfig& config, const std::string& description) override {
    s_->calls.push_back("updateConfig");
    s_->config = config;
    s_->description = description;
    return {};
  }
  Result<platform::ServiceRuntimeStatus> queryStatus() override {
    s_->calls.push_back("query");
    // Without a script the service reads as stopped, with process id 0.
    if (s_->readings.empty()) return reading(platform::ServiceState::stopped);
    Result<platform::ServiceRuntimeStatus> r = s_->readings.front();
    // The last reading stays in the queue: with A and B scripted, the queries give A, B, B and so
    // on.
    if (s_->readings.size() > 1) s_->readings.pop_front();
    return r;
  }
  // Changes no reading: a test that expects the service to run after this must script that itself.
  Status start() override {
    s_->calls.push_back("start");
    return take(s_->startResults);
  }
  Status control(std::uint32_t code) override {
    s_->calls.push_back("control " + std::to_string(code));
    return take(s_->controlResults);
  }
  Status remove() override {
    // Recorded as "delete". Handles already given out go on working; only a later openService
    // fails.
    s_->calls.push_back("delete");
    s_->exists = false;
    return {};
  }

 private:
  // Unlike the readings, a result is used up: with one failure scripted, the first call fails and
  // the next succeeds.
  static Status take(std::deque<Status>& q) {
    if (q.empty()) return {};
    Status r = q.front();
    q.pop_front();
    return r;
  }
  std::shared_ptr<FakeServiceState> s_;
};

class FakeProcess final : public platform::TerminableProcess {
 public:
  explicit FakeProcess(std::shared_ptr<FakeServiceState> s) : s_(std::move(s)) {}
  // Leaves the status readings as they are, so the script decides what later queries report.
  Status terminate(std::uint32_t exitCode) override {
    s_->calls.push_back("terminate " + std::to_string(exitCode));
    s_->processTerminated = true;
    return {};
  }
  // Returns at once, whether or not terminate was called.
  bool waitForExit(std::chrono::milliseconds) override { return true; }

 private:
  std::shared_ptr<FakeServiceState> s_;
};

class FakeServiceControlManager final : public platform::ServiceControlManager {
 public:
  explicit FakeServiceControlManager(std::shared_ptr<FakeServiceState> s) : s_(std::move(s)) {}
  Result<std::unique_ptr<platform::ServiceHandle>> openService(std::string_view) override {
    // Recorded before the check, so an open that fails still shows in calls.
    s_->calls.push_back("open");
    if (!s_->exists) return fail(errServiceDoesNotExist);
    return std::make_unique<FakeServiceHandle>(s_);
  }
  // Succeeds even when the service exists, and then replaces its configuration and description.
  Result<std::unique_ptr<platform::ServiceHandle>> createService(std::string_view,
                                                                 const platform::ServiceConfig& config,
                                                                 const std::string& description) override {
    s_->calls.push_back("create");
    s_->exists = true;
    s_->config = config;
    s_->description = description;
    return std::make_unique<FakeServiceHandle>(s_);
  }
  // Succeeds for any process id; which one was asked for can be seen only in calls.
  Result<std::unique_ptr<platform::TerminableProcess>> openProcessForTermination(std::uint32_t pid) override {
    s_->calls.push_back("openProcess " + std::to_string(pid));
    return std::make_unique<FakeProcess>(s_);
  }

 private:
  std::shared_ptr<FakeServiceState> s_;
};

// Answers by the first argument (the sc.exe verb); unknown verbs succeed with no output.
class FakeSCRunner final : public platform::ProcessRunner {
 public:
  platform::ProcessOutcome run(const platform::ProcessRequest& request) override {
    // The program comes first in the recorded call, so the verb is at index 1.
    std::vector<std::string> call = {request.program};
    call.insert(call.end(), request.args.begin(), request.args.end());
    calls.push_back(call);
    const std::string verb = request.args.empty() ? std::string() : request.args.front();
    // An outcome is not used up: the same verb gets the same answer each time until the test
    // changes the map.
    if (auto it = outcomes.find(verb); it != outcomes.end()) return it->second;
    return {.output = "", .exitCode = 0};
  }
  std::map<std::string, platform::ProcessOutcome> outcomes;
  std::vector<std::vector<std::string>> calls;
};

}  // namespace vk::testing
