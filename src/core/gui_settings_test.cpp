/*
 * Drives the GUI settings functions against real files in a temporary folder: loading odd content,
 * the exact bytes a save writes, load-modify-write updates, and the startup stamp with its log
 * line. The fixture points LOCALAPPDATA at that folder, and the tests count on guiSettingsPath()
 * and appLogPath() following it. Most checks read the file back, either as raw text or through
 * loadGUISettings(), so each step depends on what the one before left on disk.
 */
#include "core/gui_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "core/app_paths.h"
#include "core/build_info.h"
#include "platform/files.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace vk {
namespace {

using testing::fileExists;
using testing::readFile;
using testing::writeFile;

// dir must be declared before localAppData, which takes its path while being built. Members are
// destroyed in reverse order, so the folder object also outlives the variable that points at it.
class GUISettingsTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  testing::ScopedEnv localAppData{"LOCALAPPDATA", dir.path()};
};

// The record has no comparison operator, so this names the fields one by one. A field added to
// GUISettings goes unchecked in these tests until it is added here too.
void expectSettings(const GUISettings& got, const GUISettings& want) {
  EXPECT_EQ(got.MinimizeToTray, want.MinimizeToTray);
  EXPECT_EQ(got.ValidationRevision, want.ValidationRevision);
  EXPECT_EQ(got.ValidationCompletedAt, want.ValidationCompletedAt);
  EXPECT_EQ(got.ValidationCompletedBuild, want.ValidationCompletedBuild);
}

TEST_F(GUISettingsTest, LoadDecodesOrFallsBackToDefaults) {
  struct Case {
    const char* name;
    std::string content;
    GUISettings want;
  };
  const GUISettings defaults;
  // Where a file must be refused as a whole, it starts with minimize_to_tray false, because the
  // default is true and a leaked value would then show. With revision "1" as a string, for
  // instance, the false has been read before the error, yet true is expected. The last case is
  // well-formed JSON with 2097152 bytes of padding, so only its size can make it give defaults.
  const std::vector<Case> cases = {
      {"revision only keeps the tray default", R"({"validation_revision": 1})", {true, 1, "", ""}},
      {"full record",
       R"({"minimize_to_tray": false, "validation_revision": 3, "validation_completed_at": "2025-03-07T09:05:01Z",
           "validation_completed_build": "15.0"})",
       {false, 3, "2025-03-07T09:05:01Z", "15.0"}},
      {"unknown keys ignored", R"({"theme": "dark", "minimize_to_tray": false, "extra": [1, 2]})", {false, 0, "", ""}},
      {"null fields keep defaults", R"({"minimize_to_tray": null, "validation_revision": null})", defaults},
      {"null document", "null", defaults},
      {"empty object", "{}", defaults},
      {"invalid JSON", "{\"minimize_to_tray\": false,", defaults},
      {"empty file", "", defaults},
      {"not an object", "[false]", defaults},
      {"wrong type discards earlier values", R"({"minimize_to_tray": false, "validation_revision": "1"})", defaults},
      {"fractional revision", R"({"minimize_to_tray": false, "validation_revision": 1.5})", defaults},
      {"byte-order mark", "\xEF\xBB\xBF{\"minimize_to_tray\": false}", {false, 0, "", ""}},
      {"CP1251 byte in a text",
       "{\"minimize_to_tray\": false, \"validation_completed_build\": \"b\xEF\"}",
       {false, 0, "", "b\uFFFD"}},
      {"lone surrogate escape",
       R"({"minimize_to_tray": false, "validation_completed_build": "\udc01"})",
       {false, 0, "", "\uFFFD"}},
      {"oversized file", "{\"minimize_to_tray\": false, \"pad\": \"" + std::string(2 << 20, 'x') + "\"}", defaults},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the file of the one before, so the order of the cases does not matter.
    writeFile(guiSettingsPath(), c.content);
    expectSettings(loadGUISettings(), c.want);
  }
}

TEST_F(GUISettingsTest, LoadOfMissingFileGivesDefaultsAndCreatesNothing) {
  expectSettings(loadGUISettings(), GUISettings{});
  // A load has no side effect on disk: the defaults are returned, not written.
  EXPECT_FALSE(fileExists(guiSettingsPath()));
}

TEST_F(GUISettingsTest, SaveLeavesOutDefaultValidationFields) {
  struct Case {
    const char* name;
    GUISettings settings;
    const char* file;
  };
  // The texts are compared byte for byte, so key order, the two-space indent and the absent final
  // newline are all fixed here. A revision of -2 is written because only 0 counts as the default,
  // although only a positive one means a completed check.
  const std::vector<Case> cases = {
      {"defaults", {}, "{\n  \"minimize_to_tray\": true\n}"},
      {"tray off", {false, 0, "", ""}, "{\n  \"minimize_to_tray\": false\n}"},
      {"full",
       {true, 1, "2025-03-07T09:05:01Z", "b1"},
       "{\n  \"minimize_to_tray\": true,\n  \"validation_revision\": 1,\n"
       "  \"validation_completed_at\": \"2025-03-07T09:05:01Z\",\n  \"validation_completed_build\": \"b1\"\n}"},
      {"negative revision is written",
       {true, -2, "", ""},
       "{\n  \"minimize_to_tray\": true,\n  \"validation_revision\": -2\n}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(saveGUISettingsUnlocked(c.settings));
    EXPECT_EQ(readFile(guiSettingsPath()), c.file);
    // Loading what was just saved must give the same record, which shows that a key left out of
    // the file comes back as its default.
    expectSettings(loadGUISettings(), c.settings);
  }
}

TEST_F(GUISettingsTest, UpdateRewritesFileAndDropsUnknownKeys) {
  writeFile(guiSettingsPath(), R"({"theme": "dark", "validation_revision": 2})");
  GUISettings seen;
  // The change only copies the record, so any difference in the file comes from the rewrite
  // itself: "theme" is not part of the record and disappears, while revision 2 survives.
  ASSERT_TRUE(updateGUISettings([&](GUISettings& s) { seen = s; }));
  expectSettings(seen, {true, 2, "", ""});
  EXPECT_EQ(readFile(guiSettingsPath()), "{\n  \"minimize_to_tray\": true,\n  \"validation_revision\": 2\n}");

  // The second update touches one field; revision 2 has to come from the file the first update
  // wrote.
  ASSERT_TRUE(updateGUISettings([](GUISettings& s) { s.MinimizeToTray = false; }));
  expectSettings(loadGUISettings(), {false, 2, "", ""});
}

// The first write holds 300 letters and the second none. If the new content were laid over the old
// file instead of replacing it, the tail of the longer text would remain after the closing brace.
TEST_F(GUISettingsTest, UpdateCreatesFileAndReplacesItWithShorterContent) {
  ASSERT_TRUE(updateGUISettings([](GUISettings& s) { s.ValidationCompletedBuild = std::string(300, 'b'); }));
  ASSERT_TRUE(updateGUISettings([](GUISettings& s) { s.ValidationCompletedBuild.clear(); }));
  EXPECT_EQ(readFile(guiSettingsPath()), "{\n  \"minimize_to_tray\": true\n}");
}

TEST_F(GUISettingsTest, UpdateReturnsWriteError) {
  // A folder in the file's place: reading gives defaults, writing fails.
  std::filesystem::create_directories(platform::toFsPath(guiSettingsPath()));
  bool called = false;
  Status st = updateGUISettings([&](GUISettings&) { called = true; });
  // The unreadable path counts as defaults on the load side, so the change still runs and only the
  // write reports the failure.
  EXPECT_TRUE(called);
  // This has to stop the test when the update succeeded, because the next line reads the error.
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("gui-settings.json"), std::string::npos) << st.error().message();
}

// Each round reads the revision, adds one and writes it back. Without one lock around all three,
// two threads could read the same number and one increment would be lost, so the total would fall
// short of 4 * 25 = 100.
TEST_F(GUISettingsTest, ConcurrentUpdatesAreSerialised) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The lambda needs no capture: kRounds is a compile-time constant.
    threads.emplace_back([] {
      for (int i = 0; i < kRounds; ++i) {
        EXPECT_TRUE(updateGUISettings([](GUISettings& s) { ++s.ValidationRevision; }));
      }
    });
  }
  // The threads must finish before the total is read, and a std::thread destroyed while still
  // joinable ends the process.
  for (auto& th : threads) th.join();
  EXPECT_EQ(loadGUISettings().ValidationRevision, kThreads * kRounds);
}

TEST_F(GUISettingsTest, MarkStartupValidationCompleteStampsAndLogs) {
  // The tray choice is saved as false, not the default, so the check below shows that the stamp
  // changes only the validation fields.
  ASSERT_TRUE(saveGUISettingsUnlocked({false, 0, "", ""}));
  // 1741338301 seconds is 2025-03-07T09:05:01Z. The extra 750 ms must be cut off, not rounded up
  // to 09:05:02.
  testing::FakeClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1741338301)) +
                           std::chrono::milliseconds(750));
  markStartupValidationComplete(clock);
  expectSettings(loadGUISettings(), {false, 1, "2025-03-07T09:05:01Z", std::string(buildLabel)});
  const std::string log = readFile(appLogPath());
  // The match starts at the bracket that closes the time, because log lines take the real clock
  // and not the fake one. The build is spelled out here, so this text has to change together with
  // buildLabel.
  EXPECT_NE(log.find("] Контрольная проверка подтверждена: revision=1 build=15.13.35-network-link-changes\r\n"),
            std::string::npos)
      << log;
}

// The function returns nothing, so the log is the only place where the failure can be seen. The
// line that reports success must be absent as well.
TEST_F(GUISettingsTest, MarkStartupValidationCompleteLogsFailedWrite) {
  std::filesystem::create_directories(platform::toFsPath(guiSettingsPath()));
  markStartupValidationComplete();
  const std::string log = readFile(appLogPath());
  EXPECT_NE(log.find("] Не удалось сохранить отметку о контрольной проверке: "), std::string::npos) << log;
  EXPECT_EQ(log.find("подтверждена"), std::string::npos) << log;
}

}  // namespace
}  // namespace vk
