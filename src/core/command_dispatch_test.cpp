#include "core/command_dispatch.h"

#include <gtest/gtest.h>

namespace vk {
namespace {

// Each command reports its position in the table as its exit code.
std::vector<OneShotCommand> recordingCommands() {
  std::vector<OneShotCommand> commands;
  int position = 0;
  for (std::string_view flag : oneShotFlags()) {
    // A fresh constant for each flag, captured by value; capturing position by reference would
    // leave a dangling reference after the return.
    const int code = ++position;
    commands.push_back({flag, [code] { return code; }});
  }
  return commands;
}

TEST(DispatchOneShot, FirstFlagInTableOrderWins) {
  struct Case {
    std::vector<std::string> args;
    std::optional<int> ran;  // 1-based position of the command, nothing: none ran
  };
  // In the first row --service is fifth in the table and --install-service sixth, so 5 wins
  // although it comes second among the arguments.
  const Case cases[] = {
      {{"--install-service", "--service"}, 5},
      {{"--version-json", "--flush-dns-cache"}, 1},
      {{"--bootstrap-service", "--bootstrap-request=x.json"}, 11},
      {{"  --Stop-SERVICE "}, 9},
      {{"--stop-service=now"}, std::nullopt},
      {{"--tray"}, std::nullopt},
      {{"--dns-conflicts-json", "--apply-update"}, 2},
      {{}, std::nullopt},
      {{"--update-service", "--uninstall-service", "--start-service"}, 7},
  };
  const auto commands = recordingCommands();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.front());
    EXPECT_EQ(dispatchOneShot(c.args, commands), c.ran);
  }
}

}  // namespace
}  // namespace vk
