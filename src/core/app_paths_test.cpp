/*
 * Checks how the two application folders are derived from the environment and which file names
 * they receive. The first test runs set, blank and unset variables through both folder functions
 * and looks at which folder exists afterwards. The second fixes both variables and compares the
 * file paths. Both work below a temporary folder and override variables through scoped objects.
 */
#include "core/app_paths.h"

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "support/temp_dir.h"

namespace vk {
namespace {

TEST(AppPaths, FoldersFromTheEnvironmentAndTheirFallbacks) {
  testing::TempDir dir;
  // Declared before the expected values are computed, so they and the calls under test see the
  // same setting.
  testing::ScopedEnv machine("VARDELKIN_WINSIM", dir.file("machine"));
  struct Case {
    std::optional<std::string> programData, localAppData;
    std::string wantProgramData, wantAppData;
  };
  const std::string pd = dir.file("pd"), la = dir.file("la");
  // Unset, a variable reads as the platform has it (the simulated machine's folders on posix).
  std::string unsetProgramData, unsetAppData;
  {
    // The inner block ends these two overrides once the unset values have been read, before the
    // loop below installs its own.
    testing::ScopedEnv p("ProgramData", std::nullopt);
    testing::ScopedEnv l("LOCALAPPDATA", std::nullopt);
    unsetProgramData = platform::getEnv("ProgramData").value_or(platform::nativeFolderPath("C:\\ProgramData"));
    // Even an unset variable may be answered by the platform, so the expectation asks the same
    // source and uses the literal fallback only when that has nothing.
    unsetAppData = platform::getEnv("LOCALAPPDATA").value_or(platform::tempDir());
  }
  const Case cases[] = {
      {pd, la, platform::joinPath(pd, "Vardelkin"), platform::joinPath(la, "Vardelkin")},
      // Blank counts as unset.
      {"  ", "\t", platform::joinPath(platform::nativeFolderPath("C:\\ProgramData"), "Vardelkin"),
       platform::joinPath(platform::tempDir(), "Vardelkin")},
      {std::nullopt, std::nullopt, platform::joinPath(unsetProgramData, "Vardelkin"),
       platform::joinPath(unsetAppData, "Vardelkin")},
  };
  for (const Case& c : cases) {
    testing::ScopedEnv p("ProgramData", c.programData);
    testing::ScopedEnv l("LOCALAPPDATA", c.localAppData);
    EXPECT_EQ(programDataDir(), c.wantProgramData);
    EXPECT_EQ(appDataDir(), c.wantAppData);
    // Only the per-user folder is made by asking for it: an unelevated process must not own
    // the machine-wide one.
    EXPECT_FALSE(testing::fileExists(programDataDir()));
    // Asking for the path is itself what creates the folder, so this holds from the first call on.
    EXPECT_TRUE(testing::fileExists(appDataDir()));
  }
}

TEST(AppPaths, FilesOfTheTwoFolders) {
  testing::TempDir dir;
  testing::ScopedEnv p("ProgramData", dir.file("pd"));
  testing::ScopedEnv l("LOCALAPPDATA", dir.file("la"));
  const std::string machine = platform::joinPath(dir.file("pd"), "Vardelkin");
  const std::string user = platform::joinPath(dir.file("la"), "Vardelkin");
  EXPECT_EQ(serviceLogPath(), platform::joinPath(machine, "service.log"));
  EXPECT_EQ(serviceBinaryPath(), platform::joinPath(machine, "VardelkinService.exe"));
  EXPECT_EQ(appRoutesJournalPath(), platform::joinPath(machine, "app_routes.json"));
  EXPECT_EQ(appLogPath(), platform::joinPath(user, "Vardelkin.log"));
  EXPECT_EQ(guiSettingsPath(), platform::joinPath(user, "gui-settings.json"));
  EXPECT_EQ(firstStartRequestPath(), platform::joinPath(user, "first-start-request.json"));
  EXPECT_EQ(legacyUserConfigPath(), platform::joinPath(user, "config.json"));
  // Three machine-wide paths were requested above, and none of those calls may have created their
  // folder.
  EXPECT_FALSE(testing::fileExists(machine));
}

}  // namespace
}  // namespace vk
