/*
 * Tests the clean-up of the machine folder at two levels. A table feeds hand-made entries to the
 * verdict function, so ownership and links can be combined at will without touching the disk. The
 * fixture tests then run the whole clean-up on real files in a temporary folder. Who owns those
 * files depends on the system and account running the test, so the main test takes its
 * expectations from the same verdict function, applied to a listing made before the clean-up, and
 * then compares both the remaining files and the log lines with them.
 */
#include "core/machine_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "platform/environment.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace vk {
namespace {

using platform::MachineFolderEntry;
using testing::fileExists;
using testing::readFile;
using testing::writeFile;

// Only the configuration is listed here. The table below still expects service.log and its
// companions to stay, so the verdict function has to know those names by itself.
const std::vector<std::string> kUserWritable = {"config.json"};

// A flag left out of an entry is false, so an entry with only a name is an ordinary file made
// under a user's account.
TEST(MachineFolderEntryAction, WhatStaysAndWhatGoes) {
  struct Case {
    MachineFolderEntry entry;
    MachineEntryAction want;
  };
  const auto adopt = MachineEntryAction::adopt, remove = MachineEntryAction::remove;
  // Several rows differ in one detail to mark a boundary. config.json stays as a file but goes as
  // a folder, as a link or with .dll appended; service.log.1 stays, while service.log.x and
  // service.log. with nothing after the dot go. CONFIG.JSON stays because names are compared
  // without regard to case, as Windows file names are.
  const std::vector<Case> cases = {
      // The system's own entries stay, whatever their names.
      {{.name = "VardelkinService.exe", .systemOwned = true}, adopt},
      {{.name = "dns_backup.json", .systemOwned = true}, adopt},
      {{.name = "dns-backup-archive", .directory = true, .systemOwned = true}, adopt},
      {{.name = "newer-version-file.json", .systemOwned = true}, adopt},
      // A link goes even when a system account owns what it leads to.
      {{.name = "config.json", .link = true, .systemOwned = true}, remove},
      {{.name = "dns-backup-archive", .directory = true, .link = true, .systemOwned = true}, remove},
      // Made under a user's account: the GUI's configuration and the service log stay.
      {{.name = "config.json"}, adopt},
      {{.name = "CONFIG.JSON"}, adopt},
      {{.name = "service.log"}, adopt},
      {{.name = "service.log.lock"}, adopt},
      {{.name = "service.log.1"}, adopt},
      {{.name = "service.log.3"}, adopt},
      {{.name = "service.log.pre-rotation.bak"}, adopt},
      // Everything else a user made goes: planted libraries and programs, a redirection
      // folder, files the service would trust, look-alikes of the kept names.
      {{.name = "version.dll"}, remove},
      {{.name = "VardelkinService.exe"}, remove},
      {{.name = "VardelkinService.exe.local", .directory = true}, remove},
      {{.name = "VardelkinService.exe.manifest"}, remove},
      {{.name = "dns_backup.json"}, remove},
      {{.name = "dns_conflict_policy.json"}, remove},
      {{.name = "sharedaccess_trigger_backup.reg"}, remove},
      {{.name = "dns-backup-archive", .directory = true}, remove},
      {{.name = "config.json", .directory = true}, remove},
      {{.name = "config.json.dll"}, remove},
      {{.name = "service.log.x"}, remove},
      {{.name = "service.log."}, remove},
      {{.name = "service.logs"}, remove},
      {{.name = ".settings-123.tmp"}, remove},
  };
  for (const Case& c : cases) {
    // The flags are printed with the name because the same name appears in several rows with
    // different verdicts.
    EXPECT_EQ(machineFolderEntryAction(c.entry, kUserWritable), c.want)
        << c.entry.name << (c.entry.directory ? " (folder)" : "") << (c.entry.link ? " (link)" : "")
        << (c.entry.systemOwned ? " (system)" : "");
  }
}

// Member order matters: dir_ comes first because the environment value and folder_ are built from
// its paths, and it is destroyed last. The environment variable is set before a test body runs.
// folder_ is only a path at this point; a test that wants the folder to exist makes it.
class SecureMachineFolderTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  testing::ScopedEnv machine_{"VARDELKIN_WINSIM", dir_.file("machine")};
  std::string folder_ = dir_.file("Vardelkin");
  std::vector<std::string> log_;
  std::function<void(const std::string&)> logLine_ = [this](const std::string& line) { log_.push_back(line); };
};

TEST_F(SecureMachineFolderTest, MakesAMissingFolder) {
  ASSERT_TRUE(secureMachineFolder(folder_, kUserWritable, logLine_));
  EXPECT_TRUE(std::filesystem::is_directory(platform::toFsPath(folder_)));
  // Log lines stand for removals, so making a new, empty folder must produce none.
  EXPECT_TRUE(log_.empty());
}

// Each entry ends as the verdict on what the system reports of it; a link is never followed.
TEST_F(SecureMachineFolderTest, RemovesWhatTheSystemDidNotPutThereAndKeepsTheRest) {
  // This also makes folder_ itself, as the parent. Both subfolders get a file below, so a folder
  // that has to go is not empty and its contents must go with it.
  std::filesystem::create_directories(platform::toFsPath(platform::joinPath(folder_, "dns-backup-archive")));
  std::filesystem::create_directories(platform::toFsPath(platform::joinPath(folder_, "VardelkinService.exe.local")));
  for (const char* name : {"config.json", "service.log", "service.log.1", "version.dll",
                           "dns-backup-archive/original-1.json", "VardelkinService.exe.local/comctl32.dll"}) {
    // Each file holds its own name, so the checks after the clean-up can tell that a kept file is
    // the original with its content intact.
    writeFile(platform::joinPath(folder_, name), std::string("content of ") + name);
  }
  // A second name of a file elsewhere, as a user without rights on it can make.
  const std::string elsewhere = dir_.file("elsewhere.txt");
  writeFile(elsewhere, "not ours");
  std::error_code ec;
  std::filesystem::create_hard_link(platform::toFsPath(elsewhere),
                                    platform::toFsPath(platform::joinPath(folder_, "hard.dll")), ec);
  ASSERT_FALSE(ec) << ec.message();

  // The listing has to come first: removed entries could no longer be listed, and the clean-up
  // changes the owner of what it keeps, so a later listing could give other verdicts.
  auto before = platform::listMachineFolder(folder_);
  ASSERT_TRUE(before) << before.error().message();
  std::map<std::string, MachineEntryAction> want;
  for (const MachineFolderEntry& e : *before) want[e.name] = machineFolderEntryAction(e, kUserWritable);
  // Only the top level is listed: two folders, four files and the hard link make seven. The two
  // files inside the folders are not entries of their own.
  ASSERT_EQ(want.size(), 7u);
  // This must hold even where the test's files count as system-owned, which requires the listing
  // to report a hard link as a link.
  EXPECT_EQ(want["hard.dll"], MachineEntryAction::remove);

  const Status secured = secureMachineFolder(folder_, kUserWritable, logLine_);
  ASSERT_TRUE(secured) << secured.error().message();

  std::vector<std::string> wantLog;
  for (const auto& [name, action] : want) {
    EXPECT_EQ(fileExists(platform::joinPath(folder_, name)), action == MachineEntryAction::adopt) << name;
    if (action == MachineEntryAction::remove) {
      wantLog.push_back("machine folder: removed " + name + ", not put there by the system");
    }
  }
  // The order of removals is not promised, so the lines are sorted. wantLog is already in order:
  // the map runs by name, and the comma after a name sorts before the dots, hyphens and letters
  // that continue a longer one.
  std::sort(log_.begin(), log_.end());
  EXPECT_EQ(log_, wantLog);
  // The user's configuration and the log are kept whoever made them; the link's target stays.
  EXPECT_EQ(readFile(platform::joinPath(folder_, "config.json")), "content of config.json");
  EXPECT_EQ(readFile(platform::joinPath(folder_, "service.log.1")), "content of service.log.1");
  EXPECT_EQ(readFile(elsewhere), "not ours");
  // Where the system reports owners, what an ordinary process planted is gone.
  for (const MachineFolderEntry& e : *before) {
    if (!e.systemOwned && e.name == "version.dll") {
      EXPECT_FALSE(fileExists(platform::joinPath(folder_, e.name)));
    }
  }
}

// A folder path that leads elsewhere: the link goes, a real folder takes its place, and what
// the link led to stays untouched.
TEST_F(SecureMachineFolderTest, AFolderPathThatIsALinkIsReplacedByARealFolder) {
  const std::string target = dir_.file("users-folder");
  std::filesystem::create_directories(platform::toFsPath(target));
  writeFile(platform::joinPath(target, "VardelkinService.exe"), "the user's program");
  std::error_code ec;
  std::filesystem::create_directory_symlink(platform::toFsPath(target), platform::toFsPath(folder_), ec);
  // Windows lets an ordinary account make symbolic links only in developer mode or with a special
  // privilege, hence the skip. The path itself is checked too, so a call that succeeds without
  // leaving a link does not count as a test.
  if (ec || !std::filesystem::is_symlink(platform::toFsPath(folder_), ec)) {
    GTEST_SKIP() << "this system makes no folder links";
  }

  ASSERT_TRUE(secureMachineFolder(folder_, kUserWritable, logLine_));
  // The link check is needed beside the next one: is_directory follows links and would also be
  // true for the old link.
  EXPECT_FALSE(std::filesystem::is_symlink(platform::toFsPath(folder_), ec));
  EXPECT_TRUE(std::filesystem::is_directory(platform::toFsPath(folder_)));
  EXPECT_FALSE(fileExists(platform::joinPath(folder_, "VardelkinService.exe")));
  EXPECT_EQ(readFile(platform::joinPath(target, "VardelkinService.exe")), "the user's program");
}

// The links sit at two depths: a folder link directly in the folder, and a file link inside
// dns-backup-archive. The second must go in either case, with the whole subfolder when a user owns
// it, or by itself when the system owns the subfolder and it stays.
TEST_F(SecureMachineFolderTest, SymbolicLinksInsideAreRemovedNotFollowed) {
  const std::string target = dir_.file("system32");
  std::filesystem::create_directories(platform::toFsPath(target));
  writeFile(platform::joinPath(target, "kernel.dll"), "system file");
  std::filesystem::create_directories(platform::toFsPath(platform::joinPath(folder_, "dns-backup-archive")));
  std::error_code ec;
  std::filesystem::create_directory_symlink(platform::toFsPath(target),
                                            platform::toFsPath(platform::joinPath(folder_, "sys")), ec);
  std::filesystem::create_symlink(platform::toFsPath(platform::joinPath(target, "kernel.dll")),
                                  platform::toFsPath(platform::joinPath(folder_, "dns-backup-archive/original-2.json")),
                                  ec);
  // The second call overwrote ec, so a failure to make the first link shows only by looking at the
  // path.
  if (ec || !std::filesystem::is_symlink(platform::toFsPath(platform::joinPath(folder_, "sys")), ec)) {
    GTEST_SKIP() << "this system makes no symbolic links";
  }

  ASSERT_TRUE(secureMachineFolder(folder_, kUserWritable, logLine_));
  EXPECT_FALSE(fileExists(platform::joinPath(folder_, "sys")));
  EXPECT_FALSE(fileExists(platform::joinPath(folder_, "dns-backup-archive/original-2.json")));
  EXPECT_EQ(readFile(platform::joinPath(target, "kernel.dll")), "system file");
}

}  // namespace
}  // namespace vk
