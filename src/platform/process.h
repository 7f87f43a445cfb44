// Running outside programs: hidden window, standard output and standard error captured
// together in the order written, no standard input, and a deadline that ends the whole
// process tree.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace vk::platform {

struct ProcessRequest {
  std::string program;            // a bare name is looked up on the search path
  std::vector<std::string> args;  // passed as separate arguments, quoted as Windows expects
  // Zero or negative: no deadline.
  std::chrono::milliseconds timeout{0};
};

struct ProcessOutcome {
  std::string output;     // combined stdout and stderr, in write order, as the bytes came
  int exitCode = -1;      // valid when started is true and timedOut is false
  bool timedOut = false;  // the deadline passed: the tree was ended and the wait stopped
  // Set when the program could not be started; then output is empty.
  std::optional<Error> startError;
  // The code page console programs print in: Windows' OEM code page, the simulated machine's
  // configured one. UTF-8 (65001) unless a runner says otherwise.
  std::uint32_t outputCodePage = 65001;
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Waits on the calling thread, never longer than the deadline (plus the time to end the tree).
  virtual ProcessOutcome run(const ProcessRequest& request) = 0;
};

// The backend's real runner (posix: searches <winsim>/bin before PATH).
std::unique_ptr<ProcessRunner> makeProcessRunner();

struct DetachedProcessRequest {
  std::string program;  // a path; not looked up on the search path
  std::vector<std::string> args;
  std::string workingDir;  // empty: the caller's
};

// Starts the program and does not wait for it: no handles of the caller, standard handles on
// the null device, no console window of its own; it outlives the caller. Returns its process id.
Result<std::uint32_t> startDetachedProcess(const DetachedProcessRequest& request);

}  // namespace vk::platform
