/*
 * Checks which command wins by giving every handler a number to return and running the one that
 * the search finds.
 */
#include "app/command_dispatch.h"

#include <gtest/gtest.h>

#include <optional>

namespace vk {
namespace {

// Each command reports its position in the table as its exit code.
std::vector<OneShotCommand> recordingCommands() {
  int position = 0;
  auto next = [&position] {
    // The number is copied into the handler, because position is gone once this function returns.
    const int code = ++position;
    return [code] { return code; };
  };
  OneShotHandlers h;
  // The slots are listed in the expected order of precedence, so a row moved in the real table
  // shows up as a wrong number.
  for (OneShotFn* slot :
       {&h.flushDNSCache, &h.applyUpdate, &h.versionJSON, &h.dnsConflictsJSON, &h.service, &h.installService,
        &h.uninstallService, &h.startService, &h.stopService, &h.updateService, &h.bootstrapService}) {
    *slot = next();
  }
  return oneShotCommandTable(std::move(h));
}

TEST(FindOneShot, FirstFlagInTableOrderWins) {
  struct Case {
    std::vector<std::string> args;
    std::optional<int> ran;  // 1-based position of the command, nothing: none ran
  };
  // In the first case "--service" is fifth and "--install-service" sixth, so 5 runs although it is
  // named second. Case and outer spaces do not matter, but a flag with "=now" attached is no
  // match.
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
    const OneShotCommand* found = findOneShot(c.args, commands);
    EXPECT_EQ(found ? std::optional<int>(found->run()) : std::nullopt, c.ran);
  }
}

}  // namespace
}  // namespace vk
