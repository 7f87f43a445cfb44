// One GUI per session with real processes of the executable, offscreen on a fresh simulated
// machine: a second start hands over to the first and ends, a tray start ends silently, a
// killed owner is taken over and an elevated replacement waits for its predecessor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/environment.h"
#include "platform/files.h"
#include "support/temp_dir.h"
#include "winsim/service_manager.h"
#include "winsim/state.h"

namespace vk {
namespace {

using namespace std::chrono_literals;

class GUIInstanceE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto m = winsim::Machine::open(machineDir);
    ASSERT_TRUE(m) << m.error().message();
  }
  void TearDown() override {
    for (pid_t pid : started) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  std::string exe() const {
    auto self = platform::executablePath();
    return platform::fromFsPath(platform::toFsPath(*self).parent_path() / "Vardelkin.exe");
  }
  std::string appLog() const { return machineDir + "/C/Users/user/AppData/Local/Vardelkin/Vardelkin.log"; }
  std::string outputOf(int n) const { return dir.file("out" + std::to_string(n) + ".txt"); }

  // Starts the executable with its output in out<n>.txt.
  pid_t start(int n, std::vector<std::string> args) {
    std::vector<std::string> env =
        winsim::environmentWith({{winsim::stateDirEnv, machineDir},
                                 {"ProgramData", machineDir + "/C/ProgramData"},
                                 {"LOCALAPPDATA", machineDir + "/C/Users/user/AppData/Local"},
                                 {"QT_QPA_PLATFORM", "offscreen"}});
    const std::string program = exe(), out = outputOf(n);
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      std::vector<char*> envp;
      for (auto& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      ::execve(program.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    started.push_back(pid);
    return pid;
  }

  // The exit code, or nothing when the process still runs after the limit.
  std::optional<int> waitExit(pid_t pid, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        std::erase(started, pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() > until) return std::nullopt;
      std::this_thread::sleep_for(20ms);
    }
  }

  // How many GUIs have come up on this machine so far (each logs its mutex once).
  int guisStarted() const {
    const std::string log = testing::fileExists(appLog()) ? testing::readFile(appLog()) : "";
    int n = 0;
    for (auto at = log.find(kMutexLine); at != std::string::npos; at = log.find(kMutexLine, at + 1)) ++n;
    return n;
  }
  bool waitForGUIs(int n, std::chrono::milliseconds limit = 30s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (guisStarted() < n) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

  // The seven lines a GUI logs once its window and tray are up, in their order.
  void expectTheStartUpLinesOfOneGUI() {
    const std::string last =
        "Status polling: Service API every 8s; gateway result follows service watchdog; direct "
        "ping/sc checks only at startup, on demand, and after service actions";
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (testing::readFile(appLog()).find(last) == std::string::npos && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(50ms);
    }
    const std::string log = testing::readFile(appLog());
    const std::string lines[] = {
        kMutexLine,
        "Shared config: " + machineDir + "/C/ProgramData/Vardelkin/config.json",
        "Legacy user config fallback: " + machineDir + "/C/Users/user/AppData/Local/Vardelkin/config.json",
        "Domain rules state: " + machineDir + "/C/Users/user/AppData/Local/Vardelkin/domain_rules_state.json",
        "Domain rules API: https://",
        "Service API target: http://127.0.0.1:18754",
        last,
    };
    std::size_t at = 0;
    for (const std::string& line : lines) {
      const std::size_t found = log.find(line, at);
      ASSERT_NE(found, std::string::npos) << line << "\n" << log;
      // One line after the other, nothing between them.
      if (at != 0) {
        EXPECT_EQ(log.find('\n', at), log.rfind('\n', found)) << line << "\n" << log;
      }
      at = found + line.size();
    }
  }
  static constexpr const char* kMutexLine = "Single-instance mutex: Local\\Vardelkin_GUI_Session_1";
  testing::TempDir dir;
  std::string machineDir = dir.file("machine");
  std::vector<pid_t> started;
};

TEST_F(GUIInstanceE2ETest, SecondStartsHandOverOrEndAndAKilledOwnerIsTakenOver) {
  const pid_t first = start(1, {});
  ASSERT_TRUE(waitForGUIs(1)) << testing::readFile(outputOf(1));
  expectTheStartUpLinesOfOneGUI();

  // A plain second start signals the first and ends without a message box (offscreen, a box
  // would never close and the process would not end).
  const pid_t second = start(2, {});
  EXPECT_EQ(waitExit(second, 20s), 0) << testing::readFile(outputOf(2));
  EXPECT_NE(
      testing::readFile(outputOf(2)).find("single-instance: existing GUI mutex, elevatedReplacement=false waitMs=0\n"),
      std::string::npos);

  // A tray start (the service is known to the machine) ends silently.
  auto manager = winsim::ServiceManager(*winsim::Machine::open(machineDir));
  ASSERT_TRUE(manager.create("VardelkinService", "\"" + exe() + "\" --service"));
  const pid_t tray = start(3, {"--tray"});
  EXPECT_EQ(waitExit(tray, 20s), 0) << testing::readFile(outputOf(3));
  EXPECT_EQ(guisStarted(), 1);
  EXPECT_FALSE(waitExit(first, 0ms)) << "the first GUI ended";

  // The owner dies; the next start owns the guard and runs the GUI.
  ::kill(first, SIGKILL);
  EXPECT_TRUE(waitExit(first, 10s));
  const pid_t next = start(4, {});
  ASSERT_TRUE(waitForGUIs(2)) << testing::readFile(outputOf(4));
  EXPECT_FALSE(waitExit(next, 300ms));

  // An elevated replacement waits for the running GUI to end, then takes over.
  const pid_t elevated = start(5, {"--elevated-gui", "--pending-action=start-service"});
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(guisStarted(), 2);
  ::kill(next, SIGTERM);
  EXPECT_TRUE(waitExit(next, 10s));
  ASSERT_TRUE(waitForGUIs(3)) << testing::readFile(outputOf(5));
  EXPECT_NE(testing::readFile(outputOf(5)).find("elevatedReplacement=true waitMs=15000"), std::string::npos);
  EXPECT_FALSE(waitExit(elevated, 300ms));
}

TEST_F(GUIInstanceE2ETest, WithoutADisplayTheGUISaysSoAndFails) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(outputOf(9).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    const std::string program = exe();
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    std::string state = std::string(winsim::stateDirEnv) + "=" + machineDir;
    char* envp[] = {state.data(), nullptr};
    ::execve(program.c_str(), argv, envp);
    ::_exit(127);
  }
  started.push_back(pid);
  EXPECT_EQ(waitExit(pid, 20s), 1);
  EXPECT_NE(testing::readFile(outputOf(9)).find("no display for the GUI"), std::string::npos);
}

}  // namespace
}  // namespace vk
