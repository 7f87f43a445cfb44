#include "core/tray_startup.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/build_info.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/installation.h"
#include "platform/registry.h"
#include "support/temp_dir.h"

namespace vk {
namespace {

class TrayStartupTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  testing::ScopedEnv machine{"VARDELKIN_WINSIM", dir.file("machine")};
  std::vector<std::string> stored;
  StoreTrayCommandLine store = [this](const std::string& commandLine) -> Status {
    stored.push_back(commandLine);
    return {};
  };

  int folders(const std::string& base) {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(platform::toFsPath(base))) ++n;
    return n;
  }
};

TEST_F(TrayStartupTest, BuildFolderNameIsLabelAndDigestPrefix) {
  // SHA-256("abc") begins ba7816bf8f01.
  const std::string label(buildLabel.substr(0, buildLabel.find('-')));
  EXPECT_EQ(trayBuildFolderName("abc"), label + "-ba7816bf8f01");
}

TEST_F(TrayStartupTest, SameBuildIsCopiedOnceAndStoredEachTime) {
  const std::string source = dir.file("Vardelkin.exe");
  const std::string base = dir.file("desktop");
  testing::writeFile(source, "build one");
  ASSERT_TRUE(installTrayAutostartFrom(source, base, store));
  const std::string copy =
      platform::joinPath(platform::joinPath(base, trayBuildFolderName("build one")), "Vardelkin.exe");
  EXPECT_EQ(testing::readFile(copy), "build one");
  const auto firstWrite = std::filesystem::last_write_time(platform::toFsPath(copy));
  // A different mtime would show a second write; set one far in the past to see it.
  std::filesystem::last_write_time(platform::toFsPath(copy), firstWrite - std::chrono::hours(24));
  ASSERT_TRUE(installTrayAutostartFrom(source, base, store));
  EXPECT_EQ(std::filesystem::last_write_time(platform::toFsPath(copy)), firstWrite - std::chrono::hours(24));
  EXPECT_EQ(stored, (std::vector<std::string>{"\"" + copy + "\" --tray", "\"" + copy + "\" --tray"}));

  testing::writeFile(source, "build two");
  ASSERT_TRUE(installTrayAutostartFrom(source, base, store));
  EXPECT_EQ(folders(base), 2);
  EXPECT_NE(stored.back(), stored.front());
  EXPECT_NE(stored.back().find(trayBuildFolderName("build two")), std::string::npos);
}

TEST_F(TrayStartupTest, TooLongACommandLineStoresNothing) {
  const std::string source = dir.file("Vardelkin.exe");
  testing::writeFile(source, "build");
  const std::string base = dir.file(std::string(240, 'p'));
  auto st = installTrayAutostartFrom(source, base, store);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "слишком длинный путь для автозапуска значка");
  EXPECT_TRUE(stored.empty());
}

TEST_F(TrayStartupTest, AMissingSourceFails) {
  EXPECT_FALSE(installTrayAutostartFrom(dir.file("missing.exe"), dir.file("desktop"), store));
  EXPECT_TRUE(stored.empty());
}

TEST_F(TrayStartupTest, RunValueIsWrittenAndRemoved) {
  // Removing what was never there succeeds.
  EXPECT_TRUE(removeTrayAutostart());
  ASSERT_TRUE(installTrayAutostart());
  auto value = platform::readRegistryString(platform::RegistryHive::LocalMachine, kTrayRunKey, kTrayRunValue);
  ASSERT_TRUE(value) << value.error().message();
  auto programFiles = platform::programFilesDir();
  ASSERT_TRUE(programFiles);
  EXPECT_TRUE(value->starts_with("\"" + *programFiles + "/Vardelkin/desktop/")) << *value;
  EXPECT_TRUE(value->ends_with("/Vardelkin.exe\" --tray")) << *value;
  ASSERT_TRUE(removeTrayAutostart());
  EXPECT_FALSE(platform::readRegistryString(platform::RegistryHive::LocalMachine, kTrayRunKey, kTrayRunValue));
  EXPECT_TRUE(removeTrayAutostart());
}

}  // namespace
}  // namespace vk
