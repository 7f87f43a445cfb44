// The machine-wide folder's protection with the real calls. Wine keeps no owners or access
// lists, so there the test sees what is removed and kept, and the calls' success.
#include <gtest/gtest.h>
#include <windows.h>
// clang-format off
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include <algorithm>
#include <filesystem>
#include <vector>

#include "platform/installation.h"
#include "platform/win32/test_util_win32.h"
#include "platform/win32/wide.h"

namespace vk::platform::win32 {
namespace {

using testing::exists;
using testing::put;
using testing::TestFolder;

// One entry expected in an access list: who is allowed, and the exact rights. The masks are
// compared whole, so an extra right fails a test just as a missing one does.
struct Allowed {
  WELL_KNOWN_SID_TYPE who;
  DWORD mask;
};
// The expected lists below are ordered: entries are compared by position, so SYSTEM comes first,
// Administrators second and Users last.
const Allowed kSystemFull{WinLocalSystemSid, FILE_ALL_ACCESS};
const Allowed kAdministratorsFull{WinBuiltinAdministratorsSid, FILE_ALL_ACCESS};
const Allowed kUsersReadExecute{WinBuiltinUsersSid, 0x1200a9};
const Allowed kUsersModify{WinBuiltinUsersSid, 0x1301bf};

// Administrators own the entry, whose protected access list allows exactly these.
void expectOwnedAndProtected(const std::string& path, const std::vector<Allowed>& want) {
  SCOPED_TRACE(path);
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  // The owner and the list come back as pointers into the one descriptor, so they are valid only
  // until the LocalFree at the end and are not freed themselves.
  ASSERT_EQ(GetNamedSecurityInfoW(toWide(path)->c_str(), SE_FILE_OBJECT,
                                  OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr, &dacl,
                                  nullptr, &sd),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_TRUE(IsWellKnownSid(owner, WinBuiltinAdministratorsSid));
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(sd, &control, &revision);
  // A protected list takes no inheritable entries from the parent folder, so rights granted higher
  // up cannot leak in.
  EXPECT_NE(control & SE_DACL_PROTECTED, 0);
  // A null list would grant everyone full access, and the lines below read through the pointer.
  ASSERT_NE(dacl, nullptr);
  EXPECT_EQ(dacl->AceCount, want.size());
  // Bounded by both sizes: a count that differs is already reported above, and the entries both
  // sides have are still compared without running past either.
  for (DWORD i = 0; i < dacl->AceCount && i < want.size(); ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &ace));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    // The SID is stored inside the entry itself and begins at SidStart, so the address of that
    // field is the SID pointer.
    EXPECT_TRUE(IsWellKnownSid(reinterpret_cast<PSID>(&allowed->SidStart), want[i].who)) << i;
    EXPECT_EQ(allowed->Mask, want[i].mask) << i;
  }
  LocalFree(sd);
}

// Gives a pointer into the caller's vector, or null when no entry has that exact name. It is valid
// only as long as the vector lives unchanged.
const MachineFolderEntry* find(const std::vector<MachineFolderEntry>& entries, const std::string& name) {
  auto it = std::find_if(entries.begin(), entries.end(), [&](const MachineFolderEntry& e) { return e.name == name; });
  return it == entries.end() ? nullptr : &*it;
}

TEST(MachineFolder, LockDownMakesTheFolderOwnedByAdministrators) {
  TestFolder dir;
  const std::string folder = dir.file("Vardelkin");
  const Status locked = lockDownMachineFolder(folder);
  ASSERT_TRUE(locked.has_value()) << locked.error().message();
  EXPECT_TRUE(std::filesystem::is_directory(toFsPath(folder)));
  // Again over an existing folder.
  ASSERT_TRUE(lockDownMachineFolder(folder).has_value());
  // The skip comes after both calls, so under Wine their success and the folder's existence are
  // still tested.
  if (testing::runningUnderWine()) GTEST_SKIP() << "wine keeps no owners or access lists";
  expectOwnedAndProtected(folder, {kSystemFull, kAdministratorsFull, kUsersReadExecute});
}

TEST(MachineFolder, ListsEntriesAndTellsLinks) {
  TestFolder dir;
  const std::string folder = dir.file("Vardelkin");
  ASSERT_TRUE(lockDownMachineFolder(folder).has_value());
  put(joinPath(folder, "config.json"), "{}");
  std::filesystem::create_directories(toFsPath(joinPath(folder, "dns-backup-archive")));
  put(dir.file("elsewhere.dll"), "not ours");
  // A hard link is a second name for the same file and not a reparse point, so this entry looks
  // like an ordinary file unless its link count is examined.
  ASSERT_TRUE(CreateHardLinkW(toWide(joinPath(folder, "version.dll"))->c_str(),
                              toWide(dir.file("elsewhere.dll"))->c_str(), nullptr));

  auto entries = listMachineFolder(folder);
  ASSERT_TRUE(entries.has_value()) << entries.error().message();
  // The three are config.json, dns-backup-archive and version.dll; elsewhere.dll lies beside the
  // folder and must not be listed.
  ASSERT_EQ(entries->size(), 3u);
  const MachineFolderEntry* config = find(*entries, "config.json");
  const MachineFolderEntry* archive = find(*entries, "dns-backup-archive");
  const MachineFolderEntry* planted = find(*entries, "version.dll");
  // Stops here if a name was not found, because the checks below dereference all three pointers.
  ASSERT_TRUE(config && archive && planted);
  EXPECT_FALSE(config->directory || config->link);
  EXPECT_TRUE(archive->directory && !archive->link);
  EXPECT_TRUE(planted->link);
}

TEST(MachineFolder, RemovesPlantedEntriesWithoutFollowingLinks) {
  TestFolder dir;
  const std::string folder = dir.file("Vardelkin");
  ASSERT_TRUE(lockDownMachineFolder(folder).has_value());
  const std::string local = joinPath(folder, "VardelkinService.exe.local");
  // A folder with a subfolder and a file inside: Windows removes only empty directories, so the
  // removal has to work from the inside out.
  std::filesystem::create_directories(toFsPath(joinPath(local, "nested")));
  put(joinPath(local, "nested\\comctl32.dll"), "planted");
  // Windows refuses to delete a file marked read-only, so the removal must cope with the attribute
  // as well.
  SetFileAttributesW(toWide(joinPath(local, "nested\\comctl32.dll"))->c_str(), FILE_ATTRIBUTE_READONLY);
  put(dir.file("elsewhere.dll"), "not ours");
  ASSERT_TRUE(CreateHardLinkW(toWide(joinPath(folder, "version.dll"))->c_str(),
                              toWide(dir.file("elsewhere.dll"))->c_str(), nullptr));

  for (const char* name : {"VardelkinService.exe.local", "version.dll"}) {
    const Status removed = removeMachineFolderEntry(folder, name);
    EXPECT_TRUE(removed.has_value()) << name << ": " << removed.error().message();
    EXPECT_FALSE(exists(joinPath(folder, name))) << name;
  }
  // Only the name inside the folder may go; the file it shared with the outside name must still be
  // there.
  EXPECT_TRUE(exists(dir.file("elsewhere.dll")));
}

TEST(MachineFolder, AdoptsFilesAndFoldersButNoLinks) {
  TestFolder dir;
  const std::string folder = dir.file("Vardelkin");
  ASSERT_TRUE(lockDownMachineFolder(folder).has_value());
  put(joinPath(folder, "config.json"), "{}");
  put(joinPath(folder, "service.log"), "line\r\n");
  std::filesystem::create_directories(toFsPath(joinPath(folder, "dns-backup-archive")));
  put(joinPath(folder, "dns-backup-archive\\original-1.json"), "[]");
  put(dir.file("elsewhere.dll"), "not ours");
  ASSERT_TRUE(CreateHardLinkW(toWide(joinPath(folder, "version.dll"))->c_str(),
                              toWide(dir.file("elsewhere.dll"))->c_str(), nullptr));

  // Only config.json is adopted as writable by users, which is why it alone is checked against the
  // modify mask further down.
  for (const auto& [name, userWritable] :
       {std::pair{"config.json", true}, std::pair{"service.log", false}, std::pair{"dns-backup-archive", false}}) {
    const Status adopted = adoptMachineFolderEntry(folder, name, userWritable);
    EXPECT_TRUE(adopted.has_value()) << name << ": " << adopted.error().message();
  }
  const Status link = adoptMachineFolderEntry(folder, "version.dll", false);
  ASSERT_FALSE(link.has_value());
  // The refusal names the full path, so the text is built from the same joined path.
  EXPECT_EQ(link.error().message(), joinPath(folder, "version.dll") + ": a link, not adopted");
  // Adopting a folder must keep what it holds.
  EXPECT_TRUE(exists(joinPath(folder, "dns-backup-archive\\original-1.json")));

  if (testing::runningUnderWine()) GTEST_SKIP() << "wine keeps no owners or access lists";
  expectOwnedAndProtected(joinPath(folder, "config.json"), {kSystemFull, kAdministratorsFull, kUsersModify});
  expectOwnedAndProtected(joinPath(folder, "service.log"), {kSystemFull, kAdministratorsFull, kUsersReadExecute});
  // The file inside the adopted folder was never adopted by name, so this shows that adopting a
  // folder also resets the owner and list of its contents.
  expectOwnedAndProtected(joinPath(folder, "dns-backup-archive\\original-1.json"),
                          {kSystemFull, kAdministratorsFull, kUsersReadExecute});
  auto entries = listMachineFolder(folder);
  ASSERT_TRUE(entries.has_value());
  // The file is owned by Administrators at this point, as checked above, so systemOwned has to be
  // true for that owner too.
  EXPECT_TRUE(find(*entries, "config.json")->systemOwned);
}

}  // namespace
}  // namespace vk::platform::win32
