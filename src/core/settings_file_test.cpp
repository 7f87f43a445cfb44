/*
 * Checks that a settings file which cannot be used is moved aside with its bytes intact before a
 * new record takes its place, and that a usable one is left alone. The first fixture exercises the
 * set-aside and replace functions directly with a small bound, a simple decoder and a fake clock
 * that fixes the name of the copy. The second runs the real readers and writers of the
 * configuration, the first-start request and the GUI settings through the same damaged contents:
 * write a document, load it, save a fresh record, then look for copies beside it.
 */
#include "core/settings_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <vector>

#include "base/json.h"
#include "base/time_format.h"
#include "core/app_paths.h"
#include "core/config_files.h"
#include "core/first_start_request.h"
#include "core/gui_settings.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace vk {
namespace {

using testing::fileExists;
using testing::readFile;
using testing::writeFile;

// The set-aside copies of a file, by name.
std::vector<std::string> setAsideCopies(const std::string& path) {
  const auto target = platform::toFsPath(path);
  // The prefix holds the whole file name, so copies of other files in the same folder are not
  // counted.
  const std::string prefix = platform::fromFsPath(target.filename()) + ".broken-";
  std::vector<std::string> found;
  // With the error code, a folder that cannot be opened gives an empty list instead of an
  // exception.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(target.parent_path(), ec)) {
    const std::string name = platform::fromFsPath(entry.path().filename());
    if (name.starts_with(prefix)) found.push_back(platform::fromFsPath(entry.path()));
  }
  // Directory order is unspecified; sorting gives callers a stable order to index.
  std::sort(found.begin(), found.end());
  return found;
}

// A global because the rules take a plain function pointer for the log, which cannot capture the
// fixture. SetUp empties it so that lines from one test do not reach the next.
std::vector<std::string> logged;
void recordLine(const std::string& line) { logged.push_back(line); }

// A minimal reader for the rules: the bytes must parse and the top level must be an object, so
// "[1]" is refused although it is valid JSON.
Status decodesAsObject(std::string_view bytes) {
  auto parsed = parseJSONReplacingInvalid(bytes, 1 << 20);
  if (!parsed) return fail(parsed.error());
  if (!parsed->is_object()) return fail("not an object");
  return {};
}

class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override { logged.clear(); }
  testing::TempDir dir;
  testing::FakeClock clock;  // 2023-11-14T22:13:20Z
  // The bound of 64 bytes is small enough for a short literal to exceed it.
  const SettingsFileRules rules{.maxBytes = 64, .decodes = decodesAsObject, .log = recordLine};
};

TEST_F(SettingsFileTest, OnlyAnUnusableFileIsMovedAsideAndKeptByteForByte) {
  struct Case {
    const char* name;
    std::string content;
    bool setAside;
  };
  // The last case is well-formed JSON of 73 bytes (7 before the x's, 64 of them, 2 after), so it
  // is the bound of 64 and not the decoder that refuses it.
  const Case cases[] = {
      {"good", R"({"a": 1})", false},
      {"stray byte still decodes", "{\"a\": \"\xcf\"}", false},
      {"truncated", R"({"a": )", true},
      {"not a record", "[1]", true},
      {"over the bound", "{\"a\": \"" + std::string(64, 'x') + "\"}", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logged.clear();
    const std::string path = dir.file(std::string(c.name) + ".json");
    writeFile(path, c.content);
    // Success is returned both when the file is kept and when it is moved, so the copies beside it
    // have to tell the two apart.
    ASSERT_TRUE(setAsideUnusableSettingsFile(path, rules, clock));
    const auto copies = setAsideCopies(path);
    if (!c.setAside) {
      EXPECT_TRUE(copies.empty());
      EXPECT_EQ(readFile(path), c.content);
      EXPECT_TRUE(logged.empty());
      continue;
    }
    ASSERT_EQ(copies.size(), 1u);
    // The stamp is the fake clock's 2023-11-14T22:13:20Z with its dashes and colons removed.
    EXPECT_EQ(copies[0], path + ".broken-20231114T221320Z");
    EXPECT_EQ(readFile(copies[0]), c.content);
    EXPECT_FALSE(fileExists(path));
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find(path), std::string::npos) << logged[0];
    EXPECT_NE(logged[0].find(copies[0]), std::string::npos) << logged[0];
  }
  // A missing file needs nothing.
  EXPECT_TRUE(setAsideUnusableSettingsFile(dir.file("missing.json"), rules, clock));
}

TEST_F(SettingsFileTest, AnEarlierSetAsideCopyIsNeverReplaced) {
  const std::string path = dir.file("s.json");
  // The clock does not advance, so all three copies want the same stamp. The first takes the plain
  // name, the second finds it taken and gets "-2", the third gets "-3".
  for (const char* content : {"first {", "second {", "third {"}) {
    writeFile(path, content);
    ASSERT_TRUE(setAsideUnusableSettingsFile(path, rules, clock));
  }
  const auto copies = setAsideCopies(path);
  ASSERT_EQ(copies.size(), 3u);
  EXPECT_EQ(readFile(path + ".broken-20231114T221320Z"), "first {");
  EXPECT_EQ(readFile(path + ".broken-20231114T221320Z-2"), "second {");
  EXPECT_EQ(readFile(path + ".broken-20231114T221320Z-3"), "third {");
}

TEST_F(SettingsFileTest, ReplaceWritesNothingWhenTheFileCannotBeSetAside) {
  // A folder in the file's place is not ours to move: the write fails and the folder stays.
  const std::string path = dir.file("s.json");
  std::filesystem::create_directories(platform::toFsPath(path));
  // The folder cannot be read as a file, which makes it unusable, and it is not a regular file, so
  // the set-aside returns the read error and the atomic write is not reached.
  EXPECT_FALSE(replaceSettingsFile(path, R"({"a": 2})", rules));
  EXPECT_TRUE(std::filesystem::is_directory(platform::toFsPath(path)));
  EXPECT_TRUE(setAsideCopies(path).empty());

  // The replace after a set-aside leaves both the old bytes and the new record.
  const std::string other = dir.file("t.json");
  writeFile(other, "{ broken");
  ASSERT_TRUE(replaceSettingsFile(other, R"({"a": 2})", rules));
  EXPECT_EQ(readFile(other), R"({"a": 2})");
  // replaceSettingsFile stamps the copy from the system clock, so its exact name is not known here
  // and it is found by prefix.
  ASSERT_EQ(setAsideCopies(other).size(), 1u);
  EXPECT_EQ(readFile(setAsideCopies(other)[0]), "{ broken");
}

// Each settings file of the core: a text value placed in its document, how the reader sees that
// value, and a save of a fresh record.
struct SettingsKind {
  const char* name;
  std::function<std::string()> path;
  // The text goes in unescaped, so raw bytes and escape sequences reach the reader exactly as the
  // case spells them.
  std::function<std::string(const std::string& text)> document;
  std::function<std::optional<std::string>()> loadText;  // nullopt: the record was not kept
  std::function<Status()> save;
};

class SettingsFilesOfTheCoreTest : public ::testing::Test {
 protected:
  // Must stay ahead of the two environment members: members are initialised in declaration order,
  // and their values are paths inside this folder.
  testing::TempDir dir;
  testing::ScopedEnv programData{"ProgramData", dir.file("ProgramData")};
  testing::ScopedEnv localAppData{"LOCALAPPDATA", dir.file("Local")};
  // The first-start request is stamped, read and written with this one clock, so its times agree.
  testing::FakeClock clock{std::chrono::system_clock::now()};

  std::vector<SettingsKind> kinds() {
    auto configDocument = [](const std::string& text) {
      return "{\n  \"gateway\": \"127.0.0.5\",\n  \"risky_vpn_driver_consent\": \"" + text + "\"\n}";
    };
    auto loadConfigText = [](const std::string& path) -> std::optional<std::string> {
      auto [config, read] = loadConfigFromFile(path);
      if (!read) return std::nullopt;
      return config.RiskyVPNDriverConsent;
    };
    VeskConfig fresh = defaultConfig();
    fresh.Gateway = "127.0.0.9";
    // The first two entries share a path and a reader and differ in the function that saves,
    // because both ways of writing config.json must keep a broken file.
    return {
        {"config.json by the service", serviceConfigPath, configDocument,
         [=] { return loadConfigText(serviceConfigPath()); }, [=] { return saveServiceConfig(fresh); }},
        {"config.json by the GUI", serviceConfigPath, configDocument,
         [=] { return loadConfigText(serviceConfigPath()); }, [=] { return saveConfig(fresh); }},
        {"first-start request", firstStartRequestPath,
         [this](const std::string& text) {
           return "{\"created_at\": \"" + formatRFC3339UTC(clock.now()) +
                  "\", \"config\": {\"risky_vpn_driver_consent\": \"" + text + "\"}}";
         },
         [this]() -> std::optional<std::string> {
           auto request = readFirstStartRequestAt("", clock);
           if (!request) return std::nullopt;
           return request->Config.RiskyVPNDriverConsent;
         },
         [=, this] { return writeFirstStartRequest(fresh, clock); }},
        {"gui-settings.json", guiSettingsPath,
         [](const std::string& text) {
           return "{\"minimize_to_tray\": false, \"validation_completed_build\": \"" + text + "\"}";
         },
         []() -> std::optional<std::string> {
           const GUISettings s = loadGUISettings();
           if (s.MinimizeToTray) return std::nullopt;  // the defaults stood in
           return s.ValidationCompletedBuild;
         },
         [] { return updateGUISettings([](GUISettings&) {}); }},
    };
  }
};

TEST_F(SettingsFilesOfTheCoreTest, StrayTextKeepsTheRecordAndABrokenFileIsSetAsideNeverOverwritten) {
  struct Content {
    const char* name;
    std::string text;                 // placed in the document
    bool bom = false;                 // a UTF-8 byte-order mark before it
    bool truncated = false;           // the document cut short
    std::optional<std::string> want;  // the text as read; nullopt: the record is not kept
  };
  // None of the three CP1251 bytes forms a valid UTF-8 sequence with what follows it, so each
  // becomes its own U+FFFD. The lone surrogate escape becomes one U+FFFD between the a and the b.
  const Content contents[] = {
      {"CP1251 bytes", "\xcf\xf0\xe8", false, false, "\uFFFD\uFFFD\uFFFD"},
      {"lone surrogate escape", "a\\ud800b", false, false, "a\uFFFDb"},
      {"byte-order mark", "v2:abc", true, false, "v2:abc"},
      {"truncated end", "v2:abc", false, true, std::nullopt},
  };
  for (const SettingsKind& kind : kinds()) {
    for (const Content& c : contents) {
      SCOPED_TRACE(std::string(kind.name) + ": " + c.name);
      const std::string path = kind.path();
      std::string document = kind.document(c.text);
      // Six bytes reach past the closing quote and braces into the text in every document: the
      // configuration loses "abc", a quote, a newline and a brace. The string is left unterminated
      // and the parse fails.
      if (c.truncated) document.resize(document.size() - 6);
      if (c.bom) document = "\xEF\xBB\xBF" + document;
      writeFile(path, document);

      // Loading has to come before saving, since the save replaces the document under test.
      EXPECT_EQ(kind.loadText(), c.want);
      ASSERT_TRUE(kind.save());
      const auto copies = setAsideCopies(path);
      // Text that was repaired while reading still counts as a usable record, so the save replaces
      // the file without leaving a copy.
      if (c.want) {
        EXPECT_TRUE(copies.empty());
      } else {
        ASSERT_EQ(copies.size(), 1u);
        // The copy must hold the damaged document itself, not a repaired form of it.
        EXPECT_EQ(readFile(copies[0]), document);
        // The next kind may use the same path, as the two config.json entries do, and a leftover
        // copy would break its counts.
        std::filesystem::remove(platform::toFsPath(copies[0]));
      }
      // This also holds for the GUI settings, whose update changes no field: the file must still
      // have been written anew.
      EXPECT_NE(readFile(path), document);  // the fresh record
    }
  }
}

}  // namespace
}  // namespace vk
