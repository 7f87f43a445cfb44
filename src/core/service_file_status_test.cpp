/*
 * Checks the verdict on the service's executable against real files in a temporary folder. One
 * table crosses the state of the file (missing, equal, different, not comparable) with what the
 * API says, and compares the whole record for each row. A fixture then redirects ProgramData to
 * test the functions that find the paths themselves, and the last test pins the JSON text.
 */
#include "core/service_file_status.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "core/app_paths.h"
#include "core/build_info.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace vk {
namespace {

using testing::writeFile;

// A std::string copy of the label, so that the table's string columns and the comparisons can use
// it directly.
const std::string kBuild(buildLabel);

TEST(ServiceFileStatus, ComparesServiceCopyAndAPIBuild) {
  testing::TempDir dir;
  const std::string current = dir.file("Vardelkin.exe");
  // The first two files hold equal bytes. The third differs in one letter at the same length of
  // 16, so only a look at the contents tells it apart; the fourth already differs in size.
  writeFile(current, "build A contents");
  writeFile(dir.file("equal.exe"), "build A contents");
  writeFile(dir.file("same-size.exe"), "build B contents");
  writeFile(dir.file("other-size.exe"), "old");
  // A folder exists but has no contents to compare, which leads to an inconclusive result.
  std::filesystem::create_directories(platform::toFsPath(dir.file("folder.exe")));

  struct Case {
    const char* name;
    std::string currentExe;
    const char* serviceFile;
    bool apiGood;
    const char* apiBuild;
    bool exists;
    std::string fileBuild;
    std::string apiBuildShown;
    bool updateNeeded;
    const char* message;
  };
  // Two rows are easy to misread. With different files and an API that reports this build, the
  // file is labelled with this build and still needs the update, since only equal contents count
  // as current. With equal files and a leading blank in the API's build, the label comes from the
  // file, but the untrimmed text is another build and asks for the update. Rows that use
  // buildLabel.data() rely on the label ending in a NUL.
  const std::vector<Case> cases = {
      {"missing, offline", current, "missing.exe", false, "", false, "missing", "offline", true,
       "service binary missing"},
      {"missing, API answers", current, "missing.exe", true, "old", false, "missing", "old", true,
       "service binary missing"},
      {"equal, offline", current, "equal.exe", false, "", true, kBuild, "offline", false, "service file is current"},
      {"equal, API reports this build", current, "equal.exe", true, buildLabel.data(), true, kBuild, kBuild, false,
       "service file is current"},
      {"equal, API runs an older copy", current, "equal.exe", true, "15.0-old", true, kBuild, "15.0-old", true,
       "service update required"},
      {"equal, API with empty build", current, "equal.exe", true, "", true, kBuild, "", true,
       "service update required"},
      {"equal, API build with blanks is another build", current, "equal.exe", true, " 15.13.35-network-link-changes",
       true, kBuild, " 15.13.35-network-link-changes", true, "service update required"},
      {"equal, bad API answer counts as offline", current, "equal.exe", false, "15.0-old", true, kBuild, "offline",
       false, "service file is current"},
      {"same path as the running file", current, "Vardelkin.exe", true, buildLabel.data(), true, kBuild, kBuild, false,
       "service file is current"},
      {"different, offline", current, "same-size.exe", false, "", true, "different", "offline", true,
       "service update required"},
      {"different size, offline", current, "other-size.exe", false, "", true, "different", "offline", true,
       "service update required"},
      {"different, API build taken trimmed", current, "same-size.exe", true, " 15.0-old ", true, "15.0-old",
       " 15.0-old ", true, "service update required"},
      {"different, blank API build", current, "other-size.exe", true, "  ", true, "different", "  ", true,
       "service update required"},
      {"different, API reports this build", current, "same-size.exe", true, buildLabel.data(), true, kBuild, kBuild,
       true, "service update required"},
      {"running file unknown, offline", "", "equal.exe", false, "", true, "unknown", "offline", true,
       "service update required"},
      {"running file unknown, API answers", "", "equal.exe", true, "15.0-old", true, "15.0-old", "15.0-old", true,
       "service update required"},
      {"folder in the service file's place", current, "folder.exe", false, "", true, "unknown", "offline", true,
       "service update required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh cache for each row, so no result can be carried over from a row before.
    BinaryFingerprintCache cache;
    // dir.file also builds the path of missing.exe, which is not created above.
    const std::string serviceExe = dir.file(c.serviceFile);
    const ServiceFileStatus s = serviceFileStatusFor(c.currentExe, serviceExe, c.apiGood, c.apiBuild, cache);
    EXPECT_EQ(s.CurrentBuild, kBuild);
    EXPECT_EQ(s.CurrentExe, c.currentExe);
    EXPECT_EQ(s.ServiceExe, serviceExe);
    EXPECT_EQ(s.ServiceFileExists, c.exists);
    EXPECT_EQ(s.ServiceFileBuild, c.fileBuild);
    EXPECT_EQ(s.ServiceAPIBuild, c.apiBuildShown);
    EXPECT_EQ(s.UpdateNeeded, c.updateNeeded);
    EXPECT_EQ(s.Message, c.message);
  }
}

// Points ProgramData at an empty temporary folder, so that the service path resolves there and not
// to a copy installed on the machine. The folder has to be declared first, because the variable's
// initializer reads its path.
class CurrentServiceFileStatusTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  testing::ScopedEnv programData{"ProgramData", dir.path()};
};

TEST_F(CurrentServiceFileStatusTest, UsesRunningExecutableAndMachineWideCopy) {
  const ServiceFileStatus s = currentServiceFileStatusWithAPI(false, "");
  // The test program itself is the running executable here, so its path is asked for rather than
  // written down.
  EXPECT_EQ(s.CurrentExe, platform::executablePath().value_or(""));
  EXPECT_EQ(s.ServiceExe, platform::joinPath(dir.file("Vardelkin"), "VardelkinService.exe"));
  EXPECT_EQ(s.ServiceExe, serviceBinaryPath());
  // Nothing was written to the temporary folder, so the copy is missing whatever the machine
  // holds.
  EXPECT_FALSE(s.ServiceFileExists);
  EXPECT_EQ(s.ServiceFileBuild, "missing");
  EXPECT_EQ(s.Message, "service binary missing");
}

// The counter guards against a second query within one status, which could give a different answer
// from the first.
TEST_F(CurrentServiceFileStatusTest, AsksTheAPIOnce) {
  int calls = 0;
  const ServiceFileStatus s = currentServiceFileStatus([&] {
    ++calls;
    return ServiceAPIBuildAnswer{true, "15.0-old"};
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(s.ServiceAPIBuild, "15.0-old");
  // A null query becomes an empty std::function, which must not be called; the result is that of
  // an API that did not answer.
  EXPECT_EQ(currentServiceFileStatus(nullptr).ServiceAPIBuild, "offline");
}

TEST(ServiceFileStatus, JSONKeysInOrder) {
  // The values follow the order of the members in the struct, so reordering members breaks this
  // line.
  ServiceFileStatus s{"b", "C:\\a.exe", "C:\\s.exe", true, "different", "offline", true, "service update required"};
  // Each backslash of a path is doubled once by JSON and again by the C++ literal, hence four in a
  // row.
  EXPECT_EQ(dumpCompact(serviceFileStatusJSON(s)),
            "{\"current_build\":\"b\",\"current_exe\":\"C:\\\\a.exe\",\"service_exe\":\"C:\\\\s.exe\","
            "\"service_file_exists\":true,\"service_file_build\":\"different\",\"service_api_build\":\"offline\","
            "\"update_needed\":true,\"message\":\"service update required\"}");
}

}  // namespace
}  // namespace vk
