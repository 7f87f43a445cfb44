// A real process started for a test, detached like a program Windows starts (never the test's
// child), ended when the guard goes. Its environment names the machine folder given, which
// makes it a process of that simulated machine; another folder makes it a stranger to it.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "winsim/spawn.h"
#include "winsim/state.h"

namespace vk::testing {

class HostProcess {
 public:
  HostProcess(const std::string& image, std::vector<std::string> args, const std::string& machineDir,
              std::vector<std::pair<std::string, std::string>> env = {}) {
    std::vector<std::string> argv{image};
    argv.insert(argv.end(), args.begin(), args.end());
    env.emplace_back(winsim::stateDirEnv, machineDir);
    auto spawned = winsim::spawnDetached(image, std::move(argv), winsim::environmentWith(env), ".", "/dev/null");
    EXPECT_TRUE(spawned) << spawned.error().message();
    if (spawned) pid_ = spawned->pid;
  }
  ~HostProcess() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
  }
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Running: not ended, and not a zombie that its reaper has not collected yet.
  bool alive() const {
    if (pid_ <= 0 || ::kill(pid_, 0) != 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'Z';
  }
  // Whether it has ended within the limit (it is not our child, so there is no zombie).
  bool endsWithin(std::chrono::milliseconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (alive()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace vk::testing
